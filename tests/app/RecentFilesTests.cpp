#include "TestEnvironment.h"

#include "app/RecentFiles.h"

#include <gtest/gtest.h>

namespace {

juce::File makeFile(const juce::String& name) {
    auto file = testenv::root().getChildFile("recent").getChildFile(name);
    file.create();
    return file;
}

TEST(RecentFiles, TheMostRecentComesFirstOnceAndTheEleventhDropsTheOldest) {
    RecentFiles recent;
    for (int i = 0; i < 11; ++i)
        recent.add(makeFile("p" + juce::String(i) + ".varnu"));
    ASSERT_EQ(recent.size(), 10);
    EXPECT_EQ(recent.file(0).getFileName(), "p10.varnu");
    EXPECT_EQ(recent.file(9).getFileName(), "p1.varnu");

    // Reopening an entry moves it to the head without a duplicate.
    recent.add(makeFile("p5.varnu"));
    EXPECT_EQ(recent.size(), 10);
    EXPECT_EQ(recent.file(0).getFileName(), "p5.varnu");
    EXPECT_EQ(recent.entries().indexOf(makeFile("p5.varnu").getFullPathName(), false, 1), -1);
    EXPECT_EQ(recent.file(10), juce::File());
}

TEST(RecentFiles, ClearingKeepsTheStoredListUntilTheNextAdd) {
    RecentFiles recent;
    recent.add(makeFile("a.varnu"));
    recent.add(makeFile("b.varnu"));
    const juce::String stored = recent.toStored();
    recent.clear();
    EXPECT_EQ(recent.size(), 0);

    // A new start restores what was stored.
    RecentFiles restarted;
    restarted.restore(stored + "\n\n");
    ASSERT_EQ(restarted.size(), 2);
    EXPECT_EQ(restarted.file(0).getFileName(), "b.varnu");

    // Files deleted from disk leave the list when the menu is built.
    makeFile("b.varnu").deleteFile();
    restarted.removeMissing();
    ASSERT_EQ(restarted.size(), 1);
    EXPECT_EQ(restarted.file(0).getFileName(), "a.varnu");
}

} // namespace
