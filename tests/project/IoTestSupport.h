#pragma once

// Shared by the import and export tests: conversions between the project's juce::File and the
// test helpers' std::filesystem paths, and folder listings.

#include "AudioTestSupport.h"
#include "TestEnvironment.h"

#include <project/VarnuProject.h>

#include <algorithm>
#include <string>
#include <vector>

namespace iotest {

namespace fs = std::filesystem;

inline juce::File toFile(const fs::path& path) {
    return juce::File(juce::String::fromUTF8(path.c_str()));
}

inline fs::path toPath(const juce::File& file) {
    return fs::path(file.getFullPathName().toStdString());
}

// Names of the regular files (and anything else but folders) directly in a folder, sorted; none
// when the folder does not exist.
inline std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (!entry.is_directory())
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace iotest
