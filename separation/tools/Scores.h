#pragma once
// What the development tools measure the engine's tracks by: the global SDR of the music demixing
// challenges over the whole track and both channels, a track's energy, and the difference of two
// tracks (the drums and the music are rebuilt from the engine's vocals and drum-less mix as the
// client does: drums = mix - drum-less, music = drum-less - vocals).

#include "separation/Separation.h"

#include <cmath>
#include <cstddef>

namespace separation::tools {

// 10 log10((sum s^2 + 1e-7) / (sum (s - estimate)^2 + 1e-7)); an estimate shorter than the
// reference counts as silence past its end.
inline double sdr(const Audio& reference, const Audio& estimate) {
    double signal = 0.0, error = 0.0;
    for (std::size_t c = 0; c < reference.channelCount(); ++c) {
        for (std::size_t i = 0; i < reference.frameCount(); ++i) {
            const double s = reference.channels[c][i];
            const double e = i < estimate.frameCount() ? estimate.channels[c][i] : 0.0;
            signal += s * s;
            error += (s - e) * (s - e);
        }
    }
    return 10.0 * std::log10((signal + 1e-7) / (error + 1e-7));
}

inline double energy(const Audio& a) {
    double sum = 0.0;
    for (const auto& channel : a.channels)
        for (float x : channel)
            sum += static_cast<double>(x) * x;
    return sum;
}

// A song whose true vocals are (all but) silent: its vocals' SDR means nothing, and what counts is
// how much of it the estimate takes for a voice.
inline bool voiceless(const Audio& vocals, const Audio& mix) {
    return energy(vocals) <= 1e-8 * energy(mix);
}

inline Audio minus(const Audio& a, const Audio& b) {
    Audio out = a;
    for (std::size_t c = 0; c < out.channelCount(); ++c)
        for (std::size_t i = 0; i < out.frameCount(); ++i)
            out.channels[c][i] -= b.channels[c][i];
    return out;
}

} // namespace separation::tools
