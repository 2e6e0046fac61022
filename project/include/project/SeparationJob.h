#pragma once

#include "project/ProjectTypes.h"

#include <juce_events/juce_events.h>

// What a project needs of its separation job. The service client provides the job (it runs on its
// own thread, talks to the separation service and writes the result's files); the project asks it
// whether it is running and for which algorithm, and cancels it when the project closes. The job
// sends a change message at the end of every run, and its progress as action messages while it
// runs, in the encoding of the job's maker (the service client's ProgressMessage), so that whoever
// shows progress needs nothing but this interface and that encoding.
class SeparationJob : public juce::ChangeBroadcaster, public juce::ActionBroadcaster {
public:
    ~SeparationJob() override = default;

    // Message thread: produce the result of the given algorithm on the job's thread.
    virtual void start(AlgorithmType type) = 0;
    // Message thread: ends a running job and waits (a bounded time) for its thread.
    virtual void cancel() = 0;
    virtual bool isRunning() const = 0;
    // Whether a cancel has been asked for and the run has not ended yet.
    virtual bool isCancelling() const { return false; }
    // The algorithm of the current or last run; none before the first.
    virtual AlgorithmType getAlgorithmType() const = 0;
    // The last progress text (what a failed run ended with), or empty before the first.
    virtual juce::String getLastMessage() const = 0;
};
