#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <system_error>

namespace orvo {

// A real-to-complex transform of one frame and its exact inverse.
//   Forward:  N real samples -> N/2+1 complex bins (DC .. Nyquist), unnormalised, out of place;
//             the input is left unmodified.
//   Backward: N/2+1 complex bins -> N real samples scaled by 1/N, so Backward(Forward(x)) == x;
//             the input spectrum is left unmodified too.
// Not reentrant: one instance serves one thread at a time.
class Fft {
public:
    static std::shared_ptr<Fft> Create(uint32_t size, std::error_code& error);

    virtual void Forward(const float* input, std::complex<float>* output) = 0;
    virtual void Backward(const std::complex<float>* input, float* output) = 0;

    virtual uint32_t size() const = 0;

protected:
    Fft() = default;
    virtual ~Fft() = default;
    Fft(const Fft&) = delete;
    Fft& operator=(const Fft&) = delete;
};

namespace backend {

enum class Status : int {
    ok = 0,
    invalidSize = 1,
    planCreationFailed = 2,
    outOfMemory = 3,
};

// Error texts of the transform backend.
const std::error_category& ErrorCategory();
std::error_code make_error_code(Status status);

} // namespace backend
} // namespace orvo

template <> struct std::is_error_code_enum<orvo::backend::Status> : std::true_type {};
