#pragma once

#include "project/Algorithm.h"
#include "project/BalancePresets.h"
#include "project/Persistence.h"
#include "project/PlaybackChain.h"
#include "project/ProjectServices.h"
#include "project/ProjectTypes.h"
#include "project/SeparationFlow.h"
#include "project/SeparationJob.h"

#include <settings/SettingsStore.h>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <array>
#include <functional>
#include <memory>

// One open song: its folder and project file, its separation results with their mixing settings,
// and the view state its views share. It is the audio source the audio system plays while its tab
// is in front. What plays the loaded result is its PlaybackChain, what produces results its
// SeparationFlow; the project decides what they play and start, and records the outcome.
//
// Everything here runs on the message thread, except the three audio-source operations, which the
// device thread calls. Every change of the project's state sets `modified` and sends a change
// message.
class VarnuProject : public juce::AudioSource,
                     public juce::ChangeBroadcaster,
                     public juce::ChangeListener,
                     public XmlPersistent {
public:
    // The name of the folder inside the system's temporary folder that holds unsaved projects.
    static constexpr const char* temporaryFolderName = "VARNU STEMS 2";
    static constexpr const char* projectFileExtension = ".varnu";
    static constexpr const char* resourcesFolderName = "Resources";
    // Until a project's source file gives its own rate, the chain plays at this source rate.
    static constexpr double defaultSourceSampleRate = PlaybackChain::defaultSourceSampleRate;

    // With a project file path the project lives in that file's folder (call load to read it);
    // without, in a new temporary folder. The services are the project's for its whole life.
    explicit VarnuProject(const juce::File& projectFile = {}, ProjectServices services = {});
    explicit VarnuProject(ProjectServices services);
    ~VarnuProject() override;

    // Audio device thread: forwarded to the playback chain.
    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override;

    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void loadFromXml(const juce::XmlElement& element, PersistenceContext& context) override;
    std::unique_ptr<juce::XmlElement> createXml(PersistenceContext& context) const override;

    // Folder life cycle. Temporary: the project still lives in the folder it made for itself in the
    // temporary area when it was created without a file; only then does closing remove the folder.
    bool isTemporary() const;
    juce::File getProjectFolder() const { return projectFolder; }
    // Save-as: the caller has moved "Resources" into the new folder. An empty temporary folder left
    // behind is removed.
    void setProjectFolder(const juce::File& newFolder);
    // The project file: the folder's name with ".varnu", inside the folder.
    juce::File getProjectFile() const;

    // Writes the project file. False when it could not be written; `modified` then stays set.
    bool save();
    // Reads a project file; errors go to the context. True when there were none.
    bool load(const juce::File& projectFile, PersistenceContext& context);

    // A track's file inside the project folder, or the empty File when the result or the track does
    // not exist.
    juce::File getTrackFile(AlgorithmType type, TrackKind kind) const;
    juce::File getSourceFile() const { return getTrackFile(AlgorithmType::source, TrackKind::source); }
    AlgorithmState getAlgorithmState(AlgorithmType type) const;

    // Loads a result's tracks into the engine, keeping the position and, when it was playing,
    // playback. A result without its files changes nothing but stops playback.
    void selectAlgorithm(AlgorithmType type);
    // Starts the separation job for an algorithm when there is a song and an access token; without
    // a token it starts the login and waits for it (`pendingAlgorithm`).
    void startSeparation(AlgorithmType type);
    // Pushes one track's gain, pan, mute and balance into the engine.
    void applyTrackSettings(AlgorithmType type, TrackKind kind);
    // One setting of a track of the current result, changed in one step: stored as a project file
    // stores it (a gain or pan outside its range is its nearest end, a value that is no number the
    // default), given to the engine, and the project marked modified. False, with nothing changed,
    // when the current result has no track of that kind (the song alone has only TrackKind::source).
    bool setTrackGain(TrackKind kind, float gain);
    bool setTrackPan(TrackKind kind, float pan);
    bool setTrackMuted(TrackKind kind, bool muted);
    bool setTrackBalance(TrackKind kind, float balance);
    // A balance preset's weights and mutes on the three tracks of the current result, in one step.
    // False, with nothing changed, when the current result is not a separated one.
    bool applyBalancePreset(const BalancePreset& preset);
    void setSolo(TrackKind kind, bool on);
    bool isSoloed(TrackKind kind) const;

    // Transport.
    void play();
    void stop();
    void setPosition(double seconds);
    float getPosition();
    void setMasterGain(float gain);

    // Rereads the cached settings.
    void refreshSettings();

    // Plays the chain at the source file's own sample rate (after a load or an import), so that a
    // song recorded at another rate than the device's keeps its speed. Keeps the position.
    void applySourceSampleRate();

    // The result in a slot (0 to 5), or null.
    Algorithm* getAlgorithm(AlgorithmType type) const;
    // Puts a result into its slot, replacing any earlier one.
    void setAlgorithm(AlgorithmType type, std::unique_ptr<Algorithm> algorithm);

    // Sets `modified` and sends a change message: for views that changed a member directly.
    void markModified();

    PlaybackChain& getPlayback() { return playback; }
    SeparationFlow& getSeparation() { return separation; }
    TrackMixer& getMixer() { return playback.getMixer(); }
    GainControl& getMasterStage() { return playback.getMasterStage(); }
    Transport& getTransport() { return playback.getTransport(); }
    const Transport& getTransport() const { return playback.getTransport(); }
    SeparationJob* getSeparationJob() const { return separation.getJob(); }

    // Hands a usage event to the services' receiver, if there is one.
    void logUsageEvent(const juce::String& name, const juce::StringPairArray& parameters, int type) const;

    // The settings-derived analytics user properties, as the services' receiver gets them after
    // every refresh of the settings.
    static juce::StringPairArray settingsUserProperties(bool autoSeparate, bool waveformClickMutes, int autoAlgorithm);

    // ---------------------------------------------------------------------------------------------
    // Import and WAV export (ProjectImport.cpp, ProjectExport.cpp). The stem-file export is in
    // StemExport.h.

    // Brings a song into the empty project: copies a WAV file, converts any other format, or joins
    // two pre-split mono files ("Song.L.wav" with "Song.R.wav") into one stereo file in
    // "Resources"; makes it the source result, loads it and, with "auto_separate" on, starts the
    // separation. Returns the empty string on success, else the message to show. After a failure
    // the project is as it was (empty, able to import again) and nothing of the attempt is left in
    // "Resources".
    juce::String importSourceFile(const juce::File& file);

    // What a WAV export writes; the export dialog fills it in.
    struct WavExportOptions {
        bool drums = true;
        bool music = true;
        bool vocals = true;
        bool mix = true;
        bool selectionOnly = false;
    };
    // The export dialog's starting state: each track unless it is muted in the current result, the
    // mix, and the selection when there is one.
    WavExportOptions getInitialExportOptions() const;
    // Whether there is a selection to export (the dialog's Selection toggle is enabled).
    bool canExportSelection() const;
    // What exported files are named after: the project folder's name, or for a temporary project
    // the source file's name without extension.
    juce::String getExportBaseName() const;
    // Writes the current separated result's tracks and their mix, as asked, into the folder, with
    // the project's mixing settings; a taken file name gets the next number in brackets. False when
    // no separated result is current, its track files cannot all be read, or a requested file could
    // not be written completely (the other files are still written).
    bool exportWav(const juce::File& folder, bool drums, bool music, bool vocals, bool mix, bool selectionOnly);
    bool exportWav(const juce::File& folder, const WavExportOptions& options);

    // ---------------------------------------------------------------------------------------------

    // State shared with the views.
    bool modified = false;
    bool sourceSoloed = false;
    bool looping = false;
    float masterGain = 1.0f; // as set, unclamped; the engine receives it clamped to 0..2
    AlgorithmType currentAlgorithm = AlgorithmType::none;
    float zoomFactor = 1.0f;
    bool hasSelection = false;
    float selectionStart = -1.0f;
    float selectionEnd = -1.0f;
    double playStartPosition = 0.0;
    // Cached settings.
    bool returnOnStop = false;
    bool pageScroll = false;
    bool autoSeparate = true;
    int autoAlgorithm = 5;
    bool showRebalanceWarning = true;
    bool waveformClickMutes = true;
    AlgorithmType pendingAlgorithm = AlgorithmType::none; // a separation waiting for a login
    double hoverPosition = -1.0;
    // The track meters' last levels; cleared whenever another result's tracks are loaded.
    std::array<GainControl::Peaks, TrackMixer::kNumTracks> lastTrackLevels{};

private:
    void useFolder(const juce::File& folder);
    void removeTemporaryFolder();
    void clearSelection();
    // The current result's track of exactly that kind, or null.
    TrackModel* getCurrentTrack(TrackKind kind);
    void trackSettingsChanged(TrackKind kind);

    const ProjectServices services;
    juce::File projectFolder;
    juce::File ownTemporaryFolder; // the folder this object made for itself, if any
    std::array<std::unique_ptr<Algorithm>, kAlgorithmSlots> algorithms;
    PlaybackChain playback;
    juce::SharedResourcePointer<SettingsStore> settingsStore;
    juce::PropertiesFile* settings = nullptr;
    // Last, so that it goes first: the job's thread writes into the records and folder above.
    SeparationFlow separation{*this, services.login};
};
