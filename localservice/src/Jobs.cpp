/*
 * Queues separation jobs, runs them on worker threads and keeps their state in jobs.json across
 * restarts. submit puts a job in the map and the queue; work takes it from the queue, run calls
 * the engine and sets the outcome, and poll and resultKey report it to the user who owns it. One
 * mutex guards the map, the queue and the job states; saveMutex orders the writers of the index.
 * save takes mutex itself, so it must not be called while mutex is held. load belongs before
 * start, because it rebuilds the queue the workers empty.
 */
#include "Jobs.h"

#include "Util.h"
#include "Wav.h"

#include "separation/Separation.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <new>
#include <set>

namespace localservice {

namespace fs = std::filesystem;

namespace {

// A job that was begun this often without reaching an end is failed by load instead of being run
// again, so a job that brings the process down cannot do so at every start.
constexpr int maxAttempts = 3;
// 64 MiB; this and the next limit bound files that are read into memory whole.
constexpr std::size_t maxIndexBytes = 64u << 20;
constexpr std::size_t maxPitchTrackBytes = 64u << 20;

long long now() {
    return static_cast<long long>(std::time(nullptr));
}

// These names are written to jobs.json and read back by kindFromName, so changing one makes load
// drop the saved jobs of that kind.
const char* kindName(JobKind kind) {
    switch (kind) {
    case JobKind::removeDrums:
        return "remove_drums";
    case JobKind::trackPitch:
        return "track_pitch";
    case JobKind::guidedVocals:
        return "guided_vocals";
    case JobKind::automaticVocals:
        return "automatic_vocals";
    case JobKind::advancedVocals:
        return "advanced_vocals";
    }
    return "";
}

// The kinds are listed by hand: one missing from the list could be saved but not loaded again.
std::optional<JobKind> kindFromName(const std::string& name) {
    for (const JobKind kind : {JobKind::removeDrums, JobKind::trackPitch, JobKind::guidedVocals,
                               JobKind::automaticVocals, JobKind::advancedVocals})
        if (name == kindName(kind))
            return kind;
    return std::nullopt;
}

// Keys read from the index become file paths, so absolute ones and those with "." or ".." are
// turned down and only three folders are accepted. "uploads/../x" has a good prefix but fails on
// its second part.
bool isSafeKey(const std::string& key) {
    if (key.empty() || key.front() == '/')
        return false;
    for (const auto& part : fs::path(key))
        if (part == ".." || part == ".")
            return false;
    return startsWith(key, "uploads/") || startsWith(key, "results/") || startsWith(key, "inputs/");
}

// The form of the ids submit makes from 16 random bytes. An id also names the job's results
// folder, so this check keeps path characters out of it.
bool isJobIdText(const std::string& text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Adds up the regular files directly in the folder, without going into subfolders; a folder that
// cannot be opened counts as 0.
std::int64_t bytesIn(const fs::path& dir) {
    std::int64_t total = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error)) {
        std::error_code sizeError;
        if (entry.is_regular_file(sizeError))
            total += static_cast<std::int64_t>(entry.file_size(sizeError));
    }
    return total;
}

void logLine(const std::string& line) {
    std::cerr << "varnu-local-service: " << line << std::endl;
}

} // namespace

Jobs::Jobs(const Config& config, Storage& storage) : config(config), storage(storage) {}

// The workers use the members of this object, so they have to be joined before those are
// destroyed.
Jobs::~Jobs() {
    stop();
}

// The order matters: poll takes the first name as the main result. load and resultKey check
// against the same list, so the names must be the ones run writes.
std::vector<std::string> Jobs::outputsOf(JobKind kind) const {
    switch (kind) {
    case JobKind::removeDrums:
        return {"drumless.wav"};
    case JobKind::trackPitch:
        return {"pitch.txt"};
    case JobKind::guidedVocals:
        return {"vocals.wav"};
    case JobKind::automaticVocals:
    case JobKind::advancedVocals:
        return {"vocals.wav", "drumless.wav"};
    }
    return {};
}

// Rebuilds the jobs from the index, publishes them in the map and the queue, and then clears away
// inputs and results that nothing needs. An entry that fails a check is skipped and so drops out
// of the index with the save at the end.
void Jobs::load() {
    const fs::path indexFile = config.stateDir / "jobs.json";
    std::error_code error;
    const auto text = readSmallFile(indexFile, maxIndexBytes);
    nlohmann::json index;
    if (text) {
        // Text nested too deeply becomes null and malformed JSON a discarded value; both fail the
        // test for an object and count as damaged.
        index = jsonNestingWithin(*text, 8) ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
        if (!index.is_object() || !index.contains("jobs") || !index["jobs"].is_array()) {
            // Moved aside because the save at the end of this method would otherwise overwrite it.
            const fs::path aside = config.stateDir / ("jobs.json.damaged-" + std::to_string(now()));
            fs::rename(indexFile, aside, error);
            logLine("the job index was damaged; kept as " + aside.string() + ", starting without it");
            index = nlohmann::json();
        }
    } else if (fs::exists(indexFile, error)) {
        logLine("the job index cannot be read; starting without it");
    }

    std::vector<std::shared_ptr<Job>> loaded;
    if (index.is_object()) {
        for (const auto& entry : index["jobs"]) {
            if (!entry.is_object())
                continue;
            auto job = std::make_shared<Job>();
            // A missing member, or one of another type, reads as an empty text, and with the next
            // helper as 0, so the checks below need no case of their own for it.
            const auto textOf = [&](const char* name) {
                const auto it = entry.find(name);
                return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
            };
            const auto number = [&](const char* name) {
                const auto it = entry.find(name);
                return it != entry.end() && it->is_number_integer() ? it->get<long long>() : 0LL;
            };
            job->id = textOf("id");
            const auto kind = kindFromName(textOf("kind"));
            if (!isJobIdText(job->id) || !kind || jobs.count(job->id) != 0)
                continue;
            job->request.kind = *kind;
            job->request.user = textOf("user");
            job->request.source = textOf("source");
            job->request.drumless = textOf("drumless");
            job->request.pitch = textOf("pitch");
            job->request.detectVoice = entry.value("detect_voice", true);
            // Only a guided job reads the drum-less mix and the pitch track, so for the other
            // kinds those keys may be empty.
            if (job->request.user.empty() || !isSafeKey(job->request.source) ||
                (*kind == JobKind::guidedVocals &&
                 (!isSafeKey(job->request.drumless) || !isSafeKey(job->request.pitch))))
                continue;
            const std::string state = textOf("state");
            job->error = textOf("error");
            job->drumlessAnnounced = entry.value("drumless_announced", false);
            job->created = number("created");
            job->finished = number("finished");
            job->attempts = static_cast<int>(number("attempts"));
            // A job that was running when the process ended starts again from the beginning, since
            // no partial result is carried over.
            if (state == "queued" || state == "running") {
                job->state = State::queued;
                // With 2 attempts recorded the job still gets its third run; with 3 it fails here.
                if (job->attempts >= maxAttempts) {
                    job->state = State::failed;
                    job->error = "The job was interrupted too often.";
                    job->finished = now();
                }
            } else if (state == "finishing" || state == "succeeded") {
                job->state = state == "finishing" ? State::finishing : State::succeeded;
                job->progress = 100;
                // A finished job is only as good as its files: if one output is missing the job
                // fails, and what is left of its folder is removed further down.
                for (const auto& file : outputsOf(*kind))
                    if (!fs::is_regular_file(storage.fileOf(storage.resultKey(job->id, file)), error)) {
                        job->state = State::failed;
                        job->error = "The results are gone.";
                    }
            } else if (state == "failed") {
                job->state = State::failed;
            } else {
                continue;
            }
            loaded.push_back(job);
        }
    }
    // Oldest first, so waiting jobs keep their turn over a restart; the index is written in the
    // order of the map, not by age.
    std::sort(loaded.begin(), loaded.end(), [](const auto& a, const auto& b) { return a->created < b->created; });
    {
        const std::lock_guard<std::mutex> lock(mutex);
        for (auto& job : loaded) {
            jobs[job->id] = job;
            if (job->state == State::queued)
                queue.push_back(job);
        }
    }
    // Pinned inputs no waiting job needs any more.
    {
        std::set<std::string> needed;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            for (const auto& job : queue)
                for (const std::string* key : {&job->request.source, &job->request.drumless, &job->request.pitch})
                    needed.insert(*key);
        }
        for (const auto& entry : fs::directory_iterator(config.stateDir / "inputs", error)) {
            // Turns the file name back into the form the requests use, so it can be compared with
            // their keys.
            const std::string key = "inputs/" + entry.path().filename().string();
            if (needed.count(key) == 0)
                storage.unpinInput(key);
        }
    }
    // Result folders that no job names any more (a job removed while the service was stopped).
    for (const auto& entry : fs::directory_iterator(config.stateDir / "results", error)) {
        const std::string name = entry.path().filename().string();
        bool keep = false;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            const auto it = jobs.find(name);
            // A failed job has no results to offer, so its folder goes even though the job itself
            // stays known.
            keep = it != jobs.end() && it->second->state != State::failed;
        }
        if (!keep)
            removeResults(name);
    }
    prune();
    // prune saves only when it removed something, while the states changed above have to reach the
    // disk in any case.
    save();
}

// Clearing the flag lets the workers wait for jobs instead of leaving at once. At least one worker
// runs, even when the configuration says 0.
void Jobs::start() {
    stopping = false;
    for (int i = 0; i < std::max(1, config.workers); ++i)
        workers.emplace_back([this] { work(); });
}

void Jobs::stop() {
    {
        // The flag is atomic, yet it is set under the mutex: otherwise a worker could find it
        // false, miss the notification and then sleep for good, and the join would hang.
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    // A worker in the middle of a job learns of the stop through the progress callback in run, so
    // the wait lasts until the engine next reports progress or finishes.
    for (auto& worker : workers)
        worker.join();
    // The destructor calls stop as well; when no workers were running there is nothing new to
    // write.
    const bool hadWorkers = !workers.empty();
    workers.clear();
    if (hadWorkers)
        save();
}

// Counting and inserting happen under one lock, so two submissions cannot both take the last free
// place. The count goes over the map and not the queue, because running jobs have left the queue
// but still count.
SubmitResult Jobs::submit(const JobRequest& request) {
    auto job = std::make_shared<Job>();
    job->id = randomHex(16);
    job->request = request;
    job->created = now();
    {
        const std::lock_guard<std::mutex> lock(mutex);
        std::size_t pending = 0;
        for (const auto& [id, other] : jobs)
            if (other->state == State::queued || other->state == State::running)
                ++pending;
        // With a limit of 4, one running and three queued jobs make the next request end in a 429.
        if (pending >= config.limits.maxPendingJobs)
            return {"", 429, "too_many_jobs", "Too many separations are waiting; try again when one has finished."};
        jobs[job->id] = job;
        queue.push_back(job);
    }
    wake.notify_one();
    prune();
    // Written before the id is handed out, so a job the client knows of can be found after a
    // restart; a failed write is only logged.
    save();
    return {job->id, 200, "", ""};
}

// An unknown id and another user's job give the same nullopt, so the answer does not reveal that
// the job exists. Polling also moves a job on: in the finishing state the first poll answers
// "Running" with the drum-less mix, and the next one makes the job succeeded.
std::optional<nlohmann::json> Jobs::poll(const std::string& id, const std::string& user) {
    nlohmann::json answer;
    bool changed = false;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto it = jobs.find(id);
        if (it == jobs.end() || it->second->request.user != user)
            return std::nullopt;
        Job& job = *it->second;
        const bool bothResults =
            job.request.kind == JobKind::automaticVocals || job.request.kind == JobKind::advancedVocals;
        const std::string resultFile = outputsOf(job.request.kind).front();
        answer["id"] = job.id;
        answer["result"] = "";
        if (job.state == State::finishing) {
            // The drum-less mix of these algorithms is handed over in a running answer: the
            // client takes it from there and stops looking once a job reports success.
            if (!job.drumlessAnnounced) {
                job.drumlessAnnounced = true;
                changed = true;
                answer["status"] = "Running";
                answer["progress"] = 100;
                answer["drumless_mix"] = storage.resultAddress(user, job.id, "drumless.wav");
            } else {
                // The state changes before the switch, so this same poll already answers
                // "Success". The announced flag is saved, so a restart between the two polls does
                // not repeat the first answer.
                job.state = State::succeeded;
                changed = true;
            }
        }
        switch (job.state) {
        case State::queued:
            answer["status"] = "Pending";
            answer["progress"] = 0;
            break;
        case State::running:
            answer["status"] = "Running";
            answer["progress"] = job.progress.load();
            break;
        // Reached only by the poll that announces the mix, whose answer is already filled in
        // above.
        case State::finishing:
            break;
        case State::succeeded:
            answer["status"] = "Success";
            answer["progress"] = 100;
            answer["result"] = storage.resultAddress(user, job.id, resultFile);
            if (bothResults)
                answer["drumless_mix"] = storage.resultAddress(user, job.id, "drumless.wav");
            break;
        case State::failed:
            answer["status"] = "Failed";
            answer["progress"] = 0;
            answer["error"] = job.error;
            break;
        }
    }
    // Only the two steps out of the finishing state change what is saved, so ordinary polls cause
    // no write.
    if (changed)
        save();
    return answer;
}

// A finishing job counts as ready, because the client gets the address of the drum-less mix in
// that state and may fetch it before polling again. The file name must equal one from outputsOf,
// so a name with path parts goes no further.
std::optional<std::string> Jobs::resultKey(const std::string& id, const std::string& user,
                                           const std::string& file) const {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto it = jobs.find(id);
    if (it == jobs.end() || it->second->request.user != user)
        return std::nullopt;
    const Job& job = *it->second;
    if (job.state != State::succeeded && job.state != State::finishing)
        return std::nullopt;
    const auto outputs = outputsOf(job.request.kind);
    if (std::find(outputs.begin(), outputs.end(), file) == outputs.end())
        return std::nullopt;
    return storage.resultKey(id, file);
}

// Entries leave the map under the lock, and their folders are deleted after it, so slow disk work
// does not hold up polls. Queued and running jobs are not candidates, however old they are.
void Jobs::prune() {
    std::vector<std::string> removed;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::shared_ptr<Job>> finished;
        for (const auto& [id, job] : jobs)
            if (job->state == State::succeeded || job->state == State::failed || job->state == State::finishing)
                finished.push_back(job);
        // Newest first, so an index tells how many newer jobs there are: with maxKeptJobs at 100,
        // the jobs from index 100 on go, whatever their age.
        std::sort(finished.begin(), finished.end(),
                  [](const auto& a, const auto& b) { return a->finished > b->finished; });
        // Seven days to keep put the cutoff 604800 seconds back. The cast comes first so that the
        // product is formed in the wider type.
        const long long cutoff = now() - static_cast<long long>(config.limits.keepDays) * 24 * 3600;
        for (std::size_t i = 0; i < finished.size(); ++i) {
            if (i >= config.limits.maxKeptJobs || finished[i]->finished < cutoff) {
                removed.push_back(finished[i]->id);
                jobs.erase(finished[i]->id);
            }
        }
    }
    for (const auto& id : removed)
        removeResults(id);
    if (!removed.empty())
        save();
}

// Works from the id alone, since prune has already dropped the job from the map by then. Without a
// folder it does nothing, so a repeated call does no harm.
void Jobs::removeResults(const std::string& id) {
    const fs::path dir = config.stateDir / "results" / id;
    std::error_code error;
    if (!fs::exists(dir, error))
        return;
    // Measured first, because after the removal there is nothing left to measure.
    const std::int64_t bytes = bytesIn(dir);
    fs::remove_all(dir, error);
    if (!error)
        storage.addUsage(-bytes);
}

// The caller must hold mutex, as save does, because this walks the map and reads states that
// workers change. load reads the same member names back, so a change here needs one there.
// Progress is left out: load derives it from the state.
nlohmann::json Jobs::snapshot() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [id, job] : jobs) {
        const char* state = "queued";
        switch (job->state) {
        case State::queued:
            state = "queued";
            break;
        case State::running:
            state = "running";
            break;
        case State::finishing:
            state = "finishing";
            break;
        case State::succeeded:
            state = "succeeded";
            break;
        case State::failed:
            state = "failed";
            break;
        }
        list.push_back({{"id", job->id},
                        {"kind", kindName(job->request.kind)},
                        {"user", job->request.user},
                        {"source", job->request.source},
                        {"drumless", job->request.drumless},
                        {"pitch", job->request.pitch},
                        {"detect_voice", job->request.detectVoice},
                        {"state", state},
                        {"error", job->error},
                        {"drumless_announced", job->drumlessAnnounced},
                        {"created", job->created},
                        {"finished", job->finished},
                        {"attempts", job->attempts}});
    }
    return {{"version", 1}, {"jobs", std::move(list)}};
}

void Jobs::save() {
    // One writer at a time, each writing the latest state: a later save never loses to an
    // earlier one.
    const std::lock_guard<std::mutex> saving(saveMutex);
    std::string text;
    {
        // Held only while the text is made, so polls and workers do not wait for the disk.
        const std::lock_guard<std::mutex> lock(mutex);
        text = snapshot().dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    // A failed write is logged and not passed on: save also runs on the worker threads, where an
    // escaping exception would end the process. The next save writes the complete state again.
    try {
        writeFileAtomically(config.stateDir / "jobs.json", text, 0600);
    } catch (const std::exception& e) {
        logLine(std::string("cannot save the job index: ") + e.what());
    }
}

void Jobs::work() {
    // A separation allocates and frees buffers of tens of megabytes with every block. After the
    // first frees glibc raises its threshold for mapping large blocks on their own and then serves
    // them from its heaps, where they fragment: the resident size crept up with the song's length
    // (20 minutes held about 100 MB more at its peak than 3). With a fixed threshold every large
    // buffer is mapped on its own and goes back to the system when freed.
#ifdef M_MMAP_THRESHOLD
    static std::once_flag fixedMmapThreshold;
    // The setting, 1 MiB, holds for the whole process, so the first worker makes it and the others
    // skip it.
    std::call_once(fixedMmapThreshold, [] { mallopt(M_MMAP_THRESHOLD, 1 << 20); });
#endif
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(mutex);
            // The condition is tested before sleeping, so jobs queued by load before any worker
            // existed are picked up without a notification; it also absorbs spurious wake-ups.
            wake.wait(lock, [this] { return stopping.load() || !queue.empty(); });
            // Stopping wins over a filled queue: jobs still waiting stay queued in the index for
            // the next start.
            if (stopping)
                return;
            job = queue.front();
            queue.pop_front();
            // Changed in the same locked step that empties the queue slot, so submit sees the job
            // as either queued or running and always counts it.
            job->state = State::running;
            job->progress = 0;
            ++job->attempts;
        }
        // Puts the raised attempt count on disk before the engine starts, so a crash during the
        // run is counted too.
        save();
        run(*job);
        save();
        prune();
    }
}

// Works without the lock, because a separation takes long, and turns what the engine throws into
// an outcome. The final state is set last, after the files are complete, so a poll cannot report
// results that are still being written.
void Jobs::run(Job& job) {
    const fs::path dir = config.stateDir / "results" / job.id;
    const JobRequest& request = job.request;
    const separation::Progress progress = [&](double fraction) {
        // A running job shows at most 99, and 100 is left for a finished one: a fraction of 0.5
        // gives 49 and 1.0 gives 99.
        job.progress = std::clamp(static_cast<int>(fraction * 99.0), 0, 99);
        // False asks the engine to stop, which is how a shutdown reaches a job in progress.
        return !stopping.load(std::memory_order_relaxed);
    };
    std::string failure;
    bool cancelled = false;
    const auto started = std::chrono::steady_clock::now();
    double audioSeconds = 0.0;
    // Inputs are read and results written a block at a time: a separation's memory does not grow
    // with the song's length.
    const auto openSource = [&](const std::string& name) {
        auto source = std::make_unique<WavSource>(storage.fileOf(name));
        // Noted in passing for the log line at the end; the guided case opens its drum-less mix
        // without this helper, so the length stays that of the song.
        audioSeconds = static_cast<double>(source->frameCount()) / source->sampleRate();
        return source;
    };
    // An output takes sample rate, channel count and length from its input, so all are known
    // before the first block is written.
    const auto sinkFor = [&](const char* name, const separation::AudioSource& like) {
        return std::make_unique<FloatWavSink>(dir / name, like.sampleRate(), like.channelCount(), like.frameCount());
    };
    try {
        ensurePrivateDirectory(dir);
        switch (request.kind) {
        case JobKind::removeDrums: {
            const auto song = openSource(request.source);
            const auto drumless = sinkFor("drumless.wav", *song);
            separation::removeDrums(*song, *drumless, progress);
            // Reached only when the engine returned normally; after an exception the unfinished
            // file is removed with its folder below.
            drumless->finish();
            break;
        }
        case JobKind::trackPitch: {
            // The source is a temporary, which the language keeps alive until the whole statement
            // has ended, so it outlasts the call that reads it.
            const auto track = separation::trackPitch(*openSource(request.source), request.detectVoice, progress);
            writeFileAtomically(dir / "pitch.txt", separation::formatPitchTrack(track), 0600);
            break;
        }
        case JobKind::guidedVocals: {
            const auto song = openSource(request.source);
            WavSource drumless(storage.fileOf(request.drumless));
            const auto pitchText = readSmallFile(storage.fileOf(request.pitch), maxPitchTrackBytes);
            if (!pitchText)
                throw WavError("the pitch track cannot be read");
            const auto vocals = sinkFor("vocals.wav", *song);
            separation::extractVocals(*song, drumless, separation::parsePitchTrack(*pitchText), *vocals, progress);
            vocals->finish();
            break;
        }
        case JobKind::automaticVocals:
        case JobKind::advancedVocals: {
            const auto song = openSource(request.source);
            const auto drumless = sinkFor("drumless.wav", *song);
            const auto vocals = sinkFor("vocals.wav", *song);
            separation::separate(*song,
                                 request.kind == JobKind::advancedVocals ? separation::Algorithm::advanced
                                                                         : separation::Algorithm::automaticHq,
                                 *vocals, *drumless, progress);
            drumless->finish();
            vocals->finish();
            break;
        }
        }
    } catch (const separation::Cancelled&) {
        cancelled = true;
    } catch (const std::bad_alloc&) {
        // bad_alloc is a std::exception too, so its handler has to stand before the general one
        // for this readable text to be used.
        failure = "There is not enough memory for this separation.";
    } catch (const std::exception& e) {
        failure = e.what();
    }

    // A job stopped by a shutdown will run again and still needs its inputs; every other outcome
    // releases them.
    if (!(cancelled && stopping)) {
        for (const std::string* key : {&request.source, &request.drumless, &request.pitch})
            storage.unpinInput(*key);
    }
    if (cancelled || !failure.empty()) {
        // Partial files are of no use, not even to a job that will run again, because it writes
        // its outputs from the beginning.
        removeResults(job.id);
    } else {
        // Counted while the job is still marked as running: prune passes over running jobs, so it
        // cannot delete the folder before its size has been added.
        storage.addUsage(bytesIn(dir));
        // How long the engine's share of a separation takes, for the benchmarks and for operators.
        if (!config.quiet) {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            char line[160];
            std::snprintf(line, sizeof line, "job done: %s, %.2f s of audio in %.2f s", kindName(request.kind),
                          audioSeconds, seconds);
            logLine(line);
        }
    }
    const std::lock_guard<std::mutex> lock(mutex);
    // The job is not put back in the queue here; load does that from the saved index. No finishing
    // time or error is recorded for it.
    if (cancelled && stopping) {
        // Stopped by a shutdown: the next start runs it again.
        job.state = State::queued;
        job.progress = 0;
        return;
    }
    // Failures get a time as well, because prune sorts and ages all ended jobs by it.
    job.finished = now();
    if (cancelled) {
        job.state = State::failed;
        job.error = "The separation was cancelled.";
    } else if (!failure.empty()) {
        job.state = State::failed;
        job.error = failure;
    } else {
        job.progress = 100;
        // The kinds with two outputs stop at finishing, and poll takes them on to succeeded once
        // it has handed over the drum-less mix.
        job.state = request.kind == JobKind::automaticVocals || request.kind == JobKind::advancedVocals
                        ? State::finishing
                        : State::succeeded;
    }
}

} // namespace localservice
