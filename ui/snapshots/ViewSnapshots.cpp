#include "ui/snapshots/SnapshotAudio.h"
#include "ui/snapshots/Snapshots.h"

#include "ui/views/VarnuComponent.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace snapshots {
namespace {

// The project view as its tab shows it once its project has broadcast a change (the tabs make it
// broadcast when it comes to the front), with a separated result loaded when asked. The project
// lives in its own temporary folder, which goes with it.
class ProjectViewSample : public VarnuComponent {
public:
    ProjectViewSample(Content content, int width) {
        auto& project = getProject();
        fillProject(project, content);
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
