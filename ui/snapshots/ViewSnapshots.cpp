#include "ui/snapshots/SnapshotAudio.h"
#include "ui/snapshots/Snapshots.h"

#include "ui/views/VarnuComponent.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace snapshots {
namespace {

// The project view as its tab shows it once its project has broadcast a change (the tabs make it
// broadcast when it comes to the front), with a separated result loaded when asked. The project
// lives in its own temporary folder, which goes with it.
enum class Content { empty, song, separated };

class ProjectViewSample : public VarnuComponent {
public:
    ProjectViewSample(Content content, int width) {
        auto& project = getProject();
        // As a device would: the transport knows its rate, so the song has a length.
        project.prepareToPlay(512, kRate);
        if (content == Content::song) {
            project.setAlgorithm(AlgorithmType::source, std::make_unique<Algorithm>(AlgorithmType::source));
            writeTrack(project.getSourceFile(), [](int i) { return 0.6f * (vocals(i) + music(i)); });
            project.selectAlgorithm(AlgorithmType::source);
        } else if (content == Content::separated) {
            const auto type = AlgorithmType::advanced;
            project.setAlgorithm(type, std::make_unique<Algorithm>(type));
            std::mt19937 rng(5);
            writeTrack(project.getTrackFile(type, TrackKind::vocals), vocals);
            writeTrack(project.getTrackFile(type, TrackKind::drums), [&rng](int i) { return drums(i, rng); });
            writeTrack(project.getTrackFile(type, TrackKind::music), music);
            project.selectAlgorithm(type);
        }
        project.sendSynchronousChangeMessage();
        if (width != getWidth())
            setSize(width, getHeight());
        getVisualizer().getContainer().waitForWaveforms(20000);
    }
    ~ProjectViewSample() override { getProject().releaseResources(); }
};

// The project view as its tab shows it once its project has broadcast a change (the tabs make it
// broadcast when it comes to the front). The project lives in its own temporary folder, which goes
// with it.
std::unique_ptr<juce::Component> projectView(Content content, int width) {
    return std::make_unique<ProjectViewSample>(content, width);
}

} // namespace

Catalogue viewSnapshots() {
    return {
        {"project-view-empty", [] { return projectView(Content::empty, VarnuComponent::viewWidth); }},
        {"project-view-song", [] { return projectView(Content::song, VarnuComponent::viewWidth); }},
        {"project-view-separated", [] { return projectView(Content::separated, VarnuComponent::viewWidth); }},
        {"project-view-narrow", [] { return projectView(Content::song, 400); }},
    };
}

} // namespace snapshots
