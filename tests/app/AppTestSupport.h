#pragma once

#include <project/ProjectServices.h>
#include <project/SeparationJob.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// What the application's tests share beside the interface tests' support (the look, mouse events):
// a display check, and a separation job the test starts and stops by hand.
namespace apptest {

bool hasDisplay();

// A job that "runs" from start() until the test ends it or it is cancelled.
class ManualJob : public SeparationJob {
public:
    void start(AlgorithmType type) override {
        running = true;
        algorithm = type;
    }
    void cancel() override {
        running = false;
        ++cancels;
    }
    bool isRunning() const override { return running; }
    AlgorithmType getAlgorithmType() const override { return algorithm; }
    juce::String getLastMessage() const override { return {}; }

    bool running = false;
    int cancels = 0;
    AlgorithmType algorithm = AlgorithmType::none;
};

// Services whose projects get a ManualJob each; `lastJob` is the most recently made one.
struct ManualJobs {
    ManualJob* lastJob = nullptr;
    ProjectServices services() {
        ProjectServices s;
        s.makeSeparationJob = [this](VarnuProject&) {
            auto job = std::make_unique<ManualJob>();
            lastJob = job.get();
            return job;
        };
        return s;
    }
};

} // namespace apptest
