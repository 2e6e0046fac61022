#pragma once

#include "service/ProgressMessage.h"

#include <project/ProjectServices.h>
#include <project/SeparationJob.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

class Auth0;
class VarnuProject;

// A project's separation job: uploads the project's song, asks the separation service for the
// vocals and the drum-less mix of one algorithm, polls each request once a second, downloads the
// results and rebuilds the drums (song minus drum-less mix) and the music (drum-less mix minus
// vocals). It runs on its own thread ("separator"), sends progress texts (ProgressMessage) to its
// action listeners and a change message at the end of every run.
//
// The service addresses found by a run (song upload, drum-less mix, pitch) are kept for later runs,
// so another algorithm or a restart after a new login does not upload the song again.
class Separator : public SeparationJob, private juce::Thread {
public:
    struct Error : std::runtime_error {
        explicit Error(const juce::String& text) : std::runtime_error(text.toStdString()), message(text) {}
        juce::String message; // shown to the user
    };

    // A refused token logs the given login out, so that the restarted run waits for a new one.
    explicit Separator(VarnuProject& owner, Auth0* login = nullptr);
    // Asks the thread to stop and waits until it has ended: it never outlives the project.
    ~Separator() override;

    // SeparationJob, message thread.
    void start(AlgorithmType type) override;
    void cancel() override;
    // From start() until just before the run's change message: a listener of that message already
    // reads false, though the thread may still be ending.
    bool isRunning() const override { return running.load(); }
    AlgorithmType getAlgorithmType() const override { return algorithmType.load(); }
    juce::String getLastMessage() const override;

    bool isCancelling() const override { return cancelling.load(); }

    // Makes this job for each project given the factory; the login must outlive those projects.
    static ProjectServices::SeparationJobFactory factory(Auth0* login);

    // The pause between two polls (one second); tests only may shorten it.
    static void setPollIntervalForTesting(int milliseconds);

    // Writes A - B - C sample by sample, in blocks of 1024 frames over A's length, as a WAV file
    // with A's format. A missing B or C counts as silence; without A nothing is written. False when
    // the output could not be written.
    static bool subtract(const juce::File& a, const juce::File& b, const juce::File& c, const juce::File& output);

    // Kept between runs. The drum-less mix's file lies in the job's private folder.
    juce::String sourceUrl, drumlessUrl, pitchUrl, drumlessFile;

private:
    using Fields = std::vector<std::pair<juce::String, juce::String>>;

    void run() override;
    void runSteps();
    void sendProgress(const juce::String& text, int percentage);
    void checkCancelled();
    juce::String requestResult(const juce::String& pollText, const juce::String& servicePath, const Fields& fields);
    void download(const juce::String& url, const juce::File& destination);
    void uploadSourceFile();
    void loginAndRestartAlgorithm();
    void handOverToProject();
    void moveResultsIntoProject(AlgorithmType type);

    VarnuProject& project;
    Auth0* const login;
    std::atomic<AlgorithmType> algorithmType{AlgorithmType::none};
    std::atomic<bool> cancelling{false};
    std::atomic<bool> running{false};
    std::atomic<int> runNumber{0};
    // The job's own folder (0700) for everything it writes: the song as the run started, the
    // drum-less mix kept between runs and the run's results until they are handed over. Results
    // move into the project only on the message thread, where the project's folder is known: a
    // project saved elsewhere while the job runs still receives them. Removed with the job.
    juce::File workFolder;
    // The song of the run: a link to (or copy of) the project's file, taken when the run starts.
    juce::File sourceFile;
    juce::String sourceName;                     // the project's path of it, for messages
    juce::File vocalsFile, drumsFile, musicFile; // the run's results in workFolder
    juce::int64 sourceSize = 0;
    juce::String vocalsUrl;

    mutable std::mutex messageLock;
    juce::String lastMessage;

    JUCE_DECLARE_WEAK_REFERENCEABLE(Separator)
};
