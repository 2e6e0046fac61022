#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The installer download's progress: the byte count as the download thread reports it, and a button
// that first stops the download and then closes the window it sits in. It listens to the thread's
// messages while it exists ("STARTING DOWNLOAD", byte counts, "COMPLETE", "CANCELLED", "FAILED").
class DownloadProgressDialog : public juce::Component, public juce::ActionListener, public juce::Button::Listener {
public:
    DownloadProgressDialog(juce::Thread& downloadThread, juce::ActionBroadcaster& messages,
                           const juce::String& versionText);
    ~DownloadProgressDialog() override;

    juce::String getStatusText() const { return status->getText(); }
    juce::String getButtonText() const { return button.getButtonText(); }

    void paint(juce::Graphics& g) override;
    void actionListenerCallback(const juce::String& message) override;
    void buttonClicked(juce::Button*) override;

private:
    juce::Thread& thread;
    juce::ActionBroadcaster& broadcaster;
    std::unique_ptr<juce::Label> title;
    std::unique_ptr<juce::Label> status;
    juce::TextButton button;
    std::unique_ptr<juce::Drawable> logo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DownloadProgressDialog)
};
