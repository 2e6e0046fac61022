// The voice's network runs in two ways: row by row over the features the trainer sees, and frame by
// frame with the parts fixed per bin and per frame summed once. Both must give the same shares.
// The network's evidence of a voice is its strongest moment nearby.

#include "VoiceBand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace separation;
using namespace separation::detail;

TEST(VoiceBand, FrameByFrameSharesMatchTheRowsThroughTheNetwork) {
    // Stereo and mono, and a length whose band is not a whole number of vectors at either rate.
    for (const auto& [channels, rate] : {std::pair{2, 44100.0}, std::pair{1, 48000.0}}) {
        SCOPED_TRACE(channels);
        std::mt19937 random(5);
        std::normal_distribution<float> noise(0.0f, 0.1f);
        Audio audio;
        audio.sampleRate = rate;
        audio.channels.assign(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(rate)));
        for (std::size_t i = 0; i < audio.channels[0].size(); ++i)
            for (auto& c : audio.channels)
                c[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220.0 * i / rate)) + noise(random);
        ProgressState state{nullptr};
        const Progress none;
        state.callback = &none;
        const Analysis a = analyse(audio, Span(state, 0.0, 1.0));
        std::uniform_real_distribution<float> share(0.0f, 1.0f);
        std::vector<float> vocals(a.cells()), drums(a.cells()), music(a.cells()), mask(a.cells());
        for (std::size_t i = 0; i < a.cells(); ++i) {
            const float x = a.magnitude[i] * a.magnitude[i], v = share(random), d = share(random) * (1.0f - v);
            vocals[i] = v * x;
            drums[i] = d * x;
            music[i] = (1.0f - v - d) * x;
            mask[i] = share(random);
        }
        std::vector<MelodyFrame> melody(static_cast<std::size_t>(a.frames));
        for (std::size_t t = 0; t < melody.size(); ++t)
            melody[t] = t % 5 < 3 ? MelodyFrame{220.0f, share(random)} : MelodyFrame{};
        const VoiceBandInputs in{&a, &vocals, &drums, &music, &mask, &melody};

        const std::vector<float> shares = voiceBandShares(in);
        const VoiceBandRange band = voiceBandRange(a.bins, a.sampleRate, a.size());
        ASSERT_EQ(band.count() % 8 != 0, true) << "the band should leave a partial vector";
        ASSERT_EQ(shares.size(), static_cast<std::size_t>(a.frames) * band.count());
        std::vector<float> expected(shares.size());
        voiceBandFeatures(in, [&](int t, const float* rows) {
            voiceBandNetwork(rows, static_cast<std::size_t>(band.count()),
                             expected.data() + static_cast<std::size_t>(t) * band.count());
        });
        float worst = 0.0f;
        double spread = 0.0;
        for (std::size_t i = 0; i < shares.size(); ++i) {
            worst = std::max(worst, std::abs(shares[i] - expected[i]));
            spread += std::abs(expected[i] - expected[0]);
        }
        EXPECT_LT(worst, 1e-5f);
        EXPECT_GT(spread / shares.size(), 0.01) << "the shares should vary from cell to cell";
    }
}

// 100 frames a second: a moment is 5 frames either side, the reach 300.
TEST(VoiceBand, TheEvidenceIsTheStrongestMomentWithinReach) {
    constexpr double fps = 100.0;
    const std::size_t frames = 1500; // 15 s
    auto with = [&](float background, std::size_t from, std::size_t to, float level) {
        std::vector<float> v(frames, background);
        for (std::size_t t = from; t < to; ++t)
            v[t] = level;
        return v;
    };
    struct Case {
        const char* name;
        std::vector<float> voiced;
        std::vector<float> evidence; // at frames 0, 400, 699, 700, 749, 1100, 1349, 1350 and 1499
    };
    // The phrase's first moment that holds six of its frames (0.582 over 0.2) is at frame 1000;
    // its full moments (0.9) from 1005 to 1044; its last six-frame moment at 1049.
    const float six = (6 * 0.9f + 5 * 0.2f) / 11, five = (5 * 0.9f + 6 * 0.2f) / 11;
    const std::vector<Case> cases = {
        {"a phrase of 0.5 s at 10 s over an instrument the network gives a fifth",
         with(0.2f, 1000, 1050, 0.9f),
         {0.2f, 0.2f, five, six, 0.9f, 0.9f, six, five, 0.2f}},
        {"a lead the network half believes throughout",
         with(0.35f, 0, 0, 0.0f),
         {0.35f, 0.35f, 0.35f, 0.35f, 0.35f, 0.35f, 0.35f, 0.35f, 0.35f}},
        {"one loud frame (an onset) is a moment's eleventh",
         with(0.0f, 1000, 1001, 1.0f),
         {0, 0, 1.0f / 11, 1.0f / 11, 1.0f / 11, 1.0f / 11, 0, 0, 0}},
    };
    const std::size_t at[] = {0, 400, 699, 700, 749, 1100, 1349, 1350, 1499};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> evidence = voiceEvidence(c.voiced, fps);
        ASSERT_EQ(evidence.size(), frames);
        for (std::size_t i = 0; i < std::size(at); ++i)
            EXPECT_NEAR(evidence[at[i]], c.evidence[i], 1e-5f) << "frame " << at[i];
    }
    // At the song's edges the moments are shorter, not padded with silence.
    const std::vector<float> edge = voiceEvidence(with(0.0f, 0, 3, 0.9f), fps);
    EXPECT_NEAR(edge[0], 3 * 0.9f / 6, 1e-5f);
    EXPECT_TRUE(voiceEvidence({}, fps).empty());
}

} // namespace
