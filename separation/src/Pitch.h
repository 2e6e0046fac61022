#pragma once

#include <functional>
#include <vector>

namespace separation::detail {

// One analysis frame of the lead melody: its fundamental (0 where there is none) and how salient
// it is, from 0 to 1.
struct MelodyFrame {
    float frequency = 0.0f;
    float confidence = 0.0f;
    // Unvoiced, in a pitched note that the voice detector left out and whose pitch sank all the way
    // as it died away (a tom's ring).
    bool sinking = false;
};

struct MelodySettings {
    float lowestHz = 80.0f;
    float highestHz = 1100.0f;
    bool detectVoice = false; // keep only stretches that look sung (long enough, salient enough)
};

// The lead melody of a magnitude spectrogram (frame by frame, `bins` values per frame, from a
// transform of `fftSize` points): harmonic-sum salience of every candidate fundamental, then the
// smoothest strong path through the candidates by dynamic programming, with an unvoiced state.
// `tick` gets the fraction done and may throw to stop.
std::vector<MelodyFrame> trackMelody(const std::vector<float>& magnitude, int frames, int bins, double sampleRate,
                                     int fftSize, const MelodySettings& settings,
                                     const std::function<void(double)>& tick);

// A soft mask (0 to 1, frame by frame) over the harmonics of the melody: Gaussian lobes around
// every multiple of the fundamental up to `highestHz`, widened where the pitch moves fast.
std::vector<float> harmonicMask(const std::vector<MelodyFrame>& melody, int bins, double sampleRate, int fftSize,
                                float highestHz);

} // namespace separation::detail
