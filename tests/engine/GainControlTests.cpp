#include <engine/GainControl.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The pan law at the centre: cos(pi/4) * 1.4125355 = 0.99881 on each side.
const float kCentre = std::cos(0.5f * 1.5707964f) * GainControl::kPanLawScale;

// A source of full-scale ones, so that the output is the gain itself.
struct Ones : juce::PositionableAudioSource {
    void prepareToPlay(int, double) override {}
    void releaseResources() override {}
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override {
        for (int c = 0; c < info.buffer->getNumChannels(); ++c)
            juce::FloatVectorOperations::fill(info.buffer->getWritePointer(c, info.startSample), 1.0f, info.numSamples);
    }
    void setNextReadPosition(juce::int64) override {}
    juce::int64 getNextReadPosition() const override { return 0; }
    juce::int64 getTotalLength() const override { return 1000000; }
    bool isLooping() const override { return false; }
    void setLooping(bool) override {}
};

struct GainFixture : testing::Test {
    Ones ones;
    GainControl gain{&ones};
    juce::AudioBuffer<float> buffer{2, 64};

    // Renders one block and returns the last sample of each side.
    std::pair<float, float> render(int n = 64) {
        gain.getNextAudioBlock({&buffer, 0, n});
        return {buffer.getSample(0, n - 1), buffer.getSample(1, n - 1)};
    }
    void settle() { render(); } // the first block of a new stage is faded in
};

TEST_F(GainFixture, PanLawAndClamps) {
    settle();
    struct Case {
        float volume, pan;
        float left, right;
    };
    const Case cases[] = {
        {1.0f, 0.5f, kCentre, kCentre},         // centre
        {3.0f, 0.5f, 2 * kCentre, 2 * kCentre}, // volume above 2 plays at 2
        {-1.0f, 0.5f, 0.0f, 0.0f},              // negative volume is silent
        {1.0f, 1.5f, 0.0f, 1.4125355f},         // pan beyond hard right behaves as 1
        {1.0f, -3.0f, 1.4125355f, 0.0f},        // and beyond hard left as 0
        {NAN, 0.5f, 0.0f, 0.0f},                // a corrupt value does not reach the output
    };
    for (const Case& c : cases) {
        gain.setLevels(c.volume, c.pan, false);
        const auto [l, r] = render();
        EXPECT_NEAR(l, c.left, 1e-5f) << c.volume << " " << c.pan;
        EXPECT_NEAR(r, c.right, 1e-5f) << c.volume << " " << c.pan;
    }
}

TEST_F(GainFixture, MuteKeepsVolumeAndPanAndUnmuteRestoresThem) {
    settle();
    gain.setLevels(0.7f, 0.2f, false);
    const auto before = render();
    gain.setLevels(0.7f, 0.2f, true);
    const auto muted = render();
    EXPECT_EQ(muted.first, 0.0f);
    EXPECT_EQ(muted.second, 0.0f);
    gain.setLevels(0.7f, 0.2f, false);
    EXPECT_EQ(render(), before);
}

TEST_F(GainFixture, FadeInRampsTheFirstBlockThenPlays) {
    gain.setLevels(1.0f, 0.0f, false); // hard left: left factor is the pan law's 1.4125355
    gain.getNextAudioBlock({&buffer, 0, 64});
    EXPECT_EQ(buffer.getSample(0, 0), 0.0f);
    EXPECT_NEAR(buffer.getSample(0, 32), 1.4125355f * 0.5f, 1e-5f);
    EXPECT_EQ(gain.getFadeState(), FadeState::Playing);
    render();
    EXPECT_NEAR(buffer.getSample(0, 0), 1.4125355f, 1e-6f);
}

TEST_F(GainFixture, FadeOutRampsDownThenStaysSilentOverTheWholeBuffer) {
    settle();
    gain.setFadeState(FadeState::FadingOut);
    gain.getNextAudioBlock({&buffer, 0, 64});
    EXPECT_NEAR(buffer.getSample(0, 0), kCentre, 1e-5f);
    EXPECT_NEAR(buffer.getSample(0, 63), kCentre / 64.0f, 1e-4f);
    EXPECT_EQ(gain.getFadeState(), FadeState::Silent);
    // Silent clears every channel over its whole length, not only the region asked for.
    gain.getNextAudioBlock({&buffer, 8, 16});
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(buffer.getSample(c, i), 0.0f);
}

TEST_F(GainFixture, EmptyBlockStillCompletesTheFadeOut) {
    settle();
    gain.setFadeState(FadeState::FadingOut);
    gain.getNextAudioBlock({&buffer, 0, 0});
    EXPECT_EQ(gain.getFadeState(), FadeState::Silent);
    render();
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(buffer.getSample(0, i), 0.0f);
}

TEST_F(GainFixture, PeaksAccumulateUntilTakenThenRestartFromZero) {
    settle();
    gain.takePeaks();
    gain.setLevels(0.5f, 0.5f, false);
    render();
    gain.setLevels(1.0f, 0.5f, false);
    render();
    gain.setLevels(0.25f, 0.5f, false);
    render();
    const auto peaks = gain.takePeaks();
    EXPECT_NEAR(peaks.left, kCentre, 1e-5f); // the maximum over all three blocks
    EXPECT_NEAR(peaks.right, kCentre, 1e-5f);
    const auto again = gain.takePeaks();
    EXPECT_EQ(again.left, 0.0f);
    EXPECT_EQ(again.right, 0.0f);
}

TEST(GainControl, WithoutSourceItDoesNothing) {
    GainControl gain;
    juce::AudioBuffer<float> buffer(2, 16);
    buffer.clear();
    buffer.setSample(0, 3, 0.5f);
    gain.applyGains({&buffer, 0, 16});
    EXPECT_EQ(buffer.getSample(0, 3), 0.5f);
    EXPECT_EQ(gain.getFadeState(), FadeState::FadingIn);
}

} // namespace
