#include "Stft.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <new>
#include <utility>

namespace separation::detail {
namespace {

// FFTW's planner is not thread-safe and other parts of the process (the spectral library) plan
// too: make it thread-safe once, and keep one pair of plans per size for the life of the process.
// Plans are made with FFTW_ESTIMATE, which picks the same algorithm in every process, so that
// results do not depend on timing measurements.
struct Plans {
    fftwf_plan forward;
    fftwf_plan backward;
};

Plans plansFor(int size) {
    static std::once_flag once;
    std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
    static std::mutex mutex;
    static std::map<int, Plans> plans;
    std::lock_guard lock(mutex);
    auto found = plans.find(size);
    if (found != plans.end())
        return found->second;
    auto* time = static_cast<float*>(fftwf_malloc(sizeof(float) * size));
    auto* freq = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (size / 2 + 1)));
    if (time == nullptr || freq == nullptr) {
        fftwf_free(time);
        fftwf_free(freq);
        throw std::bad_alloc();
    }
    Plans made{fftwf_plan_dft_r2c_1d(size, time, freq, FFTW_ESTIMATE),
               fftwf_plan_dft_c2r_1d(size, freq, time, FFTW_ESTIMATE)};
    fftwf_free(time);
    fftwf_free(freq);
    if (made.forward == nullptr || made.backward == nullptr)
        throw std::bad_alloc();
    plans.emplace(size, made);
    return made;
}

} // namespace

int stftSizeFor(double sampleRate) {
    int size = 256;
    while (size < sampleRate * 0.046 * 0.75)
        size *= 2;
    return size;
}

Stft::Stft(int size) : size_(size), window_(static_cast<std::size_t>(size)) {
    const Plans plans = plansFor(size);
    forward_ = plans.forward;
    backward_ = plans.backward;
    time_ = static_cast<float*>(fftwf_malloc(sizeof(float) * size));
    freq_ = reinterpret_cast<Complex*>(fftwf_malloc(sizeof(fftwf_complex) * bins()));
    if (time_ == nullptr || freq_ == nullptr) {
        fftwf_free(time_);
        fftwf_free(freq_);
        throw std::bad_alloc();
    }
    for (int i = 0; i < size; ++i)
        window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * i / size));
}

Stft::~Stft() {
    fftwf_free(time_);
    fftwf_free(freq_);
}

int Stft::frameCount(std::size_t samples) const {
    if (samples == 0)
        return 0;
    return static_cast<int>((samples - 1) / hop()) + 4;
}

void Stft::analyse(const float* signal, std::size_t samples, Complex* spectrum, int firstFrame, int lastFrame) {
    const int nBins = bins();
    const auto length = static_cast<std::ptrdiff_t>(samples);
    for (int t = firstFrame; t < lastFrame; ++t) {
        const std::ptrdiff_t start = static_cast<std::ptrdiff_t>(t) * hop() - (size_ - hop());
        for (int i = 0; i < size_; ++i) {
            const std::ptrdiff_t n = start + i;
            time_[i] = (n >= 0 && n < length) ? signal[n] * window_[i] : 0.0f;
        }
        fftwf_execute_dft_r2c(static_cast<fftwf_plan>(forward_), time_, reinterpret_cast<fftwf_complex*>(freq_));
        std::copy(freq_, freq_ + nBins, spectrum + static_cast<std::ptrdiff_t>(t) * nBins);
    }
}

void Stft::synthesiseFrame(const Complex* frame, int t, std::size_t samples, float* signal) {
    const auto length = static_cast<std::ptrdiff_t>(samples);
    // Hann analysis and synthesis windows at a hop of a quarter: the squared windows add up to 1.5
    // everywhere the signal is, because the frames reach three hops past both ends.
    const float scale = 1.0f / (1.5f * static_cast<float>(size_));
    std::copy(frame, frame + bins(), freq_);
    fftwf_execute_dft_c2r(static_cast<fftwf_plan>(backward_), reinterpret_cast<fftwf_complex*>(freq_), time_);
    const std::ptrdiff_t start = static_cast<std::ptrdiff_t>(t) * hop() - (size_ - hop());
    const int first = static_cast<int>(std::max<std::ptrdiff_t>(0, -start));
    const int last = static_cast<int>(std::min<std::ptrdiff_t>(size_, length - start));
    for (int i = first; i < last; ++i)
        signal[start + i] += time_[i] * window_[i] * scale;
}

} // namespace separation::detail
