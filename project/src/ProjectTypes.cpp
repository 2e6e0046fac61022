#include "project/ProjectTypes.h"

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
    switch (type) {
    case AlgorithmType::source:
        return "Source";
    case AlgorithmType::automaticHQ:
        return "Automatic HQ";
    case AlgorithmType::genericHQ:
        return "Generic HQ";
    case AlgorithmType::advanced:
        return "Advanced";
    case AlgorithmType::none:
        break;
    }
    return "UNKNOWN";
}

bool isSafeFileName(const juce::String& name) {
    if (name.isEmpty() || name == "." || name == "..")
        return false;
    if (juce::File::isAbsolutePath(name) || name.startsWithChar('~'))
        return false;
    return !name.containsAnyOf("/\\");
}
