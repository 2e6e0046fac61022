/*
 * Holds the fixed table of commands and answers questions about it. A row carries its conditions
 * as enum values rather than code; isActive and isTicked evaluate them against a State snapshot
 * supplied by the caller, and fillInfo combines both with the row's texts and key for the
 * framework. Nothing here changes at run time, so a command's state is only as fresh as the
 * snapshot passed in.
 */
#include "app/Commands.h"

#include <array>

namespace commands {
namespace {

using juce::KeyPress;
using juce::ModifierKeys;
constexpr int cmd = ModifierKeys::commandModifier;
constexpr int alt = ModifierKeys::altModifier;
constexpr int shift = ModifierKeys::shiftModifier;

// On Linux the Command key of the original key table is Ctrl and the Option key is Alt.
const std::array<Command, 39> commandTable{{
    {newProject, "New", "Create a new project", "File", false, {'N', cmd}, Active::always, Ticked::never},
    {openProject, "Open...", "Open a project", "File", false, {'O', cmd}, Active::always, Ticked::never},
    {clearRecent, "Clear menu", "Clear recent files", "File", false, {}, Active::always, Ticked::never},
    {importFile,
     "Import File...",
     "Import an audio file",
     "File",
     false,
     {'I', cmd},
     Active::projectEmpty,
     Ticked::never},
    {exportWav, "Export...", "Export a project", "File", false, {'E', cmd}, Active::projectSeparated, Ticked::never},
    {exportStems, "Export to Stem file...", "Export Stems", "File", false, {}, Active::projectSeparated, Ticked::never},
    {closeWindow, "Close Window", "Close window", "File", true, {'W', cmd}, Active::always, Ticked::never},
    {about, "About VARNU STEMS", "About VARNU STEMS", "File", false, {}, Active::always, Ticked::never},
    {checkForUpdates,
     "Check for updates...",
     "Check for updates...",
     "File",
     false,
     {},
     Active::updaterIdle,
     Ticked::never},
    {save, "Save...", "Save project", "File", false, {'S', cmd}, Active::projectLoaded, Ticked::never},
    {exitApplication, "Exit", "Exit", "File", false, {KeyPress::F4Key, alt}, Active::always, Ticked::never},
    {showTabBar, "Show Tab Bar", "Show Tab Bar", "View", true, {}, Active::never, Ticked::never},
    {showAllTabs, "Show All Tabs", "Show All Tabs", "View", true, {'\\', cmd | shift}, Active::never, Ticked::never},
    {zoomIn, "Zoom In", "Zoom In", "View", false, {'T', 0}, Active::canZoomIn, Ticked::never},
    {zoomOut, "Zoom Out", "Zoom Out", "View", false, {'R', 0}, Active::canZoomOut, Ticked::never},
    {zoomReset, "Zoom Reset", "Zoom Reset", "View", false, {'A', alt}, Active::zoomed, Ticked::never},
    {enterFullScreen,
     "Enter Full Screen",
     "Enter Full Screen",
     "View",
     true,
     // Command+Control+F would collapse to Ctrl+F here, the same key twice over.
     {KeyPress::F11Key, 0},
     Active::never,
     Ticked::never},
    {selectAudioDevice,
     "Select Audio Device...",
     "Select Audio Device...",
     "Options",
     false,
     {},
     Active::always,
     Ticked::never},
    {returnOnStop,
     "Playhead Return On Stop",
     "Playhead Return On Stop",
     "Options",
     false,
     {'N', 0},
     Active::always,
     Ticked::returnOnStop},
    {clickMutes, "Track Mute / Unmute", "Track Mute / Unmute", "Options", true, {}, Active::always, Ticked::clickMutes},
    {clickMovesPlayhead,
     "Move Playhead Position",
     "Move Playhead Position",
     "Options",
     true,
     {},
     Active::always,
     Ticked::clickMovesPlayhead},
    {editShortcuts,
     "Edit shortcuts...",
     "Edit keyboard shortcuts",
     "Options",
     false,
     {},
     Active::always,
     Ticked::never},
    {shareUsage,
     "Share Usage Information",
     "Share Usage Information",
     "Options",
     false,
     {},
     Active::always,
     Ticked::shareUsage},
    {noScrolling, "No Scrolling", "No Scrolling", "Options", true, {}, Active::always, Ticked::noScrolling},
    {pageScrolling, "Page Scrolling", "Page Scrolling", "Options", true, {}, Active::always, Ticked::pageScrolling},
    {separateOnImport,
     "Run Separation on Import",
     "Separation",
     "Options",
     true,
     {},
     Active::always,
     Ticked::autoSeparate},
    {automaticHQ, "Automatic HQ", "Automatic HQ", "Separation", true, {}, Active::autoSeparate, Ticked::automaticHQ},
    {genericHQ, "Generic HQ", "Generic HQ", "Separation", true, {}, Active::autoSeparate, Ticked::genericHQ},
    {advanced, "Advanced", "Advanced", "Separation", true, {}, Active::autoSeparate, Ticked::advanced},
    {betaServer, "Beta Server", "Beta Server", "Target Server", true, {}, Active::always, Ticked::betaServer},
    {releaseServer,
     "Release Server",
     "Release Server",
     "Target Server",
     true,
     {},
     Active::always,
     Ticked::releaseServer},
    {helpTips, "Show Help Tips", "Show Help Tips", "Help", true, {}, Active::always, Ticked::helpTips},
    {reportIssue, "Report an issue...", "Report an issue...", "Help", true, {}, Active::always, Ticked::never},
    {userGuide, "VARNU STEMS Help", "VARNU STEMS Help", "Help", true, {}, Active::always, Ticked::never},
    {togglePlayback,
     "Toggle Playback",
     "Toggle Playback",
     "Playback",
     false,
     {KeyPress::spaceKey, 0},
     Active::always,
     Ticked::never},
    {returnToStart,
     "Return to start",
     "Return to start",
     "Playback",
     false,
     {KeyPress::returnKey, 0},
     Active::always,
     Ticked::never},
    {toggleLoop, "Toggle Loop", "Toggle Loop", "Playback", false, {'L', 0}, Active::always, Ticked::never},
    {login, "Login", "Login", "File", true, {}, Active::always, Ticked::never},
    {logout, "Logout", "Logout", "File", true, {}, Active::always, Ticked::never},
}};

} // namespace

// The span views a constant array that lives as long as the program, so it may be kept. The
// array's size is written out: a new row needs the count raised, and a count larger than the
// number of rows would leave zeroed entries with null names at the end.
std::span<const Command> table() {
    return commandTable;
}

// Searches by identifier because the position cannot be computed from it: the numbers have gaps
// (0x3000A is followed by 0x3000E). The pointer refers into the table and stays valid; the caller
// does not own it.
const Command* find(int id) {
    for (const auto& command : commandTable)
        if (command.id == id)
            return &command;
    return nullptr;
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new condition without a case. The return after it covers values outside the enum and leaves such
// a command inactive.
bool isActive(Active condition, const State& s) {
    switch (condition) {
    case Active::always:
        return true;
    case Active::never:
        return false;
    // The three project conditions split on the track count. With 0 tracks importing is possible
    // but saving is not; with 1 saving is possible but neither importing nor exporting; from 2 on
    // both saving and exporting are.
    case Active::projectEmpty:
        return s.hasProject && s.activeTrackCount == 0;
    case Active::projectLoaded:
        return s.hasProject && s.activeTrackCount >= 1;
    case Active::projectSeparated:
        return s.hasProject && s.activeTrackCount >= 2;
    case Active::updaterIdle:
        return !s.updaterRunning;
    // The limit is inclusive: a factor of exactly 64 still permits a zoom in, anything above it
    // does not. Zooming out is strict at the other end, so at 1.0 it is inactive.
    case Active::canZoomIn:
        return s.hasProject && s.activeTrackCount >= 1 && s.zoomFactor <= 64.0;
    case Active::canZoomOut:
        return s.hasProject && s.activeTrackCount >= 1 && s.zoomFactor > 1.0;
    // Unlike zooming out, this does not ask for a loaded track: an empty project at factor 2 can
    // be reset although it cannot be zoomed out.
    case Active::zoomed:
        return s.hasProject && s.zoomFactor > 1.0;
    case Active::autoSeparate:
        return s.autoSeparate;
    }
    return false;
}

// Evaluated independently of isActive, so a command can show its tick while it is inactive.
// Entries that act as alternatives are kept apart by their conditions alone; nothing here enforces
// that one of them is ticked.
bool isTicked(Ticked condition, const State& s) {
    switch (condition) {
    case Ticked::never:
        return false;
    case Ticked::returnOnStop:
        return s.returnOnStop;
    case Ticked::clickMutes:
        return s.clickMutes;
    // The negation of clickMutes, so exactly one of the two click commands is ticked. The two
    // scrolling commands share pageScroll in the same way.
    case Ticked::clickMovesPlayhead:
        return !s.clickMutes;
    case Ticked::shareUsage:
        return s.shareUsage;
    case Ticked::noScrolling:
        return !s.pageScroll;
    case Ticked::pageScrolling:
        return s.pageScroll;
    case Ticked::autoSeparate:
        return s.autoSeparate;
    // The three algorithm entries compare one number, so at most one is ticked; a value such as 3
    // ticks none. autoSeparate is not consulted, so the choice stays visible while these commands
    // are inactive.
    case Ticked::automaticHQ:
        return s.autoAlgorithm == 2;
    case Ticked::genericHQ:
        return s.autoAlgorithm == 4;
    case Ticked::advanced:
        return s.autoAlgorithm == 5;
    // The two server ticks come from separate flags, so a target that is neither server leaves
    // both unticked.
    case Ticked::betaServer:
        return s.targetIsTesting;
    case Ticked::releaseServer:
        return s.targetIsRelease;
    case Ticked::helpTips:
        return s.helpTips;
    }
    return false;
}

void fillInfo(const Command& command, const State& state, juce::ApplicationCommandInfo& info) {
    // Must come first: setInfo overwrites the flags with the 0 passed here and would wipe out the
    // active, ticked and hidden bits set below. The table's texts serve as translation keys and
    // are looked up on each call, so a changed language shows the next time the information is
    // filled.
    info.setInfo(TRANS(command.shortName), TRANS(command.description), TRANS(command.category), 0);
    info.setActive(isActive(command.active, state));
    info.setTicked(isTicked(command.ticked, state));
    // Added with |= so that the bits set by setActive and setTicked survive.
    if (command.hiddenFromKeyEditor)
        info.flags |= juce::ApplicationCommandInfo::hiddenFromKeyEditor;
    // Code 0 marks a row without a default key. The key is appended to the list in info, so
    // filling the same object twice would list it twice.
    if (command.key.code != 0)
        info.addDefaultKeypress(command.key.code, juce::ModifierKeys(command.key.modifiers));
}

} // namespace commands
