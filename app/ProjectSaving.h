#pragma once

#include <ui/dialogs/DialogText.h>

#include <juce_core/juce_core.h>

class VarnuProject;

enum class SaveOutcome {
    saved,     // the project file is written (or there was nothing to save)
    cancelled, // the user chose no location
    failed,    // an error was shown; the project is as it was, still modified
};

// Saving a temporary project under a new name: its "Resources" folder moves into the chosen folder,
// and only when that has fully worked does the project switch to the new folder.
namespace projectsaving {

// Empty on success, else what went wrong.
struct Result {
    DialogText error;
    bool ok() const { return error.isEmpty(); }
};

// Moves a folder: by renaming it, or where that cannot work (another file system) by copying it,
// checking that every file arrived whole, and only then removing the source. On failure the
// source is untouched and no partial copy is left. `allowRename` false forces the copy (tests).
Result moveFolder(const juce::File& source, const juce::File& destination, bool allowRename = true);

// Makes `target` the project's folder and writes the project file there. A target that exists is
// refused unless it is an empty folder, so no other project's file is ever overwritten. On any
// failure the project keeps its folder (still temporary and modified) and nothing is left at the
// target that was not there before.
Result saveAs(VarnuProject& project, const juce::File& target);

} // namespace projectsaving
