/*
 * Checks how command line items become things to open. filesToOpen picks the files from a
 * program's own arguments and looks at the disk, while classify sorts a single item handed over by
 * another launch by its text alone, so the two differ on files that do not exist.
 */
#include "TestEnvironment.h"

#include "app/LaunchArguments.h"

#include <gtest/gtest.h>

namespace {

// Of the seven arguments four drop out: the option, the folder, the relative path and the missing
// file. The order is kept and a file named twice is listed twice.
TEST(LaunchArguments, OnlyExistingFilesGivenByAbsolutePathAreOpened) {
    const juce::File folder = testenv::root().getChildFile("launch");
    const juce::File project = folder.getChildFile("My Song/My Song.varnu");
    const juce::File song = folder.getChildFile("song.wav");
    // Creates an empty file, and its parent folders where needed; existence is all that counts
    // here, not the content.
    project.create();
    song.create();
    const juce::StringArray arguments{"--verbose",
                                      folder.getFullPathName(),
                                      project.getFullPathName(),
                                      "relative.varnu",
                                      folder.getChildFile("missing.varnu").getFullPathName(),
                                      song.getFullPathName(),
                                      "file://" + folder.getFullPathName() + "/My%20Song/My%20Song.varnu"};
    const auto files = launch::filesToOpen(arguments);
    ASSERT_EQ(files.size(), 3);
    EXPECT_EQ(files[0], project);
    EXPECT_EQ(files[1], song); // not a project: its load fails without a message
    EXPECT_EQ(files[2], project);
}

TEST(LaunchArguments, HandedOverItemsAreCallbacksOrProjectFiles) {
    using Kind = launch::HandOff::Kind;
    const struct {
        // The text as received, which may carry stray quotes: three of them around /home/u/a.varnu
        // still give the plain path. A file URL is decoded, so %20 becomes a space, but one that
        // names a host is refused.
        const char* item;
        Kind kind;
        const char* value;
    } rows[] = {
        {"varnustems://auth/callback?code=abc&state=x", Kind::loginCallback,
         "varnustems://auth/callback?code=abc&state=x"},
        {"\"varnustems://auth/callback?code=abc\"", Kind::loginCallback, "varnustems://auth/callback?code=abc"},
        {"\"\"/home/u/a.varnu\"", Kind::projectFile, "/home/u/a.varnu"},
        {"/home/u/missing.varnu", Kind::projectFile, "/home/u/missing.varnu"},
        {"file:///home/u/My%20Song.varnu", Kind::projectFile, "/home/u/My Song.varnu"},
        {"file://elsewhere/home/u/a.varnu", Kind::nothing, ""},
        {"varnustems://other", Kind::nothing, ""},
        {"", Kind::nothing, ""},
    };
    for (const auto& row : rows) {
        const auto handOff = launch::classify(row.item);
        EXPECT_EQ(handOff.kind, row.kind) << row.item;
        // Only the member that belongs to the kind is compared; for nothing, the kind alone is
        // checked.
        if (row.kind == Kind::loginCallback) {
            EXPECT_EQ(handOff.callbackUrl, row.value) << row.item;
        }
        if (row.kind == Kind::projectFile) {
            EXPECT_EQ(handOff.file.getFullPathName(), row.value) << row.item;
        }
    }
}

} // namespace
