#pragma once
// What the engine's small networks share in training (varnu-separation-train for the drum split's
// two bands, varnu-separation-train-voice for the voice's band): one hidden layer of tanh units and
// a logistic output that gives a source's share of a cell, trained by Adam on weighted squared
// error with fixed seeds, and written out as C++ source. Each tool makes its own rows of features,
// targets and weights, and says what the rules before the network would give a row.

#include "LowBand.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace separation::tools {

// The share that the engine's rules give a row's cell, read from the row's features.
using RulesShare = float (*)(const float* row);

struct TrainingSet {
    std::vector<float> x; // rows of the network's feature count
    std::vector<float> y, w;
    std::size_t size() const { return y.size(); }
};

// Weighted squared error of a network's share, and of the rules' share of the same rows.
struct Loss {
    RulesShare rulesShare;
    double model = 0.0, rules = 0.0, weight = 0.0;

    explicit Loss(RulesShare share) : rulesShare(share) {}

    void add(float q, const float* row, float target, float w) {
        const float q0 = rulesShare(row);
        model += w * (q - target) * (q - target);
        rules += w * (q0 - target) * (q0 - target);
        weight += w;
    }
};

// Adds one song's rows. The mean SDR over songs is a mean of logarithms of each song's error: a
// cell's error counts in inverse proportion to its song's whole error, estimated as the rules'
// error on the rows plus `errorElsewhere` for what lies outside them, so that a song the rules
// fail badly does not outweigh every other.
template <int F>
void appendSong(TrainingSet& set, const std::vector<float>& x, const std::vector<float>& y, const std::vector<float>& w,
                RulesShare rulesShare, double errorElsewhere) {
    Loss loss(rulesShare); // only the rules' part counts here
    for (std::size_t r = 0; r < y.size(); ++r) {
        const float* row = x.data() + r * F;
        loss.add(rulesShare(row), row, y[r], w[r]);
    }
    const double scale = 1.0 / (loss.rules + errorElsewhere);
    set.x.insert(set.x.end(), x.begin(), x.end());
    set.y.insert(set.y.end(), y.begin(), y.end());
    for (const float weight : w)
        set.w.push_back(static_cast<float>(weight * scale));
}

template <int F, int H> struct Net {
    std::vector<float> mean = std::vector<float>(F), scale = std::vector<float>(F);
    std::vector<float> w1 = std::vector<float>(static_cast<std::size_t>(H) * F), b1 = std::vector<float>(H),
                       w2 = std::vector<float>(H);
    float b2 = 0.0f;
    static constexpr std::size_t count = static_cast<std::size_t>(H) * F + 2 * H + 1;
};

inline float logistic(float z) {
    return 1.0f / (1.0f + std::exp(-z));
}

// Forward pass; fills `hidden` (tanh outputs) and returns the output's logit.
template <int F, int H> float forward(const Net<F, H>& net, const float* row, float* x, float* hidden) {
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

// The share as the engine counts it: past `floor`, scaled back to 0 to 1 (the share itself
// without a floor).
inline float countedShare(float q, float floor) {
    return floor > 0.0f ? std::max(0.0f, q - floor) / (1.0f - floor) : q;
}

// The mean of the loss over a set, the network's (of the share as counted past `floor`) and the
// rules'.
template <int F, int H>
std::pair<double, double> losses(const Net<F, H>& net, const TrainingSet& set, RulesShare rulesShare,
                                 float floor = 0.0f) {
    std::array<float, F> x{};
    std::array<float, H> hidden{};
    Loss loss(rulesShare);
    for (std::size_t r = 0; r < set.size(); ++r) {
        const float* row = set.x.data() + r * F;
        loss.add(countedShare(logistic(forward(net, row, x.data(), hidden.data())), floor), row, set.y[r], set.w[r]);
    }
    return {loss.model / loss.weight, loss.rules / loss.weight};
}

struct TrainingOptions {
    int epochs = 12;
    std::uint32_t seed = 0;
    // Keeps the epoch best on the held-out rows rather than the last.
    bool keepBest = false;
    // Decoupled weight decay (AdamW) on the two layers' weights, not their biases: each step pulls
    // them towards zero by rate x decay of themselves. Cells of one song are alike, so a network
    // can learn its training songs by heart long before it has seen enough songs; smaller
    // weights are the usual check on that.
    float weightDecay = 0.0f;
    // When above 0, the loss is that of the share as the engine counts it, past this floor: the
    // filtered tracks' error is that share's, not the raw share's. Below the floor the gradient
    // is kept at a tenth, so that a cell of the voice that starts there can still climb out.
    float shareFloor = 0.0f;
};

// Trains `net` on `set`, printing both sets' losses after every epoch; returns the epoch kept.
template <int F, int H>
int train(Net<F, H>& net, const TrainingSet& set, const TrainingSet& held, RulesShare rulesShare,
          const TrainingOptions& options) {
    using N = Net<F, H>;
    const int epochs = options.epochs;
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
    std::mt19937 random(options.seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (float& w : net.w1)
        w = normal(random) / std::sqrt(static_cast<float>(F));
    for (float& w : net.w2)
        w = normal(random) / std::sqrt(static_cast<float>(H));
    // The cells' weights span decades; they are scaled to a mean of 1 so that the step size means
    // the same whatever the corpus.
    const double meanWeight = std::accumulate(set.w.begin(), set.w.end(), 0.0) / static_cast<double>(n);
    // Adam over all parameters, laid out as w1, b1, w2, b2.
    std::vector<float> m(N::count, 0.0f), v(N::count, 0.0f), g(N::count, 0.0f);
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
    const auto isWeight = [&](std::size_t p) {
        return p < net.w1.size() || (p >= net.w1.size() + net.b1.size() && p < N::count - 1);
    };
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    const std::size_t batch = 512;
    const float beta1 = 0.9f, beta2 = 0.999f;
    long step = 0;
    std::array<float, F> x{};
    std::array<float, H> hidden{};
    N best = net;
    double bestLoss = std::numeric_limits<double>::infinity();
    int kept = epochs;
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
                // d/dz of w (u - y)^2, u the share as counted (q itself without a floor)
                const float floor = options.shareFloor;
                const float u = countedShare(q, floor);
                const float dudq = floor <= 0.0f ? 1.0f : (q > floor ? 1.0f : 0.1f) / (1.0f - floor);
                const float dz = 2.0f * w * (u - set.y[r]) * dudq * q * (1.0f - q);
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
            for (std::size_t p = 0; p < N::count; ++p) {
                const float gp = g[p] * scale;
                m[p] = beta1 * m[p] + (1.0f - beta1) * gp;
                v[p] = beta2 * v[p] + (1.0f - beta2) * gp * gp;
                float& value = parameter(p);
                if (options.weightDecay > 0.0f && isWeight(p))
                    value -= rate * options.weightDecay * value;
                value -= rate * (m[p] / c1) / (std::sqrt(v[p] / c2) + 1e-8f);
            }
        }
        const auto [trainModel, trainRules] = losses(net, set, rulesShare, options.shareFloor);
        const auto [heldModel, heldRules] = losses(net, held, rulesShare, options.shareFloor);
        std::printf("epoch %2d: training %.5f (rules %.5f), held out %.5f (rules %.5f)\n", epoch + 1, trainModel,
                    trainRules, heldModel, heldRules);
        std::fflush(stdout);
        if (options.keepBest && heldModel < bestLoss) {
            bestLoss = heldModel;
            best = net;
            kept = epoch + 1;
        }
    }
    if (options.keepBest) {
        net = best;
        std::printf("kept epoch %d\n", kept);
    }
    return kept;
}

// A float as a C++ literal that reads back to the same value: nine significant digits, and a point
// where the number would otherwise be a whole one ("3f" is no literal).
inline std::string floatLiteral(float value) {
    char number[40];
    std::snprintf(number, sizeof number, "%.9g", static_cast<double>(value));
    std::string text = number;
    if (text.find_first_of(".en") == std::string::npos)
        text += ".0";
    return text + "f";
}

// How the weights' source file names itself and what it defines.
struct WeightsSource {
    std::string written;      // e.g. "varnu-separation-train (12 epochs)"
    std::string header;       // e.g. "LowBandWeights.h"
    std::string space;        // e.g. "separation::detail::lowband"
    std::string featureCount; // e.g. "lowBandFeatureCount"
};

template <int F, int H>
void writeWeights(const Net<F, H>& net, const std::string& path, const std::vector<std::string>& corpora,
                  const WeightsSource& source) {
    std::ofstream out(path);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    const auto list = [&](const float* values, std::size_t count) {
        std::string s;
        for (std::size_t i = 0; i < count; ++i) {
            s += (i % 6 == 0 ? "\n    " : " ") + floatLiteral(values[i]) + ",";
        }
        return s;
    };
    out << "// clang-format off\n"
        << "// Written by " << source.written << " from corpora made by\n"
        << "// scripts/make-corpus:";
    std::size_t column = 100;
    for (const auto& c : corpora) {
        const std::string name = std::filesystem::path(c).filename().string();
        if (column + name.size() > 99) {
            out << "\n//";
            column = 2;
        }
        out << " " << name;
        column += name.size() + 1;
    }
    out << ".\n// Not to be edited by hand.\n"
        << "#include \"" << source.header << "\"\n\n"
        << "namespace " << source.space << " {\n\n"
        << "static_assert(hiddenUnits == " << H << ", \"the weights were trained for another hidden layer\");\n\n"
        << "const float featureMean[" << source.featureCount << "] = {" << list(net.mean.data(), F) << "\n};\n"
        << "const float featureScale[" << source.featureCount << "] = {" << list(net.scale.data(), F) << "\n};\n"
        << "const float hiddenWeights[hiddenUnits][" << source.featureCount << "] = {";
    for (int h = 0; h < H; ++h)
        out << "\n  {" << list(net.w1.data() + static_cast<std::size_t>(h) * F, F) << "\n  },";
    out << "\n};\n"
        << "const float hiddenBias[hiddenUnits] = {" << list(net.b1.data(), H) << "\n};\n"
        << "const float outputWeights[hiddenUnits] = {" << list(net.w2.data(), H) << "\n};\n"
        << "const float outputBias = " << floatLiteral(net.b2) << ";\n\n"
        << "} // namespace " << source.space << "\n";
}

// The trainers' command line: CORPUS [CORPUS ...] (--out FILE | --score) [--epochs N] [--weight-decay D]
// [--seed S] (the first weights and the order of the rows; a tool has its own default).
struct TrainerArguments {
    std::vector<std::string> corpora;
    std::string outPath;
    std::string levelPath; // the voice's trainer: set the built-in model's level and rewrite this source
    int epochs = 12;
    float weightDecay = 0.0f;
    std::uint32_t seed = 0; // 0: the tool's own
    float shareFloor = 0.0f;
    bool keepLast = false; // the last epoch's weights even where the tool keeps the best held-out epoch
    bool score = false;    // the built-in network against the rules, song by song, instead of training
};

// Throws std::invalid_argument for a command line that is not one.
inline TrainerArguments parseTrainerArguments(int argc, char** argv) {
    TrainerArguments a;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--out" && i + 1 < argc)
            a.outPath = argv[++i];
        else if (arg == "--set-level" && i + 1 < argc)
            a.levelPath = argv[++i];
        else if (arg == "--score")
            a.score = true;
        else if (arg == "--epochs" && i + 1 < argc)
            a.epochs = std::stoi(argv[++i]);
        else if (arg == "--weight-decay" && i + 1 < argc)
            a.weightDecay = std::stof(argv[++i]);
        else if (arg == "--share-floor" && i + 1 < argc)
            a.shareFloor = std::stof(argv[++i]);
        else if (arg == "--keep-last")
            a.keepLast = true;
        else if (arg == "--seed" && i + 1 < argc) {
            // 1 to 2^32 - 1: stoul alone would take "-1" and wrap what is larger.
            const std::string text = argv[++i];
            const unsigned long long value = text.empty() || text[0] == '-' ? 0 : std::stoull(text);
            if (value == 0 || value > std::numeric_limits<std::uint32_t>::max())
                throw std::invalid_argument("--seed takes a whole number from 1 to 4294967295");
            a.seed = static_cast<std::uint32_t>(value);
        } else if (!arg.empty() && arg[0] != '-')
            a.corpora.push_back(arg);
        else
            throw std::invalid_argument("unknown argument " + arg);
    }
    if (a.corpora.empty() || (a.outPath.empty() && !a.score && a.levelPath.empty()) || a.epochs < 1)
        throw std::invalid_argument("needs at least one corpus, --out FILE and a positive --epochs");
    if (!(a.weightDecay >= 0.0f && a.weightDecay < 1.0f))
        throw std::invalid_argument("--weight-decay takes a number from 0 to below 1");
    if (!(a.shareFloor >= 0.0f && a.shareFloor < 1.0f))
        throw std::invalid_argument("--share-floor takes a number from 0 to below 1");
    return a;
}

// What the weights' source says of a training beyond its epochs: the weight decay, the seed and
// the share floor of the loss, where they are not the tool's defaults (nothing otherwise, so that the defaults' weights
// are written exactly as before these options).
inline std::string trainingNote(const TrainerArguments& a) {
    std::string note;
    char text[48];
    if (a.weightDecay > 0.0f) {
        std::snprintf(text, sizeof text, ", weight decay %g", static_cast<double>(a.weightDecay));
        note += text;
    }
    if (a.seed != 0)
        note += ", seed " + std::to_string(a.seed);
    if (a.shareFloor > 0.0f) {
        std::snprintf(text, sizeof text, ", shares counted past %g", static_cast<double>(a.shareFloor));
        note += text;
    }
    return note;
}

// Every song of the corpora (a folder with mix.wav), corpus by corpus and in name order within
// each: the order decides which songs are held out, and so the weights.
inline void forEachSong(const std::vector<std::string>& corpora,
                        const std::function<void(const std::filesystem::path&)>& song) {
    for (const auto& corpus : corpora) {
        std::vector<std::filesystem::path> folders;
        for (const auto& entry : std::filesystem::directory_iterator(corpus))
            if (entry.is_directory() && std::filesystem::exists(entry.path() / "mix.wav"))
                folders.push_back(entry.path());
        std::sort(folders.begin(), folders.end());
        for (const auto& folder : folders)
            song(folder);
    }
}

} // namespace separation::tools
