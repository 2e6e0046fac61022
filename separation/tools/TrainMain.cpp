// varnu-separation-train: trains the low band's model (LowBand.h) on corpora made by
// scripts/make-corpus and writes its weights as C++ source.
//
//   varnu-separation-train CORPUS [CORPUS ...] --out FILE [--epochs N]
//
// Every fifth song is held out and its loss printed next to the rules' own (the drums' share that
// the engine's rules give those cells before the model), so that a model that merely learns its
// songs by heart shows. Training is deterministic: the same corpora give the same weights.

#include "Diagnosis.h"
#include "LowBand.h"
#include "LowBandWeights.h"
#include "Trainer.h"
#include "WavFile.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace separation::tools;

namespace {

constexpr int F = separation::detail::lowBandFeatureCount;
constexpr int H = separation::detail::lowband::hiddenUnits;

// The rules' share of a row: what the drums' and the rest's models before the network give.
float rulesShare(const float* row) {
    const float d = row[separation::detail::lowBandDrumsFeature] * row[separation::detail::lowBandDrumsFeature];
    const float h = row[separation::detail::lowBandRestFeature] * row[separation::detail::lowBandRestFeature];
    return d + h > 0.0f ? d / (d + h) : 0.0f;
}

// A song's error outside the low band, for its weight: what the drums lose elsewhere, about a fifth
// of their energy.
constexpr double errorAbove = 0.2;

void append(TrainingSet& set, const separation::detail::LowBandRows& rows) {
    appendSong<F>(set, rows.features, rows.targets, rows.weights, rulesShare, errorAbove);
}

} // namespace

int main(int argc, char** argv) {
    TrainerArguments args;
    try {
        args = parseTrainerArguments(argc, argv);
        // The low band's model is trained on the raw share and keeps its last epoch; these are the
        // voice's trainer's alone.
        if (!args.levelPath.empty() || args.shareFloor > 0.0f || args.keepLast)
            throw std::invalid_argument("--set-level, --share-floor and --keep-last are the voice's trainer's");
    } catch (const std::exception& e) {
        std::fprintf(stderr,
                     "varnu-separation-train: %s\nusage: varnu-separation-train CORPUS [CORPUS ...] --out FILE "
                     "[--epochs N] [--weight-decay D] [--seed S]\n",
                     e.what());
        return 2;
    }
    try {
        TrainingSet set, held;
        int songs = 0;
        forEachSong(args.corpora, [&](const fs::path& folder) {
            const auto mix = separation::tools::readWav((folder / "mix.wav").string());
            const auto drums = separation::tools::readWav((folder / "drums.wav").string());
            if (args.score) {
                // The built-in model against the rules, song by song.
                const auto rows = separation::detail::lowBandTrainingRows(mix, drums);
                std::vector<float> shares;
                separation::detail::lowBandShares(rows.features, shares);
                Loss loss(rulesShare);
                for (std::size_t r = 0; r < rows.targets.size(); ++r)
                    loss.add(shares[r], rows.features.data() + r * F, rows.targets[r], rows.weights[r]);
                std::printf("%s: error over the drums' energy, model %.4f, rules %.4f\n", folder.string().c_str(),
                            loss.model, loss.rules);
                return;
            }
            append(songs % 5 == 4 ? held : set, separation::detail::lowBandTrainingRows(mix, drums));
            std::fprintf(stderr, "\r%d songs read", ++songs);
        });
        if (args.score)
            return 0;
        std::fprintf(stderr, "\n%zu cells to train on, %zu held out\n", set.size(), held.size());
        if (set.size() == 0 || held.size() == 0)
            throw std::runtime_error("too few songs: every fifth is held out");
        Net<F, H> net;
        train(net, set, held, rulesShare,
              TrainingOptions{args.epochs, args.seed != 0 ? args.seed : 20261214u, false, args.weightDecay});
        writeWeights(net, args.outPath, args.corpora,
                     {"varnu-separation-train (" + std::to_string(args.epochs) + " epochs" + trainingNote(args) + ")",
                      "LowBandWeights.h", "separation::detail::lowband", "lowBandFeatureCount"});
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "varnu-separation-train: %s\n", e.what());
        return 1;
    }
}
