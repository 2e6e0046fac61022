#include "TestAudio.h"

#include <engine/Rebalancer.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using testaudio::Signal;

// Feeds six channels (vocals L/R, drums L/R, music L/R) through a rebalancer block by block, as
// the mixer does, and keeps every block it delivers. Delivered block k covers input samples
// [k*n, (k+1)*n): the latency is compensated inside the processor.
struct RebalanceRun {
    std::vector<Signal> input;
    std::vector<Signal> output;

    RebalanceRun(Rebalancer& r, std::vector<Signal> channels, int n) : input(std::move(channels)), output(6) {
        juce::AudioBuffer<float> buffer(6, n);
        const size_t total = input[0].size();
        for (size_t start = 0; start + static_cast<size_t>(n) <= total; start += static_cast<size_t>(n)) {
            for (int c = 0; c < 6; ++c)
                buffer.copyFrom(c, 0, input[static_cast<size_t>(c)].data() + start, n);
            if (r.process(buffer, n))
                for (int c = 0; c < 6; ++c)
                    output[static_cast<size_t>(c)].insert(output[static_cast<size_t>(c)].end(),
                                                          buffer.getReadPointer(c), buffer.getReadPointer(c) + n);
        }
    }

    size_t produced() const { return output[0].size(); }
};

void prepare(Rebalancer& r, int hostBlock = 512) {
    r.prepare({44100.0, static_cast<juce::uint32>(2 * hostBlock), 2});
    r.parameters().numTracks = 3;
    ASSERT_TRUE(r.isReady());
}

std::vector<Signal> scaledCopies(const Signal& left, const Signal& right, float a, float b, float c) {
    return {testaudio::scaled(left, a),  testaudio::scaled(right, a), testaudio::scaled(left, b),
            testaudio::scaled(right, b), testaudio::scaled(left, c),  testaudio::scaled(right, c)};
}

TEST(Rebalancer, TracksThatAlreadyShareThePhaseComeOutUnchangedAndAligned) {
    // From the very first sample on, whatever the block size: with work blocks longer than the
    // filter's hop (host blocks of 1024 and more, and every export) the first 1024 samples used
    // to come out faded in by the synthesis window, losing a song's opening attack.
    for (int hostBlock : {256, 480, 512, 1024, 2048, 4096}) {
        Rebalancer r;
        prepare(r, hostBlock);
        const Signal l = testaudio::noise(44100, 1), rr = testaudio::noise(44100, 2);
        const RebalanceRun run(r, scaledCopies(l, rr, 0.5f, 0.3f, 0.2f), hostBlock);
        ASSERT_GT(run.produced(), 20000u) << "block " << hostBlock;
        for (int c = 0; c < 6; ++c)
            for (size_t i = 0; i < run.produced(); ++i)
                ASSERT_NEAR(run.output[c][i], run.input[c][i], 1e-5f)
                    << "block " << hostBlock << " channel " << c << " sample " << i;
    }
}

TEST(Rebalancer, OutputsAlwaysSumToTheInputs) {
    struct Weights {
        float vocals, drums, music;
    };
    for (const Weights& w : {Weights{1.0f, 1.0f, 1.0f}, Weights{0.1f, 10.0f, 1.0f},
                             Weights{1.0f, 1.0f / 7.0f, 1.0f / 3.0f}, Weights{0.0f, 2.5f, 0.37f}}) {
        Rebalancer r;
        prepare(r, 480); // a block size whose work block does not divide the hop
        r.parameters().setBalance(0, w.vocals);
        r.parameters().setBalance(1, w.drums);
        r.parameters().setBalance(2, w.music);
        std::vector<Signal> channels;
        for (unsigned c = 0; c < 6; ++c)
            channels.push_back(testaudio::noise(30000, 10 + c, 0.3f + 0.1f * c));
        const RebalanceRun run(r, channels, 480);
        ASSERT_GT(run.produced(), 20000u);
        double worst = 0.0;
        for (int side = 0; side < 2; ++side)
            for (size_t i = 0; i < run.produced(); ++i) {
                const double in = run.input[side][i] + run.input[2 + side][i] + run.input[4 + side][i];
                const double out = run.output[side][i] + run.output[2 + side][i] + run.output[4 + side][i];
                worst = std::max(worst, std::abs(in - out));
            }
        EXPECT_LT(worst, 1e-4) << "weights " << w.vocals << " " << w.drums << " " << w.music;
    }
}

TEST(Rebalancer, DrumTrackPresetGivesDrumsAnEighthOfABinTheyHalfOwn) {
    Rebalancer r;
    prepare(r);
    r.parameters().setBalance(0, 1.0f);
    r.parameters().setBalance(1, 1.0f / 7.0f);
    r.parameters().setBalance(2, 1.0f);
    const Signal l = testaudio::noise(20000, 3), rr = testaudio::noise(20000, 4);
    // Drums carry half of the summed magnitudes in every bin: (1/7 * 0.5) / (1/7 * 0.5 + 0.5).
    const RebalanceRun run(r, scaledCopies(l, rr, 0.25f, 0.5f, 0.25f), 512);
    for (size_t i = 0; i < run.produced(); ++i) {
        ASSERT_NEAR(run.output[2][i], 0.125f * l[i], 1e-5f) << i;
        ASSERT_NEAR(run.output[3][i], 0.125f * rr[i], 1e-5f) << i;
        ASSERT_NEAR(run.output[0][i], 0.4375f * l[i], 1e-5f) << i;
    }
}

TEST(Rebalancer, SilenceAndCancellingTracksGiveZerosNeverNaN) {
    Rebalancer r;
    prepare(r);
    const Signal x = testaudio::noise(20000, 5);
    const Signal silence(20000, 0.0f);
    // Vocals and drums cancel exactly, so the mix is zero in every bin; music is silent.
    const RebalanceRun run(r, {x, x, testaudio::scaled(x, -1.0f), testaudio::scaled(x, -1.0f), silence, silence}, 512);
    ASSERT_GT(run.produced(), 0u);
    for (const auto& ch : run.output)
        for (float v : ch)
            ASSERT_TRUE(std::isfinite(v) && std::abs(v) < 1e-5f) << v;
    const auto averages = r.takeMaskAverages();
    for (float a : averages.values)
        EXPECT_TRUE(std::isfinite(a));
}

TEST(Rebalancer, ExtremeWeightsKeepTheOutputFiniteAndTheSumIntact) {
    for (float extreme : {3.0e38f, -5.0f, 1.0e-30f, INFINITY, NAN}) {
        Rebalancer r;
        prepare(r);
        r.parameters().setBalance(1, extreme);
        std::vector<Signal> channels;
        for (unsigned c = 0; c < 6; ++c)
            channels.push_back(testaudio::noise(12000, 50 + c));
        const RebalanceRun run(r, channels, 512);
        ASSERT_GT(run.produced(), 0u);
        for (size_t i = 0; i < run.produced(); ++i) {
            const float in = run.input[0][i] + run.input[2][i] + run.input[4][i];
            const float out = run.output[0][i] + run.output[2][i] + run.output[4][i];
            ASSERT_TRUE(std::isfinite(out)) << "weight " << extreme;
            ASSERT_NEAR(out, in, 1e-4f) << "weight " << extreme;
        }
    }
}

TEST(Rebalancer, MaskAveragesOfThreeEqualTracksAreAThirdAndClearWhenTaken) {
    Rebalancer r;
    prepare(r);
    const Signal l = testaudio::noise(20000, 6), rr = testaudio::noise(20000, 7);
    RebalanceRun first(r, scaledCopies(l, rr, 1.0f, 1.0f, 1.0f), 512);
    const auto taken = r.takeMaskAverages();
    EXPECT_GT(taken.frameCounter, 10u);
    for (float a : taken.values)
        EXPECT_NEAR(a, 1.0f / 3.0f, 1e-3f);
    // Drums now own everything: after the clear the averages restart from the new frames only.
    const Signal silence(20000, 0.0f);
    RebalanceRun second(r, {silence, silence, l, rr, silence, silence}, 512);
    const auto after = r.peekMaskAverages();
    EXPECT_LT(after.frameCounter, taken.frameCounter + 40u);
    EXPECT_GT(after.values[1], 0.9f);
}

TEST(Rebalancer, TakenMaskAveragesReadClearedAtOnceWhileNoAudioFlows) {
    // The display polls while playback is stopped: the audio thread then never runs to carry out
    // a clear, and the reader must not see the same stale shares at every poll.
    Rebalancer r;
    prepare(r);
    const Signal l = testaudio::noise(20000, 6), rr = testaudio::noise(20000, 7);
    RebalanceRun played(r, scaledCopies(l, rr, 1.0f, 1.0f, 1.0f), 512);
    EXPECT_GT(r.takeMaskAverages().frameCounter, 10u);
    for (const auto& read : {r.peekMaskAverages(), r.takeMaskAverages(), r.takeMaskAverages()}) {
        EXPECT_EQ(read.frameCounter, 0u);
        for (float a : read.values)
            EXPECT_EQ(a, 0.0f);
    }
    // Audio flowing again brings fresh means.
    RebalanceRun again(r, scaledCopies(l, rr, 1.0f, 1.0f, 1.0f), 512);
    const auto fresh = r.peekMaskAverages();
    EXPECT_GT(fresh.frameCounter, 10u);
    EXPECT_NEAR(fresh.values[0], 1.0f / 3.0f, 1e-3f);
}

TEST(Rebalancer, ResetRealignsTheNextBlockWithTheNewInput) {
    Rebalancer r;
    prepare(r);
    const Signal l = testaudio::noise(30000, 8), rr = testaudio::noise(30000, 9);
    RebalanceRun before(r, scaledCopies(l, rr, 0.6f, 0.3f, 0.1f), 512);
    r.reset();
    // After the reset the first delivered block covers the first block fed after it.
    const Signal l2 = testaudio::noise(30000, 18), rr2 = testaudio::noise(30000, 19);
    const RebalanceRun after(r, scaledCopies(l2, rr2, 0.6f, 0.3f, 0.1f), 512);
    ASSERT_GT(after.produced(), 25000u);
    for (int c = 0; c < 6; ++c)
        for (size_t i = 0; i < after.produced(); ++i)
            ASSERT_NEAR(after.output[c][i], after.input[c][i], 1e-5f) << "channel " << c << " sample " << i;
}

TEST(Rebalancer, UnpreparedProcessorDeliversNothing) {
    Rebalancer r;
    EXPECT_FALSE(r.isReady());
    juce::AudioBuffer<float> buffer(6, 64);
    EXPECT_FALSE(r.process(buffer, 64));
}

} // namespace
