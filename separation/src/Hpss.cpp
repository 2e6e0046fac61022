#include "Hpss.h"

#include <algorithm>

namespace separation::detail {

void medianFilter(const float* in, std::ptrdiff_t stride, int count, int length, float* out, std::ptrdiff_t outStride,
                  std::vector<float>& window) {
    if (count <= 0)
        return;
    const int half = length / 2;
    auto at = [&](int i) { return in[static_cast<std::ptrdiff_t>(std::clamp(i, 0, count - 1)) * stride]; };
    window.resize(static_cast<std::size_t>(length));
    for (int j = 0; j < length; ++j)
        window[j] = at(j - half);
    std::sort(window.begin(), window.end());
    out[0] = window[half];
    // Slide: replace the value leaving the window by the one entering, then move the newcomer to
    // its sorted place (neighbouring values are close, so it rarely travels far).
    float* w = window.data();
    for (int i = 1; i < count; ++i) {
        const float leaving = at(i - half - 1);
        const float entering = at(i + half);
        if (leaving != entering) {
            int pos = static_cast<int>(std::lower_bound(w, w + length, leaving) - w);
            if (entering > leaving) {
                while (pos + 1 < length && w[pos + 1] < entering) {
                    w[pos] = w[pos + 1];
                    ++pos;
                }
            } else {
                while (pos > 0 && w[pos - 1] > entering) {
                    w[pos] = w[pos - 1];
                    --pos;
                }
            }
            w[pos] = entering;
        }
        out[static_cast<std::ptrdiff_t>(i) * outStride] = window[half];
    }
}

void medianAlongTime(const std::vector<float>& magnitude, int frames, int bins, int length, std::vector<float>& out,
                     int firstBin, int lastBin) {
    std::vector<float> window, column(static_cast<std::size_t>(frames)), filtered(static_cast<std::size_t>(frames));
    for (int k = firstBin; k < lastBin; ++k) {
        for (int t = 0; t < frames; ++t)
            column[t] = magnitude[static_cast<std::size_t>(t) * bins + k];
        medianFilter(column.data(), 1, frames, length, filtered.data(), 1, window);
        for (int t = 0; t < frames; ++t)
            out[static_cast<std::size_t>(t) * bins + k] = filtered[t];
    }
}

void medianAlongFrequency(const std::vector<float>& magnitude, int bins, int length, std::vector<float>& out,
                          int firstFrame, int lastFrame) {
    std::vector<float> window;
    for (int t = firstFrame; t < lastFrame; ++t) {
        const std::size_t offset = static_cast<std::size_t>(t) * bins;
        medianFilter(magnitude.data() + offset, 1, bins, length, out.data() + offset, 1, window);
    }
}

} // namespace separation::detail
