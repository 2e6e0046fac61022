// The window's export, import and tab-menu flows, driven through the window with scripted answers:
// what is asked, what is written, and what the user is told.
#include "AppTestSupport.h"
#include "ProjectTestSupport.h"
#include "TestEnvironment.h"
#include "UiTestSupport.h"

#include "app/MainWindow.h"

#include <project/StemExport.h>
#include <project/VarnuProject.h>
#include <service/TokenStore.h>
#include <settings/SettingsKeys.h>
#include <ui/dialogs/ScriptedDialogRunner.h>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

namespace juce {
// Failures show the names, not the bytes.
std::ostream& operator<<(std::ostream& out, const StringArray& names) {
    // Declared in namespace juce because gtest finds a printer by argument-dependent lookup; in
    // the anonymous namespace below it would not be picked up.
    return out << "{" << names.joinIntoString(", ").toStdString() << "}";
}
} // namespace juce

namespace {

using Script = ScriptedDialogRunner;

constexpr double kRate = 44100.0;
// One second at kRate, so kFrames / 2 is half a second, or 22050 frames. The tests compare file
// lengths with these numbers exactly.
constexpr int kFrames = 44100;
// A dialog link's markup, and how it reads when it came from outside and must stay text.
const juce::String kLinkMarkup = "<LINK>mailto:help@example.com</LINK><MESSAGE>Help</MESSAGE>";
const juce::String kLinkMarkupAsText = "Help (mailto:help@example.com)";
const juce::String kNoticeToggle = "Do not show this message again";

// A folder whose path carries the link markup: no one name can (its closing tags hold a slash), but
// three nested ones spell it.
juce::File markupFolder(const juce::File& parent) {
    // The path separators supply the missing slashes: "...com<" followed by "/" and "LINK>" reads
    // as a closing tag. Only the path is built here; a caller that needs the folder on disk has to
    // create it.
    const juce::File folder = parent.getChildFile("x<LINK>mailto:help@example.com<")
                                  .getChildFile("LINK><MESSAGE>Help<")
                                  .getChildFile("MESSAGE>");
    EXPECT_TRUE(folder.getFullPathName().contains(kLinkMarkup)) << folder.getFullPathName();
    return folder;
}

juce::File desktop() {
    return juce::File::getSpecialLocation(juce::File::userDesktopDirectory);
}

// The frames of a WAV file, or -1 when it is not one.
juce::int64 framesOf(const juce::File& file) {
    auto stream = file.createInputStream();
    if (stream == nullptr)
        return -1;
    juce::WavAudioFormat wav;
    // createReaderFor takes over the released stream, and the true makes it delete the stream when
    // the data is not a WAV. Releasing here is therefore correct on both outcomes.
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(stream.release(), true));
    return reader != nullptr ? reader->lengthInSamples : -1;
}

// Lists plain files directly inside the folder, so subfolders and their contents do not appear.
// The names are sorted because a directory listing comes in no particular order.
juce::StringArray fileNamesIn(const juce::File& folder) {
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, false))
        names.add(file.getFileName());
    names.sort(false);
    return names;
}

// Puts expected names in the same case-sensitive order that fileNamesIn uses, so a table may list
// its files in whatever order reads best.
juce::StringArray sorted(juce::StringArray names) {
    names.sort(false);
    return names;
}

// Opens the window on a fresh work folder for each test. A test queues its answers in `dialogs`
// first, then starts a flow, and afterwards reads what was shown from the same runner.
class WindowFlow : public apptest::WindowTest<Script> {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // A skip inside the base SetUp returns only from that function, so it has to be checked
        // again before a window is opened.
        if (IsSkipped())
            return;
        makeWorkFolder("flows");
        openWindow();
    }

    // The false asks for a synchronous call, so the command has been carried out on return and the
    // tests can look at dialogs and files right away.
    void invoke(int command) { window->getCommandManager().invokeDirectly(command, false); }

    // Adds a one-second source and three stems, each at its own frequency. Selecting the algorithm
    // is what brings the stems forward: callers then expect three active tracks.
    static void separate(VarnuProject& project) {
        using namespace testsupport;
        addSourceResult(project, kRate, kFrames, sine(220.0, kRate, 0.4f));
        addSeparatedResult(project, AlgorithmType::advanced, kRate, kFrames, sine(440.0, kRate, 0.2f),
                           sine(110.0, kRate, 0.2f), sine(330.0, kRate, 0.2f));
        project.selectAlgorithm(AlgorithmType::advanced);
    }

    // A separated project saved in the folder `name`, open in the front tab.
    void openSeparatedProject(const juce::String& name) {
        // An ASSERT that fails in this helper leaves only the helper; the calling test carries on
        // with the failure recorded.
        const juce::File folder = work.getChildFile(name);
        ASSERT_TRUE(folder.createDirectory().wasOk());
        {
            // The inner block destroys this project before the window opens the file, so the
            // window loads what was saved and no second object is alive for it.
            VarnuProject project(folder.getChildFile(name + VarnuProject::projectFileExtension));
            separate(project);
            ASSERT_TRUE(project.save());
        }
        window->openFile(folder.getChildFile(name + VarnuProject::projectFileExtension));
        ASSERT_EQ(current().getMixer().getActiveTrackCount(), 3);
        ASSERT_FALSE(current().isTemporary());
    }

    // A separated project that was never saved, in the front tab.
    void separateTemporaryProject() {
        // Fills the project the window already holds instead of going through a file, which is
        // what keeps it temporary.
        separate(current());
        ASSERT_EQ(current().getMixer().getActiveTrackCount(), 3);
        ASSERT_TRUE(current().isTemporary());
    }

    // A song in another format than WAV.
    juce::File writeFlac(const juce::String& name) {
        const juce::File file = work.getChildFile(name);
        // A JUCE output stream appends to an existing file, and several table rows write the same
        // name, so the old file has to go first.
        file.deleteFile();
        juce::FlacAudioFormat flac;
        auto stream = file.createOutputStream();
        // The writer owns the stream only if it was created. The stream stays in its unique_ptr
        // until that is known, and is released after the null check; releasing earlier would leak
        // it on failure, and not releasing it would delete it twice.
        std::unique_ptr<juce::AudioFormatWriter> writer(flac.createWriterFor(stream.get(), kRate, 2, 16, {}, 0));
        EXPECT_NE(writer, nullptr);
        if (writer == nullptr)
            return {};
        stream.release();
        juce::AudioBuffer<float> buffer(2, kFrames / 2);
        // The right channel runs at twice the left one's frequency, roughly 421 Hz against 211 Hz,
        // so the two channels differ.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample(c, i, 0.3f * std::sin(0.03f * static_cast<float>(i * (c + 1))));
        writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
        // The writer is destroyed as the function returns, which completes the file before the
        // caller opens it.
        return file;
    }

    // Needs at least one dialog to have been shown, since back() on an empty list is undefined.
    const Script::Shown& lastShown() const { return dialogs.shown().back(); }
};

// -------------------------------------------------------------------------------------------------
// "Export..."

TEST_F(WindowFlow, WavExportWritesWhatTheOptionsAskForIntoANewFolder) {
    struct Row {
        const char* what;
        bool drumsMuted;
        bool selection; // 0.25 s to 0.75 s
        // Each press flips a switch from the state in which the dialog opens. Drums open on in a
        // normal project, so pressing "Drums" leaves them out; with drums muted they open off, and
        // the same press brings them in.
        std::vector<juce::String> presses;
        juce::StringArray files;
        // For the selection this is (0.75 - 0.25) s * 44100 = 22050 frames, which equals kFrames /
        // 2.
        juce::int64 frames;
    };
    const Row rows[] = {
        {"as it opens",
         false,
         false,
         {"Export..."},
         {"Song_drums.wav", "Song_mix.wav", "Song_music.wav", "Song_vocal.wav"},
         kFrames},
        {"drums and mix turned off",
         false,
         false,
         {"Drums", "Mix", "Export..."},
         {"Song_music.wav", "Song_vocal.wav"},
         kFrames},
        {"drums muted in the project",
         true,
         false,
         {"Export..."},
         {"Song_mix.wav", "Song_music.wav", "Song_vocal.wav"},
         kFrames},
        {"muted drums turned on",
         true,
         false,
         {"Drums", "Mix", "Export..."},
         {"Song_drums.wav", "Song_music.wav", "Song_vocal.wav"},
         kFrames},
        {"with a selection",
         false,
         true,
         {"Music", "Vocals", "Export..."},
         {"Song_drums_selection.wav", "Song_mix_selection.wav"},
         kFrames / 2},
        {"with a selection, the entire track chosen",
         false,
         true,
         {"Entire track", "Mix", "Export..."},
         {"Song_drums.wav", "Song_music.wav", "Song_vocal.wav"},
         kFrames},
    };
    // All rows share this one project, so each row sets the mute state and the selection anew,
    // including switching them off.
    openSeparatedProject("Song");
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(current().setTrackMuted(TrackKind::drums, row.drumsMuted));
        current().hasSelection = row.selection;
        // Without a selection both ends are set to -1, so no range from an earlier row is left
        // behind.
        current().selectionStart = row.selection ? 0.25f : -1.0f;
        current().selectionEnd = row.selection ? 0.75f : -1.0f;
        // Two levels that do not exist yet.
        const juce::File folder = work.getChildFile("out").getChildFile(juce::String(++n)).getChildFile("stems");
        dialogs.then(Script::pressing(row.presses)).then(Script::choosing(folder)).then(Script::pressing("Continue"));
        // The list of shown dialogs keeps growing over the rows. Counting from here finds this
        // row's three: the options, the folder chooser and the result.
        const size_t before = dialogs.shown().size();
        invoke(commands::exportWav);
        ASSERT_TRUE(dialogs.finished());
        ASSERT_EQ(dialogs.shown().size(), before + 3);
        const auto& options = dialogs.shown()[before];
        EXPECT_EQ(options.title, "Export to WAV");
        const auto& chooser = dialogs.shown()[before + 1];
        EXPECT_EQ(chooser.kind, Script::Kind::fileChooser);
        EXPECT_EQ(chooser.title, "Select Export Location");
        EXPECT_EQ(chooser.choice, FileChoice::chooseFolder);
        EXPECT_EQ(chooser.start, current().getProjectFolder());
        EXPECT_EQ(lastShown().texts[0], "Export Successful.");
        EXPECT_EQ(lastShown().buttons, juce::StringArray{"Continue"});

        // Compares the whole listing, so a file too many fails as well as one missing. This works
        // because each row exports into a numbered folder of its own.
        EXPECT_EQ(fileNamesIn(folder), sorted(row.files));
        for (const auto& name : row.files)
            EXPECT_EQ(framesOf(folder.getChildFile(name)), row.frames) << name;
    }
}

TEST_F(WindowFlow, WavExportOfATemporaryProjectStartsOnTheDesktopAndIsNamedAfterTheSong) {
    separateTemporaryProject();
    const juce::File folder = work.getChildFile("fresh");
    // Turning off three of the four outputs leaves only the vocals.
    dialogs.then(Script::pressing({"Drums", "Music", "Mix", "Export..."}))
        .then(Script::choosing(folder))
        .then(Script::pressing("Continue"));
    invoke(commands::exportWav);
    ASSERT_TRUE(dialogs.finished());
    // No dialog came before this export, so the options are at index 0 and the chooser at index 1.
    EXPECT_EQ(dialogs.shown()[1].start, desktop());
    // The prefix is taken from the source file, because a project that was never saved has no name
    // of its own to offer.
    const juce::String song = current().getSourceFile().getFileNameWithoutExtension();
    EXPECT_EQ(fileNamesIn(folder), juce::StringArray{song + "_vocal.wav"});
}

TEST_F(WindowFlow, WavExportCancelledInTheOptionsOrTheChooserDoesNothing) {
    struct Row {
        const char* what;
        // One answer for each dialog that is expected. The same number serves below to show that
        // the flow stopped there and put up nothing further.
        std::vector<Script::Answer> answers;
    };
    const Row rows[] = {
        {"options cancelled", {Script::pressing("Cancel")}},
        {"options window closed", {Script::closing(0)}},
        {"chooser cancelled", {Script::pressing("Export..."), Script::closing(0)}},
    };
    openSeparatedProject("Song");
    // Taken before the rows run; an export that wrote into the project folder in spite of the
    // cancel would change this list.
    const juce::StringArray projectFiles = fileNamesIn(current().getProjectFolder());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const size_t before = dialogs.shown().size();
        for (const auto& answer : row.answers)
            dialogs.then(answer);
        invoke(commands::exportWav);
        EXPECT_TRUE(dialogs.finished());
        EXPECT_EQ(dialogs.shown().size(), before + row.answers.size()) << "nothing more is shown";
        EXPECT_EQ(fileNamesIn(current().getProjectFolder()), projectFiles);
    }
}

TEST_F(WindowFlow, WavExportIntoAFolderThatCannotBeMadeSaysWhyAndWritesNothing) {
    openSeparatedProject("Song");
    // A plain file stands where a parent folder is needed, so creating the folder fails whatever
    // permissions the tests run with.
    const juce::File blocker = work.getChildFile("a file");
    ASSERT_TRUE(blocker.replaceWithText("not a folder"));
    const juce::File folder = blocker.getChildFile("stems");
    // Provokes the same failure beforehand to obtain the system's own wording, which the dialog
    // must repeat. The attempt creates nothing, so the export meets the same situation.
    const juce::String failure = juce::File(folder).createDirectory().getErrorMessage();
    ASSERT_TRUE(failure.isNotEmpty());

    dialogs.then(Script::pressing("Export...")).then(Script::choosing(folder)).then(Script::pressing("Continue"));
    invoke(commands::exportWav);
    ASSERT_TRUE(dialogs.finished());
    ASSERT_EQ(dialogs.shown().size(), 3u);
    EXPECT_EQ(lastShown().texts[0], "Export Error");
    EXPECT_TRUE(lastShown().texts.joinIntoString(" ").contains(failure)) << lastShown().texts.joinIntoString("|");
    EXPECT_EQ(lastShown().buttons, juce::StringArray{"Continue"});
    EXPECT_TRUE(blocker.existsAsFile());
    // Song's project folder is also in here, but only plain files are listed.
    EXPECT_EQ(fileNamesIn(work), juce::StringArray{"a file"});
}

// -------------------------------------------------------------------------------------------------
// "Export to Stem file..."

TEST_F(WindowFlow, StemExportProposesItsNameWhereTheProjectIs) {
    struct Row {
        const char* what;
        bool saved;
        juce::String name;
    };
    const Row rows[] = {
        {"a saved project", true, "Song_STEMS"},
        {"a temporary project", false, "Untitled_STEMS"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets its own tab; otherwise the temporary row would work on the saved project
        // left by the row before it.
        window->getTabs().addNewTab();
        if (row.saved)
            openSeparatedProject("Song");
        else
            separateTemporaryProject();
        const size_t before = dialogs.shown().size();
        // Closing the chooser is enough, because only its proposal is being tested and no file has
        // to be written.
        dialogs.then(Script::closing(0));
        invoke(commands::exportStems);
        ASSERT_EQ(dialogs.shown().size(), before + 1) << "a cancelled chooser ends the export";
        const auto& chooser = dialogs.shown().back();
        EXPECT_EQ(chooser.title, "Select Export Location");
        EXPECT_EQ(chooser.choice, FileChoice::saveFile);
        const juce::File folder = row.saved ? current().getProjectFolder() : desktop();
        EXPECT_EQ(chooser.start, folder.getChildFile(row.name));
    }
}

TEST_F(WindowFlow, StemExportWritesTheFileWithTheToolAndSaysSo) {
    // Stops early with a clear message when the tool has not been built, since the rest of the
    // test depends on running it.
    ASSERT_TRUE(StemExportLocations::standard().tool.existsAsFile()) << "the ni-stem tool is built beside the programs";
    openSeparatedProject("Song");
    const juce::File output = work.getChildFile("exported").getChildFile("Song_STEMS.stem.mp4");
    // The export gets an empty folder, so the listing at the end reveals intermediate files left
    // beside the output.
    ASSERT_TRUE(output.getParentDirectory().createDirectory().wasOk());
    dialogs.then(Script::choosing(output)).then(Script::pressing("Continue"));
    invoke(commands::exportStems);
    ASSERT_TRUE(dialogs.finished());
    EXPECT_EQ(lastShown().texts, juce::StringArray{"Export Successful."});
    EXPECT_GT(output.getSize(), 0);
    EXPECT_EQ(fileNamesIn(output.getParentDirectory()), juce::StringArray{"Song_STEMS.stem.mp4"})
        << "the silent stem is gone";
}

TEST_F(WindowFlow, AFailedStemExportShowsItsErrorAsText) {
    struct Row {
        const char* what;
        juce::File output;
        juce::String error;
        juce::String alsoShown;
    };
    // The tool's output, taken by a folder.
    const juce::File takenOutput = work.getChildFile("taken.stem.mp4");
    ASSERT_TRUE(takenOutput.createDirectory().wasOk());
    const Row rows[] = {
        {"the silent stem cannot be written", markupFolder(work.getChildFile("missing")).getChildFile("Song_STEMS"),
         "Unable to write the silent stem file ", kLinkMarkupAsText},
        {"the tool cannot write the output", takenOutput, "Error exporting = ", {}},
    };
    openSeparatedProject("Song");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        dialogs.then(Script::choosing(row.output)).then(Script::pressing("Continue"));
        invoke(commands::exportStems);
        ASSERT_TRUE(dialogs.finished());
        const auto& shown = lastShown();
        EXPECT_EQ(shown.texts[0], "Error when exporting.");
        // The first text is the heading. The others are joined without a separator, so the check
        // does not depend on how the message is divided among them.
        juce::StringArray messageTexts = shown.texts;
        messageTexts.remove(0);
        const juce::String message = messageTexts.joinIntoString("");
        EXPECT_TRUE(message.startsWith(row.error)) << message;
        EXPECT_TRUE(message.contains(row.alsoShown)) << message;
        EXPECT_EQ(shown.buttons, juce::StringArray{"Continue"}) << "no link is made of the error";
    }
}

// -------------------------------------------------------------------------------------------------
// Import and its conversion notice

TEST_F(WindowFlow, TheConversionNoticeComesForOtherFormatsUntilTheUserTurnsItOff) {
    struct Row {
        const char* what;
        juce::String file;
        // Three cases matter: void removes the key, so the default applies, while true and false
        // are stored explicitly.
        juce::var confirm; // the setting before; void: never set
        std::vector<Script::Answer> answers;
        bool confirmAfter;
    };
    // One press of the toggle leaves the setting false and two presses leave it true. Closing the
    // notice with result 0 still keeps a toggle that was pressed, and does not stop the import.
    // The capital-letter row checks that "WAV" counts as WAV and brings no notice.
    const Row rows[] = {
        {"FLAC, setting never set", "Song.flac", {}, {Script::pressing("Continue")}, true},
        {"FLAC, notice closed", "Song.flac", true, {Script::closing(0)}, true},
        {"FLAC, turned off",
         "Song.flac",
         true,
         {Script::pressing(std::vector<juce::String>{kNoticeToggle, "Continue"})},
         false},
        {"FLAC, turned off and closed", "Song.flac", true, {Script::Answer{0, {kNoticeToggle}}}, false},
        {"FLAC, turned on and off again",
         "Song.flac",
         true,
         {Script::pressing(std::vector<juce::String>{kNoticeToggle, kNoticeToggle, "Continue"})},
         true},
        {"FLAC, setting off", "Song.flac", false, {}, false},
        {"WAV in capitals", "Song.WAV", true, {}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.confirm.isVoid())
            settings().removeValue(settings::importConfirm);
        else
            settings().setValue(settings::importConfirm, row.confirm);
        juce::File song;
        if (row.file.endsWith(".flac")) {
            song = writeFlac(row.file);
        } else {
            // Both kinds of song are half a second long, so one frame count fits all rows at the
            // end.
            song = work.getChildFile(row.file);
            testsupport::writeWav(song, kRate, kFrames / 2, testsupport::sine(220.0, kRate, 0.3f));
        }
        window->getTabs().addNewTab();
        const size_t before = dialogs.shown().size();
        for (const auto& answer : row.answers)
            dialogs.then(answer);
        window->importAudioFile(song);
        ASSERT_TRUE(dialogs.finished());
        // For rows without answers this demands that no dialog appeared at all.
        ASSERT_EQ(dialogs.shown().size(), before + row.answers.size());
        if (!row.answers.empty()) {
            EXPECT_EQ(lastShown().title, "Conversion Needed");
            EXPECT_TRUE(lastShown().texts.contains("File format conversion necessary"));
        }
        // Reads with a default of true, so the never-set row passes whether or not the import
        // stored a value.
        EXPECT_EQ(settings().getBoolValue(settings::importConfirm, true), row.confirmAfter);
        EXPECT_EQ(current().getMixer().getActiveTrackCount(), 1) << "the import went on";
        // Converted or not, the song ends up in Resources as "Song.wav" with a lower-case
        // extension, at its full 22050 frames.
        EXPECT_EQ(framesOf(current().getProjectFolder().getChildFile("Resources").getChildFile("Song.wav")),
                  kFrames / 2);
    }
}

TEST_F(WindowFlow, AFailedImportShowsItsErrorAsText) {
    struct Row {
        const char* what;
        juce::String error;
        juce::String alsoShown;
    };
    const Row rows[] = {
        {"a WAV that is none", "Error importing file Broken.wav: ", {}},
        {"a conversion that cannot be written, in a folder whose path carries link markup", "Error exporting file ",
         kLinkMarkupAsText},
    };
    // With the notice off, the error is the only dialog, and the single "Continue" queued in each
    // row goes to it.
    settings().setValue(settings::importConfirm, false);
    const juce::File broken = work.getChildFile("Broken.wav");
    // The .wav name means no conversion is tried, so this import fails on reading the content.
    ASSERT_TRUE(broken.replaceWithText("no audio in here"));
    const juce::File song = writeFlac("Song.flac");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        window->getTabs().addNewTab();
        // The markup expectation doubles as the sign for the conversion row, which needs the
        // prepared folder below.
        const bool conversion = row.alsoShown.isNotEmpty();
        if (conversion) {
            // The converter's output is taken by a folder.
            const juce::File folder = markupFolder(work);
            ASSERT_TRUE(folder.createDirectory().wasOk());
            // Moving the project makes the converter's output path contain the markup, so it turns
            // up in the error message. Creating the blocking folder also creates "Resources" above
            // it.
            current().setProjectFolder(folder);
            ASSERT_TRUE(folder.getChildFile("Resources").getChildFile("source.wav").createDirectory().wasOk());
        }
        dialogs.then(Script::pressing("Continue"));
        window->importAudioFile(conversion ? song : broken);
        ASSERT_TRUE(dialogs.finished());
        const auto& shown = lastShown();
        const juce::String message = shown.texts.joinIntoString("");
        EXPECT_TRUE(message.startsWith(row.error)) << message;
        EXPECT_TRUE(message.contains(row.alsoShown)) << message;
        EXPECT_EQ(shown.buttons, juce::StringArray{"Continue"}) << "no link is made of the error";
        // A failed import must leave the tab without a track.
        EXPECT_EQ(current().getMixer().getActiveTrackCount(), 0);
    }
}

// -------------------------------------------------------------------------------------------------
// The tab popup menu

class TabMenu : public WindowFlow {
protected:
    // The right click on a tab, answered with the item `choice` (escape when it is not shown).
    juce::StringArray rightClickTab(int index, const juce::String& choice) {
        juce::TabBarButton* button = window->getTabs().getTabbedButtonBar().getTabButton(index);
        EXPECT_NE(button, nullptr);
        if (button == nullptr)
            return {};
        // Has to exist before the click, because the menu opens and is answered while the mouse
        // calls below are running.
        apptest::MenuAnswer answer(choice);
        const auto event = uitest::mouseEvent(*button, button->getLocalBounds().getCentre().toFloat(),
                                              juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier));
        // Button declares its mouse handlers protected, whereas Component has them public, so the
        // calls go through a base reference.
        juce::Component& target = *button;
        target.mouseDown(event);
        target.mouseUp(event);
        EXPECT_TRUE(answer.answered) << "the menu was shown";
        return answer.items;
    }

    // The pointers identify the projects. After a tab is closed, an older list can hold pointers
    // to destroyed ones, so compare them but do not dereference them.
    std::vector<VarnuProject*> projects() {
        std::vector<VarnuProject*> result;
        for (int i = 0; i < window->getTabs().getNumTabs(); ++i)
            result.push_back(window->getTabs().getProject(i));
        return result;
    }
};

TEST_F(TabMenu, OffersCloseOtherTabsOnlyWhenThereAreOthers) {
    // An empty choice picks nothing: the menu is dismissed, and only its items are of interest.
    EXPECT_EQ(rightClickTab(0, {}), juce::StringArray{"Close tab"});
    window->getTabs().addNewTab();
    EXPECT_EQ(rightClickTab(1, {}), (juce::StringArray{"Close tab", "Close other tabs"}));
    EXPECT_EQ(window->getTabs().getNumTabs(), 2) << "a dismissed menu does nothing";
}

TEST_F(TabMenu, ClosesTheTabOrTheOthers) {
    struct Row {
        const char* what;
        juce::String item;
        // Positions before the click. With the second of three tabs clicked, "Close tab" leaves 0
        // and 2, and "Close other tabs" leaves 1.
        std::vector<int> kept; // of three tabs, the second clicked
    };
    const Row rows[] = {
        {"close tab", "Close tab", {0, 2}},
        {"close other tabs", "Close other tabs", {1}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Refills what the row before closed: the first row leaves two tabs, so the second adds
        // one to get back to three.
        while (window->getTabs().getNumTabs() < 3)
            window->getTabs().addNewTab();
        // Must be taken before the click, since the positions shift once a tab is gone.
        const auto before = projects();
        rightClickTab(1, row.item);
        std::vector<VarnuProject*> expected;
        for (int i : row.kept)
            expected.push_back(before[static_cast<size_t>(i)]);
        EXPECT_EQ(projects(), expected);
        // At least one tab stays open in both rows, so the window must not ask to quit.
        EXPECT_EQ(quits, 0);
    }
}

TEST_F(TabMenu, ClosingTheOnlyTabFromItsMenuQuits) {
    // The change makes closing ask about saving. Cancel keeps both the tab and the unsaved change,
    // which is why the second attempt asks again and needs an answer of its own.
    current().markModified();
    dialogs.then(Script::pressing("Cancel"));
    rightClickTab(0, "Close tab");
    EXPECT_EQ(window->getTabs().getNumTabs(), 1) << "the user kept it";
    EXPECT_EQ(quits, 0);
    dialogs.then(Script::pressing("Don't Save"));
    rightClickTab(0, "Close tab");
    EXPECT_EQ(window->getTabs().getNumTabs(), 0);
    EXPECT_EQ(quits, 1);
}

} // namespace
