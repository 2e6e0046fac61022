#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <string_view>

// The separation-balance presets: what each sets and mutes, for the balance panel and the command
// line alike. Values are per track in the engine's order: vocals, drums, music.
struct BalancePreset {
    int id;                             // the preset selector's item id
    const char* text;                   // shown (translated) in the selector
    const char* commandLineName;        // the command line's --preset
    std::array<float, 3> displayValues; // the balance point's position in the triangle
    std::array<float, 3> weights;       // handed to the mixer
    std::array<bool, 3> muted;
};

inline constexpr std::array<BalancePreset, 4> balancePresets{{
    {1, "Default", "default", {1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, {false, false, false}},
    {2, "Drum Track", "drum-track", {1.0f, 7.0f, 1.0f}, {1.0f, 1.0f / 7.0f, 1.0f}, {true, false, true}},
    {3, "Backing Track", "backing-track", {1.0f, 3.0f, 3.0f}, {1.0f, 1.0f / 3.0f, 1.0f / 3.0f}, {true, false, false}},
    {4, "A Cappella Track", "a-cappella", {7.0f, 1.0f, 1.0f}, {1.0f / 7.0f, 1.0f, 1.0f}, {false, true, true}},
}};

// The selector's text when nothing is chosen.
inline constexpr const char* balancePresetPrompt = "Select a Separation Balance preset";

// Null for an id or name outside the table.
const BalancePreset* findBalancePreset(int id);
const BalancePreset* findBalancePresetByCommandLineName(std::string_view name);
// The usage event's label: the text in lower case with spaces as underscores ("drum_track"), or
// "unknown" for an id outside the table.
juce::String balancePresetEventLabel(int id);
