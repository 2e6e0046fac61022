#include "Hpss.h"

#include <algorithm>
#include <limits>

namespace separation::detail {

// The running median is much of the drum split's time. The same code is built for AVX-512 and AVX2
// as well, for the processor's at load time (16 series are one AVX-512 vector): compares, selects,
// minima and maxima give the same results on all of them.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
#define SEPARATION_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define SEPARATION_VECTOR_CLONES
#endif

// Sorted windows of medianLanes series side by side, one rank after the other, so that every step
// below works on all the series at once and the compiler turns it into whole-vector compares,
// selects, minima and maxima. Each series keeps exactly the values of its window, so its median is
// the one a sort of the window would give.
SEPARATION_VECTOR_CLONES
void medianFilterLanes(const float* in, std::ptrdiff_t inStride, int count, int length, float* out,
                       std::ptrdiff_t outStride, std::vector<float>& window) {
    constexpr int lanes = medianLanes;
    if (count <= 0)
        return;
    const int half = length / 2;
    const auto row = [&](int i) { return in + static_cast<std::ptrdiff_t>(std::clamp(i, 0, count - 1)) * inStride; };
    window.resize(static_cast<std::size_t>(length) * (lanes + 1));
    float* __restrict w = window.data();
    float* one = w + static_cast<std::ptrdiff_t>(length) * lanes;
    for (int l = 0; l < lanes; ++l) {
        for (int j = 0; j < length; ++j)
            one[j] = row(j - half)[l];
        std::sort(one, one + length);
        for (int j = 0; j < length; ++j)
            w[j * lanes + l] = one[j];
    }
    std::copy(w + half * lanes, w + (half + 1) * lanes, out);
    for (int i = 1; i < count; ++i) {
        const float* __restrict leaving = row(i - half - 1);
        const float* __restrict entering = row(i + half);
        // One pass over the ranks both takes out the leaving value (the first of its rank and all
        // after it move down by one) and puts in the entering one (each rank takes the entering
        // value clamped between the ranks either side of it).
        // The two values copied in once (the compiler checked them for overlap with the window at
        // every rank otherwise).
        float before[lanes], leave[lanes], enter[lanes];
        for (int l = 0; l < lanes; ++l) {
            before[l] = -std::numeric_limits<float>::infinity();
            leave[l] = leaving[l];
            enter[l] = entering[l];
        }
        for (int j = 0; j + 1 < length; ++j) {
            float* __restrict here = w + j * lanes;
            const float* __restrict above = here + lanes;
            for (int l = 0; l < lanes; ++l) {
                const float kept = here[l] < leave[l] ? here[l] : above[l];
                const float low = before[l] < enter[l] ? enter[l] : before[l];
                here[l] = kept < low ? kept : low;
                before[l] = kept;
            }
        }
        float* __restrict top = w + (length - 1) * lanes;
        for (int l = 0; l < lanes; ++l)
            top[l] = before[l] < enter[l] ? enter[l] : before[l];
        float* __restrict o = out + static_cast<std::ptrdiff_t>(i) * outStride;
        for (int l = 0; l < lanes; ++l)
            o[l] = w[half * lanes + l];
    }
}

void medianFilter(const float* in, std::ptrdiff_t stride, int count, int length, float* out, std::ptrdiff_t outStride,
                  std::vector<float>& window) {
    if (count <= 0)
        return;
    // One series in the first lane; the others repeat it and are dropped.
    std::vector<float> lanesIn(static_cast<std::size_t>(count) * medianLanes), lanesOut(lanesIn.size());
    for (int i = 0; i < count; ++i)
        std::fill_n(lanesIn.data() + static_cast<std::size_t>(i) * medianLanes, medianLanes,
                    in[static_cast<std::ptrdiff_t>(i) * stride]);
    medianFilterLanes(lanesIn.data(), medianLanes, count, length, lanesOut.data(), medianLanes, window);
    for (int i = 0; i < count; ++i)
        out[static_cast<std::ptrdiff_t>(i) * outStride] = lanesOut[static_cast<std::size_t>(i) * medianLanes];
}

void medianAlongTime(const std::vector<float>& magnitude, int frames, int bins, int length, std::vector<float>& out,
                     int firstBin, int lastBin) {
    // medianLanes neighbouring bins at a time, read and written in place; the last few bins, if
    // fewer, go through a copy padded with zeros.
    std::vector<float> window, columns, filtered;
    for (int k0 = firstBin; k0 < lastBin; k0 += medianLanes) {
        const int n = std::min(medianLanes, lastBin - k0);
        if (n == medianLanes) {
            medianFilterLanes(magnitude.data() + k0, bins, frames, length, out.data() + k0, bins, window);
            continue;
        }
        columns.assign(static_cast<std::size_t>(frames) * medianLanes, 0.0f);
        filtered.resize(columns.size());
        for (int t = 0; t < frames; ++t)
            std::copy_n(magnitude.data() + static_cast<std::size_t>(t) * bins + k0, n,
                        columns.data() + static_cast<std::size_t>(t) * medianLanes);
        medianFilterLanes(columns.data(), medianLanes, frames, length, filtered.data(), medianLanes, window);
        for (int t = 0; t < frames; ++t)
            std::copy_n(filtered.data() + static_cast<std::size_t>(t) * medianLanes, n,
                        out.data() + static_cast<std::size_t>(t) * bins + k0);
    }
}

void medianAlongFrequency(const std::vector<float>& magnitude, int bins, int length, std::vector<float>& out,
                          int firstFrame, int lastFrame) {
    // medianLanes frames at a time, turned so that their bins lie side by side.
    std::vector<float> window, rows(static_cast<std::size_t>(bins) * medianLanes), filtered(rows.size());
    for (int t0 = firstFrame; t0 < lastFrame; t0 += medianLanes) {
        const int n = std::min(medianLanes, lastFrame - t0);
        if (n < medianLanes)
            std::fill(rows.begin(), rows.end(), 0.0f);
        for (int j = 0; j < n; ++j) {
            const float* frame = magnitude.data() + static_cast<std::size_t>(t0 + j) * bins;
            for (int k = 0; k < bins; ++k)
                rows[static_cast<std::size_t>(k) * medianLanes + j] = frame[k];
        }
        medianFilterLanes(rows.data(), medianLanes, bins, length, filtered.data(), medianLanes, window);
        for (int j = 0; j < n; ++j) {
            float* frame = out.data() + static_cast<std::size_t>(t0 + j) * bins;
            for (int k = 0; k < bins; ++k)
                frame[k] = filtered[static_cast<std::size_t>(k) * medianLanes + j];
        }
    }
}

} // namespace separation::detail
