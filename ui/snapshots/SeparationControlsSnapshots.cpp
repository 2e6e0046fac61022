/*
 * Pictures the balance panel and the separation options panel in their various states. WithProject
 * owns a project and one view of it, and supplies the project with a StillJob in place of a real
 * separation, so a running state can be held still. balance() and options() add results as short
 * silent files, select one, then drive the view through its own methods, because no message loop
 * is there to deliver notifications.
 */
#include "ui/snapshots/Snapshots.h"

#include "ui/views/AlgorithmComponent.h"
#include "ui/views/RebalanceView.h"

#include <project/BalancePresets.h>
#include <project/SeparationJob.h>

#include <juce_audio_formats/juce_audio_formats.h>

namespace snapshots {
namespace {

constexpr TrackKind kKinds[] = {TrackKind::vocals, TrackKind::drums, TrackKind::music};

// A short silent stereo WAV file, enough for the mixer to load it as a track.
void writeSilence(const juce::File& file) {
    file.getParentDirectory().createDirectory();
    // Without this the stream would append to a file left from before.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    if (stream == nullptr)
        return;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), 44100.0, 2, 16, {}, 0));
    if (writer == nullptr)
        return;
    stream.release(); // the writer owns it now
    // 4410 frames at 44100 Hz last a tenth of a second. The buffer is not zeroed on creation, so
    // clear() is what makes it silent.
    juce::AudioBuffer<float> silence(2, 4410);
    silence.clear();
    writer->writeFromAudioSampleBuffer(silence, 0, silence.getNumSamples());
}

// Gives the project an algorithm and its files: one file for the source, three for any other type.
// It selects nothing, so callers can add several results and then choose.
void addResult(VarnuProject& project, AlgorithmType type) {
    project.setAlgorithm(type, std::make_unique<Algorithm>(type));
    if (type == AlgorithmType::source) {
        writeSilence(project.getSourceFile());
        return;
    }
    for (const auto kind : kKinds)
        writeSilence(project.getTrackFile(type, kind));
}

// A job that only says what it is told.
struct StillJob : SeparationJob {
    // Only records the type and the running flag. No work begins, and the job counts as running
    // until cancel().
    void start(AlgorithmType t) override {
        type = t;
        running = true;
    }
    void cancel() override { running = false; }
    bool isRunning() const override { return running; }
    AlgorithmType getAlgorithmType() const override { return type; }
    juce::String getLastMessage() const override { return {}; }
    bool running = false;
    AlgorithmType type = AlgorithmType::none;
};

// A panel with the project it shows, which lives in its own temporary folder and goes with it.
template <typename View> class WithProject : public juce::Component {
public:
    WithProject() {
        ProjectServices services;
        // Ownership goes to the caller of this factory, while job keeps a plain pointer for
        // steering the same object. The closure captures this, so the component must not move.
        services.makeSeparationJob = [this](VarnuProject&) {
            auto made = std::make_unique<StillJob>();
            job = made.get();
            return std::unique_ptr<SeparationJob>(std::move(made));
        };
        project = std::make_unique<VarnuProject>(services);
        view = std::make_unique<View>(*project);
        addAndMakeVisible(*view);
        // The view has to exist by now, since setSize() leads to resized(), which uses it without
        // a check.
        setSize(view->getWidth(), view->getHeight());
    }
    void resized() override { view->setBounds(getLocalBounds()); }

    // Not owned, and null until the project has asked for a job.
    StillJob* job = nullptr;
    std::unique_ptr<VarnuProject> project; // before the view, so that it goes after it
    std::unique_ptr<View> view;
};

using BalancePanel = WithProject<RebalanceView>;
using OptionsPanel = WithProject<AlgorithmComponent>;

// Without a result the view is left as constructed, apart from any preset and the averages. The
// averages come last, so selecting a preset cannot overwrite them.
std::unique_ptr<juce::Component> balance(bool separated, int presetId, balancetriangle::Values averages) {
    auto panel = std::make_unique<BalancePanel>();
    if (separated) {
        addResult(*panel->project, AlgorithmType::advanced);
        panel->project->selectAlgorithm(AlgorithmType::advanced);
        panel->view->setEnabled(true);
    }
    // Zero stands for no preset. The synchronous notification makes the list's handlers run before
    // the next line; an asynchronous one would wait for a message loop.
    if (presetId != 0)
        panel->view->getPresetList().setSelectedId(presetId, juce::sendNotificationSync);
    panel->view->getTriangle().setShownAverages(averages);
    return panel;
}

// In withResult the source stays selected although results exist; in current the advanced result
// is the selected one.
enum class Options { empty, separating0, separating50, withResult, current };

std::unique_ptr<juce::Component> options(Options state) {
    auto panel = std::make_unique<OptionsPanel>();
    auto& project = *panel->project;
    auto& view = *panel->view;
    if (state != Options::empty)
        addResult(project, AlgorithmType::source);
    // Starts the job directly and hands the view a progress message: a text, a tilde and a number,
    // 0 or 50 to match the state's name. The automaticHQ result is added without being selected,
    // so an earlier result sits beside the running separation.
    if (state == Options::separating0 || state == Options::separating50) {
        project.selectAlgorithm(AlgorithmType::source);
        addResult(project, AlgorithmType::automaticHQ);
        panel->job->start(AlgorithmType::advanced);
        view.actionListenerCallback(state == Options::separating0 ? "Uploading source file.~0"
                                                                  : "Separating the vocals.~50");
    }
    if (state == Options::withResult || state == Options::current) {
        // Both finished states hold the same two results, so their pictures differ only through
        // the selection made below.
        addResult(project, AlgorithmType::genericHQ);
        addResult(project, AlgorithmType::advanced);
        project.selectAlgorithm(state == Options::current ? AlgorithmType::advanced : AlgorithmType::source);
        view.actionListenerCallback("Separation complete.~-1");
    }
    // Called by hand, and last, so that the view reads the final project and job state.
    view.projectChanged();
    return panel;
}

Catalogue separationControlsSnapshots() {
    Catalogue catalogue{
        {"balance-disabled", [] { return balance(false, 0, {}); }},
        {"balance-enabled", [] { return balance(true, 0, {}); }},
        {"balance-lit",
         [] {
             return balance(true, 0, {0.6f, 0.25f, 0.15f});
         }},
        {"balance-lit-disabled",
         [] {
             return balance(false, 0, {0.6f, 0.25f, 0.15f});
         }},
        {"options-no-result", [] { return options(Options::empty); }},
        {"options-separating-0", [] { return options(Options::separating0); }},
        {"options-separating-50", [] { return options(Options::separating50); }},
        {"options-with-result", [] { return options(Options::withResult); }},
        {"options-current-result", [] { return options(Options::current); }},
    };
    // Adds one picture per preset, so a new preset gets its picture without a change here. All use
    // the same averages, 0.2, 0.5 and 0.3, which leaves the preset as the only difference.
    for (const auto& preset : balancePresets) {
        const int id = preset.id;
        catalogue.push_back({juce::String("balance-preset-") + preset.commandLineName, [id] {
                                 return balance(true, id, {0.2f, 0.5f, 0.3f});
                             }});
    }
    return catalogue;
}

// Lets main() run this catalogue without naming it.
const Registration registration{&separationControlsSnapshots};

} // namespace
} // namespace snapshots
