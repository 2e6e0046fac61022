#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// What the application makes of its command line and of what a later launch or the desktop hands
// over: login callbacks and project files.
namespace launch {

inline constexpr const char* callbackPrefix = "varnustems://auth/callback";

// The project files among a launch's arguments (the program name excluded): "file:" URIs become
// paths; then only absolute paths of existing entries that are not folders are kept, in order.
juce::Array<juce::File> filesToOpen(const juce::StringArray& arguments);

struct HandOff {
    enum class Kind { loginCallback, projectFile, nothing };
    Kind kind = Kind::nothing;
    juce::String callbackUrl; // for loginCallback
    juce::File file;          // for projectFile
};

// One item handed over by a later launch or the desktop: double quotes around it are removed; a
// login callback is recognised by its prefix; anything else names a project file (it need not
// exist: a failed load shows nothing). An empty item or a "file:" URI of another machine is
// nothing.
HandOff classify(const juce::String& item);

} // namespace launch
