/*
 * Shows a running download's state from the messages its thread broadcasts, and lets one button
 * serve first as Cancel and later as OK. Digits update the byte count, while an end message
 * replaces the status and relabels the button. What a press does depends on the thread's state,
 * not on the button's text. The thread and the broadcaster are held by reference, so both must
 * outlive this component.
 */
#include "ui/dialogs/DownloadProgressDialog.h"

#include "ui/dialogs/DialogLayout.h"
#include "ui/look/Artwork.h"
#include "ui/look/Fonts.h"

namespace {
// The translation is looked up with its XX still in place and filled in afterwards, so a
// translated text must keep the XX. A count of 1024 then reads "1024 bytes downloaded" in English.
juce::String bytesText(const juce::String& count) {
    return TRANS("XX bytes downloaded").replace("XX", count);
}
} // namespace

DownloadProgressDialog::DownloadProgressDialog(juce::Thread& downloadThread, juce::ActionBroadcaster& messages,
                                               const juce::String& versionText)
    : thread(downloadThread), broadcaster(messages), button(TRANS("Cancel")), logo(artwork::logo()) {
    title = dialoglayout::makeLabel(TRANS("Downloading VARNU STEMS version X.Y.Z").replace("X.Y.Z", versionText),
                                    fonts::arialFont(16.0f, juce::Font::bold));
    title->setBounds(100, 25, 450, 24);
    addAndMakeVisible(*title);
    status = dialoglayout::makeLabel(bytesText("0"), fonts::arialFont(15.0f));
    status->setBounds(100, 64, 450, 24);
    addAndMakeVisible(*status);
    dialoglayout::styleButton(button, juce::Colour(0xffb0b0b0));
    button.setBounds(464, 104, 100, 24);
    button.addListener(this);
    addAndMakeVisible(button);
    setSize(600, 150);
    // Registered last, because the callback uses the status label and the button, which must exist
    // by then.
    broadcaster.addActionListener(this);
}

DownloadProgressDialog::~DownloadProgressDialog() {
    broadcaster.removeActionListener(this);
    button.removeListener(this);
}

void DownloadProgressDialog::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(0xffefefef));
    dialoglayout::drawLogo(g, logo.get(), {26, 23, 64, 64});
}

// Messages that match no branch, such as "STARTING DOWNLOAD", leave the display as it is. The
// check for an empty message is needed because containsOnly is true for an empty string.
void DownloadProgressDialog::actionListenerCallback(const juce::String& message) {
    juce::String shown;
    if (message == "CANCELLED")
        shown = TRANS("Download cancelled.");
    else if (message == "COMPLETE")
        shown = TRANS("Download complete.");
    else if (message == "FAILED")
        shown = TRANS("Download failed.");
    else if (message.isNotEmpty() && message.containsOnly("0123456789"))
        status->setText(bytesText(message), juce::dontSendNotification);
    if (shown.isNotEmpty()) {
        status->setText(shown, juce::dontSendNotification);
        button.setButtonText(TRANS("OK"));
    }
}

void DownloadProgressDialog::buttonClicked(juce::Button*) {
    // The first press during a download only asks the thread to stop and leaves the window open,
    // so the closing message can still appear. Once the thread has ended, or has already been told
    // to stop, a press closes the window.
    if (thread.isThreadRunning() && !thread.threadShouldExit()) {
        thread.signalThreadShouldExit();
        return;
    }
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->closeButtonPressed();
}
