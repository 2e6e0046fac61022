#pragma once

// The separation jobs: a bounded queue run by a fixed pool of worker threads, each job one call
// of the separation engine on files of the storage, its results written beside the job's index
// entry. The index is kept on disk, so finished results (and unfinished work) outlive a restart.

#include "Config.h"
#include "Storage.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace localservice {

enum class JobKind {
    removeDrums,     // drum removal: the drum-less mix
    trackPitch,      // pitch tracking: the lead melody's pitch track
    guidedVocals,    // vocal extraction along a pitch track ("Generic HQ")
    automaticVocals, // vocals where a voice is detected, and the drum-less mix ("Automatic HQ")
    advancedVocals,  // vocals and drum-less mix by the best the engine does ("Advanced")
};

struct JobRequest {
    JobKind kind = JobKind::removeDrums;
    std::string user;
    std::string source;      // storage keys (paths below the state folder)
    std::string drumless;    // guided vocals only
    std::string pitch;       // guided vocals only
    bool detectVoice = true; // pitch tracking only
};

struct SubmitResult {
    std::string id; // empty when refused
    int status = 200;
    std::string error;
    std::string description;
};

class Jobs {
public:
    Jobs(const Config& config, Storage& storage);
    ~Jobs();

    // Reads the index (interrupted jobs are queued again) and removes what it no longer names.
    void load();
    void start();
    // Cancels the running jobs through the engine's progress callback, joins the workers and
    // keeps the cancelled jobs queued for the next start.
    void stop();

    SubmitResult submit(const JobRequest& request);

    // The poll answer for `user`'s job; nullopt when there is no such job of that user.
    std::optional<nlohmann::json> poll(const std::string& id, const std::string& user);

    // The storage key of a result file of a finished job of `user`; nullopt otherwise.
    std::optional<std::string> resultKey(const std::string& id, const std::string& user, const std::string& file) const;

    // Removes finished jobs past the retention period or beyond the number kept.
    void prune();

private:
    enum class State { queued, running, finishing, succeeded, failed };
    struct Job {
        std::string id;
        JobRequest request;
        State state = State::queued;
        std::atomic<int> progress{0};
        std::string error;
        bool drumlessAnnounced = false;
        long long created = 0;
        long long finished = 0;
        int attempts = 0;
    };

    void work();
    void run(Job& job);
    void save();
    nlohmann::json snapshot() const; // under mutex
    std::vector<std::string> outputsOf(JobKind kind) const;
    void removeResults(const std::string& id);

    const Config& config;
    Storage& storage;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::map<std::string, std::shared_ptr<Job>> jobs;
    std::deque<std::shared_ptr<Job>> queue;
    std::vector<std::thread> workers;
    std::atomic<bool> stopping{false};
    std::mutex saveMutex;
};

} // namespace localservice
