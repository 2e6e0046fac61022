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
#include "VoiceBand.h"
#include "VoiceBandWeights.h"
#include "WavFile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int F = separation::detail::voiceBandFeatureCount;
constexpr int H = separation::detail::voiceband::hiddenUnits;

struct Set {
    std::vector<float> x; // rows of F
    std::vector<float> y, w;
    std::size_t size() const { return y.size(); }
};

// The rules' share of a row: the voice's model over the three models' sum.
float rulesShare(const float* row) {
    const float v = row[separation::detail::voiceBandVocalsFeature] * row[separation::detail::voiceBandVocalsFeature];
    const float m = row[separation::detail::voiceBandMusicFeature] * row[separation::detail::voiceBandMusicFeature];
    const float d = row[separation::detail::voiceBandDrumsFeature] * row[separation::detail::voiceBandDrumsFeature];
    return v + m + d > 0.0f ? v / (v + m + d) : 0.0f;
}

// Weighted squared error of a network's share, and of the rules' share of the same rows.
struct Loss {
    double model = 0.0, rules = 0.0, weight = 0.0;

    void add(float q, const float* row, float target, float w) {
        const float q0 = rulesShare(row);
        model += w * (q - target) * (q - target);
        rules += w * (q0 - target) * (q0 - target);
        weight += w;
    }
};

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

// The mean SDR over songs is a mean of logarithms of each song's error: a cell's error counts in
// inverse proportion to its song's whole error, estimated as the rules' error in the band plus a
// little for what lies outside it.
constexpr double errorAbove = 0.1;

void append(Set& set, const SongRows& rows) {
    Loss loss; // only the rules' part counts here
    for (std::size_t r = 0; r < rows.y.size(); ++r) {
        const float* row = rows.x.data() + r * F;
        loss.add(rulesShare(row), row, rows.y[r], rows.w[r]);
    }
    const double scale = 1.0 / (loss.rules + errorAbove);
    set.x.insert(set.x.end(), rows.x.begin(), rows.x.end());
    set.y.insert(set.y.end(), rows.y.begin(), rows.y.end());
    for (const float w : rows.w)
        set.w.push_back(static_cast<float>(w * scale));
}

struct Net {
    std::vector<float> mean = std::vector<float>(F), scale = std::vector<float>(F);
    std::vector<float> w1 = std::vector<float>(static_cast<std::size_t>(H) * F), b1 = std::vector<float>(H),
                       w2 = std::vector<float>(H);
    float b2 = 0.0f;
    static constexpr std::size_t count = static_cast<std::size_t>(H) * F + 2 * H + 1;
};

float logistic(float z) {
    return 1.0f / (1.0f + std::exp(-z));
}

// Forward pass; fills `hidden` (tanh outputs) and returns the output's logit.
float forward(const Net& net, const float* row, float* x, float* hidden) {
    for (int i = 0; i < F; ++i)
        x[i] = (row[i] - net.mean[static_cast<std::size_t>(i)]) * net.scale[static_cast<std::size_t>(i)];
    float z = net.b2;
    for (int h = 0; h < H; ++h) {
        const float* w = net.w1.data() + static_cast<std::size_t>(h) * F;
        float s = net.b1[static_cast<std::size_t>(h)];
        for (int i = 0; i < F; ++i)
            s += w[i] * x[i];
        hidden[h] = separation::detail::lowBandTanh(s);
        z += net.w2[static_cast<std::size_t>(h)] * hidden[h];
    }
    return z;
}

// The mean of the loss over a set, the network's and the rules'.
std::pair<double, double> losses(const Net& net, const Set& set) {
    std::array<float, F> x{};
    std::array<float, H> hidden{};
    Loss loss;
    for (std::size_t r = 0; r < set.size(); ++r) {
        const float* row = set.x.data() + r * F;
        loss.add(logistic(forward(net, row, x.data(), hidden.data())), row, set.y[r], set.w[r]);
    }
    return {loss.model / loss.weight, loss.rules / loss.weight};
}

// Returns the epoch kept.
int train(Net& net, const Set& set, const Set& held, int epochs) {
    // Standardise the features over the training rows.
    const std::size_t n = set.size();
    for (int i = 0; i < F; ++i) {
        double s = 0.0, ss = 0.0;
        for (std::size_t r = 0; r < n; ++r) {
            const double v = set.x[r * F + i];
            s += v;
            ss += v * v;
        }
        const double mean = s / n, var = std::max(0.0, ss / n - mean * mean);
        net.mean[static_cast<std::size_t>(i)] = static_cast<float>(mean);
        net.scale[static_cast<std::size_t>(i)] = var > 1e-12 ? static_cast<float>(1.0 / std::sqrt(var)) : 0.0f;
    }
    std::mt19937 random(20261215);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (float& w : net.w1)
        w = normal(random) / std::sqrt(static_cast<float>(F));
    for (float& w : net.w2)
        w = normal(random) / std::sqrt(static_cast<float>(H));
    // The cells' weights span decades; they are scaled to a mean of 1 so that the step size means
    // the same whatever the corpus.
    const double meanWeight = std::accumulate(set.w.begin(), set.w.end(), 0.0) / static_cast<double>(n);
    // Adam over all parameters, laid out as w1, b1, w2, b2.
    std::vector<float> m(Net::count, 0.0f), v(Net::count, 0.0f), g(Net::count, 0.0f);
    const auto parameter = [&](std::size_t p) -> float& {
        if (p < net.w1.size())
            return net.w1[p];
        p -= net.w1.size();
        if (p < net.b1.size())
            return net.b1[p];
        p -= net.b1.size();
        if (p < net.w2.size())
            return net.w2[p];
        return net.b2;
    };
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    const std::size_t batch = 512;
    const float beta1 = 0.9f, beta2 = 0.999f;
    long step = 0;
    Net best = net;
    double bestLoss = std::numeric_limits<double>::infinity();
    int bestEpoch = 0;
    std::array<float, F> x{};
    std::array<float, H> hidden{};
    for (int epoch = 0; epoch < epochs; ++epoch) {
        std::shuffle(order.begin(), order.end(), random);
        const float rate = 2e-3f * (epoch < epochs / 2 ? 1.0f : epoch < 3 * epochs / 4 ? 0.3f : 0.1f);
        for (std::size_t start = 0; start < n; start += batch) {
            const std::size_t end = std::min(n, start + batch);
            std::fill(g.begin(), g.end(), 0.0f);
            for (std::size_t j = start; j < end; ++j) {
                const std::size_t r = order[j];
                const float* row = set.x.data() + r * F;
                const float q = logistic(forward(net, row, x.data(), hidden.data()));
                const auto w = static_cast<float>(set.w[r] / meanWeight);
                // d/dz of w (q - y)^2
                const float dz = 2.0f * w * (q - set.y[r]) * q * (1.0f - q);
                float* gw1 = g.data();
                float* gb1 = gw1 + net.w1.size();
                float* gw2 = gb1 + H;
                float& gb2 = gw2[H];
                gb2 += dz;
                for (int h = 0; h < H; ++h) {
                    gw2[h] += dz * hidden[h];
                    const float dh = dz * net.w2[static_cast<std::size_t>(h)] * (1.0f - hidden[h] * hidden[h]);
                    gb1[h] += dh;
                    float* gw = gw1 + static_cast<std::size_t>(h) * F;
                    for (int i = 0; i < F; ++i)
                        gw[i] += dh * x[i];
                }
            }
            ++step;
            const float scale = 1.0f / static_cast<float>(end - start);
            const float c1 = 1.0f - std::pow(beta1, static_cast<float>(step));
            const float c2 = 1.0f - std::pow(beta2, static_cast<float>(step));
            for (std::size_t p = 0; p < Net::count; ++p) {
                const float gp = g[p] * scale;
                m[p] = beta1 * m[p] + (1.0f - beta1) * gp;
                v[p] = beta2 * v[p] + (1.0f - beta2) * gp * gp;
                parameter(p) -= rate * (m[p] / c1) / (std::sqrt(v[p] / c2) + 1e-8f);
            }
        }
        const auto [trainModel, trainRules] = losses(net, set);
        const auto [heldModel, heldRules] = losses(net, held);
        std::printf("epoch %2d: training %.5f (rules %.5f), held out %.5f (rules %.5f)\n", epoch + 1, trainModel,
                    trainRules, heldModel, heldRules);
        std::fflush(stdout);
        // The held-out songs' loss rises after a few epochs while the training songs' still falls
        // (the network learns its songs' own mixes): the epoch best on the held-out songs is kept.
        if (heldModel < bestLoss) {
            bestLoss = heldModel;
            best = net;
            bestEpoch = epoch + 1;
        }
    }
    net = best;
    std::printf("kept epoch %d\n", bestEpoch);
    return bestEpoch;
}

void write(const Net& net, const std::string& path, const std::vector<std::string>& corpora, int epochs, int kept) {
    std::ofstream out(path);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    char number[32];
    const auto list = [&](const float* values, std::size_t count) {
        std::string s;
        for (std::size_t i = 0; i < count; ++i) {
            std::snprintf(number, sizeof number, "%.9gf", static_cast<double>(values[i]));
            s += (i % 6 == 0 ? "\n    " : " ") + std::string(number) + ",";
        }
        return s;
    };
    out << "// clang-format off\n"
        << "// Written by varnu-separation-train-voice (epoch " << kept << " of " << epochs
        << " kept) from corpora made by\n"
        << "// scripts/make-corpus:";
    std::size_t column = 100;
    for (const auto& c : corpora) {
        const std::string name = fs::path(c).filename().string();
        if (column + name.size() > 99) {
            out << "\n//";
            column = 2;
        }
        out << " " << name;
        column += name.size() + 1;
    }
    out << ".\n// Not to be edited by hand.\n"
        << "#include \"VoiceBandWeights.h\"\n\n"
        << "namespace separation::detail::voiceband {\n\n"
        << "const float featureMean[voiceBandFeatureCount] = {" << list(net.mean.data(), F) << "\n};\n"
        << "const float featureScale[voiceBandFeatureCount] = {" << list(net.scale.data(), F) << "\n};\n"
        << "const float hiddenWeights[hiddenUnits][voiceBandFeatureCount] = {";
    for (int h = 0; h < H; ++h)
        out << "\n  {" << list(net.w1.data() + static_cast<std::size_t>(h) * F, F) << "\n  },";
    std::snprintf(number, sizeof number, "%.9gf", static_cast<double>(net.b2));
    out << "\n};\n"
        << "const float hiddenBias[hiddenUnits] = {" << list(net.b1.data(), H) << "\n};\n"
        << "const float outputWeights[hiddenUnits] = {" << list(net.w2.data(), H) << "\n};\n"
        << "const float outputBias = " << number << ";\n\n"
        << "} // namespace separation::detail::voiceband\n";
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> corpora;
    std::string outPath;
    int epochs = 12;
    bool score = false;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--out" && i + 1 < argc)
                outPath = argv[++i];
            else if (arg == "--score")
                score = true;
            else if (arg == "--epochs" && i + 1 < argc)
                epochs = std::stoi(argv[++i]);
            else if (!arg.empty() && arg[0] != '-')
                corpora.push_back(arg);
            else
                throw std::invalid_argument("unknown argument " + arg);
        }
        if (corpora.empty() || (outPath.empty() && !score) || epochs < 1)
            throw std::invalid_argument("needs at least one corpus, --out FILE and a positive --epochs");
    } catch (const std::exception& e) {
        std::fprintf(
            stderr,
            "varnu-separation-train-voice: %s\nusage: varnu-separation-train-voice CORPUS [CORPUS ...] --out FILE "
            "[--epochs N]\n",
            e.what());
        return 2;
    }
    try {
        Set set, held;
        int songs = 0;
        for (const auto& corpus : corpora) {
            std::vector<fs::path> folders;
            for (const auto& entry : fs::directory_iterator(corpus))
                if (entry.is_directory() && fs::exists(entry.path() / "mix.wav"))
                    folders.push_back(entry.path());
            std::sort(folders.begin(), folders.end());
            for (const auto& folder : folders) {
                const auto mix = separation::tools::readWav((folder / "mix.wav").string());
                const auto vocals = separation::tools::readWav((folder / "vocals.wav").string());
                const SongRows rows = songRows(mix, vocals, 1000u + static_cast<unsigned>(songs));
                if (score) {
                    // The built-in model against the rules, song by song.
                    std::vector<float> shares(rows.y.size());
                    separation::detail::voiceBandNetwork(rows.x.data(), rows.y.size(), shares.data());
                    Loss loss;
                    for (std::size_t r = 0; r < rows.y.size(); ++r)
                        loss.add(shares[r], rows.x.data() + r * F, rows.y[r], rows.w[r]);
                    std::printf("%s: error, model %.4f, rules %.4f\n", folder.string().c_str(), loss.model, loss.rules);
                    std::fflush(stdout);
                    ++songs;
                    continue;
                }
                append(songs % 5 == 4 ? held : set, rows);
                std::fprintf(stderr, "\r%d songs read", ++songs);
            }
        }
        if (score)
            return 0;
        std::fprintf(stderr, "\n%zu cells to train on, %zu held out\n", set.size(), held.size());
        if (set.size() == 0 || held.size() == 0)
            throw std::runtime_error("too few songs: every fifth is held out");
        Net net;
        const int kept = train(net, set, held, epochs);
        write(net, outPath, corpora, epochs, kept);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "varnu-separation-train-voice: %s\n", e.what());
        return 1;
    }
}
