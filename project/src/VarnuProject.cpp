/*
 * Ties a song's folder, its separated results and its playback together. Each result has a slot
 * with the levels of its tracks; edits go into that model first and from there to the playback
 * chain, then mark the project as modified and tell the listeners. Saving writes the models as
 * XML, and loading fills the slots before it selects a result. A project without a file lives in a
 * temporary folder of its own, which is removed with it. Separations are handed to the flow
 * object, which calls back to store and select results.
 */
#include "project/VarnuProject.h"

#include "project/AlgorithmTable.h"
#include "project/ProjectFile.h"

#include <settings/SettingsKeys.h>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The temporary folder is shared by every user of the machine. A folder there is only used when it
// is a real directory (not a link) that belongs to this user, and it is kept at mode 0700, so that
// nobody else can look into or redirect where unsaved songs are written.
bool makeOwnPrivateFolder(const juce::File& folder) {
    const auto path = folder.getFullPathName().toStdString();
    ::mkdir(path.c_str(), 0700);
    // The result of mkdir is not looked at, since it fails for a folder left by an earlier run.
    // lstat() decides for new and old folders alike, and it examines a link itself, not its
    // target.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    if ((info.st_mode & 0777) != 0700 && ::chmod(path.c_str(), 0700) != 0)
        return false;
    return true;
}

juce::File makeFolderIn(const juce::File& root) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const juce::File folder = root.getChildFile(juce::Uuid().toString());
        // mkdir fails when the name exists in any form, so success proves that this call made the
        // folder. Each of the eight attempts uses a new name.
        if (::mkdir(folder.getFullPathName().toRawUTF8(), 0700) == 0)
            return folder;
    }
    return {};
}

// A new 32-hex-digit folder in the temporary "VARNU STEMS 2" folder, made by this call. When
// another user owns that folder, a folder of this user's own beside it takes its place. The empty
// File when no folder could be made.
juce::File makeTemporaryFolder() {
    const juce::File temp = juce::File::getSpecialLocation(juce::File::tempDirectory);
    temp.createDirectory();
    const juce::File standard = temp.getChildFile(VarnuProject::temporaryFolderName);
    const juce::File personal = temp.getChildFile(juce::String(VarnuProject::temporaryFolderName) + "-" +
                                                  juce::String(static_cast<juce::int64>(::getuid())));
    for (const auto& root : {standard, personal})
        if (makeOwnPrivateFolder(root))
            if (auto folder = makeFolderIn(root); folder != juce::File())
                return folder;
    // Both names are taken by someone else: a fresh folder that only this process can have made.
    const std::string pattern = personal.getFullPathName().toStdString() + "-XXXXXX";
    // mkdtemp() writes the final name into its argument, so it gets a writable, zero-terminated
    // copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) != nullptr)
        return makeFolderIn(juce::File(juce::String::fromUTF8(buffer.data())));
    return {};
}

constexpr TrackKind kSeparatedKinds[] = {TrackKind::drums, TrackKind::music, TrackKind::vocals};

} // namespace

// Describes the settings as text for usage statistics. The numbers 1 to 5 that have no table entry
// count as "Advanced", any other unknown number as "unknown". The table must keep its advanced
// entry, because it is used here without a check.
juce::StringPairArray VarnuProject::settingsUserProperties(bool separateOnImport, bool clickMutes, int algorithm) {
    juce::StringPairArray properties;
    properties.set("cd4", separateOnImport ? "yes" : "no");
    properties.set("cd6", clickMutes ? "mute" : "seek");
    // Settings written by older versions may hold the unassigned 1 and 3: those ran "Advanced".
    const AlgorithmInfo* info = findAlgorithm(toAlgorithmType(algorithm));
    juce::String label = info != nullptr ? info->analyticsLabel : "unknown";
    if (info == nullptr && algorithm >= 1 && algorithm <= 5)
        label = findAlgorithm(AlgorithmType::advanced)->analyticsLabel;
    properties.set("cd5", label);
    return properties;
}

// An empty file means a new project in a temporary folder.
VarnuProject::VarnuProject(ProjectServices given) : VarnuProject(juce::File(), std::move(given)) {}

// Sets up a project around a file or, without one, around a new temporary folder. The file is not
// read here: just its folder is taken, and load() has to follow.
VarnuProject::VarnuProject(const juce::File& projectFile, ProjectServices given) : services(std::move(given)) {
    settings = settingsStore->getUserSettings();
    if (settings != nullptr) {
        refreshSettings();
        // The stored values are read first; later changes arrive through changeListenerCallback().
        settings->addChangeListener(this);
    }

    clearSelection();
    sendChangeMessage();

    if (projectFile != juce::File()) {
        projectFolder = projectFile.getParentDirectory();
    } else {
        ownTemporaryFolder = makeTemporaryFolder();
        // If no folder could be made, the project still gets a path, but ownTemporaryFolder stays
        // empty. isTemporary() is then false and the destructor removes nothing.
        projectFolder = ownTemporaryFolder != juce::File() ? ownTemporaryFolder
                                                           : juce::File::getSpecialLocation(juce::File::tempDirectory)
                                                                 .getChildFile(temporaryFolderName)
                                                                 .getChildFile(juce::Uuid().toString());
    }

    getTransport().addChangeListener(this);

    // Last: the job may look at the project it is made for.
    if (services.makeSeparationJob)
        separation.adoptJob(services.makeSeparationJob(*this));
    modified = false;
}

// The separation is closed first, so the job is gone before the listeners are taken off and the
// temporary folder is deleted.
VarnuProject::~VarnuProject() {
    separation.close();
    if (settings != nullptr)
        settings->removeChangeListener(this);
    getTransport().removeChangeListener(this);
    if (isTemporary())
        removeTemporaryFolder();
}

// ---------------------------------------------------------------------------------------------
// Audio source

void VarnuProject::prepareToPlay(int samplesPerBlockExpected, double sampleRate) {
    playback.prepareToPlay(samplesPerBlockExpected, sampleRate);
}

void VarnuProject::releaseResources() {
    playback.releaseResources();
}

void VarnuProject::getNextAudioBlock(const juce::AudioSourceChannelInfo& info) {
    playback.getNextAudioBlock(info);
}

// ---------------------------------------------------------------------------------------------
// Folder

// Only the folder this object made counts: a project opened from anywhere else, even from inside
// the temporary area, belongs to the user, and closing it must never remove anything.
bool VarnuProject::isTemporary() const {
    return ownTemporaryFolder != juce::File() && projectFolder == ownTemporaryFolder;
}

// What a project writes into its folder is its "Resources" folder and its project file; anything
// else found there was put there by someone else and stays, and with it the folder.
void VarnuProject::removeTemporaryFolder() {
    // A "Resources" that is a link leads somewhere else and is left alone; the false keeps the
    // deletion from following links further down.
    const juce::File resources = ownTemporaryFolder.getChildFile(resourcesFolderName);
    if (resources.isDirectory() && !resources.isSymbolicLink())
        resources.deleteRecursively(false);
    const juce::File file = getProjectFile();
    if (file.existsAsFile())
        file.deleteFile();
    // This removes an empty directory and nothing else, so a foreign file in it keeps the folder
    // alive.
    ownTemporaryFolder.deleteFile();
}

void VarnuProject::useFolder(const juce::File& folder) {
    const juce::File old = projectFolder;
    // Asked before projectFolder changes, because isTemporary() compares the two folders.
    const bool wasTemporary = isTemporary();
    projectFolder = folder;
    // A temporary folder left empty is of no further use (removing a directory fails unless it
    // is empty, so anything still in it stays).
    if (wasTemporary && old != folder && old.isDirectory())
        old.deleteFile();
}

void VarnuProject::setProjectFolder(const juce::File& newFolder) {
    useFolder(newFolder);
}

// The file is named after its folder: /music/Song holds "Song" plus the project extension.
// Renaming the folder therefore changes which file is looked for.
juce::File VarnuProject::getProjectFile() const {
    return projectFolder.getChildFile(projectFolder.getFileName() + projectFileExtension);
}

// ---------------------------------------------------------------------------------------------
// Save and load

std::unique_ptr<juce::XmlElement> VarnuProject::createXml(PersistenceContext& context) const {
    auto root = std::make_unique<juce::XmlElement>(projectfile::rootTag);
    // Without loaded tracks there is no position worth keeping, and 0 is written.
    const double location = playback.hasTracks() ? playback.getPosition() : 0.0;
    root->setAttribute("file_version", context.fileVersion);
    root->setAttribute("gain", projectxml::formatNumber(masterGain));
    root->setAttribute("location", projectxml::formatNumber(location));
    root->setAttribute("algorithm", toInt(currentAlgorithm));
    root->setAttribute("soloed", sourceSoloed ? 1 : 0);
    // Empty slots are left out. release() hands each child over to the root element, which deletes
    // it later.
    for (const auto& algorithm : algorithms)
        if (algorithm != nullptr)
            if (auto child = algorithm->createXml(context))
                root->addChildElement(child.release());
    return root;
}

// Fills the slots first, because selecting a result needs its track names. Attributes that are
// missing fall back to the defaults given here. A bad algorithm entry is reported in the context
// and skipped, and the others still load.
void VarnuProject::loadFromXml(const juce::XmlElement& element, PersistenceContext& context) {
    context.fileVersion = projectxml::readInt(element, "file_version", 0);
    for (auto* child : element.getChildWithTagNameIterator("algorithm")) {
        // A missing type reads as -1 and so lands in the error branch. If a type occurs twice, the
        // later entry replaces the earlier one.
        const int32_t type = projectxml::readInt(*child, "type", -1);
        if (type >= 0 && type < kAlgorithmSlots) {
            auto algorithm = std::make_unique<Algorithm>(toAlgorithmType(type));
            algorithm->loadFromXml(*child, context);
            algorithms[static_cast<size_t>(type)] = std::move(algorithm);
        } else {
            context.errors.add(TRANS("Unknown algorithm type: ") + juce::String(type));
        }
    }
    sourceSoloed = projectxml::readBool(element, "soloed", false);
    masterGain = projectxml::readFloat(element, "gain", 1.0f);
    playback.setMasterGain(masterGain);
    // Before any position is set: the chain keeps a position in samples of the song when its rate
    // changes, so a position set at the previous rate would move with the change.
    applySourceSampleRate();
    selectAlgorithm(toAlgorithmType(projectxml::readInt(element, "algorithm", 0)));
    setPosition(projectxml::readDouble(element, "location", 0.0));
}

bool VarnuProject::save() {
    PersistenceContext context;
    context.fileVersion = 1;
    const auto root = createXml(context);
    // A failed write returns before the flag is cleared, so the changes still count as unsaved.
    if (!projectfile::write(*root, getProjectFile()))
        return false;
    modified = false;
    sendChangeMessage();
    return true;
}

bool VarnuProject::load(const juce::File& projectFile, PersistenceContext& context) {
    juce::String error;
    // The file is read before anything is unloaded, so an unreadable one leaves the current tracks
    // and folder in place.
    if (auto root = projectfile::read(projectFile, error)) {
        playback.haltIfPlaying();
        playback.unloadTracks();
        for (auto& algorithm : algorithms)
            algorithm.reset();
        useFolder(projectFile.getParentDirectory());
        // selectAlgorithm() returns at once for the type already selected; without this reset,
        // loading a project with the same selection would load no tracks.
        currentAlgorithm = AlgorithmType::none;
        loadFromXml(*root, context);
    } else {
        context.errors.add(error);
    }
    // Selecting the result and setting the position both mark the project as modified, which
    // reading a file should not do.
    modified = false;
    sendChangeMessage();
    return context.errors.isEmpty();
}

void VarnuProject::applySourceSampleRate() {
    playback.setSourceSampleRate(PlaybackChain::sampleRateOf(getSourceFile()));
}

// ---------------------------------------------------------------------------------------------
// Results

Algorithm* VarnuProject::getAlgorithm(AlgorithmType type) const {
    return isSlotIndex(type) ? algorithms[static_cast<size_t>(toInt(type))].get() : nullptr;
}

void VarnuProject::setAlgorithm(AlgorithmType type, std::unique_ptr<Algorithm> algorithm) {
    if (isSlotIndex(type))
        algorithms[static_cast<size_t>(toInt(type))] = std::move(algorithm);
}

// The song lies directly in the resources folder, the tracks of a separation in a subfolder with
// the algorithm's display name. A changed display name would therefore lose the files of existing
// projects. An empty File means that there is no such track.
juce::File VarnuProject::getTrackFile(AlgorithmType type, TrackKind kind) const {
    const Algorithm* algorithm = getAlgorithm(type);
    if (algorithm == nullptr)
        return {};
    const TrackModel* track = algorithm->getTrack(kind);
    // A name that is not a plain file name could lead out of the project folder.
    if (track == nullptr || !isSafeFileName(track->fileName))
        return {};
    const juce::File resources = projectFolder.getChildFile(resourcesFolderName);
    if (type == AlgorithmType::source)
        return resources.getChildFile(track->fileName);
    return resources.getChildFile(getDisplayName(type)).getChildFile(track->fileName);
}

// The order of the checks decides: a running separation hides an older result of the same type,
// and the current result is not checked for its files again. Otherwise all three track files have
// to exist, or just the song for the source.
AlgorithmState VarnuProject::getAlgorithmState(AlgorithmType type) const {
    if (separation.isSeparating(type))
        return AlgorithmState::separating;
    if (type == currentAlgorithm)
        return AlgorithmState::currentResult;
    const auto present = [](const juce::File& file) { return file != juce::File() && file.exists(); };
    if (type == AlgorithmType::source)
        return present(getSourceFile()) ? AlgorithmState::resultAvailable : AlgorithmState::notSeparated;
    for (TrackKind kind : kSeparatedKinds)
        if (!present(getTrackFile(type, kind)))
            return AlgorithmState::notSeparated;
    return AlgorithmState::resultAvailable;
}

// Switches playback to another result at the same place in the song and plays on if it was
// playing. Selecting the current type again changes nothing.
void VarnuProject::selectAlgorithm(AlgorithmType type) {
    if (type == currentAlgorithm)
        return;
    const bool wasPlaying = playback.isPlaying();
    playback.haltIfPlaying();

    double position = 0.0;
    if (currentAlgorithm != AlgorithmType::none && playback.hasTracks())
        position = playback.getPosition();

    const AlgorithmState state = getAlgorithmState(type);
    // A type that is still being separated or lacks a file is not selected; currentAlgorithm stays
    // as it was.
    if (state != AlgorithmState::resultAvailable && state != AlgorithmState::currentResult) {
        lastTrackLevels = {};
        return;
    }

    if (type != AlgorithmType::source) {
        playback.loadSeparated(getTrackFile(type, TrackKind::vocals), getTrackFile(type, TrackKind::drums),
                               getTrackFile(type, TrackKind::music));
        // The loaded tracks know nothing of the stored levels, so these are passed on again after
        // each load.
        for (TrackKind kind : kSeparatedKinds)
            applyTrackSettings(type, kind);
    } else {
        playback.loadSong(getSourceFile());
        applyTrackSettings(AlgorithmType::source, TrackKind::source);
    }

    lastTrackLevels = {};
    currentAlgorithm = type;
    // Set after loading, since the position belongs to the tracks now in the chain. With no
    // earlier result it is 0.
    setPosition(position);
    if (wasPlaying && playback.hasTracks())
        play();
    markModified();
}

void VarnuProject::applyTrackSettings(AlgorithmType type, TrackKind kind) {
    const Algorithm* algorithm = getAlgorithm(type);
    const TrackModel* track = algorithm != nullptr ? algorithm->getTrack(kind) : nullptr;
    if (track == nullptr)
        return;
    // The song is loaded as a single track and uses index 0, whatever its kind's number is; the
    // separated kinds use their own numbers.
    const int index = kind == TrackKind::source ? 0 : toInt(kind);
    playback.setTrackLevels(index, track->gain, track->pan, track->muted, track->balance);
}

TrackModel* VarnuProject::getCurrentTrack(TrackKind kind) {
    Algorithm* current = getAlgorithm(currentAlgorithm);
    TrackModel* track = current != nullptr ? current->getTrack(kind) : nullptr;
    // The song's result answers every kind with its one track; only its own kind may change it.
    return track != nullptr && track->kind == kind ? track : nullptr;
}

// The edited model is the source of truth: its levels are copied to playback, and then the change
// is announced.
void VarnuProject::trackSettingsChanged(TrackKind kind) {
    applyTrackSettings(currentAlgorithm, kind);
    markModified();
}

// This and the next three setters work alike: false means that the current result has no track of
// that kind, and then nothing changes. Values out of range are limited, not refused.
bool VarnuProject::setTrackGain(TrackKind kind, float gain) {
    TrackModel* track = getCurrentTrack(kind);
    if (track == nullptr)
        return false;
    track->gain = TrackModel::limitGain(gain);
    trackSettingsChanged(kind);
    return true;
}

bool VarnuProject::setTrackPan(TrackKind kind, float pan) {
    TrackModel* track = getCurrentTrack(kind);
    if (track == nullptr)
        return false;
    track->pan = TrackModel::limitPan(pan);
    trackSettingsChanged(kind);
    return true;
}

bool VarnuProject::setTrackMuted(TrackKind kind, bool muted) {
    TrackModel* track = getCurrentTrack(kind);
    if (track == nullptr)
        return false;
    track->muted = muted;
    trackSettingsChanged(kind);
    return true;
}

bool VarnuProject::setTrackBalance(TrackKind kind, float balance) {
    TrackModel* track = getCurrentTrack(kind);
    if (track == nullptr)
        return false;
    track->balance = TrackModel::limitBalance(balance);
    trackSettingsChanged(kind);
    return true;
}

bool VarnuProject::applyBalancePreset(const BalancePreset& preset) {
    Algorithm* current = getAlgorithm(currentAlgorithm);
    if (current == nullptr || current->type == AlgorithmType::source)
        return false;
    // Entry i of the preset belongs to toTrackKind(i), so the order of the weights and mutes in
    // the table has to follow that numbering. The gain and pan of the tracks stay as they are.
    for (int i = 0; i < 3; ++i) {
        const TrackKind kind = toTrackKind(i);
        if (TrackModel* track = current->getTrack(kind)) {
            track->balance = TrackModel::limitBalance(preset.weights[static_cast<size_t>(i)]);
            track->muted = preset.muted[static_cast<size_t>(i)];
            applyTrackSettings(currentAlgorithm, kind);
        }
    }
    // Announced once after the loop, so listeners do not see a half-applied preset.
    markModified();
    return true;
}

// For separated tracks solo is nothing but mutes: soloing the vocals mutes drums and music and
// unmutes the vocals. Switching it off unmutes all three, including any the user had muted by
// hand. The source has a flag of its own instead.
void VarnuProject::setSolo(TrackKind kind, bool on) {
    Algorithm* current = getAlgorithm(currentAlgorithm);
    if (kind == TrackKind::source) {
        if (on) {
            // Only the source result has a source track.
            if (current != nullptr && current->type == AlgorithmType::source)
                current->getTrack(TrackKind::source)->muted = false;
            playback.setTrackMuted(0, false);
        }
        // The flag is kept in the project file, so switching it off is a change to save as well.
        sourceSoloed = on;
        markModified();
        return;
    }
    for (TrackKind other : kSeparatedKinds) {
        const bool mute = on && other != kind;
        if (TrackModel* track = current != nullptr ? current->getTrack(other) : nullptr)
            track->muted = mute;
        playback.setTrackMuted(toInt(other), mute);
        markModified();
    }
}

// Works the solo state out from the mutes: a track is soloed when it is audible and exactly the
// other two are muted. With drums and music muted the vocals are soloed; with all three muted none
// is.
bool VarnuProject::isSoloed(TrackKind kind) const {
    const Algorithm* current = getAlgorithm(currentAlgorithm);
    const auto mutedModel = [current](TrackKind k) {
        const TrackModel* track = current != nullptr ? current->getTrack(k) : nullptr;
        return track != nullptr && track->muted;
    };
    if (kind == TrackKind::source) {
        if (!sourceSoloed)
            return false;
        const TrackModel* track = current != nullptr && current->type == AlgorithmType::source
                                      ? current->getTrack(TrackKind::source)
                                      : nullptr;
        // While another result is selected there is no source track to ask, and the flag alone
        // decides.
        return track == nullptr || !track->muted;
    }
    if (mutedModel(kind))
        return false;
    int mutedCount = 0;
    for (TrackKind k : {TrackKind::vocals, TrackKind::drums, TrackKind::music})
        mutedCount += mutedModel(k) ? 1 : 0;
    return mutedCount == 2;
}

// ---------------------------------------------------------------------------------------------
// Transport

void VarnuProject::play() {
    if (!playback.hasTracks())
        return;
    // Remembered for stop(), which comes back here when the setting asks for it.
    playStartPosition = playback.getPosition();
    playback.start();
}

void VarnuProject::stop() {
    playback.halt();
    if (returnOnStop)
        setPosition(playStartPosition);
}

void VarnuProject::clearSelection() {
    // Equal bounds mean that there is no selection: setPosition() tests for an end greater than
    // the start.
    selectionStart = -1.0f;
    selectionEnd = -1.0f;
    hasSelection = false;
}

void VarnuProject::setPosition(double seconds) {
    // Not a number, or infinite: as if no position were given.
    if (!std::isfinite(seconds))
        seconds = -1.0;
    // A negative value asks for the default place: the start of the selection, or the start of the
    // song without one.
    if (seconds < 0.0)
        seconds = selectionEnd > selectionStart ? static_cast<double>(selectionStart) : 0.0;

    const auto single = static_cast<float>(seconds);
    // A position outside the selection drops it. The millisecond of tolerance absorbs rounding to
    // float: with a selection from 2 to 4 s, 4.0005 keeps it and 4.01 clears it.
    if (single < selectionStart - 0.001f || single > selectionEnd + 0.001f) {
        clearSelection();
        markModified();
    }

    playback.setPosition(seconds);
    markModified();
}

// Asking for the position also turns the loop: when playback has left the selection, it is sent
// back to the start and the new place is returned. It can therefore change the project and notify
// listeners, unlike a plain getter.
float VarnuProject::getPosition() {
    const auto current = [this] { return static_cast<float>(playback.getPosition()); };
    float position = current();
    if (hasSelection && looping && playback.isPlaying()) {
        if (selectionStart <= position && position < selectionEnd)
            return position;
        // Aims a millisecond inside, so that rounding down to a whole sample cannot land before
        // the start and trigger another jump. For a start at 2 s the target is 2.001.
        setPosition(static_cast<double>(selectionStart) + 0.001);
        position = current();
    }
    return position;
}

// The gain is taken as given; unlike the track setters this one sets no limits.
void VarnuProject::setMasterGain(float gain) {
    masterGain = gain;
    playback.setMasterGain(gain);
    markModified();
}

// Also sends the message when the project was already modified, since listeners use it to learn of
// each change.
void VarnuProject::markModified() {
    modified = true;
    sendChangeMessage();
}

// ---------------------------------------------------------------------------------------------
// Settings and messages

void VarnuProject::refreshSettings() {
    if (settings == nullptr)
        return;
    returnOnStop = settings->getBoolValue(settings::returnOnStop, settings::defaults::returnOnStop);
    pageScroll = settings->getBoolValue(settings::pageScroll, settings::defaults::pageScroll);
    autoSeparate = settings->getBoolValue(settings::autoSeparate, settings::defaults::autoSeparate);
    autoAlgorithm = settings::readAutoAlgorithm(*settings);
    showRebalanceWarning =
        settings->getBoolValue(settings::showRebalanceWarning, settings::defaults::showRebalanceWarning);
    waveformClickMutes = settings->getBoolValue(settings::waveformClickMutes, settings::defaults::waveformClickMutes);
    sendChangeMessage();

    if (services.userProperties)
        services.userProperties(settingsUserProperties(autoSeparate, waveformClickMutes, autoAlgorithm));
}

void VarnuProject::logUsageEvent(const juce::String& name, const juce::StringPairArray& parameters, int type) const {
    // The service is optional; without it events are dropped.
    if (services.usageEvents)
        services.usageEvents(name, parameters, type);
}

void VarnuProject::startSeparation(AlgorithmType type) {
    separation.start(type);
}

void VarnuProject::changeListenerCallback(juce::ChangeBroadcaster* source) {
    if (source == nullptr)
        return;
    // A message from the transport means that playback started or stopped. The position belongs to
    // the saved state, so the project counts as modified.
    if (source == &getTransport())
        markModified();
    else if (source == settings)
        refreshSettings();
}
