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
    // Columns are gathered a few bins at a time, so that each pass over the frames reads whole
    // cache lines instead of one value per line.
    constexpr int group = 16;
    std::vector<float> window, columns(static_cast<std::size_t>(frames) * group),
        filtered(static_cast<std::size_t>(frames));
    for (int k0 = firstBin; k0 < lastBin; k0 += group) {
        const int n = std::min(group, lastBin - k0);
        for (int t = 0; t < frames; ++t) {
            const float* row = magnitude.data() + static_cast<std::size_t>(t) * bins + k0;
            for (int j = 0; j < n; ++j)
                columns[static_cast<std::size_t>(j) * frames + t] = row[j];
        }
        for (int j = 0; j < n; ++j) {
            float* column = columns.data() + static_cast<std::size_t>(j) * frames;
            medianFilter(column, 1, frames, length, filtered.data(), 1, window);
            std::copy(filtered.begin(), filtered.end(), column);
        }
        for (int t = 0; t < frames; ++t) {
            float* row = out.data() + static_cast<std::size_t>(t) * bins + k0;
            for (int j = 0; j < n; ++j)
                row[j] = columns[static_cast<std::size_t>(j) * frames + t];
        }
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
