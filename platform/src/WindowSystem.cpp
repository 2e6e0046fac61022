/*
 * Opens Xlib at run time and has the X server create a fixed set of window manager atoms, once per
 * process. Later calls return the first outcome, even if it was a failure.
 */
#include "platform/WindowSystem.h"

#include <dlfcn.h>

#include <cstdlib>
#include <initializer_list>

namespace platform {

bool ensureWindowManagerAtoms() {
    static const bool done = [] {
        if (std::getenv("DISPLAY") == nullptr)
            return false;
        // Xlib is opened the way JUCE opens it, at run time, so nothing links against X here.
        void* xlib = ::dlopen("libX11.so.6", RTLD_NOW);
        if (xlib == nullptr)
            return false;
        using OpenDisplay = void* (*)(const char*);
        using InternAtom = unsigned long (*)(void*, const char*, int);
        auto open = reinterpret_cast<OpenDisplay>(::dlsym(xlib, "XOpenDisplay"));
        auto intern = reinterpret_cast<InternAtom>(::dlsym(xlib, "XInternAtom"));
        void* display = open != nullptr && intern != nullptr ? open(nullptr) : nullptr;
        if (display == nullptr)
            return false;
        // The 0 is Xlib's only_if_exists, so names the server does not know yet are created. The
        // display stays open, because a server may forget its atoms when its last connection
        // closes.
        for (const char* name : {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                 "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"})
            intern(display, name, 0);
        return true;
    }();
    return done;
}

} // namespace platform
