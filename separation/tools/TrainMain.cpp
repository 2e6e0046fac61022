// varnu-separation-train: trains the drum split's models, of the low band (LowBand.h) or with
// --band mid of the band from 300 Hz to 4 kHz (MidBand.h), on corpora made by scripts/make-corpus
// and writes their weights as C++ source.
//
//   varnu-separation-train CORPUS [CORPUS ...] --out FILE [--band low|mid] [--epochs N]
//
// Every fifth song is held out and its loss printed next to the rules' own (the drums' share that
// the engine's rules give those cells before the model), so that a model that merely learns its
// songs by heart shows. Training is deterministic: the same corpora give the same weights.

#include "Diagnosis.h"
#include "LowBand.h"
#include "LowBandWeights.h"
#include "MidBand.h"
#include "MidBandWeights.h"
#include "Trainer.h"
#include "WavFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace separation::tools;

namespace {

// The rules' share of a row: what the drums' and the rest's models before the network give.
template <int DrumsFeature, int RestFeature> float rulesShare(const float* row) {
    const float d = row[DrumsFeature] * row[DrumsFeature];
    const float h = row[RestFeature] * row[RestFeature];
    return d + h > 0.0f ? d / (d + h) : 0.0f;
}

// What differs between the two bands' models.
struct LowBandModel {
    static constexpr int F = separation::detail::lowBandFeatureCount;
    static constexpr int H = separation::detail::lowband::hiddenUnits;
    static constexpr RulesShare rules =
        rulesShare<separation::detail::lowBandDrumsFeature, separation::detail::lowBandRestFeature>;
    // A song's error outside the band, for its weight: what the drums lose elsewhere, about a
    // fifth of their energy.
    static constexpr double errorElsewhere = 0.2;
    static constexpr std::uint32_t seed = 20261214u;
    static separation::detail::LowBandRows rows(const separation::Audio& mix, const separation::Audio& drums,
                                                unsigned) {
        return separation::detail::lowBandTrainingRows(mix, drums);
    }
    static void shares(const std::vector<float>& features, std::vector<float>& out) {
        separation::detail::lowBandShares(features, out);
    }
    static WeightsSource source(const std::string& written) {
        return {"varnu-separation-train" + written, "LowBandWeights.h", "separation::detail::lowband",
                "lowBandFeatureCount"};
    }
};

// The song with its drums boosted around one frequency: a peaking filter (the audio EQ cookbook's)
// on the drums, then the drums put back into the mix. Recorded kits differ from the sound fonts'
// most in their snares' and toms' bodies, from 300 Hz to 1 kHz.
struct Boosted {
    separation::Audio mix, drums;
};

Boosted boostDrums(const separation::Audio& mix, const separation::Audio& drums, double hz, double gainDb) {
    Boosted out{mix, drums};
    const double a = std::pow(10.0, gainDb / 40.0), w = 2.0 * M_PI * hz / mix.sampleRate;
    const double alpha = std::sin(w) / 2.0; // a Q of 1
    const double a0 = 1.0 + alpha / a;
    const double b0 = (1.0 + alpha * a) / a0, b1 = -2.0 * std::cos(w) / a0, b2 = (1.0 - alpha * a) / a0;
    const double a1 = -2.0 * std::cos(w) / a0, a2 = (1.0 - alpha / a) / a0;
    for (std::size_t c = 0; c < drums.channels.size(); ++c) {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        for (std::size_t i = 0; i < drums.channels[c].size(); ++i) {
            const double x = drums.channels[c][i];
            const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            out.drums.channels[c][i] = static_cast<float>(y);
            out.mix.channels[c][i] += static_cast<float>(y - x);
        }
    }
    return out;
}

struct MidBandModel {
    static constexpr int F = separation::detail::midBandFeatureCount;
    static constexpr int H = separation::detail::midband::hiddenUnits;
    static constexpr RulesShare rules =
        rulesShare<separation::detail::midBandDrumsFeature, separation::detail::midBandRestFeature>;
    // Below 300 Hz, where most of the drums' error lies, and above 4 kHz.
    static constexpr double errorElsewhere = 0.2;
    static constexpr std::uint32_t seed = 20270104u;
    static separation::detail::LowBandRows rows(const separation::Audio& mix, const separation::Audio& drums,
                                                unsigned song) {
        // Every other training song with its drums boosted by 0 to 12 dB somewhere from 300 Hz to
        // 1 kHz (the held-out songs as they are): the sound fonts' kits put a twentieth of their
        // energy there, recorded kits up to a quarter, and a model that met only the former took
        // the latter's bodies for notes.
        std::mt19937 random(song + 1);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        const double hz = 300.0 * std::pow(1000.0 / 300.0, uniform(random)), gain = 12.0 * uniform(random);
        if (song % 5 != 4 && song % 2 == 0) {
            const Boosted b = boostDrums(mix, drums, hz, gain);
            return separation::detail::midBandTrainingRows(b.mix, b.drums, song + 1);
        }
        return separation::detail::midBandTrainingRows(mix, drums, song + 1);
    }
    static void shares(const std::vector<float>& features, std::vector<float>& out) {
        out.resize(features.size() / F);
        separation::detail::midBandShares(features.data(), out.size(), out.data());
    }
    static WeightsSource source(const std::string& written) {
        return {"varnu-separation-train --band mid" + written, "MidBandWeights.h", "separation::detail::midband",
                "midBandFeatureCount"};
    }
};

template <typename Model> int run(const TrainerArguments& args) {
    constexpr int F = Model::F;
    TrainingSet set, held;
    unsigned songs = 0;
    forEachSong(args.corpora, [&](const fs::path& folder) {
        const auto mix = separation::tools::readWav((folder / "mix.wav").string());
        const auto drums = separation::tools::readWav((folder / "drums.wav").string());
        const auto rows = Model::rows(mix, drums, songs);
        if (args.score) {
            // The built-in model against the rules, song by song.
            std::vector<float> shares;
            Model::shares(rows.features, shares);
            Loss loss(Model::rules);
            for (std::size_t r = 0; r < rows.targets.size(); ++r)
                loss.add(shares[r], rows.features.data() + r * F, rows.targets[r], rows.weights[r]);
            std::printf("%s: error over the drums' energy, model %.4f, rules %.4f\n", folder.string().c_str(),
                        loss.model, loss.rules);
            ++songs;
            return;
        }
        appendSong<F>(songs % 5 == 4 ? held : set, rows.features, rows.targets, rows.weights, Model::rules,
                      Model::errorElsewhere);
        std::fprintf(stderr, "\r%u songs read", ++songs);
    });
    if (args.score)
        return 0;
    std::fprintf(stderr, "\n%zu cells to train on, %zu held out\n", set.size(), held.size());
    if (set.size() == 0 || held.size() == 0)
        throw std::runtime_error("too few songs: every fifth is held out");
    Net<F, Model::H> net;
    train(net, set, held, Model::rules,
          TrainingOptions{args.epochs, args.seed != 0 ? args.seed : Model::seed, false, args.weightDecay});
    writeWeights(net, args.outPath, args.corpora,
                 Model::source(" (" + std::to_string(args.epochs) + " epochs" + trainingNote(args) + ")"));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    TrainerArguments args;
    std::string band = "low";
    try {
        // --band is this tool's alone; the rest is the trainers' common command line.
        std::vector<char*> rest{argv[0]};
        for (int i = 1; i < argc; ++i) {
            if (std::string(argv[i]) == "--band" && i + 1 < argc)
                band = argv[++i];
            else
                rest.push_back(argv[i]);
        }
        if (band != "low" && band != "mid")
            throw std::invalid_argument("--band takes low or mid");
        args = parseTrainerArguments(static_cast<int>(rest.size()), rest.data());
        // The drum split's models are trained on the raw share and keep their last epoch; these are
        // the voice's trainer's alone.
        if (!args.levelPath.empty() || args.shareFloor > 0.0f || args.keepLast)
            throw std::invalid_argument("--set-level, --share-floor and --keep-last are the voice's trainer's");
    } catch (const std::exception& e) {
        std::fprintf(stderr,
                     "varnu-separation-train: %s\nusage: varnu-separation-train CORPUS [CORPUS ...] --out FILE "
                     "[--band low|mid] [--epochs N] [--weight-decay D] [--seed S]\n",
                     e.what());
        return 2;
    }
    try {
        return band == "mid" ? run<MidBandModel>(args) : run<LowBandModel>(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "varnu-separation-train: %s\n", e.what());
        return 1;
    }
}
