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
#include "Scores.h"
#include "Trainer.h"
#include "VoiceBand.h"
#include "VoiceBandWeights.h"
#include "WavFile.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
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

// --- The model's level on whole songs ---------------------------------------------------------

// A share moved by `offset` on the logit's scale: what the same network gives with its output's
// bias moved by that much.
float shifted(float share, float offset) {
    const float q = std::clamp(share, 1e-7f, 1.0f - 1e-7f);
    return 1.0f / (1.0f + std::exp(-(std::log(q / (1.0f - q)) + offset)));
}

// The squared error of the raw share hardly tells networks trained alike apart by their overall
// level (their logit at the features' mean lies anywhere from -3 to -8 from one set of first
// weights to the next), but the rules after the network do: they count a share only past a floor,
// and a network a little too sure that cells are not the voice's loses most of the voice there
// (FluidR3's vocals 10.7 dB with one seed, 6.0 with another, 10.8 again with its bias raised by
// 3). So the level is set on whole songs: the built-in model is run through the whole engine on
// the held-out songs of the training corpora (every fifth, as in training) with its output moved
// by each offset from -1 to 4 in steps of 0.25, and the offset whose tracks' mean SDR (vocals on
// the songs with a voice, drums and music on all) adds up highest is written into the weights'
// source, as its output's bias. The songs run side by side; the result does not depend on how
// many at once.
int setLevel(const TrainerArguments& args) {
    std::vector<fs::path> folders;
    int index = 0;
    forEachSong(args.corpora, [&](const fs::path& folder) {
        if (index++ % 5 == 4)
            folders.push_back(folder);
    });
    if (folders.empty())
        throw std::runtime_error("too few songs: the level is set on every fifth");
    std::vector<float> offsets;
    for (int k = -4; k <= 16; ++k)
        offsets.push_back(0.25f * static_cast<float>(k));
    using Figures = std::array<double, 3>; // vocals, drums, music
    std::vector<std::vector<Figures>> figures(folders.size(), std::vector<Figures>(offsets.size()));
    std::vector<char> voiced(folders.size(), 0);
    std::atomic<std::size_t> next{0}, done{0};
    std::mutex failed;
    std::exception_ptr failure;
    const auto work = [&] {
        try {
            for (std::size_t n = next++; n < folders.size(); n = next++) {
                const auto mix = readWav((folders[n] / "mix.wav").string());
                const auto vocals = readWav((folders[n] / "vocals.wav").string());
                const auto drums = readWav((folders[n] / "drums.wav").string());
                const auto music = readWav((folders[n] / "music.wav").string());
                voiced[n] = voiceless(vocals, mix) ? 0 : 1;
                for (std::size_t o = 0; o < offsets.size(); ++o) {
                    separation::detail::JointHooks hooks;
                    hooks.adjustVoiceShares = [offset = offsets[o]](std::vector<float>& shares) {
                        for (float& q : shares)
                            q = shifted(q, offset);
                    };
                    const separation::Stems stems =
                        separation::detail::withProgress({}, [&](separation::detail::Span span) {
                            return separation::detail::separateJointly(mix, false, span, hooks);
                        });
                    figures[n][o] = {sdr(vocals, stems.vocals), sdr(drums, minus(mix, stems.drumless)),
                                     sdr(music, minus(stems.drumless, stems.vocals))};
                }
                std::fprintf(stderr, "\r%zu of %zu songs", ++done, folders.size());
            }
        } catch (...) {
            std::lock_guard lock(failed);
            failure = std::current_exception();
            next = folders.size();
        }
    };
    {
        // Joined as they go out of scope, also when starting one of them throws.
        std::vector<std::jthread> threads;
        for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
            threads.emplace_back(work);
    }
    if (failure)
        std::rethrow_exception(failure);
    std::fprintf(stderr, "\n");
    std::size_t best = 0;
    double bestSum = -std::numeric_limits<double>::infinity();
    std::printf("offset   vocals   drums   music  (mean SDR, dB, %zu held-out songs)\n", folders.size());
    for (std::size_t o = 0; o < offsets.size(); ++o) {
        Figures mean{};
        std::size_t voicedSongs = 0;
        for (std::size_t n = 0; n < folders.size(); ++n) {
            if (voiced[n]) {
                mean[0] += figures[n][o][0];
                ++voicedSongs;
            }
            mean[1] += figures[n][o][1];
            mean[2] += figures[n][o][2];
        }
        mean[0] /= static_cast<double>(std::max<std::size_t>(1, voicedSongs));
        mean[1] /= static_cast<double>(folders.size());
        mean[2] /= static_cast<double>(folders.size());
        const double sum = mean[0] + mean[1] + mean[2];
        std::printf("%+6.2f  %7.2f %7.2f %7.2f\n", static_cast<double>(offsets[o]), mean[0], mean[1], mean[2]);
        if (sum > bestSum) {
            bestSum = sum;
            best = o;
        }
    }
    const float bias = separation::detail::voiceband::outputBias + offsets[best];
    std::printf("offset %+.2f kept: output bias %.9g\n", static_cast<double>(offsets[best]), static_cast<double>(bias));
    // The source is rewritten with the new bias and a line saying so; everything else stays.
    std::ifstream in(args.levelPath);
    if (!in)
        throw std::runtime_error("cannot read " + args.levelPath);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const std::string key = "const float outputBias = ";
    const std::size_t at = text.find(key), end = at == std::string::npos ? at : text.find(";\n", at);
    const std::size_t note = text.find("// Not to be edited by hand.");
    if (at == std::string::npos || end == std::string::npos || note == std::string::npos)
        throw std::runtime_error(args.levelPath + " is not a weights source written by this tool");
    text.replace(at, end - at, key + floatLiteral(bias));
    char line[160];
    std::snprintf(line, sizeof line, "// Output bias moved by %+.2f by --set-level on %zu held-out songs.\n",
                  static_cast<double>(offsets[best]), folders.size());
    text.insert(note, line);
    std::ofstream out(args.levelPath);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + args.levelPath);
    return 0;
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
            "[--epochs N] [--weight-decay D] [--seed S] [--share-floor F] [--keep-last]\n"
            "       varnu-separation-train-voice CORPUS [CORPUS ...] --set-level WEIGHTS.cpp\n",
            e.what());
        return 2;
    }
    try {
        if (!args.levelPath.empty())
            return setLevel(args);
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
