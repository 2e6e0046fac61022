/*
 * Takes a separation from the request, through the login if one is needed, to the selected result.
 * With an access token start() runs the job at once; without one it leaves the type in the project
 * and listens to the login, whose message leads back into start(). The job's end message then
 * selects its result. Without a job from adoptJob(), a login provider and an existing source file,
 * start() does nothing.
 */
#include "project/SeparationFlow.h"

#include "project/LoginProvider.h"
#include "project/VarnuProject.h"

SeparationFlow::SeparationFlow(VarnuProject& owner, LoginProvider* loginProvider)
    : project(owner), login(loginProvider) {}

SeparationFlow::~SeparationFlow() {
    close();
}

void SeparationFlow::adoptJob(std::unique_ptr<SeparationJob> newJob) {
    close();
    job = std::move(newJob);
}

bool SeparationFlow::isSeparating(AlgorithmType type) const {
    return job != nullptr && job->isRunning() && job->getAlgorithmType() == type;
}

void SeparationFlow::close() {
    // Listening ends before the job is destroyed, so a message of the cancelled run can no longer
    // select a result.
    if (job != nullptr) {
        job->cancel();
        job->removeChangeListener(this);
    }
    stopAwaitingLogin();
    job.reset();
}

void SeparationFlow::stopAwaitingLogin() {
    if (awaitingLogin)
        login->removeChangeListener(this);
    awaitingLogin = false;
}

void SeparationFlow::start(AlgorithmType type) {
    const juce::File source = project.getSourceFile();
    if (login == nullptr || job == nullptr || source == juce::File() || !source.exists())
        return;
    const juce::String token = login->getAccessToken();
    if (token.isNotEmpty()) {
        login->useAccessToken(token);
        job->addChangeListener(this);
        // A new Algorithm takes the slot before the run begins; the model of an earlier run of
        // this type is dropped here.
        project.setAlgorithm(type, std::make_unique<Algorithm>(type));
        job->start(type);
        project.markModified();
    } else {
        // A second request while waiting just replaces the pending type; the listener is added
        // once.
        if (!awaitingLogin) {
            login->addChangeListener(this);
            awaitingLogin = true;
        }
        project.pendingAlgorithm = type;
    }
}

void SeparationFlow::changeListenerCallback(juce::ChangeBroadcaster* source) {
    if (source == nullptr)
        return;
    if (awaitingLogin && source == login) {
        stopAwaitingLogin();
        // The login ended without a token: the waiting request is dropped, not kept for a later
        // login.
        if (login->getStoredToken().isEmpty()) {
            project.pendingAlgorithm = AlgorithmType::none;
            return;
        }
        login->useAccessToken(login->getAccessToken());
        const AlgorithmType type = project.pendingAlgorithm;
        // Cleared before start(), which sets it again if there is still no access token.
        project.pendingAlgorithm = AlgorithmType::none;
        start(type);
    } else if (job != nullptr && source == job.get()) {
        // The job's end-of-run message; a run started from a listener of it is already running.
        if (job->isRunning() && job->getAlgorithmType() != AlgorithmType::none)
            return;
        project.selectAlgorithm(job->getAlgorithmType());
        job->removeChangeListener(this);
        project.markModified();
    }
}
