/*
 * Searches the algorithm and balance preset tables and turns kinds, types and presets into the
 * names that are shown, logged or used on disk. The searches go from front to back, so the first
 * match wins, and a missing entry comes back as nullptr. The label functions answer a missing
 * entry with a fixed word, so their callers need no check.
 */
#include "project/ProjectTypes.h"

#include "project/AlgorithmTable.h"
#include "project/BalancePresets.h"

juce::String getDefaultFileName(TrackKind kind) {
    switch (kind) {
    case TrackKind::vocals:
        return "vocals.wav";
    case TrackKind::drums:
        return "drums.wav";
    case TrackKind::music:
        return "music.wav";
    case TrackKind::source:
        return "source.wav";
    }
    return "ERROR.wav";
}

juce::String getDisplayName(AlgorithmType type) {
    if (type == AlgorithmType::source)
        return "Source";
    // The source is answered before the search and so needs no row in the table.
    const AlgorithmInfo* info = findAlgorithm(type);
    return info != nullptr ? info->displayName : "UNKNOWN";
}

const AlgorithmInfo* findAlgorithm(AlgorithmType type) {
    for (const AlgorithmInfo& info : separationAlgorithms)
        if (info.type == type)
            return &info;
    return nullptr;
}

const AlgorithmInfo* findAlgorithmByCommandLineName(std::string_view name) {
    for (const AlgorithmInfo& info : separationAlgorithms)
        if (name == info.commandLineName)
            return &info;
    return nullptr;
}

const BalancePreset* findBalancePreset(int id) {
    for (const BalancePreset& preset : balancePresets)
        if (preset.id == id)
            return &preset;
    return nullptr;
}

const BalancePreset* findBalancePresetByCommandLineName(std::string_view name) {
    for (const BalancePreset& preset : balancePresets)
        if (name == preset.commandLineName)
            return &preset;
    return nullptr;
}

juce::String balancePresetEventLabel(int id) {
    const BalancePreset* preset = findBalancePreset(id);
    // A preset text "Vocals Up" would become "vocals_up".
    return preset != nullptr ? juce::String(preset->text).toLowerCase().replaceCharacter(' ', '_') : "unknown";
}

bool isSafeFileName(const juce::String& name) {
    if (name.isEmpty() || name == "." || name == "..")
        return false;
    // getChildFile() takes an absolute path as it stands, so such a name would leave the folder it
    // is looked up in.
    if (juce::File::isAbsolutePath(name) || name.startsWithChar('~'))
        return false;
    // With no separator left, the name can only mean an entry directly in the folder: "drums.wav"
    // passes, "../drums.wav" does not.
    return !name.containsAnyOf("/\\");
}
