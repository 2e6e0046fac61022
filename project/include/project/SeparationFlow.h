#pragma once

#include "project/ProjectTypes.h"
#include "project/SeparationJob.h"

#include <juce_events/juce_events.h>

#include <memory>

class LoginProvider;
class VarnuProject;

// How a project gets a separated result: it owns the project's separation job, starts it once
// there is a song and an access token, waits for a login when there is no token, and at the end of
// a run selects what the run produced. What the project records (results, the algorithm waiting
// for a login) stays in the project; this only drives the job.
//
// Message thread.
class SeparationFlow : private juce::ChangeListener {
public:
    // The login must outlive the flow; without one nothing can start.
    SeparationFlow(VarnuProject& owner, LoginProvider* login);
    ~SeparationFlow() override;

    // The job comes from the service client, which needs the finished project to make it.
    void adoptJob(std::unique_ptr<SeparationJob> newJob);
    SeparationJob* getJob() const { return job.get(); }

    // Whether the job is running for this algorithm.
    bool isSeparating(AlgorithmType type) const;

    // Starts the job for an algorithm when there is a song and an access token; without a token it
    // starts the login and waits for it (the project's `pendingAlgorithm`).
    void start(AlgorithmType type);

    // Cancels a running job, stops waiting for a login and lets the job go: the job's thread must
    // have ended before the project it writes into does.
    void close();

private:
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void stopAwaitingLogin();

    VarnuProject& project;
    LoginProvider* const login;
    std::unique_ptr<SeparationJob> job;
    bool awaitingLogin = false; // the login is listened to while a separation waits for it
};
