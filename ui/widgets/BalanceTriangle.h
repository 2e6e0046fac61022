#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <optional>

// The geometry of the separation-balance triangle, apart from any component so that it can be
// checked on its own. Every per-track array is in the engine's track order: vocals, drums, music.
// The apex stands for the vocals, the bottom right corner for the drums, the bottom left for the
// music.
namespace balancetriangle {

inline constexpr int kVocals = 0;
inline constexpr int kDrums = 1;
inline constexpr int kMusic = 2;

using Values = std::array<float, 3>;

// The display values' range, and the range they are held to before they become weights.
inline constexpr float kMinDisplayValue = 0.01f;
inline constexpr float kMaxDisplayValue = 1000.0f;
inline constexpr float kMinUserValue = 0.1f;
inline constexpr float kMaxUserValue = 10.0f;

struct Geometry {
    static constexpr int defaultMargin = 20;

    // The triangle of a component of this size: equal sides of width - 2 * margin, centred in
    // the height, corners on whole pixels.
    static Geometry forSize(int width, int height, int margin = defaultMargin);

    juce::Point<float> apex;        // vocals
    juce::Point<float> bottomRight; // drums
    juce::Point<float> bottomLeft;  // music
    int margin = defaultMargin;

    float top() const { return apex.y; }
    float bottom() const { return bottomLeft.y; }
    juce::Point<float> corner(int track) const;
    juce::Point<float> centroid() const;
    // The midpoints of the sides: left (music to vocals), right (vocals to drums), base.
    juce::Point<float> leftMidpoint() const { return (bottomLeft + apex) * 0.5f; }
    juce::Point<float> rightMidpoint() const { return (apex + bottomRight) * 0.5f; }
    juce::Point<float> baseMidpoint() const { return (bottomLeft + bottomRight) * 0.5f; }
    // A triangle of no area (a component too narrow for it) cannot place or read a point.
    bool isDegenerate() const;

    // Where the point of these display values sits: its barycentric coordinates are proportional
    // to the values. The centroid for values that give no position (all zero, not numbers).
    juce::Point<float> pointFor(const Values& displayValues) const;

    // The position held inside the triangle: a position outside a slanted side goes to the nearest
    // point of that side's line; then one below the base goes onto the base (within its ends), one
    // above the apex to the apex.
    juce::Point<float> constrain(juce::Point<float> position) const;

    // The display values of a mouse position: the constrained position's barycentric coordinates,
    // scaled so that the larger base coordinate (the one on the position's side of the apex) is 1,
    // each held to 0.01 ... 1000 (a value that is no number: 0.01). Nothing for a degenerate
    // triangle.
    std::optional<Values> displayValuesAt(juce::Point<float> position) const;
};

// The mixer's weight of each track: 1 / value, the value held to 0.1 ... 10.
Values weightsFor(const Values& displayValues);

// A mask average as a region's opacity: 0 ... 1, and 0 for a value that is no number or while the
// control is disabled.
float regionOpacity(float average, bool enabled);

} // namespace balancetriangle
