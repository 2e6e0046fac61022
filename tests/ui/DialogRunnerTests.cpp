#include "UiTestSupport.h"

#include "ui/dialogs/JuceDialogRunner.h"
#include "ui/dialogs/StatusDialog.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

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
