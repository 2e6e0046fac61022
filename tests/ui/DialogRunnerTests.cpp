#include "UiTestSupport.h"

#include "ui/dialogs/JuceDialogRunner.h"
#include "ui/dialogs/StatusDialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>

namespace {

// JUCE 7.0.5 looks up the window manager's atoms (WM_STATE among them) only if they exist, then
// uses them unchecked: on an X server without a window manager, as Xvfb in CI is, the first window
// fails with BadAtom and the program exits. Before JUCE connects, this creates those atoms from a
// connection kept open for the whole run (the server forgets its atoms when its last client
// leaves). Xlib is opened the way JUCE opens it, at run time.
[[maybe_unused]] const bool windowManagerAtoms = [] {
    if (std::getenv("DISPLAY") == nullptr)
        return false;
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
    for (const char* name : {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                             "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"})
        intern(display, name, 0);
    return true;
}();

// Presses a button of whatever modal dialog window is open, from the message loop, once the
// window is on screen.
class Presser : public juce::Timer {
public:
    explicit Presser(std::function<juce::Button*()> find) : findButton(std::move(find)) { startTimer(50); }
    void timerCallback() override {
        if (++ticks > 100) { // five seconds: give up and end whatever is modal, so the test fails instead of hanging
            stopTimer();
            if (auto* modal = juce::Component::getCurrentlyModalComponent())
                modal->exitModalState(-1);
            return;
        }
        auto* window = juce::Component::getCurrentlyModalComponent();
        if (window == nullptr || !window->isShowing())
            return;
        if (auto* button = findButton()) {
            stopTimer();
            windowTitle = window->getName();
            button->triggerClick();
        }
    }
    juce::String windowTitle;

private:
    std::function<juce::Button*()> findButton;
    int ticks = 0;
};

class DialogRunnerOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs a display (run under xvfb-run)";
        uitest::installLook();
    }
};

TEST_F(DialogRunnerOnScreen, RealWindowEndsWithTheButtonsResult) {
    JuceDialogRunner runner;
    for (const bool pressMain : {true, false}) {
        StatusDialog dialog(DialogText::own("Really delete?"), DialogText::own("Delete shortcut 'ZZZ'?"), "Delete",
                            true);
        Presser presser([&]() -> juce::Button* { return pressMain ? &dialog.mainButton() : &dialog.cancelButton(); });
        DialogWindowOptions options;
        options.title = DialogText::own("Edit Keyboard Shortcuts");
        EXPECT_EQ(runner.run(dialog, options), pressMain ? 1 : 0);
        EXPECT_EQ(presser.windowTitle, "Edit Keyboard Shortcuts");
        // The window is gone and the dialog is the caller's again.
        EXPECT_EQ(dialog.getParentComponent(), nullptr);
        EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), nullptr);
    }
}

} // namespace
