#pragma once

namespace platform {

// JUCE 7.0.5 looks up the window manager's X atoms (WM_STATE among them) only if they already
// exist, then uses them unchecked: on an X server without a window manager (a bare Xvfb, a kiosk)
// the first window fails with BadAtom and the program ends. This creates those atoms from a
// connection kept open for the rest of the run (a server forgets its atoms when its last client
// leaves). Call it before JUCE opens its display. Without a display, or without Xlib, it does
// nothing and returns false.
bool ensureWindowManagerAtoms();

} // namespace platform
