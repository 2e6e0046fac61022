/*
 * Checks input audio, makes silent audio of the same shape, and turns audio into per-channel
 * spectra plus one magnitude array shared by the channels. The analysis relies on what validate
 * enforces: at least one channel, and equal lengths, because the first channel's length is used
 * for them all.
 */
#include "Analysis.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace separation::detail {

void validate(const Audio& audio, const char* what) {
    auto fail = [&](const std::string& why) { throw std::invalid_argument(std::string(what) + ": " + why); };
    if (audio.channels.empty() || audio.channels.size() > 2)
        fail("needs one or two channels, has " + std::to_string(audio.channels.size()));
    // Written as a negated range so that a NaN rate is refused too.
    if (!(audio.sampleRate >= 8000.0 && audio.sampleRate <= 384000.0))
        fail("sample rate must be from 8 kHz to 384 kHz");
    for (const auto& channel : audio.channels) {
        // Reading front() is fine here because an empty channel list has already thrown; channels
        // of zero length pass.
        if (channel.size() != audio.channels.front().size())
            fail("channels differ in length");
        for (float v : channel)
            if (!std::isfinite(v))
                fail("has a sample that is not a finite number");
    }
}

Audio silentLike(const Audio& audio) {
    Audio out;
    out.sampleRate = audio.sampleRate;
    out.channels.assign(audio.channelCount(), std::vector<float>(audio.frameCount(), 0.0f));
    return out;
}

Analysis analyse(const Audio& audio, Span span) {
    Analysis a;
    a.stft = std::make_unique<Stft>(stftSizeFor(audio.sampleRate));
    a.bins = a.stft->bins();
    a.samples = audio.frameCount();
    a.frames = a.stft->frameCount(a.samples);
    a.sampleRate = audio.sampleRate;
    const std::size_t channels = audio.channelCount();
    a.spectra.resize(channels);
    for (std::size_t c = 0; c < channels; ++c) {
        a.spectra[c].resize(a.cells());
        // Works in batches so that progress is reported between them; audio with no frames skips
        // the loop, and with it the division by a.frames.
        for (int t = 0; t < a.frames; t += framesPerTick) {
            a.stft->analyse(audio.channels[c].data(), a.samples, a.spectra[c].data(), t,
                            std::min(a.frames, t + framesPerTick));
            // With two channels of 200 frames, the batch starting at frame 100 of the second
            // reports (200 + 100) / 400 = 0.75.
            span((static_cast<double>(c) * a.frames + t) / (static_cast<double>(channels) * a.frames));
        }
    }
    a.magnitude.assign(a.cells(), 0.0f);
    for (const auto& spectrum : a.spectra)
        for (std::size_t i = 0; i < a.cells(); ++i)
            a.magnitude[i] += std::norm(spectrum[i]);
    const float scale = 1.0f / static_cast<float>(channels);
    // Root mean square over the channels: magnitudes 1 and 7 give sqrt((1 + 49) / 2) = 5.
    for (float& m : a.magnitude)
        m = std::sqrt(m * scale);
    span(1.0);
    return a;
}

} // namespace separation::detail
