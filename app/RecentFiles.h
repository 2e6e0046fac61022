#pragma once

#include <juce_core/juce_core.h>

// The "Open Recent..." list: at most ten project files, the most recent first, kept in the
// settings as full paths joined by "\n".
class RecentFiles {
public:
    static constexpr int maximum = 10;

    // The list as stored ("recent_files"); empty entries are skipped.
    void restore(const juce::String& stored);
    // The value to store.
    juce::String toStored() const;

    // Moves (or inserts) the file to the head, cutting the list to its maximum.
    void add(const juce::File& file);
    // Empties the list in memory only: the stored value stays until the next add.
    void clear() { paths.clear(); }
    // Drops the entries whose files no longer exist, as the menu is built.
    void removeMissing();

    int size() const { return paths.size(); }
    juce::File file(int index) const;
    const juce::StringArray& entries() const { return paths; }

private:
    juce::StringArray paths;
};
