#pragma once

#include <cstddef>
#include <vector>

namespace separation::detail {

// Running median of odd length `length` over `count` values spaced `stride` apart; the ends are
// extended by repeating the first and last value. `window` is scratch space.
void medianFilter(const float* in, std::ptrdiff_t stride, int count, int length, float* out, std::ptrdiff_t outStride,
                  std::vector<float>& window);

// Running medians of medianLanes series at once, laid out side by side: value i of series l is at
// in[i * inStride + l] and goes to out[i * outStride + l]. Otherwise as medianFilter.
constexpr int medianLanes = 16;
void medianFilterLanes(const float* in, std::ptrdiff_t inStride, int count, int length, float* out,
                       std::ptrdiff_t outStride, std::vector<float>& window);

// Harmonic/percussive soft masks from a magnitude spectrogram (frame by frame, `bins` values per
// frame). Harmonic sounds are smooth along time, percussive ones along frequency; what is neither
// clearly (by the margin) is the residual, 1 - harmonic - percussive.
struct HpssSettings {
    int timeLength = 17;      // frames of the median along time (odd)
    int frequencyLength = 17; // bins of the median along frequency (odd)
    float margin = 1.5f;      // >= 1; 1 leaves no residual
};

void medianAlongTime(const std::vector<float>& magnitude, int frames, int bins, int length, std::vector<float>& out,
                     int firstBin, int lastBin);
void medianAlongFrequency(const std::vector<float>& magnitude, int bins, int length, std::vector<float>& out,
                          int firstFrame, int lastFrame);

// Fills `harmonic` and `percussive` with the masks. `tick` is called between blocks of work with
// the fraction done; it may throw to stop.
template <class Tick>
void hpssMasks(const std::vector<float>& magnitude, int frames, int bins, const HpssSettings& settings,
               std::vector<float>& harmonic, std::vector<float>& percussive, Tick&& tick) {
    harmonic.resize(magnitude.size());
    percussive.resize(magnitude.size());
    const int blocks = 16;
    for (int b = 0; b < blocks; ++b) {
        medianAlongTime(magnitude, frames, bins, settings.timeLength, harmonic, bins * b / blocks,
                        bins * (b + 1) / blocks);
        tick(0.7 * (b + 1) / blocks);
    }
    for (int b = 0; b < 4; ++b) {
        medianAlongFrequency(magnitude, bins, settings.frequencyLength, percussive, frames * b / 4,
                             frames * (b + 1) / 4);
        tick(0.7 + 0.3 * (b + 1) / 4);
    }
    const float m2 = settings.margin * settings.margin;
    for (std::size_t i = 0; i < magnitude.size(); ++i) {
        const float h = harmonic[i] * harmonic[i];
        const float p = percussive[i] * percussive[i];
        const float eps = 1e-20f;
        if (h + p > eps) {
            harmonic[i] = h / (h + m2 * p);
            percussive[i] = p / (p + m2 * h);
        } else {
            harmonic[i] = 0.5f;
            percussive[i] = 0.5f;
        }
    }
}

} // namespace separation::detail
