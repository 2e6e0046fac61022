#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// What a track holds. The engine's tracks 0, 1 and 2 hold vocals, drums and music; the imported
// song alone plays in track 0. 3 is not assigned. Other values can come from project files and are
// carried as they are.
enum class TrackKind : int32_t { vocals = 0, drums = 1, music = 2, source = 4 };

// A separation result. It indexes the project's six result slots and names the result folders.
// 1 and 3 are not assigned; none (6) only ever appears as "no result loaded".
enum class AlgorithmType : int32_t { source = 0, automaticHQ = 2, genericHQ = 4, advanced = 5, none = 6 };

enum class AlgorithmState : int32_t { notSeparated = 0, separating = 1, resultAvailable = 2, currentResult = 3 };

constexpr int kAlgorithmSlots = 6;

constexpr int toInt(TrackKind kind) {
    return static_cast<int>(kind);
}
constexpr int toInt(AlgorithmType type) {
    return static_cast<int>(type);
}
constexpr TrackKind toTrackKind(int value) {
    return static_cast<TrackKind>(value);
}
constexpr AlgorithmType toAlgorithmType(int value) {
    return static_cast<AlgorithmType>(value);
}
constexpr bool isSlotIndex(AlgorithmType type) {
    return toInt(type) >= 0 && toInt(type) < kAlgorithmSlots;
}

// "vocals.wav", "drums.wav", "music.wav", "source.wav"; "ERROR.wav" for any other kind.
juce::String getDefaultFileName(TrackKind kind);

// "Source", "Automatic HQ", "Generic HQ", "Advanced"; "UNKNOWN" for any other type. Also the name of
// the result's folder under "Resources".
juce::String getDisplayName(AlgorithmType type);

// Whether a track file name from a project file names a file directly inside its result folder:
// not empty, not absolute (nor starting with "~", which the file layer expands to the home
// folder), no path separator, and not "." or "..".
bool isSafeFileName(const juce::String& name);
