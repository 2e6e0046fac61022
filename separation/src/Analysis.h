#pragma once

// What every stage of the engine shares: the progress spans it reports into, the input checks and
// the song's analysis (its spectra and their magnitude).

#include "Stft.h"
#include "separation/Separation.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace separation::detail {

// Progress: every stage reports into its own span of the whole; the callback sees one
// non-decreasing fraction and may cancel at any report.

struct ProgressState {
    const Progress* callback;
    double last = 0.0;
};

class Span {
public:
    Span(ProgressState& state, double begin, double end) : state_(&state), begin_(begin), end_(end) {}

    void operator()(double fraction) const {
        const double value = begin_ + (end_ - begin_) * std::clamp(fraction, 0.0, 1.0);
        state_->last = std::max(state_->last, value);
        if (*state_->callback && !(*state_->callback)(state_->last))
            throw Cancelled();
    }

    Span sub(double from, double to) const {
        return Span(*state_, begin_ + (end_ - begin_) * from, begin_ + (end_ - begin_) * to);
    }

private:
    ProgressState* state_;
    double begin_, end_;
};

// Runs `work(Span)` over the whole of `progress`, reporting 0 before it and 1 after it.
template <typename Work> auto withProgress(const Progress& progress, Work&& work) {
    ProgressState state{&progress};
    const Span all(state, 0.0, 1.0);
    all(0.0);
    auto out = work(all);
    all(1.0);
    return out;
}

// Frames of work between two progress reports.
constexpr int framesPerTick = 96;

// Throws std::invalid_argument, its text starting with `what`, unless the audio keeps the input
// rules of Separation.h.
void validate(const Audio& audio, const char* what);

// Silence of the audio's rate, channel count and length.
Audio silentLike(const Audio& audio);

struct Analysis {
    std::unique_ptr<Stft> stft;
    int bins = 0;
    int frames = 0;
    std::size_t samples = 0;
    double sampleRate = 0.0;
    std::vector<std::vector<Complex>> spectra; // per channel, frame by frame
    std::vector<float> magnitude;              // root mean square over the channels

    std::size_t cells() const { return static_cast<std::size_t>(frames) * bins; }
    int size() const { return stft->size(); }
};

Analysis analyse(const Audio& audio, Span span);

} // namespace separation::detail
