/*
 * Loads a song's peaks on a worker thread and hands them to the message thread. A load queues a
 * job that reads the file and makes the columns asked for; a later request for another width
 * queues a job that reuses the peaks already read. Jobs put their results in a locked list and
 * trigger an async update, which moves them into the cache and sends the change message. Apart
 * from that list, the loader's cache and bookkeeping belong to the message thread.
 */
#include "ui/widgets/WaveformLoader.h"

#include <algorithm>

// Reads the song (unless it has it already) and makes the asked widths' columns from it.
class WaveformLoader::Job : public juce::ThreadPoolJob {
public:
    Job(WaveformLoader& o, int g, juce::File f, std::shared_ptr<const WaveformPeaks> p, int deepest, std::vector<int> w)
        : juce::ThreadPoolJob("waveform"), owner(o), generation(g), file(std::move(f)), peaks(std::move(p)),
          deepestWidth(deepest), widths(std::move(w)) {}

    JobStatus runJob() override {
        Delivery delivery;
        delivery.generation = generation;
        // No exception may leave the worker: a song that cannot be read is shown as nothing.
        try {
            if (peaks == nullptr) {
                std::unique_ptr<juce::AudioFormatReader> reader(owner.formats.createReaderFor(file));
                if (reader != nullptr)
                    peaks = WaveformPeaks::read(*reader, deepestWidth, [this] { return shouldExit(); });
                // A cancelled read also returns null, so this check must come before the next
                // line, or a cancellation would be delivered as an unreadable file.
                if (shouldExit())
                    return jobHasFinished;
                delivery.failed = peaks == nullptr;
            }
            delivery.peaks = peaks;
            if (peaks != nullptr)
                for (const int width : widths) {
                    if (shouldExit())
                        return jobHasFinished;
                    delivery.levels.push_back(std::make_shared<const PeakLevel>(peaks->levelAt(width)));
                }
        } catch (const std::exception&) {
            delivery = {generation, nullptr, true, {}};
        }
        owner.deliver(std::move(delivery));
        return jobHasFinished;
    }

private:
    WaveformLoader& owner;
    const int generation;
    const juce::File file;
    std::shared_ptr<const WaveformPeaks> peaks;
    const int deepestWidth;
    const std::vector<int> widths;
};

WaveformLoader::WaveformLoader(juce::AudioFormatManager& f) : formats(f) {}

// Jobs hold a reference to this loader, so they must be finished before its members go. The
// pending update is cancelled second because a job may still trigger one while it is being waited
// for.
WaveformLoader::~WaveformLoader() {
    cancelJobs();
    cancelPendingUpdate();
}

void WaveformLoader::cancelJobs() {
    for (auto& job : jobs)
        worker->getPool().removeJob(job.get(), true, -1);
    jobs.clear();
}

void WaveformLoader::load(const juce::File& file, int deepestWidth, std::vector<int> widthsAhead) {
    cancelJobs();
    ++generation;
    peaks = nullptr;
    failed = false;
    levels.clear();
    // Counting these widths as asked for keeps getLevel from queueing them a second time.
    requested = widthsAhead;
    {
        const std::lock_guard<std::mutex> guard(deliveriesLock);
        deliveries.clear();
    }
    start(std::make_unique<Job>(*this, generation, file, nullptr, std::max(1, deepestWidth), std::move(widthsAhead)));
}

const PeakLevel* WaveformLoader::getLevel(int width) {
    if (const auto found = levels.find(width); found != levels.end())
        return found->second.get();
    // Without peaks there is nothing to make columns from, so the width is not recorded and the
    // caller has to ask again after the change message.
    if (peaks != nullptr && width > 0 && std::find(requested.begin(), requested.end(), width) == requested.end()) {
        requested.push_back(width);
        start(std::make_unique<Job>(*this, generation, juce::File(), peaks, 0, std::vector<int>{width}));
    }
    return nullptr;
}

void WaveformLoader::start(std::unique_ptr<Job> job) {
    // Jobs that have finished are no longer the pool's; their objects can go now.
    jobs.erase(std::remove_if(jobs.begin(), jobs.end(),
                              [this](const auto& j) { return !worker->getPool().contains(j.get()); }),
               jobs.end());
    // The pool is told not to delete the job; the jobs list owns it and must keep it until the
    // pool has let go of it.
    worker->getPool().addJob(job.get(), false);
    jobs.push_back(std::move(job));
}

void WaveformLoader::deliver(Delivery delivery) {
    {
        const std::lock_guard<std::mutex> guard(deliveriesLock);
        deliveries.push_back(std::move(delivery));
    }
    triggerAsyncUpdate();
}

void WaveformLoader::handleAsyncUpdate() {
    std::vector<Delivery> arrived;
    {
        // The list is swapped out under the lock, so the worker is not held up while the results
        // are taken in.
        const std::lock_guard<std::mutex> guard(deliveriesLock);
        arrived.swap(deliveries);
    }
    bool changed = false;
    for (auto& delivery : arrived) {
        if (delivery.generation != generation)
            continue;
        if (peaks == nullptr) {
            peaks = delivery.peaks;
            failed = delivery.failed;
        }
        for (auto& level : delivery.levels) {
            // The width is read here before the next line moves the level away.
            requested.erase(std::remove(requested.begin(), requested.end(), level->width), requested.end());
            levels[level->width] = std::move(level);
        }
        changed = true;
    }
    if (changed)
        sendChangeMessage();
}

bool WaveformLoader::waitUntilReady(int timeoutMs) {
    // One deadline covers all the jobs together, so each gets only the time the earlier ones left.
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(std::max(0, timeoutMs));
    for (auto& job : jobs) {
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= deadline || !worker->getPool().waitForJobToFinish(job.get(), static_cast<int>(deadline - now)))
            return false;
    }
    handleUpdateNowIfNeeded();
    return true;
}
