#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Base of the application's dialog components. Every button that ends a dialog goes through
// finish(), so the same component works inside a JUCE DialogWindow and under a scripted runner.
class DialogComponent : public juce::Component {
public:
    // Where the result goes; set by the runner that shows the dialog. Without one, the enclosing
    // modal window (or this component, when it is modal itself) ends with the result.
    void setResultHandler(std::function<void(int)> handler) { resultHandler = std::move(handler); }

protected:
    void finish(int result) {
        if (resultHandler) {
            // A copy: the handler may replace itself.
            auto handler = resultHandler;
            handler(result);
        } else if (auto* window = findParentComponentOfClass<juce::DialogWindow>()) {
            window->exitModalState(result);
        } else if (isCurrentlyModal(false)) {
            exitModalState(result);
        }
    }

private:
    std::function<void(int)> resultHandler;
};
