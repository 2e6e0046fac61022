#pragma once

#include "updates/Version.h"

#include <juce_events/juce_events.h>

#include <atomic>

namespace updates {

// The installer's download thread. It tells its listeners, on the message thread, in this order:
// "STARTING DOWNLOAD" once the installer answered and the file is open, the running byte count in
// decimal digits after every pass, and at the end one of "COMPLETE", "CANCELLED" or "FAILED".
//
// The installer is written to a temporary file beside the destination, which takes its place only
// when the whole body arrived and matches the checksum the feed named; anything less leaves the
// destination as it was. What was downloaded is never run.
class Updater : public juce::Thread, public juce::ActionBroadcaster {
public:
    static constexpr const char* startingMessage = "STARTING DOWNLOAD";
    static constexpr const char* completeMessage = "COMPLETE";
    static constexpr const char* cancelledMessage = "CANCELLED";
    static constexpr const char* failedMessage = "FAILED";
    static constexpr int passBytes = 8192;
    static constexpr int timeoutMs = 10000;

    explicit Updater(juce::String feedUrl);
    // Asks the thread to stop and waits for it: its network reads give up as soon as they see that.
    ~Updater() override;

    const juce::String& getFeedUrl() const { return feedUrl; }

    // The newest release a check found, and its installer's SHA-256 (lower-case hex, or empty when
    // the feed named none). Message thread only.
    Version latest = Version::parse("0.0.0.0");
    juce::String latestSha256;

    // Starts downloading latest's installer to the destination. False, changing nothing, while a
    // download thread is still running (also one that was asked to stop).
    bool startDownload(const juce::File& destination);

private:
    void run() override;
    // The whole transfer; the message it ends with.
    const char* download();

    // What the thread works on: copied in before it starts, never touched while it runs.
    struct Job {
        juce::String url;
        juce::String sha256;
        juce::File destination;
    };

    const juce::String feedUrl;
    Job job;
};

} // namespace updates
