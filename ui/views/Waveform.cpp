/*
 * Draws one track's peaks and routes the mouse according to project.waveformClickMutes. The
 * constructor gives the loader the file and the widths to prepare; the loader's change messages
 * repaint the row, and paint draws the level for its current width. With the setting off, mouse
 * events go on to SeekableComponent; with it on, a press mutes or solos, and moves, exits, drags
 * and releases are ignored.
 */
#include "ui/views/Waveform.h"

namespace {
// Every zoom step's width is made while the song is read, so that zooming never waits.
std::vector<int> zoomStepWidths(const ZoomController& zoom) {
    std::vector<int> widths;
    // Works on a copy, so the shared zoom stays as it is while the factor doubles: 1, 2, 4 and on
    // up to maxZoom.
    ZoomController step = zoom;
    for (step.zoom = 1.0f; step.zoom <= ZoomController::maxZoom; step.zoom *= 2.0f)
        widths.push_back(step.getWidth());
    return widths;
}

int deepestWidth(const ZoomController& zoom) {
    ZoomController deepest = zoom;
    deepest.zoom = ZoomController::maxZoom;
    return deepest.getWidth();
}
} // namespace

Waveform::Waveform(VarnuProject& p, const ZoomController& z, juce::AudioFormatManager& formats, TrackKind k,
                   juce::Colour c, const juce::File& file)
    : SeekableComponent(p, z), kind(k), colour(c), loader(formats) {
    setName("Waveform");
    setOpaque(true);
    // Registered before load() so that no message from the loading is missed.
    loader.addChangeListener(this);
    loader.load(file, deepestWidth(zoom), zoomStepWidths(zoom));
}

Waveform::~Waveform() {
    loader.removeChangeListener(this);
}

void Waveform::changeListenerCallback(juce::ChangeBroadcaster* source) {
    if (source == &loader)
        repaint();
    else
        SeekableComponent::changeListenerCallback(source);
}

void Waveform::mouseMove(const juce::MouseEvent& e) {
    if (!project.waveformClickMutes)
        SeekableComponent::mouseMove(e);
}

void Waveform::mouseExit(const juce::MouseEvent& e) {
    if (!project.waveformClickMutes)
        SeekableComponent::mouseExit(e);
}

void Waveform::mouseDrag(const juce::MouseEvent& e) {
    if (!project.waveformClickMutes)
        SeekableComponent::mouseDrag(e);
}

void Waveform::mouseUp(const juce::MouseEvent& e) {
    if (!project.waveformClickMutes)
        SeekableComponent::mouseUp(e);
}

void Waveform::mouseDown(const juce::MouseEvent& e) {
    if (!project.waveformClickMutes) {
        SeekableComponent::mouseDown(e);
        return;
    }
    if (e.mods.isAltDown() || e.mods.isCtrlDown()) {
        // With Alt or Ctrl held, the mute step below is not reached.
        project.setSolo(kind, !project.isSoloed(kind));
        return;
    }
    const Algorithm* current = project.getAlgorithm(project.currentAlgorithm);
    const TrackModel* track = current != nullptr ? current->getTrack(kind) : nullptr;
    // The null test comes first, so setTrackMuted is called only when the current algorithm has
    // this track.
    if (track == nullptr || !project.setTrackMuted(kind, !track->muted))
        project.markModified();
}

juce::Colour Waveform::getDrawnColour() const {
    // Looked up at each call, so a mute or a change of algorithm shows at the next repaint.
    const Algorithm* current = project.getAlgorithm(project.currentAlgorithm);
    const TrackModel* track = current != nullptr ? current->getTrack(kind) : nullptr;
    return track != nullptr && track->muted ? juce::Colour(mutedColour) : colour;
}

void Waveform::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(backgroundColour));
    g.setColour(juce::Colour(outlineColour));
    g.drawRect(getLocalBounds(), 1);
    // Only what the worker has made is drawn; a width it has not made yet is asked for here and
    // drawn when it arrives.
    if (const PeakLevel* level = loader.getLevel(getWidth())) {
        g.setColour(getDrawnColour());
        drawPeaks(g, *level, getLocalBounds(), verticalZoom);
    }
}
