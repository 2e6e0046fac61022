/*
 * Builds the snapshots of the time view: nothing loaded, a song, separated tracks, selection, loop
 * and zoom. A catalogue entry's lambda calls sample(), which makes a TimeViewSample around a
 * project of its own, so the entries share no state. The optional arrange callback then writes
 * position, selection or zoom straight into that project before the views are told to refresh. The
 * catalogue reaches the program through the registration object at the end.
 */
#include "ui/snapshots/SnapshotAudio.h"
#include "ui/snapshots/Snapshots.h"

#include "ui/views/VisualizerComponent.h"
#include "ui/views/VisualizerViewport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <random>

namespace snapshots {
namespace {

// The time view as the project view shows it: 600 pixels of it through its viewport, 135 high
// for nothing or the song alone, 335 for three tracks. It owns its project.
class TimeViewSample : public juce::Component {
public:
    // Order matters here. The arrange callback sets plain fields that announce nothing, so the
    // synchronous change message comes after it and refreshes the views before the constructor
    // goes on. Waiting for the waveforms comes last, so that the picture is taken with them drawn.
    TimeViewSample(Content content, std::function<void(VarnuProject&)> arrange) {
        fillProject(project, content);
        viewport.setViewedComponent(&visualizer, false);
        addAndMakeVisible(viewport);
        setSize(600, content == Content::separated ? 335 : 135);
        if (arrange)
            arrange(project);
        project.sendSynchronousChangeMessage();
        visualizer.getContainer().waitForWaveforms(20000);
    }
    // The viewport is given the visualizer without owning it, so it lets go of it before the
    // members are destroyed.
    ~TimeViewSample() override {
        viewport.setViewedComponent(nullptr, false);
        project.releaseResources();
    }

    void resized() override { viewport.setBounds(getLocalBounds()); }

private:
    // Declared first so that it is destroyed last: the visualizer holds a reference to it.
    VarnuProject project;
    VisualizerComponent visualizer{project};
    VisualizerViewport viewport;
};

std::unique_ptr<juce::Component> sample(Content content, std::function<void(VarnuProject&)> arrange = {}) {
    return std::make_unique<TimeViewSample>(content, std::move(arrange));
}

Catalogue timeViewSnapshots() {
    return {
        {"timeview-empty", [] { return sample(Content::empty); }},
        {"timeview-song", [] { return sample(Content::song, [](VarnuProject& p) { p.setPosition(7.5); }); }},
        {"timeview-separated", [] { return sample(Content::separated, [](VarnuProject& p) { p.setPosition(4.0); }); }},
        {"timeview-selection-hover",
         [] {
             return sample(Content::separated, [](VarnuProject& p) {
                 p.selectionStart = 6.0f;
                 p.selectionEnd = 12.0f;
                 p.hasSelection = true;
                 p.setPosition(6.0);
                 p.hoverPosition = 20.0;
             });
         }},
        {"timeview-selection-loop",
         [] {
             return sample(Content::separated, [](VarnuProject& p) {
                 p.selectionStart = 6.0f;
                 p.selectionEnd = 12.0f;
                 p.hasSelection = true;
                 p.looping = true;
                 p.setPosition(9.0);
             });
         }},
        {"timeview-zoomed",
         [] {
             return sample(Content::separated, [](VarnuProject& p) {
                 p.zoomFactor = 8.0f;
                 p.setPosition(12.0);
             });
         }},
        {"timeview-zoomed-deepest",
         [] {
             return sample(Content::separated, [](VarnuProject& p) {
                 p.zoomFactor = 128.0f;
                 p.setPosition(12.0);
             });
         }},
    };
}

// Its constructor adds the catalogue during static initialization; nothing else refers to
// timeViewSnapshots().
const Registration registration{&timeViewSnapshots};

} // namespace
} // namespace snapshots
