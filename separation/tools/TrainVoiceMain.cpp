// varnu-separation-train-voice: trains the voice's band model (VoiceBand.h) on corpora made by
// scripts/make-corpus and writes its weights as C++ source.
//
//   varnu-separation-train-voice CORPUS [CORPUS ...] --out FILE [--epochs N]
//   varnu-separation-train-voice CORPUS [CORPUS ...] --score
//
// Every fifth song is held out and its loss printed next to the rules' own (the voice's share
// that the engine's models give those cells before the network), so that a model that merely
// learns its songs by heart shows. Training is deterministic: the same corpora give the same
// weights.

#include "Analysis.h"
#include "JointSeparation.h"
#include "LowBand.h"
#include "Trainer.h"
#include "VoiceBand.h"
#include "VoiceBandWeights.h"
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

constexpr int F = separation::detail::voiceBandFeatureCount;
constexpr int H = separation::detail::voiceband::hiddenUnits;

// The rules' share of a row: the voice's model over the three models' sum.
float rulesShare(const float* row) {
    const float v = row[separation::detail::voiceBandVocalsFeature] * row[separation::detail::voiceBandVocalsFeature];
    const float m = row[separation::detail::voiceBandMusicFeature] * row[separation::detail::voiceBandMusicFeature];
    const float d = row[separation::detail::voiceBandDrumsFeature] * row[separation::detail::voiceBandDrumsFeature];
    return v + m + d > 0.0f ? v / (v + m + d) : 0.0f;
}

// One song's rows: a sample of its band's cells, each with its target (the share of the mixture
// that best gives the true vocals: their projection on it over its power, in [0, 1]) and weight.
// The vocals' SDR counts a song's error against its own voice, and a voiceless song's leakage
// against its mix: a cell weighs its power over the song's vocal energy plus a tenth of the mix's
// (both in the band), so that voiceless songs count as much as quietly sung ones. Cells are
// sampled with a probability that grows with their power (every cell has at least 1 in 64) and
// weighed up by its inverse: the loud cells, where the error lies, are all kept.
struct SongRows {
    std::vector<float> x, y, w;
};

SongRows songRows(const separation::Audio& mix, const separation::Audio& vocals, unsigned seed) {
    using namespace separation;
    using namespace separation::detail;
    SongRows out;
    return withProgress({}, [&](Span span) {
        const Analysis a = analyse(mix, span);
        const Analysis v = analyse(vocals, span);
        const VoiceBandRange band = voiceBandRange(a.bins, a.sampleRate, a.size());
        double vocalEnergy = 0.0, mixEnergy = 0.0;
        std::vector<float> power(a.cells(), 0.0f), along(a.cells(), 0.0f);
        for (int t = 0; t < a.frames; ++t)
            for (int k = band.first; k < band.last; ++k) {
                const std::size_t i = static_cast<std::size_t>(t) * a.bins + k;
                double p = 0.0, s = 0.0, e = 0.0;
                for (std::size_t c = 0; c < a.spectra.size(); ++c) {
                    s += (v.spectra[c][i] * std::conj(a.spectra[c][i])).real();
                    p += std::norm(a.spectra[c][i]);
                    e += std::norm(v.spectra[c][i]);
                }
                power[i] = static_cast<float>(p);
                along[i] = static_cast<float>(s);
                vocalEnergy += e;
                mixEnergy += p;
            }
        const double meanPower = mixEnergy / std::max(1.0, static_cast<double>(a.frames) * band.count());
        const double norm = vocalEnergy + 0.1 * mixEnergy;
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        JointHooks hooks;
        hooks.voiceFeatures = [&](int t, const float* rows) {
            for (int k = band.first; k < band.last; ++k) {
                const std::size_t i = static_cast<std::size_t>(t) * a.bins + k;
                const double p = power[i];
                const double keep = std::min(1.0, 1.0 / 64.0 + p / (32.0 * meanPower));
                if (uniform(random) >= keep || norm <= 0.0)
                    continue;
                const float* row = rows + static_cast<std::size_t>(k - band.first) * F;
                out.x.insert(out.x.end(), row, row + F);
                out.y.push_back(p > 0.0 ? static_cast<float>(std::clamp(along[i] / p, 0.0, 1.0)) : 0.0f);
                out.w.push_back(static_cast<float>(p / norm / keep));
            }
        };
        separateJointly(mix, false, span, hooks);
        return out;
    });
}

// A song's error outside the band, for its weight: a little.
constexpr double errorAbove = 0.1;

void append(TrainingSet& set, const SongRows& rows) {
    appendSong<F>(set, rows.x, rows.y, rows.w, rulesShare, errorAbove);
}

} // namespace

int main(int argc, char** argv) {
    TrainerArguments args;
    try {
        args = parseTrainerArguments(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(
            stderr,
            "varnu-separation-train-voice: %s\nusage: varnu-separation-train-voice CORPUS [CORPUS ...] --out FILE "
            "[--epochs N] [--weight-decay D] [--seed S]\n",
            e.what());
        return 2;
    }
    try {
        TrainingSet set, held;
        int songs = 0;
        forEachSong(args.corpora, [&](const fs::path& folder) {
            const auto mix = separation::tools::readWav((folder / "mix.wav").string());
            const auto vocals = separation::tools::readWav((folder / "vocals.wav").string());
            const SongRows rows = songRows(mix, vocals, 1000u + static_cast<unsigned>(songs));
            if (args.score) {
                // The built-in model against the rules, song by song.
                std::vector<float> shares(rows.y.size());
                separation::detail::voiceBandNetwork(rows.x.data(), rows.y.size(), shares.data());
                Loss loss(rulesShare);
                for (std::size_t r = 0; r < rows.y.size(); ++r)
                    loss.add(shares[r], rows.x.data() + r * F, rows.y[r], rows.w[r]);
                std::printf("%s: error, model %.4f, rules %.4f\n", folder.string().c_str(), loss.model, loss.rules);
                std::fflush(stdout);
                ++songs;
                return;
            }
            append(songs % 5 == 4 ? held : set, rows);
            std::fprintf(stderr, "\r%d songs read", ++songs);
        });
        if (args.score)
            return 0;
        std::fprintf(stderr, "\n%zu cells to train on, %zu held out\n", set.size(), held.size());
        if (set.size() == 0 || held.size() == 0)
            throw std::runtime_error("too few songs: every fifth is held out");
        Net<F, H> net;
        const int kept = train(net, set, held, rulesShare,
                               TrainingOptions{args.epochs, args.seed != 0 ? args.seed : 20261215u, !args.keepLast,
                                               args.weightDecay, args.shareFloor});
        writeWeights(net, args.outPath, args.corpora,
                     {"varnu-separation-train-voice (epoch " + std::to_string(kept) + " of " +
                          std::to_string(args.epochs) + " kept" + trainingNote(args) + ")",
                      "VoiceBandWeights.h", "separation::detail::voiceband", "voiceBandFeatureCount"});
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "varnu-separation-train-voice: %s\n", e.what());
        return 1;
    }
}
