/*
 * Tests the application's dialogs with a scripted runner in place of the user. A test queues an
 * answer on the fixture's runner, calls the function that shows the dialog, and then checks the
 * returned value and the record the runner kept of what was shown. Answers have to be queued
 * before the call that uses them, and records keep the order of the calls. Layout tests go without
 * the runner: they build a dialog directly and compare the bounds, texts and painted pixels of its
 * pieces.
 */
#include "TestEnvironment.h"
#include "UiTestSupport.h"

#include "ui/dialogs/AboutDialog.h"
#include "ui/dialogs/DialogLayout.h"
#include "ui/dialogs/DialogRunner.h"
#include "ui/dialogs/ExportWavComponent.h"
#include "ui/dialogs/ImportConfirmDialog.h"
#include "ui/dialogs/SaveConfirmDialog.h"
#include "ui/dialogs/ScriptedDialogRunner.h"
#include "ui/dialogs/StatusDialog.h"
#include "ui/look/Fonts.h"

#include <gtest/gtest.h>

namespace {

using Answer = ScriptedDialogRunner;

// GoogleTest builds a new fixture for each test, so the runner starts with an empty script and an
// empty record. That is why shown().front() is the first dialog of the current test, whatever ran
// before it.
class Dialogs : public ::testing::Test {
protected:
    // Runs before the test body, so the look is installed by the time a dialog is built, measured
    // or painted.
    void SetUp() override { uitest::installLook(); }
    ScriptedDialogRunner runner;
};

TEST_F(Dialogs, StatusDialogResults) {
    struct Row {
        bool withCancel;
        ScriptedDialogRunner::Answer answer;
        int result;
    };
    const Row rows[] = {
        {false, Answer::pressing("Continue"), 1},
        {true, Answer::pressing("Continue"), 1},
        {true, Answer::pressing("Cancel"), 0},
        {true, Answer::closing(0), 0},
        // Whatever else ends the window counts as not the main button.
        {true, Answer::closing(7), 0},
    };
    // Each answer is queued just before the call that uses it, so one row cannot take the answer
    // meant for another.
    for (const auto& row : rows) {
        runner.then(row.answer);
        EXPECT_EQ(showStatusDialog(runner, DialogText::own("Separation in progress"),
                                   DialogText::own("Press Cancel to stop the separation and exit or Continue"),
                                   "Continue", row.withCancel),
                  row.result);
    }
    // Each call leaves one record, five for the five rows. The assertion is fatal because the
    // checks below read the first two entries by position.
    ASSERT_EQ(runner.shown().size(), std::size(rows));
    const auto& first = runner.shown().front();
    EXPECT_EQ(first.buttons, juce::StringArray({"Continue"}));
    EXPECT_EQ(first.texts, juce::StringArray(
                               {"Separation in progress", "Press Cancel to stop the separation and exit or Continue"}));
    // The headline inside the dialog and the title of its window are separate: the headline is the
    // first of the recorded texts, while the window title stays empty.
    EXPECT_EQ(first.title, "");
    EXPECT_TRUE(first.options.escapeKeyCloses);
    EXPECT_TRUE(first.options.nativeTitleBar);
    EXPECT_FALSE(first.options.resizable);
    // The second row is the first one shown with cancel on, so its button list gains "Cancel"
    // after the main button.
    EXPECT_EQ(runner.shown()[1].buttons, juce::StringArray({"Continue", "Cancel"}));

    // With cancel off there is no "Cancel" to press.
    runner.then(Answer::pressing("Cancel"));
    // A script that presses a button the dialog does not offer raises an error instead of yielding
    // 0, so a mistaken script cannot pass for a cancelled dialog.
    EXPECT_THROW(showStatusDialog(runner, DialogText::own("Export Successful."), {}, "Continue", false),
                 ScriptedDialogRunner::ScriptError);
}

TEST_F(Dialogs, StatusDialogLaysOutItsPieces) {
    // The message falls into three pieces: the text "Please visit ", the link "our page" and the
    // text " today". The spaces belong to the texts, which is why no gap is expected between the
    // pieces below.
    StatusDialog dialog(DialogText::own("Login"),
                        DialogText::own("Please visit <LINK>https://tolvane.com/help</LINK><MESSAGE>our "
                                        "page</MESSAGE> today"),
                        "Continue", false);
    EXPECT_EQ(dialog.getBounds(), juce::Rectangle<int>(0, 0, 600, 150));
    // The title starts at 100 and is 472 wide, so it ends at 572. Message pieces keep to the same
    // right edge, as the test of long messages checks.
    EXPECT_EQ(dialog.titleLabel().getBounds(), juce::Rectangle<int>(100, 25, 472, 24));
    EXPECT_EQ(dialog.mainButton().getBounds(), juce::Rectangle<int>(465, 96, 100, 24));
    EXPECT_EQ(dialog.cancelButton().getBounds(), juce::Rectangle<int>(325, 96, 100, 24));
    // With cancel off the button still has its place in the layout; it is only hidden.
    EXPECT_FALSE(dialog.cancelButton().isVisible());
    const auto& parts = dialog.messageComponents();
    // Both assertions are fatal because the lines after them index three parts and dereference the
    // link.
    ASSERT_EQ(parts.size(), 3u);
    ASSERT_NE(dialog.link(), nullptr);
    EXPECT_EQ(parts[1], dialog.link());
    // Side by side on one row, each as wide as its text (the first one's trailing space included).
    EXPECT_EQ(parts[0]->getBounds().getY(), 56);
    EXPECT_EQ(parts[0]->getX(), 100);
    EXPECT_EQ(parts[1]->getX(), parts[0]->getRight());
    EXPECT_EQ(parts[2]->getX(), parts[1]->getRight());
    const juce::Font font = fonts::arialFont(15.0f);
    // The measured width is cut down to whole pixels before the comparison, so a label may be
    // rounded either way but may not be narrower than the whole pixels of its text.
    EXPECT_GE(parts[0]->getWidth(), static_cast<int>(font.getStringWidthFloat("Please visit ")));
    for (auto* part : parts)
        EXPECT_EQ(part->getHeight(), 24);
    EXPECT_EQ(dialog.link()->getButtonText(), "our page");
    EXPECT_EQ(dialog.link()->address(), "https://tolvane.com/help");

    // Every piece is drawn: ink inside each of them.
    const auto image = uitest::paint(dialog);
    for (auto* part : parts)
        EXPECT_GT(uitest::inkPixels(image, part->getBounds(), juce::Colour(0xffefefef)), 10);
}

TEST_F(Dialogs, LinkOpensThroughTheLauncherOnly) {
    StatusDialog dialog(DialogText::own("Login"),
                        DialogText::own("See <LINK>https://tolvane.com/help</LINK><MESSAGE>help</MESSAGE>"), "Continue",
                        false);
    ASSERT_NE(dialog.link(), nullptr);
    std::vector<std::string> opened;
    // Replacing the link's open callback keeps the click inside the test: the address lands in a
    // vector and no browser is started.
    dialog.link()->open = [&](const std::string& address) {
        opened.push_back(address);
        return true;
    };
    // triggerClick only posts the click to the message loop, so nothing has been opened when it
    // returns. The loop pumps messages for at most 100 rounds and stops as soon as an address
    // arrives; if none does, the comparison after it fails instead of the test hanging.
    dialog.link()->triggerClick();
    for (int i = 0; i < 100 && opened.empty(); ++i)
        testenv::pumpMessages(10);
    EXPECT_EQ(opened, std::vector<std::string>{"https://tolvane.com/help"});
    // JUCE's own target is left empty: its default click (a shell on Linux) has nothing to open.
    EXPECT_TRUE(dialog.link()->getURL().isEmpty());
}

TEST_F(Dialogs, LongAndMultiLineMessagesGrowTheDialog) {
    StatusDialog oneRow(DialogText::own("Title"), DialogText::own("Short"), "OK", true);
    StatusDialog threeRows(DialogText::own("Title"), DialogText::outside("a\nb\nc"), "OK", true);
    // A row is 24 high, so the two rows beyond the first add 48. The buttons move down by the same
    // amount, from 96 to 144, and the third row starts at 56 + 48 = 104.
    EXPECT_EQ(threeRows.getHeight(), oneRow.getHeight() + 48);
    EXPECT_EQ(threeRows.mainButton().getY(), 96 + 48);
    EXPECT_EQ(threeRows.cancelButton().getY(), 96 + 48);
    // Line breaks move the next text to a new row but get no component of their own: "a\nb\nc"
    // gives three components.
    ASSERT_EQ(threeRows.messageComponents().size(), 3u);
    EXPECT_EQ(threeRows.messageComponents()[2]->getY(), 56 + 48);

    // A message wider than the dialog is wrapped inside it, not cut off at its edge.
    const juce::String path = "/home/someone/Music/A very long folder name/Another folder/Song with a long "
                              "name/Resources/source.wav: No space left on device";
    StatusDialog wide(DialogText::own("Error when exporting."),
                      DialogText::own("Error exporting file") + DialogText::outside(" " + path), "Continue", false);
    for (auto* part : wide.messageComponents())
        EXPECT_LE(part->getRight(), 572);
    // The number of wrapped rows depends on the width of the text in its font, so only the growth
    // past the one-row height of 150 is checked, and that the button starts no higher than the
    // last piece ends.
    EXPECT_GT(wide.getHeight(), 150);
    EXPECT_GE(wide.mainButton().getY(), wide.messageComponents().back()->getBottom());

    // A title over two lines pushes the message down instead of being cut.
    StatusDialog longTitle(DialogText::outside("access_denied: the identity service refused the request because the "
                                               "account is locked after too many attempts"),
                           DialogText::outside("User is blocked"), "Continue", false);
    // One title line is 24 high, so a greater height means that the title really wrapped.
    EXPECT_GT(longTitle.titleLabel().getHeight(), 24);
    EXPECT_GE(longTitle.messageComponents().front()->getY(), longTitle.titleLabel().getBottom());
}

TEST_F(Dialogs, SaveQuestionResults) {
    // The results do not follow the order of the buttons: 1 is save, 2 is close without saving and
    // 0 is stay.
    const std::pair<const char*, int> presses[] = {{"Save", 1}, {"Don't Save", 2}, {"Cancel", 0}};
    for (const auto& [button, result] : presses) {
        runner.then(Answer::pressing(button));
        EXPECT_EQ(askSaveBeforeClosing(runner, "Untitled", nullptr), result) << button;
    }
    runner.then(Answer::closing(0));
    // A window closed with 0 gives the same answer as "Cancel", so closing it does not discard the
    // changes.
    EXPECT_EQ(askSaveBeforeClosing(runner, "Untitled", nullptr), 0);

    const auto& shown = runner.shown().front();
    EXPECT_EQ(shown.title, "Save before closing?");
    EXPECT_FALSE(shown.options.escapeKeyCloses);
    EXPECT_TRUE(shown.texts.contains("Do you want to save the changes made to the document \"Untitled\"?"));
    EXPECT_TRUE(shown.texts.contains("Your changes will be lost if you don't save them. "));
    EXPECT_EQ(shown.buttons, juce::StringArray({"Don't Save", "Cancel", "Save"}));
}

TEST_F(Dialogs, SaveQuestionShortensALongNameToFitItsTitle) {
    const juce::String name = "A project folder with a really very long name that goes on and on and on, longer "
                              "than any title line could ever hold - final mix 3";
    SaveConfirmDialog dialog(name);
    const auto title = dialog.titleLabel().getText();
    EXPECT_TRUE(title.startsWith("Do you want to save the changes made to the document \"A project"));
    // The name is shortened in its middle: its beginning and its end both survive, with an
    // ellipsis between them, so names that differ only in their last words can still be told
    // apart.
    EXPECT_TRUE(title.endsWith("final mix 3\"?"));
    EXPECT_TRUE(title.contains(juce::String::fromUTF8("\xe2\x80\xa6")));
    // The title is measured in bold 15 point type at a width of 405 and may take two lines at
    // most. A change to the title's font or width has to be repeated here.
    EXPECT_LE(dialoglayout::lineCount(title, fonts::arialFont(15.0f, juce::Font::bold), 405), 2);
}

TEST_F(Dialogs, AboutShowsItsLines) {
    AboutDialog dialog;
    EXPECT_EQ(dialog.getBounds(), juce::Rectangle<int>(0, 0, 300, 250));
    EXPECT_EQ(dialog.line(0).getText(), "VARNU STEMS");
    EXPECT_EQ(dialog.line(1).getText(), "Version 2.2.1");
    EXPECT_EQ(dialog.line(2).getText(), juce::String::fromUTF8("\xc2\xa9 2026 Tolvane"));
    EXPECT_TRUE(dialog.line(5).getText().startsWith("https://"));
    // The last four lines are 15 apart; the first two gaps are wider, 31 and 35. Each line is as
    // wide as the dialog, 300.
    const int ys[] = {104, 135, 170, 185, 200, 215};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(dialog.line(i).getY(), ys[i]) << i;
        EXPECT_EQ(dialog.line(i).getWidth(), 300) << i;
    }

    // A translation that keeps the placeholder still gets the version.
    auto* spanish = new juce::LocalisedStrings(
        juce::String::fromUTF8("language: Spanish\n\"Version X.Y.Z\" = \"Versi\xc3\xb3n X.Y.Z\"\n"), false);
    // JUCE takes ownership of the mappings here, so the object made with new is not deleted by the
    // test. The mappings are global to the process and are set back to null below, which also
    // frees them; without that, later tests would see Spanish texts. The dialog keeps its
    // translated line after the reset because it was built while the mappings were in place.
    juce::LocalisedStrings::setCurrentMappings(spanish);
    AboutDialog translated;
    juce::LocalisedStrings::setCurrentMappings(nullptr);
    EXPECT_EQ(translated.line(1).getText(), juce::String::fromUTF8("Versi\xc3\xb3n 2.2.1"));

    runner.then(Answer::closing(0));
    showAbout(runner, nullptr);
    EXPECT_EQ(runner.shown().front().title, "About VARNU STEMS");
    EXPECT_TRUE(runner.shown().front().options.escapeKeyCloses);
}

TEST_F(Dialogs, ImportNoticeReportsItsToggle) {
    struct Row {
        ScriptedDialogRunner::Answer answer;
        bool doNotShowAgain;
    };
    // The toggle is an ordinary press in the script, so pressing it twice turns it off again. The
    // last row is built by hand because it needs both a press and the result 0, with no final
    // button.
    const Row rows[] = {
        {Answer::pressing("Continue"), false},
        {Answer::pressing({"Do not show this message again", "Continue"}), true},
        {Answer::pressing({"Do not show this message again", "Do not show this message again", "Continue"}), false},
        // Closed by the escape key after the toggle: it still counts.
        {ScriptedDialogRunner::Answer{0, {"Do not show this message again"}}, true},
    };
    for (const auto& row : rows) {
        runner.then(row.answer);
        EXPECT_EQ(showImportNotice(runner, nullptr), row.doNotShowAgain);
    }
    EXPECT_EQ(runner.shown().front().title, "Conversion Needed");
    EXPECT_EQ(runner.shown().front().result, 1);
}

TEST_F(Dialogs, ExportChoices) {
    using Start = ExportWavComponent::Start;
    using Choices = ExportWavComponent::Choices;
    // Start describes the tracks as muted while Choices says what to export, so a muted track
    // begins as false in the choices.
    Start muted;
    muted.drumsMuted = true;
    muted.vocalsMuted = true;
    Start selected;
    selected.selectionStart = 10.0;
    selected.selectionEnd = 12.0;
    struct Row {
        const char* name;
        Start start;
        std::vector<juce::String> presses;
        std::optional<Choices> choices;
    };
    // The fields of Choices are, in order, drums, music, vocals, the mix and the selection. Muting
    // drums and vocals therefore gives false, true, false, and the mix stays on in every row that
    // returns choices. A cancelled dialog gives no choices at all, which differs from choices that
    // are all off.
    const Row rows[] = {
        {"defaults", {}, {"Export..."}, Choices{true, true, true, true, false}},
        {"muted tracks start off", muted, {"Export..."}, Choices{false, true, false, true, false}},
        {"a muted track turned on", muted, {"Drums", "Export..."}, Choices{true, true, false, true, false}},
        {"selection starts on", selected, {"Export..."}, Choices{true, true, true, true, true}},
        {"entire track chosen", selected, {"Entire track", "Export..."}, Choices{true, true, true, true, false}},
        {"only the mix", {}, {"Drums", "Music", "Vocals", "Export..."}, Choices{false, false, false, true, false}},
        {"cancelled", selected, {"Cancel"}, std::nullopt},
    };
    for (const auto& row : rows) {
        runner.then(Answer::pressing(row.presses));
        EXPECT_EQ(askExportChoices(runner, row.start, nullptr), row.choices) << row.name;
    }
    EXPECT_EQ(runner.shown().front().title, "Export to WAV");
    EXPECT_FALSE(runner.shown().front().options.escapeKeyCloses);

    // Without a selection (or with an empty one) "Selection" cannot be chosen.
    for (const double end : {0.0, 10.0}) {
        Start start;
        start.selectionStart = 10.0;
        // With the start at 10, an end of 0 lies before it and an end of 10 makes the range empty;
        // neither counts as a selection. The script already fails at "Selection", so "Export..."
        // is not reached.
        start.selectionEnd = end;
        runner.then(Answer::pressing({"Selection", "Export..."}));
        EXPECT_THROW(askExportChoices(runner, start, nullptr), ScriptedDialogRunner::ScriptError) << end;
    }
}

TEST_F(Dialogs, AnalyticsConsent) {
    // Both answers are queued in one chain and used in order: the first call gets the consent, the
    // second the refusal.
    runner.then(Answer::pressing("Share Usage Information")).then(Answer::pressing("Don't Share"));
    EXPECT_TRUE(askAnalyticsConsent(runner));
    EXPECT_FALSE(askAnalyticsConsent(runner));
    const auto& shown = runner.shown().front();
    // This question is a message box with two buttons, not a dialog component, yet it is recorded
    // in the same list, with its kind and icon.
    EXPECT_EQ(shown.kind, ScriptedDialogRunner::Kind::okCancel);
    EXPECT_EQ(shown.icon, juce::MessageBoxIconType::QuestionIcon);
    EXPECT_EQ(shown.title, "Usage and Analytics");
    EXPECT_EQ(shown.texts, juce::StringArray({"To help improve VARNU STEMS, you can anonymously share app analytics, "
                                              "diagnostic, and usage information with Tolvane."}));
    EXPECT_EQ(shown.buttons, juce::StringArray({"Share Usage Information", "Don't Share"}));
    EXPECT_TRUE(runner.finished());
    // Both answers are used up by now. A further question without an answer raises an error
    // instead of getting a default, so an unexpected dialog cannot go unnoticed.
    EXPECT_THROW(askAnalyticsConsent(runner), ScriptedDialogRunner::ScriptError);
}

} // namespace
