// The voice detector's mark on a tom's ring: the pitched stretches that it refuses because their
// pitch sinks all the way are marked `sinking`, so that later stages can leave them to the drums; a
// sung line is neither refused nor marked.

#include "Analysis.h"
#include "Pitch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace separation;
using namespace separation::detail;

constexpr double rate = 44100.0;

// Hits every `every` seconds whose pitch sinks from `from` to 0.6 of it as they die away.
std::vector<float> sinkingToms(std::size_t frames, double from, double every) {
    std::vector<float> out(frames, 0.0f);
    const auto period = static_cast<std::size_t>(every * rate);
    for (std::size_t start = 0; start < frames; start += period) {
        double phase = 0.0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(0.6 * rate) && start + i < frames; ++i) {
            const double t = i / rate;
            phase += 2 * M_PI * from * (0.6 + 0.4 * std::exp(-t / 0.15)) / rate;
            out[start + i] += static_cast<float>(
                0.4 * std::exp(-t / 0.2) * (std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.25 * std::sin(3 * phase)));
        }
    }
    return out;
}

// A held note with a 40-cent vibrato at 5.5 Hz.
std::vector<float> sungNote(std::size_t frames, double hz) {
    std::vector<float> out(frames);
    double phase = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        phase += 2 * M_PI * hz * std::exp2(40.0 / 1200.0 * std::sin(2 * M_PI * 5.5 * i / rate)) / rate;
        double v = 0.0;
        for (int h = 1; h <= 12; ++h)
            v += std::sin(h * phase) / h;
        out[i] = static_cast<float>(0.15 * v);
    }
    return out;
}

std::vector<MelodyFrame> detectedMelody(const std::vector<float>& mono, double& hopSeconds) {
    Audio audio;
    audio.sampleRate = rate;
    audio.channels = {mono};
    const Progress none;
    ProgressState state{&none};
    const Analysis a = analyse(audio, Span(state, 0.0, 1.0));
    hopSeconds = a.stft->hop() / a.sampleRate;
    MelodySettings settings;
    settings.detectVoice = true;
    return trackMelody(a.magnitude, a.frames, a.bins, a.sampleRate, a.size(), settings, [](double) {});
}

TEST(VoiceDetector, MarksTheRingOfSinkingTomsAndNotASungNote) {
    const auto frames = static_cast<std::size_t>(3.0 * rate);
    double hop = 0.0;
    {
        const std::vector<MelodyFrame> melody = detectedMelody(sinkingToms(frames, 240.0, 0.6), hop);
        int marked = 0, ringing = 0, voiced = 0;
        for (std::size_t t = 0; t < melody.size(); ++t) {
            voiced += melody[t].frequency > 0.0f;
            // The first 0.2 s of every hit, where it rings loudest.
            const bool loud = std::fmod(t * hop, 0.6) < 0.2;
            ringing += loud;
            marked += loud && melody[t].sinking;
            EXPECT_FALSE(melody[t].sinking && melody[t].frequency > 0.0f) << "frame " << t;
        }
        EXPECT_EQ(voiced, 0);
        EXPECT_GT(marked, ringing / 2);
    }
    {
        const std::vector<MelodyFrame> melody = detectedMelody(sungNote(frames, 330.0), hop);
        int voiced = 0, sinking = 0;
        for (const MelodyFrame& f : melody) {
            voiced += f.frequency > 0.0f;
            sinking += f.sinking;
        }
        EXPECT_GT(voiced, static_cast<int>(melody.size()) * 3 / 4);
        EXPECT_EQ(sinking, 0);
    }
}

} // namespace
