#pragma once

#include "ui/widgets/WaveformPeaks.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

// The one thread of the program that reads songs into waveform columns, shared by every loader
// (one song is read at a time, so that two projects loading at once do not starve the audio).
class WaveformWorker {
public:
    WaveformWorker() : pool(1) {}
    juce::ThreadPool& getPool() { return pool; }

private:
    juce::ThreadPool pool;
};

// One song's waveform for one row: the song is read on the shared worker thread, never on the
// message thread, and so are the columns of each width the row is shown at; the message thread
// only ever picks finished columns out of the cache. A change message follows each delivery.
//
// Message thread, except the worker's jobs, which it waits for when it goes.
class WaveformLoader : public juce::ChangeBroadcaster, private juce::AsyncUpdater {
public:
    explicit WaveformLoader(juce::AudioFormatManager& formats);
    ~WaveformLoader() override;

    // Reads a song into `deepestWidth` columns and, while at it, makes the columns of `widthsAhead`
    // (the zoom steps). A later load replaces everything of an earlier one.
    void load(const juce::File& file, int deepestWidth, std::vector<int> widthsAhead = {});

    // True once the song has been read (an unreadable file is read as nothing).
    bool isLoaded() const { return peaks != nullptr || failed; }
    double getLengthSeconds() const { return peaks != nullptr ? peaks->getLengthSeconds() : 0.0; }
    int getNumChannels() const { return peaks != nullptr ? peaks->getNumChannels() : 0; }

    // The columns for a width, or null while they are not made; a width not asked for before is
    // made on the worker, and a change message says when it is there.
    const PeakLevel* getLevel(int width);

    // Waits for the worker's jobs of this loader and takes their results at once, for callers
    // without a running message loop (snapshots, benchmarks). False on a timeout.
    bool waitUntilReady(int timeoutMs);

private:
    class Job;
    struct Delivery {
        int generation = 0;
        std::shared_ptr<const WaveformPeaks> peaks;
        bool failed = false;
        std::vector<std::shared_ptr<const PeakLevel>> levels;
    };

    void start(std::unique_ptr<Job> job);
    void deliver(Delivery delivery);
    void handleAsyncUpdate() override;
    void cancelJobs();

    juce::SharedResourcePointer<WaveformWorker> worker;
    juce::AudioFormatManager& formats;
    int generation = 0;
    std::shared_ptr<const WaveformPeaks> peaks;
    bool failed = false;
    std::map<int, std::shared_ptr<const PeakLevel>> levels;
    std::vector<int> requested; // widths asked of the worker and not delivered yet
    std::vector<std::unique_ptr<Job>> jobs;

    std::mutex deliveriesLock; // between the worker and the message thread
    std::vector<Delivery> deliveries;

    JUCE_DECLARE_NON_COPYABLE(WaveformLoader)
};
