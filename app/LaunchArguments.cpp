/*
 * Sorts text from outside the process into files and login callbacks. Both entry points resolve
 * paths through asPath, but filesToOpen checks the disk and skips what does not fit, while
 * classify judges the text alone.
 */
#include "app/LaunchArguments.h"

#include <platform/DesktopIntegration.h>

namespace launch {
namespace {

// A "file:" URI as a path; other text unchanged; empty for a URI that names no local path.
juce::String asPath(const juce::String& argument) {
    const auto path = platform::desktop::argumentToPath(argument.toStdString());
    return path ? juce::String::fromUTF8(path->c_str()) : juce::String();
}

} // namespace

juce::Array<juce::File> filesToOpen(const juce::StringArray& arguments) {
    juce::Array<juce::File> files;
    for (const auto& argument : arguments) {
        const juce::String path = asPath(argument);
        // Drops options, relative names and the empty result of an unusable URI before a File is
        // built, since juce::File expects an absolute path.
        if (!path.startsWithChar('/'))
            continue;
        const juce::File file(path);
        if (file.exists() && !file.isDirectory())
            files.add(file);
    }
    return files;
}

HandOff classify(const juce::String& item) {
    const juce::String text = item.trimCharactersAtStart("\"").trimCharactersAtEnd("\"");
    HandOff result;
    // Tested before the path conversion, so a callback keeps its whole text, query included.
    if (text.startsWith(callbackPrefix)) {
        result.kind = HandOff::Kind::loginCallback;
        result.callbackUrl = text;
        return result;
    }
    const juce::String path = asPath(text);
    // Leaves the kind at its initial value, nothing.
    if (path.isEmpty() || !juce::File::isAbsolutePath(path))
        return result;
    result.kind = HandOff::Kind::projectFile;
    result.file = juce::File(path);
    return result;
}

} // namespace launch
