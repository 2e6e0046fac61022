#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <span>

// Every user command of the main window: one table for identifiers, names, categories, default
// keys, and the conditions under which each is active and ticked.
namespace commands {

enum ID : int {
    newProject = 0x30000,
    openProject = 0x30001,
    clearRecent = 0x30002,
    importFile = 0x30003,
    exportWav = 0x30004,
    exportStems = 0x30005,
    closeWindow = 0x30006,
    about = 0x30007,
    checkForUpdates = 0x30008,
    save = 0x30009,
    exitApplication = 0x3000A,
    showTabBar = 0x3000E,
    showAllTabs = 0x3000F,
    zoomIn = 0x30010,
    zoomOut = 0x30011,
    zoomReset = 0x30012,
    enterFullScreen = 0x30013,
    selectAudioDevice = 0x30014,
    returnOnStop = 0x30015,
    clickMutes = 0x30016,
    clickMovesPlayhead = 0x30017,
    editShortcuts = 0x30019,
    shareUsage = 0x3001A,
    noScrolling = 0x3001B,
    pageScrolling = 0x3001C,
    separateOnImport = 0x3001D,
    automaticHQ = 0x3001F,
    genericHQ = 0x30021,
    advanced = 0x30022,
    betaServer = 0x30023,
    releaseServer = 0x30024,
    helpTips = 0x30025,
    reportIssue = 0x30026,
    userGuide = 0x30027,
    togglePlayback = 0x30028,
    returnToStart = 0x30029,
    toggleLoop = 0x3002A,
    login = 0x3002B,
    logout = 0x3002C,
};

// When a command can be performed.
enum class Active {
    always,
    never,
    projectEmpty,     // a current project with nothing loaded
    projectLoaded,    // a current project with at least the song loaded
    projectSeparated, // a current project with at least two tracks loaded
    updaterIdle,      // the update check is not running
    canZoomIn,        // a loaded project with a zoom factor of at most 64
    canZoomOut,       // a loaded project with a zoom factor above 1
    zoomed,           // a current project with a zoom factor above 1
    autoSeparate,     // "auto_separate" is on
};

// When a command shows a tick.
enum class Ticked {
    never,
    returnOnStop,
    clickMutes,
    clickMovesPlayhead,
    shareUsage,
    noScrolling,
    pageScrolling,
    autoSeparate,
    automaticHQ,
    genericHQ,
    advanced,
    betaServer,
    releaseServer,
    helpTips,
};

struct Key {
    int code = 0; // 0: the command has no default key
    int modifiers = 0;
};

struct Command {
    int id;
    const char* shortName;
    const char* description;
    const char* category;
    bool hiddenFromKeyEditor;
    Key key;
    Active active;
    Ticked ticked;
};

// The 39 commands in the order the main window registers them.
std::span<const Command> table();
// The command with this identifier, or nullptr.
const Command* find(int id);

// What the conditions are evaluated against; the main window fills it from the current project,
// the settings and its own members.
struct State {
    bool hasProject = false;
    int activeTrackCount = 0;
    double zoomFactor = 1.0;
    bool updaterRunning = false;
    bool returnOnStop = false;
    bool clickMutes = true;
    bool shareUsage = false;
    bool pageScroll = false;
    bool autoSeparate = true;
    int autoAlgorithm = 5;
    bool targetIsTesting = false; // "target_server" is the testing API
    bool targetIsRelease = true;  // "target_server" is the release API
    bool helpTips = false;
};

bool isActive(Active condition, const State& state);
bool isTicked(Ticked condition, const State& state);

// Fills the framework's command information from the table and the state (names translated).
void fillInfo(const Command& command, const State& state, juce::ApplicationCommandInfo& info);

} // namespace commands
