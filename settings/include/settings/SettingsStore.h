#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <mutex>

// The application's one settings store. Every reader and writer holds it through
//     juce::SharedResourcePointer<SettingsStore> store;
// and reads or writes keys on store->getUserSettings() (keys in SettingsKeys.h).
//
// The file is "VARNU STEMS 2.settings" in $XDG_CONFIG_HOME/VarnuStems (~/.config/VarnuStems when
// the variable is unset or not absolute). It can hold the access token, so its folder is kept at
// mode 0700 and the file at 0600. juce::ApplicationProperties cannot be used for this: on Linux it
// ignores the XDG variables, and given an absolute folder it would open the same file a second
// time as the "common" settings and fall back to that stale copy for every removed key.
class SettingsStore {
public:
    static constexpr const char* applicationName = "VARNU STEMS 2";
    static constexpr const char* fileSuffix = "settings";
    static constexpr const char* folderName = "VarnuStems";

    SettingsStore();
    ~SettingsStore();

    // Opens the file on first use; never null. Safe from any thread: every key access takes the
    // file's own lock.
    juce::PropertiesFile* getUserSettings();

    // Writes pending changes now (the file otherwise saves itself 3000 ms after the last change).
    bool saveIfNeeded();

    // Saves and closes the file; the next getUserSettings() opens it again, at the location the
    // environment names then. Only for shutdown and tests: pointers handed out before are invalid.
    void closeFiles();

    // The options the file is opened with (name, suffix, XML, 3000 ms before saving, ...).
    static juce::PropertiesFile::Options getStorageOptions();
    static juce::File getSettingsFolder();
    static juce::File getSettingsFile();

private:
    class PrivateFile;

    std::mutex openLock;
    std::unique_ptr<PrivateFile> userSettings;
};
