#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The product's own pictures, embedded in the program (resources/artwork).
namespace artwork {

// The embedded picture with this file name (for example "logo.png"), or nullptr.
std::unique_ptr<juce::Drawable> load(const juce::String& fileName);

// The application logo, 512 by 512, shown at 64 by 64 in the dialogs.
std::unique_ptr<juce::Drawable> logo();
// The conversion notice's icon, 64 by 64.
std::unique_ptr<juce::Drawable> conversionIcon();

} // namespace artwork
