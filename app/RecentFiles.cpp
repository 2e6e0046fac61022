/*
 * Holds full paths in memory, newest first; restoring and adding both cut the tail.
 */
#include "app/RecentFiles.h"

void RecentFiles::restore(const juce::String& stored) {
    paths = juce::StringArray::fromLines(stored);
    paths.removeEmptyStrings();
    paths.removeRange(maximum, paths.size());
}

juce::String RecentFiles::toStored() const {
    return paths.joinIntoString("\n");
}

void RecentFiles::add(const juce::File& file) {
    const juce::String path = file.getFullPathName();
    // Removed before the insert, so a reopened file moves up instead of appearing twice.
    paths.removeString(path);
    paths.insert(0, path);
    paths.removeRange(maximum, paths.size());
}

void RecentFiles::removeMissing() {
    // Backwards, so a removal shifts only entries already checked.
    for (int i = paths.size(); --i >= 0;)
        if (!juce::File(paths[i]).existsAsFile())
            paths.remove(i);
}

juce::File RecentFiles::file(int index) const {
    // An index out of range gives an empty File.
    return juce::isPositiveAndBelow(index, paths.size()) ? juce::File(paths[index]) : juce::File();
}
