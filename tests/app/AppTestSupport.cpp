#include "AppTestSupport.h"

#include <platform/WindowSystem.h>
#include <ui/look/VarnuLookAndFeel.h>

#include <cstdlib>

namespace apptest {

// Windows open on an X server without a window manager (Xvfb): the atoms JUCE expects from one are
// made before JUCE connects.
[[maybe_unused]] static const bool windowManagerAtoms = platform::ensureWindowManagerAtoms();

void installLook() {
    static VarnuLookAndFeel* look = [] {
        auto* created = new VarnuLookAndFeel();
        juce::LookAndFeel::setDefaultLookAndFeel(created);
        return created;
    }();
    juce::ignoreUnused(look);
}

bool hasDisplay() {
    return std::getenv("DISPLAY") != nullptr;
}

} // namespace apptest
