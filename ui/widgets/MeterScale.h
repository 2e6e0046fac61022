#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The level meter's rules, apart from any project: how long a bar is lit for a peak level, where
// the scale's labels sit, and when a channel's clip indicator latches. A meter draws two channels,
// left above right.
namespace meter {

// The scale runs from -96 dB (nothing lit) to 0 dB (the full width), with more length per dB near
// the top. Levels are linear peaks. A level that is no number draws as silence; an infinite one, or
// any level at or above full scale, fills the bar, never more (the audio thread's peaks of a broken
// source must not turn into bars of absurd or negative length).
int litLength(float level, int width);

// Whether a level lights the clip indicator: full scale or above, infinity included.
bool clips(float level);

// The scale's labels: the text and, for all but "0" (drawn flush right), the fraction of the width
// that lies between its dB value and full scale.
struct ScaleMark {
    const char* text;
    float fromTop;
};
inline constexpr std::array<ScaleMark, 4> scaleMarks{{
    {"-60", 0.8457986f},
    {"-30", 0.5673041f},
    {"-15", 0.333581f},
    {"-6", 0.14780524f},
}};
// The x at which a mark's label is centred in a meter of this width.
int scalePosition(float fromTop, int width);

// What a meter shows: the levels last read and the latched clip indicators.
struct State {
    std::array<float, 2> levels{};
    std::array<bool, 2> clipLatched{};

    // A new reading: the levels are shown, and a clipping channel latches its indicator.
    void show(float left, float right);
    // Playback stopped: the bars go blank, the latches stay.
    void blank() { levels = {}; }
    // The user clicked the meter.
    void release() { clipLatched = {}; }
};

// The rows of a meter of this size: left bar, a one-pixel gap, right bar (each at most 6 high),
// and the label row below them; each is cut to what is left of the height.
struct Rows {
    juce::Rectangle<int> left, right, labels;
};
Rows rows(int width, int height);

// Draws the meter into (0, 0, width, height): the background, the scale, the unlit bars and,
// over them, the lit part of each bar and the last five pixels of a latched channel.
void paint(juce::Graphics& g, int width, int height, const State& state, const juce::Image& unlit,
           const juce::Image& lit);

} // namespace meter
