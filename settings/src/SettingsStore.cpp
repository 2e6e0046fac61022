#include "settings/SettingsStore.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates the folder (and any missing parents) with mode 0700, or tightens an existing folder of
// ours to 0700. A folder that belongs to someone else is left alone: saving will then fail.
void makePrivateFolder(const juce::File& folder) {
    const juce::File parent = folder.getParentDirectory();
    if (parent != folder && !parent.isDirectory())
        makePrivateFolder(parent);

    const auto path = folder.getFullPathName().toStdString();
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
        (info.st_mode & 0777) != 0700)
        ::chmod(path.c_str(), 0700);
}

// JUCE writes each save as a new file with the default mode; keep it readable by the user alone.
void makeFilePrivate(const juce::File& file) {
    const auto path = file.getFullPathName().toStdString();
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid() &&
        (info.st_mode & 0777) != 0600)
        ::chmod(path.c_str(), 0600);
}

} // namespace

// A properties file that keeps its folder and itself private on every save it makes, whether by
// its own timer, on request or when it is closed.
class SettingsStore::PrivateFile final : public juce::PropertiesFile {
public:
    PrivateFile(const juce::File& file, const Options& options) : juce::PropertiesFile(file, options) {
        makePrivateFolder(file.getParentDirectory());
        makeFilePrivate(file);
    }

    ~PrivateFile() override { savePrivately(); }

    bool savePrivately() {
        const juce::ScopedLock lock(getLock());
        if (!needsToBeSaved())
            return true;
        makePrivateFolder(getFile().getParentDirectory());
        const bool saved = save();
        makeFilePrivate(getFile());
        return saved;
    }

private:
    void timerCallback() override { savePrivately(); }
};

SettingsStore::SettingsStore() = default;

SettingsStore::~SettingsStore() {
    closeFiles();
}

juce::PropertiesFile::Options SettingsStore::getStorageOptions() {
    juce::PropertiesFile::Options options;
    options.applicationName = applicationName;
    options.filenameSuffix = fileSuffix;
    options.folderName = {};
    options.osxLibrarySubFolder = "Application Support/VarnuStems";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

juce::File SettingsStore::getSettingsFolder() {
    // As for every XDG base directory: an unset, empty or relative variable is ignored.
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    juce::File base;
    if (configHome != nullptr && configHome[0] == '/')
        base = juce::File(juce::String::fromUTF8(configHome));
    else
        base = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".config");
    return base.getChildFile(folderName);
}

juce::File SettingsStore::getSettingsFile() {
    return getSettingsFolder().getChildFile(juce::String(applicationName) + "." + fileSuffix);
}

juce::PropertiesFile* SettingsStore::getUserSettings() {
    const std::lock_guard<std::mutex> lock(openLock);
    if (userSettings == nullptr)
        userSettings = std::make_unique<PrivateFile>(getSettingsFile(), getStorageOptions());
    return userSettings.get();
}

bool SettingsStore::saveIfNeeded() {
    const std::lock_guard<std::mutex> lock(openLock);
    return userSettings == nullptr || userSettings->savePrivately();
}

void SettingsStore::closeFiles() {
    const std::lock_guard<std::mutex> lock(openLock);
    userSettings.reset();
}
