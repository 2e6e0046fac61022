/*
 * Plays short generated WAV files through a TrackMixer and compares the blocks it returns with
 * sums worked out from the same samples. The fixture owns the noise, the mixer and one output
 * buffer; each test loads files, prepares the mixer and then pulls blocks, and every pull moves
 * the play position on. Expected values are therefore tied to the number of samples pulled so far
 * or to the last seek. Most comparisons leave out the first block after preparing, since the
 * tracks fade in there.
 */
#include "TestAudio.h"

#include <engine/TrackMixer.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using testaudio::Signal;
// The angle is a quarter of pi, so the cosine is about 0.7071 before the pan law scale is applied.
const float kCentre = std::cos(0.5f * 1.5707964f) * GainControl::kPanLawScale; // centre pan, volume 1
constexpr int kBlock = 512;

// Members are destroyed in reverse order, so the mixer goes before the folder whose files it
// plays.
struct MixerFixture : testing::Test {
    testaudio::TempFolder folder;
    Signal left = testaudio::noise(3 * 44100, 21, 0.3f);
    Signal right = testaudio::noise(3 * 44100, 22, 0.3f);
    TrackMixer mixer;
    // Room for 2048 samples per channel, which is the most a test may pull at once.
    juce::AudioBuffer<float> out{2, 4 * kBlock};

    // Three tracks that are scaled copies of one stereo signal share its phase in every bin, so
    // the separation balance leaves them as they are and the mix is left/right * kCentre.
    void loadScaledCopies(float v = 0.5f, float d = 0.3f, float m = 0.2f) {
        // The default factors add up to 1 (0.5 + 0.3 + 0.2), which is what lets the tests expect
        // the full signal; other factors need the same sum or a different scale.
        testaudio::writeWav(folder.file("vocals.wav"), {testaudio::scaled(left, v), testaudio::scaled(right, v)});
        testaudio::writeWav(folder.file("drums.wav"), {testaudio::scaled(left, d), testaudio::scaled(right, d)});
        testaudio::writeWav(folder.file("music.wav"), {testaudio::scaled(left, m), testaudio::scaled(right, m)});
        mixer.loadTracks(folder.file("vocals.wav"), folder.file("drums.wav"), folder.file("music.wav"));
        mixer.prepareToPlay(kBlock, 44100.0);
    }

    void pull(int n = kBlock) {
        // Clears the whole buffer, not just n samples, so that samples of an earlier pull cannot
        // pass for new output.
        out.clear();
        mixer.getNextAudioBlock({&out, 0, n});
    }

    // The block just pulled equals the expected signal from position start on, scaled.
    void expectSignalAt(juce::int64 start, int n, float scale, const char* what) {
        // Positions past the end of the signal are expected to be silent. A failed ASSERT leaves
        // only this helper, so the calling test carries on with its next block.
        for (int i = 0; i < n; ++i) {
            const size_t p = static_cast<size_t>(start + i);
            const float l = p < left.size() ? left[p] * scale : 0.0f;
            const float r = p < right.size() ? right[p] * scale : 0.0f;
            ASSERT_NEAR(out.getSample(0, i), l, 2e-5f) << what << " sample " << i;
            ASSERT_NEAR(out.getSample(1, i), r, 2e-5f) << what << " sample " << i;
        }
    }
};

TEST_F(MixerFixture, ThreeTracksPlayInLockstepThroughTheBalance) {
    loadScaledCopies();
    EXPECT_EQ(mixer.getActiveTrackCount(), 3);
    EXPECT_EQ(mixer.getTotalLength(), static_cast<juce::int64>(left.size()));
    pull(); // faded in by the track stages
    for (int b = 1; b < 20; ++b) {
        pull();
        expectSignalAt(static_cast<juce::int64>(b) * kBlock, kBlock, kCentre, "block");
    }
    EXPECT_EQ(mixer.getNextReadPosition(), 20 * kBlock);
}

TEST_F(MixerFixture, FirstBlockAfterASeekIsAligned) {
    loadScaledCopies();
    for (int b = 0; b < 5; ++b)
        pull();
    // Forward, back to a position that is no multiple of the block size, and forward again. Unlike
    // the start of playback, the first block after a seek is compared too, so a fade or an offset
    // there fails.
    for (juce::int64 target : {juce::int64{44100}, juce::int64{7}, juce::int64{100000}}) {
        mixer.setNextReadPosition(target);
        EXPECT_EQ(mixer.getNextReadPosition(), target);
        pull();
        expectSignalAt(target, kBlock, kCentre, "after seek");
        pull();
        expectSignalAt(target + kBlock, kBlock, kCentre, "second block after seek");
    }
}

TEST_F(MixerFixture, BlocksLongerThanPreparedArePlayedInPieces) {
    loadScaledCopies();
    pull();
    // A 96 kHz song on a 44.1 kHz device makes the resampler ask for about 2.2 blocks at once.
    const int longBlock = 1126;
    // 1126 is 512 + 512 + 102, so the request does not divide evenly into prepared blocks.
    ASSERT_GT(longBlock, 2 * kBlock);
    juce::int64 pos = kBlock;
    for (int b = 0; b < 4; ++b) {
        pull(longBlock);
        expectSignalAt(pos, longBlock, kCentre, "long block");
        pos += longBlock;
    }
    pull(4 * kBlock);
    expectSignalAt(pos, 4 * kBlock, kCentre, "four blocks at once");
}

TEST_F(MixerFixture, OneOrTwoActiveTracksPassUnchanged) {
    // Tracks that do not share a phase: the balance would change them, so an unchanged sum
    // shows that it was not applied.
    const Signal other = testaudio::noise(left.size(), 23, 0.3f);
    testaudio::writeWav(folder.file("v.wav"), {left, right});
    testaudio::writeWav(folder.file("d.wav"), {other, other});
    mixer.loadTracks(folder.file("v.wav"), folder.file("d.wav"), folder.file("missing.wav"));
    // Each count starts again from position 0 and compares only the second block, samples 512 to
    // 1023: left alone for one track, left plus other for two.
    for (int count : {1, 2}) {
        mixer.setActiveTrackCount(count);
        mixer.prepareToPlay(kBlock, 44100.0);
        mixer.setNextReadPosition(0);
        pull();
        pull();
        for (int i = 0; i < kBlock; ++i) {
            const size_t p = static_cast<size_t>(kBlock + i);
            const float expected = (left[p] + (count == 2 ? other[p] : 0.0f)) * kCentre;
            ASSERT_NEAR(out.getSample(0, i), expected, 1e-6f) << count << " tracks, sample " << i;
        }
    }
}

TEST_F(MixerFixture, MissingTrackFilePlaysSilence) {
    testaudio::writeWav(folder.file("vocals.wav"), {testaudio::scaled(left, 0.6f), testaudio::scaled(right, 0.6f)});
    testaudio::writeWav(folder.file("music.wav"), {testaudio::scaled(left, 0.4f), testaudio::scaled(right, 0.4f)});
    // The file exists but holds no audio. The other two factors, 0.6 and 0.4, add up to 1, so the
    // full signal is still expected.
    folder.file("drums.wav").replaceWithText("not a wav file");
    mixer.loadTracks(folder.file("vocals.wav"), folder.file("drums.wav"), folder.file("music.wav"));
    EXPECT_FALSE(mixer.getTrack(1).isLoaded());
    mixer.prepareToPlay(kBlock, 44100.0);
    pull();
    for (int b = 1; b < 6; ++b) {
        pull();
        expectSignalAt(b * kBlock, kBlock, kCentre, "drums missing");
    }
}

TEST_F(MixerFixture, MuteAndUnmuteOfATrack) {
    loadScaledCopies(0.5f, 0.25f, 0.25f);
    pull();
    mixer.getTrack(0).setMuted(true);
    pull();
    // Drums and music leave 0.25 + 0.25 = 0.5 from the block's first sample on, so muting must
    // take effect without a ramp.
    expectSignalAt(kBlock, kBlock, 0.5f * kCentre, "vocals muted");
    EXPECT_EQ(mixer.getTrack(0).getVolume(), 1.0f);
    mixer.getTrack(0).setMuted(false);
    pull();
    // The vocals must return in step with the others, which means their position moves on while
    // they are muted.
    expectSignalAt(2 * kBlock, kBlock, kCentre, "vocals back");
}

TEST_F(MixerFixture, SilenceInSilenceOutWithoutNaN) {
    const Signal silence(44100, 0.0f);
    for (const char* name : {"vocals.wav", "drums.wav", "music.wav"})
        testaudio::writeWav(folder.file(name), {silence, silence});
    mixer.loadTracks(folder.file("vocals.wav"), folder.file("drums.wav"), folder.file("music.wav"));
    mixer.prepareToPlay(kBlock, 44100.0);
    // 44100 samples end inside block 86, so blocks 87 to 99 lie wholly past the end.
    for (int b = 0; b < 100; ++b) { // past the end of the files too
        pull();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i)
                ASSERT_EQ(out.getSample(c, i), 0.0f);
    }
    const auto averages = mixer.getRebalancer().takeMaskAverages();
    // With silent input, any average formed by dividing by a signal sum would be 0/0.
    for (float a : averages.values)
        EXPECT_TRUE(std::isfinite(a));
}

TEST_F(MixerFixture, CorruptSampleValuesNeverReachTheOutput) {
    Signal bad = testaudio::scaled(left, 0.5f);
    // These fall in blocks 1, 3 and 5. The last value is finite, but its square overflows a float.
    // Running on to block 20 shows whether a bad value lingers in later output.
    bad[1000] = NAN;
    bad[2000] = INFINITY;
    bad[3000] = 3.0e30f;
    testaudio::writeWav(folder.file("vocals.wav"), {bad, bad});
    testaudio::writeWav(folder.file("drums.wav"), {left, right});
    testaudio::writeWav(folder.file("music.wav"), {right, left});
    mixer.loadTracks(folder.file("vocals.wav"), folder.file("drums.wav"), folder.file("music.wav"));
    mixer.prepareToPlay(kBlock, 44100.0);
    for (int b = 0; b < 20; ++b) {
        pull();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i)
                ASSERT_TRUE(std::isfinite(out.getSample(c, i))) << "block " << b;
    }
}

TEST_F(MixerFixture, BalancesReachTheThreeSlotsOnly) {
    mixer.setTrackBalance(0, 0.5f);
    EXPECT_EQ(mixer.getTrack(0).balance, 0.5f);
    // 7.0 must arrive unclamped, both in the track and in the rebalancer's parameters.
    mixer.setTrackBalance(2, 7.0f);
    EXPECT_EQ(mixer.getTrack(2).balance, 7.0f);
    EXPECT_EQ(mixer.getRebalancer().parameters().getBalance(2), 7.0f);
    // One slot below the range and two above it: the write is ignored and reading such a slot
    // gives 0.
    for (int outside : {-1, 3, 4}) {
        mixer.setTrackBalance(outside, 9.0f);
        EXPECT_EQ(mixer.getRebalancer().parameters().getBalance(outside), 0.0f) << outside;
    }
    EXPECT_EQ(mixer.getTrack(0).balance, 0.5f);
}

TEST(TrackMixer, EmptyMixerLeavesTheBlockAlone) {
    TrackMixer mixer;
    mixer.prepareToPlay(kBlock, 44100.0);
    juce::AudioBuffer<float> out(2, kBlock);
    out.clear();
    // A marker sample shows that a mixer with nothing loaded neither clears the caller's buffer
    // nor writes to it.
    out.setSample(0, 0, 0.25f);
    mixer.getNextAudioBlock({&out, 0, kBlock});
    EXPECT_EQ(out.getSample(0, 0), 0.25f);
    EXPECT_EQ(mixer.getTotalLength(), 0);
}

} // namespace
