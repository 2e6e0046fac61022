#pragma once

#include <cstddef>
#include <vector>

namespace separation::detail {

// Running median of odd length `length` over `count` values spaced `stride` apart; the ends are
// extended by repeating the first and last value. `window` is scratch space.
void medianFilter(const float* in, std::ptrdiff_t stride, int count, int length, float* out, std::ptrdiff_t outStride,
                  std::vector<float>& window);

// Harmonic/percussive/residual soft masks from a magnitude spectrogram (frame by frame, `bins`
// values per frame). Harmonic sounds are smooth along time, percussive ones along frequency;
// what is neither clearly (by the margin `margin`) goes to the residual. The three masks add up to 1.
struct HpssMasks {
    std::vector<float> harmonic, percussive, residual;
};

struct HpssSettings {
    int timeLength = 17;      // frames of the median along time (odd)
    int frequencyLength = 17; // bins of the median along frequency (odd)
    float margin = 1.5f;      // >= 1; 1 leaves no residual
    float peakWeight = 0.0f;  // weight of spectral peaks as harmonic evidence (0: none)
    float peakRatio = 2.0f;   // how far above the frequency median a peak must stand
};

// `tick` is called between blocks of work with the fraction done; it may throw to stop.
template <class Tick>
HpssMasks hpssMasks(const std::vector<float>& magnitude, int frames, int bins, const HpssSettings& settings,
                    Tick&& tick);

// Non-template core of hpssMasks: fills the two median-filtered spectrograms.
void medianAlongTime(const std::vector<float>& magnitude, int frames, int bins, int length, std::vector<float>& out,
                     int firstBin, int lastBin);
void medianAlongFrequency(const std::vector<float>& magnitude, int bins, int length, std::vector<float>& out,
                          int firstFrame, int lastFrame);

template <class Tick>
HpssMasks hpssMasks(const std::vector<float>& magnitude, int frames, int bins, const HpssSettings& settings,
                    Tick&& tick) {
    std::vector<float> smoothTime(magnitude.size()), smoothFrequency(magnitude.size());
    const int blocks = 16;
    for (int b = 0; b < blocks; ++b) {
        medianAlongTime(magnitude, frames, bins, settings.timeLength, smoothTime, bins * b / blocks,
                        bins * (b + 1) / blocks);
        tick(0.5 * (b + 1) / blocks);
    }
    for (int b = 0; b < blocks; ++b) {
        medianAlongFrequency(magnitude, bins, settings.frequencyLength, smoothFrequency, frames * b / blocks,
                             frames * (b + 1) / blocks);
        tick(0.5 + 0.5 * (b + 1) / blocks);
    }
    HpssMasks masks;
    masks.harmonic.resize(magnitude.size());
    masks.percussive.resize(magnitude.size());
    masks.residual.resize(magnitude.size());
    const float m2 = settings.margin * settings.margin;
    const float alpha = settings.peakWeight, kappa = settings.peakRatio;
    for (std::size_t i = 0; i < magnitude.size(); ++i) {
        // A spectral peak well above its neighbourhood is a harmonic, however short the note.
        if (alpha > 0.0f)
            smoothTime[i] = std::max(smoothTime[i], alpha * (magnitude[i] - kappa * smoothFrequency[i]));
        const float h = smoothTime[i] * smoothTime[i];
        const float p = smoothFrequency[i] * smoothFrequency[i];
        const float eps = 1e-20f;
        const float mh = h / (h + m2 * p + eps);
        const float mp = p / (p + m2 * h + eps);
        masks.harmonic[i] = (h + p > eps) ? mh : 0.5f;
        masks.percussive[i] = (h + p > eps) ? mp : 0.5f;
        masks.residual[i] = 1.0f - masks.harmonic[i] - masks.percussive[i];
    }
    return masks;
}

} // namespace separation::detail
