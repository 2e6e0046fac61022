#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace separation::detail {

using Complex = std::complex<float>;

// Short-time Fourier transform with a periodic Hann window at 75 % overlap. Frame t covers the
// samples from t * hop - (size - hop) to t * hop + hop, so every sample of the signal is covered by
// four frames and the inverse is exact up to rounding.
// Spectrograms are stored frame by frame: value (t, k) at index t * bins + k.
class Stft {
public:
    explicit Stft(int size);
    ~Stft();
    Stft(const Stft&) = delete;
    Stft& operator=(const Stft&) = delete;

    int size() const { return size_; }
    int hop() const { return size_ / 4; }
    int bins() const { return size_ / 2 + 1; }
    int frameCount(std::size_t samples) const;

    // Writes frames firstFrame to lastFrame - 1 of the signal's spectrogram, frame t at
    // spectrum + t * bins().
    void analyse(const float* signal, std::size_t samples, Complex* spectrum, int firstFrame, int lastFrame);
    // Overlap-adds the inverse of one frame (bins() values) into `signal` (samples long), which
    // the caller cleared first.
    void synthesiseFrame(const Complex* frame, int t, std::size_t samples, float* signal);

private:
    int size_;
    std::vector<float> window_;
    float* time_ = nullptr;    // FFTW-aligned scratch
    Complex* freq_ = nullptr;  // FFTW-aligned scratch
    void* forward_ = nullptr;  // fftwf_plan
    void* backward_ = nullptr; // fftwf_plan
};

// The transform size for a sample rate: about 46 ms (2048 points at 44.1 and 48 kHz).
int stftSizeFor(double sampleRate);

} // namespace separation::detail
