#include "TestAudio.h"

#include <engine/TrackMixer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

namespace {

// One thread plays the mixer as the audio device would while another thread moves every control
// at once: balances, levels, mutes, seeks, and reads the meters and the balance display. Under
// the sanitizer builds this is where races and memory errors show.
TEST(MixerConcurrency, PlayingWhileTheControlsMove) {
    testaudio::TempFolder folder;
    TrackMixer mixer;
    testaudio::loadNoiseTracks(mixer, folder, 4 * 44100, 31);
    mixer.prepareToPlay(256, 44100.0);
    mixer.setLooping(true);

    std::atomic<bool> done{false};
    std::atomic<int> nonFinite{0};
    // The audio thread plays on until the controls have moved often, however the two threads are
    // scheduled: on a loaded machine the 1500 blocks alone were over after 81 changes.
    constexpr int enoughChanges = 200;
    std::atomic<int> changes{0};
    std::thread audio([&] {
        juce::AudioBuffer<float> out(2, 512);
        for (int block = 0; block < 1500 || changes.load() < enoughChanges; ++block) {
            const int n = block % 7 == 0 ? 512 : 256; // now and then a block longer than expected
            mixer.getNextAudioBlock({&out, 0, n});
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    if (!std::isfinite(out.getSample(c, i)))
                        ++nonFinite;
        }
        done = true;
    });

    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    while (!done) {
        const int track = static_cast<int>(rng() % 3);
        switch (rng() % 6) {
        case 0:
            mixer.setTrackBalance(track, 0.1f + 10.0f * unit(rng));
            break;
        case 1:
            mixer.getTrack(track).setLevels(2.5f * unit(rng), unit(rng), false);
            break;
        case 2:
            mixer.getTrack(track).setMuted(!mixer.getTrack(track).isMuted());
            break;
        case 3:
            mixer.setNextReadPosition(static_cast<juce::int64>(unit(rng) * 4 * 44100));
            break;
        case 4:
            mixer.getTrack(track).getGainControl().takePeaks();
            break;
        case 5:
            mixer.getRebalancer().takeMaskAverages();
            break;
        }
        ++changes;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    audio.join();
    EXPECT_EQ(nonFinite.load(), 0);
    EXPECT_GE(changes.load(), enoughChanges);
}

} // namespace
