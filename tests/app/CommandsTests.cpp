/*
 * Checks the application's command table, and the two functions that read it, without opening a
 * window. Each test builds a State by hand, looks a command up with find, lets fillInfo write an
 * ApplicationCommandInfo for that state, and then reads the default keys or the disabled and
 * ticked flags from the result. The first tests pin down the ids, the keys and the single
 * conditions; the last one goes through the whole table against rows of expected digits, so a new
 * command needs a row there and a new count in the first test.
 */
#include "app/Commands.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using commands::Active;
using commands::State;

// The ids have to rise strictly from one entry to the next, which rules out duplicates as well;
// the set names a repeated id separately from one that is merely out of order.
TEST(Commands, TheTableHoldsEveryCommandOnceInOrder) {
    const auto table = commands::table();
    ASSERT_EQ(table.size(), 39u);
    std::set<int> ids;
    int previous = 0;
    for (const auto& command : table) {
        EXPECT_TRUE(ids.insert(command.id).second) << command.shortName;
        EXPECT_GE(command.id, 0x30000);
        EXPECT_LE(command.id, 0x3002C);
        EXPECT_GT(command.id, previous) << command.shortName;
        previous = command.id;
        // Compares addresses, not contents: find must return the table's own entry. This also
        // needs table() to give a view of lasting entries, because a copy of them would have other
        // addresses.
        EXPECT_EQ(commands::find(command.id), &command);
    }
    // The range 0x30000 to 0x3002C has room for 45 ids and the table holds 39, so six are unused.
    // This is one of them, and looking it up must give null rather than a neighbour.
    EXPECT_EQ(commands::find(0x3000B), nullptr);

    // The categories the key editor lists: "File", "View", "Options" and "Playback".
    std::set<std::string> shown;
    // A category counts as shown as soon as one of its commands is visible in the key editor, so a
    // category whose commands are all hidden must not turn up in the set.
    for (const auto& command : table)
        if (!command.hiddenFromKeyEditor)
            shown.insert(command.category);
    EXPECT_EQ(shown, (std::set<std::string>{"File", "View", "Options", "Playback"}));
}

TEST(Commands, DefaultKeysUseCtrlAndAltForCommandAndOption) {
    struct Row {
        int id;
        juce::KeyPress key;
    };
    // JUCE's commandModifier is the Ctrl key on Linux, so newProject is expected on Ctrl+N, while
    // zoomIn is a bare T.
    const auto cmd = juce::ModifierKeys::commandModifier;
    const Row rows[] = {
        {commands::newProject, juce::KeyPress('N', cmd, 0)},
        {commands::exitApplication, juce::KeyPress(juce::KeyPress::F4Key, juce::ModifierKeys::altModifier, 0)},
        {commands::zoomIn, juce::KeyPress('T')},
        {commands::zoomReset, juce::KeyPress('A', juce::ModifierKeys::altModifier, 0)},
        {commands::togglePlayback, juce::KeyPress(juce::KeyPress::spaceKey)},
        {commands::returnToStart, juce::KeyPress(juce::KeyPress::returnKey)},
        {commands::closeWindow, juce::KeyPress('W', cmd, 0)},
        {commands::enterFullScreen, juce::KeyPress(juce::KeyPress::F11Key)},
    };
    for (const auto& row : rows) {
        // A new info for each row, so that the exact count of one key cannot be upset by keys from
        // the row before.
        juce::ApplicationCommandInfo info(row.id);
        commands::fillInfo(*commands::find(row.id), State{}, info);
        ASSERT_EQ(info.defaultKeypresses.size(), 1) << row.id;
        EXPECT_EQ(info.defaultKeypresses[0], row.key) << row.id;
    }
    // A command without a shortcut must leave the list empty instead of adding an invalid key
    // press.
    juce::ApplicationCommandInfo info(commands::about);
    commands::fillInfo(*commands::find(commands::about), State{}, info);
    EXPECT_TRUE(info.defaultKeypresses.isEmpty());
}

// Tests isActive on its own, with rows on both sides of each limit: zooming in is possible at 64
// but not at 128, zooming out at 1.5 but not at 1. One track makes a project loaded but not
// separated; three make it separated.
TEST(Commands, ActiveConditionsFollowTheProjectAndTheZoom) {
    auto with = [](bool hasProject, int tracks, double zoom) {
        State s;
        s.hasProject = hasProject;
        s.activeTrackCount = tracks;
        s.zoomFactor = zoom;
        return s;
    };
    struct Row {
        Active condition;
        State state;
        bool active;
    };
    // Zooming in needs a track, so it is refused for an empty project even at zoom 1. The zoomed
    // condition needs only a project, so zoom 2 holds with no tracks but not without a project.
    const Row rows[] = {
        {Active::projectEmpty, with(true, 0, 1), true},      {Active::projectEmpty, with(true, 1, 1), false},
        {Active::projectEmpty, with(false, 0, 1), false},    {Active::projectLoaded, with(true, 1, 1), true},
        {Active::projectSeparated, with(true, 1, 1), false}, {Active::projectSeparated, with(true, 3, 1), true},
        {Active::canZoomIn, with(true, 1, 64), true},        {Active::canZoomIn, with(true, 1, 128), false},
        {Active::canZoomIn, with(true, 0, 1), false},        {Active::canZoomOut, with(true, 1, 1.5), true},
        {Active::canZoomOut, with(true, 1, 1), false},       {Active::zoomed, with(true, 0, 2), true},
        {Active::zoomed, with(false, 0, 2), false},          {Active::never, with(true, 3, 2), false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(commands::isActive(row.condition, row.state), row.active)
            << int(row.condition) << " tracks " << row.state.activeTrackCount << " zoom " << row.state.zoomFactor;
}

// Choices that exclude each other are checked in pairs, so that a tick has to leave one item when
// it appears on the other. The algorithm number 4 puts it on genericHQ and takes it from advanced.
TEST(Commands, TicksFollowTheSettings) {
    State s;
    s.autoAlgorithm = 4;
    s.clickMutes = false;
    s.pageScroll = true;
    // Captures the state by reference, so a call sees the settings as they are at that moment.
    auto ticked = [&](int id) {
        juce::ApplicationCommandInfo info(id);
        commands::fillInfo(*commands::find(id), s, info);
        return (info.flags & juce::ApplicationCommandInfo::isTicked) != 0;
    };
    EXPECT_TRUE(ticked(commands::genericHQ));
    EXPECT_FALSE(ticked(commands::advanced));
    EXPECT_FALSE(ticked(commands::clickMutes));
    EXPECT_TRUE(ticked(commands::clickMovesPlayhead));
    EXPECT_TRUE(ticked(commands::pageScrolling));
    EXPECT_FALSE(ticked(commands::noScrolling));
    EXPECT_TRUE(ticked(commands::releaseServer));
    EXPECT_FALSE(ticked(commands::betaServer));

    // Without automatic separation the algorithm choices are inactive.
    s.autoSeparate = false;
    juce::ApplicationCommandInfo info(commands::advanced);
    commands::fillInfo(*commands::find(commands::advanced), s, info);
    EXPECT_TRUE((info.flags & juce::ApplicationCommandInfo::isDisabled) != 0);
}

// Every command's enablement across the project states the window meets, and its tick with the
// settings at their defaults and all turned the other way.
TEST(Commands, EachCommandIsActiveAndTickedWhereItShouldBe) {
    // Only the project's own values are set here; the settings keep State's defaults, with
    // separation on import switched on.
    auto project = [](int tracks, double zoom) {
        State s;
        s.hasProject = true;
        s.activeTrackCount = tracks;
        s.zoomFactor = zoom;
        return s;
    };
    State noProject;
    State separatingOff = project(3, 1);
    separatingOff.autoSeparate = false;
    // Zoom 2 lies between the limits, so in this column both zoom directions are active and only
    // the update check is blocked by the running updater.
    State updating = project(3, 2);
    updating.updaterRunning = true;
    // Columns of `active` below, in this order.
    const State states[] = {noProject,       project(0, 1), project(1, 1), project(1, 64),
                            project(3, 128), separatingOff, updating};
    State flipped;
    flipped.returnOnStop = true;
    flipped.clickMutes = false;
    flipped.shareUsage = true;
    flipped.pageScroll = true;
    flipped.autoSeparate = false;
    // The choice moves to automaticHQ while separation on import is off. Its row still expects the
    // tick there, so being disabled does not remove a tick.
    flipped.autoAlgorithm = 2;
    // The two servers are separate flags in State, so both have to be turned round to move the
    // tick from one to the other.
    flipped.targetIsTesting = true;
    flipped.targetIsRelease = false;
    flipped.helpTips = true;
    const State settings[] = {State{}, flipped};

    struct Row {
        int id;
        const char* active; // per state: none, empty, song, song zoom 64, separated zoom 128,
                            // separated without separating on import, update check running
        const char* ticked; // defaults, flipped
    };
    using namespace commands;
    // A digit's position is the index into the arrays above. For zoomIn, "0011011" means inactive
    // without a song (0 and 1), active at zoom 1 and 64 (2 and 3), inactive at 128 (4), and active
    // again at zoom 1 and 2 (5 and 6).
    const Row rows[] = {
        {newProject, "1111111", "00"},
        {openProject, "1111111", "00"},
        {clearRecent, "1111111", "00"},
        {importFile, "0100000", "00"},
        {exportWav, "0000111", "00"},
        {exportStems, "0000111", "00"},
        {closeWindow, "1111111", "00"},
        {about, "1111111", "00"},
        {checkForUpdates, "1111110", "00"},
        {save, "0011111", "00"},
        {exitApplication, "1111111", "00"},
        {showTabBar, "0000000", "00"},
        {showAllTabs, "0000000", "00"},
        {zoomIn, "0011011", "00"},
        {zoomOut, "0001101", "00"},
        {zoomReset, "0001101", "00"},
        {enterFullScreen, "0000000", "00"},
        {selectAudioDevice, "1111111", "00"},
        {returnOnStop, "1111111", "01"},
        {clickMutes, "1111111", "10"},
        {clickMovesPlayhead, "1111111", "01"},
        {editShortcuts, "1111111", "00"},
        {shareUsage, "1111111", "01"},
        {noScrolling, "1111111", "10"},
        {pageScrolling, "1111111", "01"},
        {separateOnImport, "1111111", "10"},
        {automaticHQ, "1111101", "01"},
        {genericHQ, "1111101", "00"},
        {advanced, "1111101", "10"},
        {betaServer, "1111111", "01"},
        {releaseServer, "1111111", "10"},
        {helpTips, "1111111", "01"},
        {reportIssue, "1111111", "00"},
        {userGuide, "1111111", "00"},
        {togglePlayback, "1111111", "00"},
        {returnToStart, "1111111", "00"},
        {toggleLoop, "1111111", "00"},
        {login, "1111111", "00"},
        {logout, "1111111", "00"},
    };
    // Together with the lookup below this catches a command added to the table but not to the
    // rows. It has to stop the test, since a shorter list would otherwise pass unnoticed.
    ASSERT_EQ(std::size(rows), commands::table().size());
    for (const auto& row : rows) {
        const Command* command = find(row.id);
        ASSERT_NE(command, nullptr);
        for (size_t i = 0; i < std::size(states); ++i) {
            juce::ApplicationCommandInfo info(row.id);
            fillInfo(*command, states[i], info);
            EXPECT_EQ((info.flags & juce::ApplicationCommandInfo::isDisabled) == 0, row.active[i] == '1')
                << command->shortName << " in state " << i;
        }
        // These two states have no project, so this loop looks at the tick alone and leaves the
        // disabled flag aside.
        for (size_t i = 0; i < std::size(settings); ++i) {
            juce::ApplicationCommandInfo info(row.id);
            fillInfo(*command, settings[i], info);
            EXPECT_EQ((info.flags & juce::ApplicationCommandInfo::isTicked) != 0, row.ticked[i] == '1')
                << command->shortName << (i == 0 ? " with the defaults" : " with the settings flipped");
        }
    }
}

} // namespace
