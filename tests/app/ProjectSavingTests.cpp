/*
 * Runs project saving against real files and checks that a save either completes in full or leaves
 * the project and its files as they were. A test builds a fresh temporary project, picks a target
 * path, calls saveAs or moveFolder, then looks at the result, the project's flags and the disk.
 * Refusals and failed writes share one check for an unchanged project. Targets lie in named
 * folders under the test root, except for the copy across file systems, which needs a folder
 * outside it.
 */
#include "TestEnvironment.h"

#include "app/ProjectSaving.h"

#include <project/VarnuProject.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

namespace {

// A temporary project with a "Resources" folder holding a song and a result's tracks.
struct TemporaryProject {
    TemporaryProject() {
        project = std::make_unique<VarnuProject>();
        resources = project->getProjectFolder().getChildFile("Resources");
        // Creating the nested folder also creates Resources above it, so the song can be written
        // next.
        resources.getChildFile("Advanced").createDirectory();
        resources.getChildFile("Song.wav").replaceWithText("song bytes");
        juce::MemoryBlock big(300000);
        // The bytes follow a pattern that wraps at 256: index 37 gives 259, stored as 3.
        for (size_t i = 0; i < big.getSize(); ++i)
            big[i] = static_cast<char>(i * 7);
        resources.getChildFile("Advanced/vocals.wav").replaceWithData(big.getData(), big.getSize());
        // Set by hand so that a cleared flag after a save, or a kept one after a refusal, means
        // something.
        project->markModified();
        // Remembered now because a successful save changes what getProjectFolder returns.
        temporaryFolder = project->getProjectFolder();
    }
    std::unique_ptr<VarnuProject> project;
    juce::File resources;
    juce::File temporaryFolder;
};

// Deletes what an earlier run left under this name, so the folder starts out empty. Tests pass
// different names and delete the folder themselves at the end.
juce::File workFolder(const char* name) {
    const juce::File folder = testenv::root().getChildFile(name);
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

// Nothing changed: still temporary, modified, its files where they were.
void expectUnchanged(const TemporaryProject& t) {
    EXPECT_TRUE(t.project->isTemporary());
    EXPECT_TRUE(t.project->modified);
    EXPECT_EQ(t.project->getProjectFolder(), t.temporaryFolder);
    // The resources path was fixed at construction, so this looks in the original place, wherever
    // the project now points.
    EXPECT_EQ(t.resources.getChildFile("Song.wav").loadFileAsString(), "song bytes");
    EXPECT_EQ(t.resources.getChildFile("Advanced/vocals.wav").getSize(), 300000);
}

TEST(SaveAs, RefusesATargetThatExistsUnlessItIsAnEmptyFolder) {
    const juce::File work = workFolder("save-as-refusals");
    struct Row {
        const char* what;
        // Only called inside the loop, so a target comes into being just before its own save.
        std::function<juce::File()> make;
        bool saves;
    };
    const Row rows[] = {
        {"a file",
         [&] {
             const auto f = work.getChildFile("File");
             f.replaceWithText("someone's file");
             return f;
         },
         false},
        {"another project's folder",
         [&] {
             const auto f = work.getChildFile("Other");
             f.createDirectory();
             f.getChildFile("Other.varnu").replaceWithText("<varnu_stems/>");
             return f;
         },
         false},
        {"a folder with anything in it",
         [&] {
             const auto f = work.getChildFile("Busy");
             f.createDirectory();
             f.getChildFile("notes.txt").replaceWithText("notes");
             return f;
         },
         false},
        {"a link to an empty folder",
         [&] {
             work.getChildFile("Target").createDirectory();
             const auto f = work.getChildFile("Link");
             // Called on the existing folder; the argument is the link to create, and true
             // replaces one already there.
             work.getChildFile("Target").createSymbolicLink(f, true);
             return f;
         },
         false},
        {"an empty folder",
         [&] {
             const auto f = work.getChildFile("Empty");
             f.createDirectory();
             return f;
         },
         true},
        {"a new name", [&] { return work.getChildFile("New"); }, true},
    };
    for (const auto& row : rows) {
        // Names the row in failures, including those reported from inside expectUnchanged.
        SCOPED_TRACE(row.what);
        // A new project for each row, since a successful save leaves the old one no longer
        // temporary.
        TemporaryProject t;
        const juce::File target = row.make();
        // Only the plain file row has text to remember; folders and missing targets give an empty
        // string.
        const juce::String before = target.isDirectory()    ? juce::String()
                                    : target.existsAsFile() ? target.loadFileAsString()
                                                            : "";
        const projectsaving::Result result = projectsaving::saveAs(*t.project, target);
        EXPECT_EQ(result.ok(), row.saves) << result.error.plainText();
        if (row.saves) {
            EXPECT_FALSE(t.project->isTemporary());
            EXPECT_FALSE(t.project->modified);
            EXPECT_EQ(t.project->getProjectFolder(), target);
            // The project file takes the folder's name: saving to Empty gives Empty/Empty.varnu.
            EXPECT_TRUE(target.getChildFile(target.getFileName() + ".varnu").existsAsFile());
            EXPECT_EQ(target.getChildFile("Resources/Song.wav").loadFileAsString(), "song bytes");
            EXPECT_FALSE(t.temporaryFolder.exists()) << "the emptied temporary folder is gone";
        } else {
            expectUnchanged(t);
            if (target.existsAsFile()) {
                EXPECT_EQ(target.loadFileAsString(), before) << "never overwritten";
            }
            if (target.getChildFile("Other.varnu").existsAsFile()) {
                EXPECT_EQ(target.getChildFile("Other.varnu").loadFileAsString(), "<varnu_stems/>");
            }
            // For the link this looks through to Target, so it also shows that nothing was moved
            // into the linked folder.
            EXPECT_FALSE(target.getChildFile("Resources").exists());
        }
    }
    work.deleteRecursively();
}

// Two folders on different file systems, or nothing when the machine has none to offer.
std::optional<juce::File> otherFileSystem() {
    struct stat here {
    }, shm{};
    const juce::File shmFolder("/dev/shm");
    // Both stat calls must succeed before the device numbers are compared; equal numbers mean a
    // single file system.
    if (::stat(testenv::root().getFullPathName().toRawUTF8(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 ||
        here.st_dev == shm.st_dev || !shmFolder.hasWriteAccess())
        return std::nullopt;
    // mkdtemp: the tests run as processes side by side, and a name one of them merely found free
    // could be taken by another at the same moment.
    std::string pattern = "/dev/shm/varnu-save-as-test-XXXXXX";
    // Replaces the X characters in place and creates the folder, hence the writable string. The
    // caller has to delete the folder.
    if (::mkdtemp(pattern.data()) == nullptr)
        return std::nullopt;
    return juce::File(juce::String::fromUTF8(pattern.c_str()));
}

TEST(SaveAs, CopiesAcrossFileSystemsChecksTheCopyAndThenRemovesTheSource) {
    const auto other = otherFileSystem();
    if (!other)
        GTEST_SKIP() << "no second file system (/dev/shm) to save to";
    TemporaryProject t;
    // Does not exist yet, as only its parent was created.
    const juce::File target = other->getChildFile("Song");
    const projectsaving::Result result = projectsaving::saveAs(*t.project, target);
    ASSERT_TRUE(result.ok()) << result.error.plainText();
    EXPECT_FALSE(t.project->isTemporary());
    EXPECT_FALSE(t.project->modified);
    EXPECT_EQ(target.getChildFile("Resources/Advanced/vocals.wav").getSize(), 300000);
    EXPECT_EQ(target.getChildFile("Resources/Song.wav").loadFileAsString(), "song bytes");
    EXPECT_TRUE(target.getChildFile("Song.varnu").existsAsFile());
    EXPECT_FALSE(t.resources.exists()) << "the source goes once the copy is whole";
    // This folder lies outside the test root, so it is removed here.
    other->deleteRecursively();
}

TEST(SaveAs, AFailedCopyLeavesTheSourceAndNoPartialCopy) {
    TemporaryProject t;
    const juce::File work = workFolder("save-as-copy-fails");
    // A FIFO cannot be copied as a file: the copy fails half way.
    ASSERT_EQ(::mkfifo(t.resources.getChildFile("zz-fifo").getFullPathName().toRawUTF8(), 0600), 0);
    const juce::File destination = work.getChildFile("Resources");
    // Called directly, without saveAs, so only the folder move is under test.
    const projectsaving::Result result = projectsaving::moveFolder(t.resources, destination, false);
    EXPECT_FALSE(result.ok());
    EXPECT_FALSE(destination.exists()) << "no partial copy";
    EXPECT_EQ(t.resources.getChildFile("Advanced/vocals.wav").getSize(), 300000);
    t.resources.getChildFile("zz-fifo").deleteFile();
    work.deleteRecursively();
}

TEST(SaveAs, AProjectFileThatCannotBeWrittenPutsEverythingBack) {
    // The folder's name fits, the project file's (the name with ".varnu") does not: the move works
    // and the save fails after it.
    TemporaryProject t;
    const juce::File work = workFolder("save-as-write-fails");
    // 252 characters fit the usual limit of 255 bytes for a name; with the six of ".varnu" the
    // file name needs 258.
    const juce::File target = work.getChildFile(juce::String::repeatedString("n", 252));
    const projectsaving::Result result = projectsaving::saveAs(*t.project, target);
    EXPECT_FALSE(result.ok());
    // Finding the song and vocals at their old paths shows that the finished move was undone.
    expectUnchanged(t);
    EXPECT_FALSE(target.exists()) << "the folder made for it is gone again";
    work.deleteRecursively();
}

} // namespace
