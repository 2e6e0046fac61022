/*
 * Lists the pictures of the application's dialogs, pairing each name with a function that builds a
 * fresh component on demand. The helpers wrap a dialog's constructor arguments in such a function,
 * so assembling the catalogue creates no dialog. Since the functions run after dialogSnapshots()
 * has returned, they hold their arguments by value. The download window needs companions that live
 * as long as it does, so it is wrapped in a holder component.
 */
#include "ui/dialogs/AboutDialog.h"
#include "ui/dialogs/DownloadProgressDialog.h"
#include "ui/dialogs/ExportWavComponent.h"
#include "ui/dialogs/ImportConfirmDialog.h"
#include "ui/dialogs/SaveConfirmDialog.h"
#include "ui/dialogs/StatusDialog.h"
#include "ui/snapshots/Snapshots.h"

namespace snapshots {
namespace {

// The arguments are copied into the closure and reach the dialog as const values, so one entry can
// be made repeatedly with the same result.
template <typename Dialog, typename... Args> Snapshot make(const char* name, Args... args) {
    return {name, [=] { return std::unique_ptr<juce::Component>(std::make_unique<Dialog>(args...)); }};
}

// The two DialogText values are copied, but button is kept as a bare pointer, so it must point to
// text that outlives the catalogue, as a string literal does.
Snapshot status(const char* name, DialogText title, DialogText message, const char* button, bool withCancel) {
    return {name, [=] {
                return std::unique_ptr<juce::Component>(
                    std::make_unique<StatusDialog>(title, message, button, withCancel));
            }};
}

// The update's download window as the download thread's message of each state leaves it. The
// window needs a thread and a message source that outlive it: this holder owns both.
class DownloadSnapshot : public juce::Component {
public:
    // Calls the listener method directly, so the dialog has taken in the message before its size
    // is read. An empty message leaves the dialog as constructed.
    explicit DownloadSnapshot(const juce::String& message) : dialog(thread, messages, "2.3.0") {
        if (message.isNotEmpty())
            dialog.actionListenerCallback(message);
        setSize(dialog.getWidth(), dialog.getHeight());
        addAndMakeVisible(dialog);
    }

private:
    // With an empty run(), no download can take place even if the thread is started.
    struct Idle : juce::Thread {
        Idle() : juce::Thread("download") {}
        void run() override {}
    } thread;
    juce::ActionBroadcaster messages;
    // Declared last so that it is built after the thread and the broadcaster it is given, and
    // destroyed before them.
    DownloadProgressDialog dialog;
};

Snapshot download(const char* name, const char* message) {
    return {name, [=] { return std::unique_ptr<juce::Component>(std::make_unique<DownloadSnapshot>(message)); }};
}

} // namespace

// The names become file names, so they must be unique: of two equal names the later picture would
// replace the earlier. This catalogue is not registered; main() names it directly.
Catalogue dialogSnapshots() {
    using T = DialogText;
    // Three starting states: the defaults, a selection from 10.0 to 12.0, and two muted tracks.
    // make() copies them, so these locals may go when the function returns.
    ExportWavComponent::Start plain, selected, muted;
    selected.selectionStart = 10.0;
    selected.selectionEnd = 12.0;
    muted.drumsMuted = true;
    muted.vocalsMuted = true;
    return {
        status("status-plain", T::own("Export Successful."), T(), "Continue", false),
        status("status-cancel", T::own("Separation in progress"),
               T::own("Press Cancel to stop the separation and exit or Continue"), "Continue", true),
        status("status-link", T::own("Login failed"),
               T::own("Please visit <LINK>https://tolvane.com/help</LINK><MESSAGE>our page</MESSAGE> today"),
               "Continue", false),
        status("status-long-title",
               T::outside("access_denied: the identity service refused the request because the "
                          "account is locked after too many attempts"),
               T::outside("User is blocked"), "Continue", false),
        status("status-long-message", T::own("Error when exporting."),
               T::own("Error exporting file") +
                   T::outside(" /home/someone/Music/A very long folder name/Another folder/Song with a long "
                              "name/Resources/source.wav: No space left on device"),
               "Continue", false),
        status("status-line-breaks", T::own("Error when checking for update."),
               T::outside("First line of the answer\nSecond line\r\nThird line"), "OK", true),
        status("status-japanese",
               T::outside(juce::String::fromUTF8(
                   "\xe3\x82\xa8\xe3\x82\xaf\xe3\x82\xb9\xe3\x83\x9d\xe3\x83\xbc\xe3\x83\x88\xe6\x88\x90\xe5\x8a\x9f")),
               T::own(juce::String::fromUTF8(
                   "\xe8\xa9\xb3\xe3\x81\x97\xe3\x81\x8f\xe3\x81\xaf "
                   "<LINK>https://tolvane.com</LINK><MESSAGE>\xe3\x81\x93\xe3\x81\xa1\xe3\x82\x89</MESSAGE> "
                   "\xe3\x82\x92\xe3\x81\x94\xe8\xa6\xa7\xe3\x81\x8f\xe3\x81\xa0\xe3\x81\x95\xe3\x81\x84")),
               "Continue", true),
        make<SaveConfirmDialog>("save-untitled", juce::String("Untitled")),
        make<SaveConfirmDialog>("save-long-name",
                                juce::String("A project folder with a really very long name that goes on and on "
                                             "and on, longer than any title line could ever hold - final mix 3")),
        make<AboutDialog>("about"),
        make<ImportConfirmDialog>("import-notice"),
        make<ExportWavComponent>("export-selection", selected),
        make<ExportWavComponent>("export-no-selection", plain),
        make<ExportWavComponent>("export-muted", muted),
        download("download-started", ""),
        download("download-running", "73400320"),
        download("download-complete", "COMPLETE"),
        download("download-failed", "FAILED"),
    };
}

} // namespace snapshots
