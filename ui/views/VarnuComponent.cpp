#include "ui/views/VarnuComponent.h"

#include <engine/TrackMixer.h>

VarnuComponent::VarnuComponent(ProjectServices services)
    : project(std::move(services)), separationOptions(project), header(project), balanceView(project),
      masterVolume(project), visualizer(project, visualizerBaseWidth) {
    setName("VarnuComponent");
    setOpaque(true);
    visualizer.setSize(visualizerBaseWidth, 0);
    viewport.setViewedComponent(&visualizer, false);
    // A new project has nothing to balance until a separated result plays.
    balanceView.setEnabled(false);

    // Later children are drawn above earlier ones.
    addAndMakeVisible(separationOptions);
    addAndMakeVisible(header);
    addAndMakeVisible(balanceView);
    addAndMakeVisible(masterVolume);
    addAndMakeVisible(viewport);

    project.addChangeListener(this);
    setSize(viewWidth, initialHeight);
}

VarnuComponent::~VarnuComponent() {
    project.removeChangeListener(this);
}

void VarnuComponent::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(0xff1e1e1e));
}

void VarnuComponent::resized() {
    // Every part is the smaller of its own size and what is left, so that a view smaller than its
    // parts squeezes the waveform area, then the header, the separation options and the balance,
    // and last the master volume, and no part ever gets a negative size.
    const int w = juce::jmax(0, getWidth());
    const int h = juce::jmax(0, getHeight());
    const int bottom = juce::jmin(h, bottomBandHeight);
    const int top = h - bottom;

    const int headerW = juce::jmin(w, headerWidth);
    header.setBounds(0, 0, headerW, top);
    viewport.setBounds(headerW, 0, w - headerW, top);

    const int masterW = juce::jmin(w, masterVolumeWidth);
    masterVolume.setBounds(w - masterW, top, masterW, bottom);
    const int rest = w - masterW;
    const int balanceW = juce::jmin(rest, balanceViewWidth);
    balanceView.setBounds(rest - balanceW, top, balanceW, bottom);
    separationOptions.setBounds(0, top, rest - balanceW, bottom);
}

void VarnuComponent::changeListenerCallback(juce::ChangeBroadcaster* source) {
    if (source != &project)
        return;
    const bool separated = project.getMixer().getActiveTrackCount() == TrackMixer::kNumTracks;
    balanceView.setEnabled(separated);
    setSize(viewWidth, separated ? separatedHeight : songHeight);
}
