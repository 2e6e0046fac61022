#pragma once

#include "project/ProjectTypes.h"

#include <array>
#include <string_view>

// The three separation algorithms and every name each one goes by. Nothing else spells them.
struct AlgorithmInfo {
    AlgorithmType type;
    const char* displayName;     // shown to the user, and the result folder's name under "Resources"
    const char* commandLineName; // the command line's --algorithm
    const char* analyticsLabel;  // the "label" of usage events and the "cd5" user property
};

// In the order the interface lists them.
inline constexpr std::array<AlgorithmInfo, 3> separationAlgorithms{{
    {AlgorithmType::automaticHQ, "Automatic HQ", "automatic-hq", "automatic_hq"},
    {AlgorithmType::genericHQ, "Generic HQ", "generic-hq", "generic_hq"},
    {AlgorithmType::advanced, "Advanced", "advanced", "advanced"},
}};

// Null for the source, none and unassigned values.
const AlgorithmInfo* findAlgorithm(AlgorithmType type);
const AlgorithmInfo* findAlgorithmByCommandLineName(std::string_view name);
