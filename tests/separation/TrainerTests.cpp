// The trainers' command line, and what their options do to a small network on a made-up task:
// weight decay keeps the weights smaller, and a loss of the share as the engine counts it (past a
// floor) fits that counted share better than a loss of the raw share does.

#include "Trainer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace separation::tools;

TrainerArguments parse(std::vector<std::string> words) {
    words.insert(words.begin(), "trainer");
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    return parseTrainerArguments(static_cast<int>(argv.size()), argv.data());
}

TEST(Trainer, CommandLineTakesItsOptionsAndRefusesBadValues) {
    const TrainerArguments a = parse({"c1", "c2", "--out", "w.cpp", "--epochs", "3", "--weight-decay", "0.05", "--seed",
                                      "7", "--share-floor", "0.4"});
    EXPECT_EQ(a.corpora, (std::vector<std::string>{"c1", "c2"}));
    EXPECT_EQ(a.outPath, "w.cpp");
    EXPECT_EQ(a.epochs, 3);
    EXPECT_FLOAT_EQ(a.weightDecay, 0.05f);
    EXPECT_EQ(a.seed, 7u);
    EXPECT_FLOAT_EQ(a.shareFloor, 0.4f);
    EXPECT_EQ(trainingNote(a), ", weight decay 0.05, seed 7, shares counted past 0.4");
    EXPECT_EQ(parse({"c", "--score", "--seed", "4294967295"}).seed, 4294967295u);
    // Every float as a literal that compiles and reads back: whole numbers get their point.
    EXPECT_EQ(floatLiteral(3.0f), "3.0f");
    EXPECT_EQ(floatLiteral(-0.25f), "-0.25f");
    EXPECT_EQ(floatLiteral(1.5e-20f), "1.49999995e-20f");
    EXPECT_EQ(floatLiteral(0.1f), "0.100000001f");
    // The defaults say nothing more, so that the default weights' source stays as it was.
    EXPECT_EQ(trainingNote(parse({"c", "--score"})), "");
    // Setting the built-in model's level needs neither --out nor --score.
    EXPECT_EQ(parse({"c", "--set-level", "VoiceBandWeights.cpp"}).levelPath, "VoiceBandWeights.cpp");

    const std::vector<std::vector<std::string>> refused{
        {"--out", "w.cpp"},                                // no corpus
        {"c"},                                             // neither --out nor --score
        {"c", "--out", "w.cpp", "--epochs", "0"},          //
        {"c", "--out", "w.cpp", "--weight-decay", "1"},    // would zero the weights every step
        {"c", "--out", "w.cpp", "--weight-decay", "-0.1"}, //
        {"c", "--out", "w.cpp", "--share-floor", "1"},     // nothing past it
        {"c", "--out", "w.cpp", "--share-floor", "nan"},   //
        {"c", "--out", "w.cpp", "--seed", "x"},            //
        {"c", "--out", "w.cpp", "--seed", "0"},            // the tool's own seed is its default
        {"c", "--out", "w.cpp", "--seed", "-1"},           // would wrap to the largest
        {"c", "--out", "w.cpp", "--seed", "4294967296"},   // past 32 bits
        {"c", "--out", "w.cpp", "--frobnicate"},           //
    };
    for (const auto& words : refused) {
        std::string line;
        for (const auto& w : words)
            line += w + " ";
        SCOPED_TRACE(line);
        EXPECT_ANY_THROW(parse(words));
    }
}

// Two features, the target share a step in the first: 0 below 0, 0.3 to 1 above as the second
// goes (a voice heard with more or less of the accompaniment under it); every row weighs the same.
constexpr int F = 2;
constexpr int H = 4;

TrainingSet task(unsigned seed, std::size_t rows) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> x(-1.0f, 1.0f);
    TrainingSet set;
    for (std::size_t r = 0; r < rows; ++r) {
        const float a = x(random), b = x(random);
        set.x.push_back(a);
        set.x.push_back(b);
        set.y.push_back(a > 0.0f ? 0.65f + 0.35f * b : 0.0f);
        set.w.push_back(1.0f);
    }
    return set;
}

float noRules(const float*) {
    return 0.0f;
}

double squaredWeights(const Net<F, H>& net) {
    double s = 0.0;
    for (const float w : net.w1)
        s += static_cast<double>(w) * w;
    for (const float w : net.w2)
        s += static_cast<double>(w) * w;
    return s;
}

Net<F, H> trained(const TrainingSet& set, const TrainingSet& held, float decay, float floor) {
    Net<F, H> net;
    TrainingOptions options;
    options.epochs = 6;
    options.seed = 3;
    options.weightDecay = decay;
    options.shareFloor = floor;
    train(net, set, held, noRules, options);
    return net;
}

TEST(Trainer, WeightDecayKeepsTheWeightsSmaller) {
    const TrainingSet set = task(1, 20000), held = task(2, 1000);
    EXPECT_LT(squaredWeights(trained(set, held, 0.9f, 0.0f)), 0.8 * squaredWeights(trained(set, held, 0.0f, 0.0f)));
}

TEST(Trainer, ALossPastTheFloorFitsTheShareAsCounted) {
    const TrainingSet set = task(1, 20000), held = task(2, 1000);
    constexpr float floor = 0.4f;
    const auto countedLoss = [&](const Net<F, H>& net) { return losses(net, held, noRules, floor).first; };
    const double plain = countedLoss(trained(set, held, 0.0f, 0.0f));
    const double aligned = countedLoss(trained(set, held, 0.0f, floor));
    EXPECT_LT(aligned, 0.6 * plain);
    EXPECT_FLOAT_EQ(countedShare(0.7f, floor), 0.5f);
    EXPECT_EQ(countedShare(0.3f, floor), 0.0f);
    EXPECT_EQ(countedShare(0.3f, 0.0f), 0.3f);
}

// The source holds the network as trained, every part in its place: the output's bias once
// came out as the last output weight (the same text buffer was reused for both).
TEST(Trainer, TheWeightsSourceHoldsEachPartOfTheNetwork) {
    Net<F, H> net;
    for (std::size_t i = 0; i < net.w1.size(); ++i)
        net.w1[i] = 0.01f * static_cast<float>(i + 1);
    for (std::size_t h = 0; h < static_cast<std::size_t>(H); ++h) {
        net.b1[h] = -0.5f - static_cast<float>(h);
        net.w2[h] = 2.0f + 0.25f * static_cast<float>(h);
    }
    net.mean = {0.125f, -3.0f};
    net.scale = {4.0f, 0.5f};
    net.b2 = -0.375f;
    const auto path = std::filesystem::temp_directory_path() / "varnu-trainer-weights-test.cpp";
    writeWeights(net, path.string(), {"/corpora/corpus-11"}, {"a test", "W.h", "test::space", "featureCount"});
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(path);
    const std::string source = text.str();
    EXPECT_NE(source.find("static_assert(hiddenUnits == 4,"), std::string::npos);
    EXPECT_NE(source.find("const float featureMean[featureCount] = {\n    0.125f, -3.0f,\n};"), std::string::npos);
    EXPECT_NE(source.find("const float hiddenBias[hiddenUnits] = {\n    -0.5f, -1.5f, -2.5f, -3.5f,\n};"),
              std::string::npos);
    EXPECT_NE(source.find("const float outputWeights[hiddenUnits] = {\n    2.0f, 2.25f, 2.5f, 2.75f,\n};"),
              std::string::npos);
    EXPECT_NE(source.find("const float outputBias = -0.375f;"), std::string::npos) << source;
    EXPECT_NE(source.find("// corpus-11."), std::string::npos);
}

} // namespace
