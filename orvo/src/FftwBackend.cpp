/*
 * Implements Fft with single-precision FFTW. Fft::Create() builds a BackendFft, whose context
 * plans both directions once on its own scratch arrays; Forward and Backward then run those plans
 * on the caller's memory where its alignment allows, or through the scratch arrays. Both
 * directions share that scratch, which is why an instance cannot serve two threads at once. Making
 * and destroying plans takes a process-wide lock, while running them takes none.
 */
#include "orvo/Fft.h"

#include <fftw3.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace orvo {
namespace backend {
namespace {

class Category final : public std::error_category {
public:
    const char* name() const noexcept override { return "orvo.fftw"; }
    std::string message(int code) const override {
        switch (static_cast<Status>(code)) {
        case Status::ok:
            return "success";
        case Status::invalidSize:
            return "transform length must be at least 2";
        case Status::planCreationFailed:
            return "FFTW could not create a transform plan";
        case Status::outOfMemory:
            return "out of memory for the transform buffers";
        }
        // Reached for integers that match no Status value, since an error code can carry any int.
        return "unknown transform error";
    }
};

} // namespace

const std::error_category& ErrorCategory() {
    // Error categories are compared by address, so every code must refer to this one object.
    static const Category category;
    return category;
}

// Together with the is_error_code_enum specialisation in the header, this lets a Status convert to
// std::error_code implicitly.
std::error_code make_error_code(Status status) {
    return {static_cast<int>(status), ErrorCategory()};
}

} // namespace backend

namespace {

// FFTW's planner keeps global state and is not thread-safe; execution is.
std::mutex& plannerMutex() {
    static std::mutex m;
    return m;
}

// Memory from fftwf_malloc has to go back through fftwf_free, not delete.
template <class T> struct FftwFree {
    void operator()(T* p) const noexcept { fftwf_free(p); }
};
template <class T> using FftwArray = std::unique_ptr<T, FftwFree<T>>;

// The transform plan and the aligned scratch arrays that let it run on any caller memory.
class BackendFftContext {
public:
    ~BackendFftContext() { Destroy(); }

    // Drops any earlier plans, then allocates and plans for n samples. On failure planExists_
    // stays false, and the transforms return without touching their output.
    void Init(uint32_t n, std::error_code& error) {
        Destroy();
        size_ = n;
        error.clear();
        if (n < 2) {
            error = backend::make_error_code(backend::Status::invalidSize);
            return;
        }
        // The spectrum of real input is symmetric, so only the bins up to Nyquist are kept: 2048
        // samples give 1025.
        const uint32_t bins = n / 2 + 1;
        realScratch_.reset(static_cast<float*>(fftwf_malloc(sizeof(float) * n)));
        complexScratch_.reset(static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * bins)));
        if (!realScratch_ || !complexScratch_) {
            error = backend::make_error_code(backend::Status::outOfMemory);
            return;
        }
        // std::mutex is not recursive: Destroy() above has released the lock by now, and the
        // failure path below calls DestroyPlansLocked() rather than Destroy().
        std::lock_guard lock(plannerMutex());
        // MEASURE overwrites the arrays while planning; they are scratch, so that is harmless.
        forward_ = fftwf_plan_dft_r2c_1d(static_cast<int>(n), realScratch_.get(), complexScratch_.get(),
                                         FFTW_MEASURE | FFTW_PRESERVE_INPUT);
        backward_ = fftwf_plan_dft_c2r_1d(static_cast<int>(n), complexScratch_.get(), realScratch_.get(),
                                          FFTW_MEASURE | FFTW_DESTROY_INPUT);
        if (forward_ == nullptr || backward_ == nullptr) {
            DestroyPlansLocked();
            error = backend::make_error_code(backend::Status::planCreationFailed);
            return;
        }
        planExists_ = true;
        // FFTW leaves both directions unnormalised, so a round trip multiplies by n; Backward uses
        // this factor to undo it.
        scale_ = 1.0f / static_cast<float>(n);
    }

    void Forward(const float* input, std::complex<float>* output) {
        if (!planExists_)
            return;
        auto* out = reinterpret_cast<fftwf_complex*>(output);
        // The r2c plan preserves its input, so an aligned caller array is used as it is.
        if (fftwf_alignment_of(const_cast<float*>(input)) == 0 &&
            fftwf_alignment_of(reinterpret_cast<float*>(out)) == 0) {
            // FFTW runs a plan on other arrays only if they are aligned like those it was planned
            // with, which the test above establishes for both arrays.
            fftwf_execute_dft_r2c(forward_, const_cast<float*>(input), out);
            return;
        }
        // One misaligned array is enough to send both input and output through the scratch arrays.
        std::memcpy(realScratch_.get(), input, sizeof(float) * size_);
        fftwf_execute_dft_r2c(forward_, realScratch_.get(), complexScratch_.get());
        std::memcpy(static_cast<void*>(output), complexScratch_.get(), sizeof(fftwf_complex) * (size_ / 2 + 1));
    }

    void Backward(const std::complex<float>* input, float* output) {
        if (!planExists_)
            return;
        // c2r destroys its input; the caller's spectrum is kept by transforming a copy.
        std::memcpy(complexScratch_.get(), input, sizeof(fftwf_complex) * (size_ / 2 + 1));
        // An aligned output receives the transform directly and is scaled in place; otherwise the
        // loop below scales while copying out of scratch.
        float* out = fftwf_alignment_of(output) == 0 ? output : realScratch_.get();
        fftwf_execute_dft_c2r(backward_, complexScratch_.get(), out);
        const float s = scale_;
        for (uint32_t i = 0; i < size_; ++i)
            output[i] = out[i] * s;
    }

    uint32_t size() const { return size_; }

private:
    void Destroy() {
        // With no plans there is nothing to destroy, so the global lock is left alone.
        if (forward_ == nullptr && backward_ == nullptr)
            return;
        std::lock_guard lock(plannerMutex());
        DestroyPlansLocked();
    }

    // The caller must hold plannerMutex(). Either plan may be missing, as when only one could be
    // created, and clearing the pointers makes a repeated call harmless.
    void DestroyPlansLocked() {
        if (forward_ != nullptr)
            fftwf_destroy_plan(forward_);
        if (backward_ != nullptr)
            fftwf_destroy_plan(backward_);
        forward_ = backward_ = nullptr;
        planExists_ = false;
    }

    bool planExists_ = false;
    uint32_t size_ = 0;
    fftwf_plan forward_ = nullptr;
    fftwf_plan backward_ = nullptr;
    float scale_ = 1.0f;
    // The destructor body destroys the plans before these members release the arrays they were
    // made on.
    FftwArray<float> realScratch_;
    FftwArray<fftwf_complex> complexScratch_;
};

class BackendFft final : public Fft {
public:
    void Forward(const float* input, std::complex<float>* output) override { context_.Forward(input, output); }
    void Backward(const std::complex<float>* input, float* output) override { context_.Backward(input, output); }
    uint32_t size() const override { return context_.size(); }

    BackendFftContext context_;
};

} // namespace

// Returns an object even when Init fails, so callers must look at error rather than test the
// pointer. The deleter takes a BackendFft because the destructor of Fft is protected.
std::shared_ptr<Fft> Fft::Create(uint32_t size, std::error_code& error) {
    auto fft = std::shared_ptr<BackendFft>(new BackendFft(), [](BackendFft* p) { delete p; });
    fft->context_.Init(size, error);
    return fft;
}

} // namespace orvo
