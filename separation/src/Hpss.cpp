#include "Hpss.h"

#include <algorithm>
#include <limits>

namespace separation::detail {

// The running median is most of the drum split's time. The same code is built for AVX2 as well
// where the compiler can pick the processor's at load time: counting and selecting over the
// window are plain compares and moves, so both give the same results.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
#define SEPARATION_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define SEPARATION_VECTOR_CLONES
#endif

SEPARATION_VECTOR_CLONES
void medianFilter(const float* in, std::ptrdiff_t stride, int count, int length, float* out, std::ptrdiff_t outStride,
                  std::vector<float>& window) {
    if (count <= 0)
        return;
    const int half = length / 2;
    auto at = [&](int i) { return in[static_cast<std::ptrdiff_t>(std::clamp(i, 0, count - 1)) * stride]; };
    // Two copies of the sorted window, used in turn, padded with +infinity to whole vectors (which
    // no count below takes in) and with a spare slot either side for the shifted reads.
    const int padded = (length + 7) / 8 * 8;
    const auto slots = static_cast<std::size_t>(padded) + 8;
    window.assign(2 * slots, std::numeric_limits<float>::infinity());
    float* w = window.data() + 4;
    float* next = w + slots;
    for (int j = 0; j < length; ++j)
        w[j] = at(j - half);
    std::sort(w, w + length);
    out[0] = w[half];
    // Slide: take out the value leaving the window and put in the one entering, keeping the window
    // sorted. Places are found by counting and values moved by selecting, both over the whole
    // window without branches: on windows this short that costs less than the mispredicted
    // branches of a binary search and of a move loop.
    for (int i = 1; i < count; ++i) {
        const float leaving = at(i - half - 1);
        const float entering = at(i + half);
        if (leaving != entering) {
            int below = 0, place = 0;
            const float* __restrict from = w;
            float* __restrict to = next;
            if (entering > leaving) {
                for (int j = 0; j < padded; ++j) {
                    below += from[j] < leaving;
                    place += from[j] < entering;
                }
                // from[below] is the leaving value: the ones after it, up to the entering value's
                // place, move down by one.
                const int last = place - 1;
                for (int j = 0; j < padded; ++j) {
                    const float moved = from[j + 1], kept = from[j];
                    to[j] = (j >= below) & (j < last) ? moved : kept;
                }
                to[last] = entering;
            } else {
                for (int j = 0; j < padded; ++j) {
                    below += from[j] < leaving;
                    place += from[j] <= entering;
                }
                for (int j = 0; j < padded; ++j) {
                    const float moved = from[j - 1], kept = from[j];
                    to[j] = (j > place) & (j <= below) ? moved : kept;
                }
                to[place] = entering;
            }
            std::swap(w, next);
        }
        out[static_cast<std::ptrdiff_t>(i) * outStride] = w[half];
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
