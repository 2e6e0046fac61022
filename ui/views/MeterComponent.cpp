/*
 * Shows the peaks of one gain stage. projectChanged() starts and stops the timer with the
 * transport; each tick takes the stage's peaks into the meter state, which paint() draws between
 * the unlit and lit pictures.
 */
#include "ui/views/MeterComponent.h"

#include "ui/look/Artwork.h"

#include <engine/TrackMixer.h>

MeterComponent::MeterComponent(VarnuProject& p, int source)
    : ProjectView(p), meterSource(source), unlit(artwork::image(artwork::Picture::meterUnlit)),
      lit(artwork::image(artwork::Picture::meterLit)) {
    setName("MeterComponent");
    setOpaque(true);
    projectChanged();
}

int MeterComponent::trackIndex() const {
    switch (meterSource) {
    case master:
        return -1;
    case drums:
        return 1;
    case music:
        return 2;
    default:
        return 0;
    }
}

// Changes also arrive in mid-playback, so a running timer is left alone: starting it again would
// restart its countdown and delay the next reading.
void MeterComponent::projectChanged() {
    const bool playing = project.getTransport().isPlaying();
    if (playing && !isTimerRunning()) {
        startTimer(pollMs);
    } else if (!playing && isTimerRunning()) {
        stopTimer();
        state.blank();
        repaint();
    }
}

void MeterComponent::timerCallback() {
    const int index = trackIndex();
    GainControl::Peaks peaks;
    if (index < 0) {
        peaks = project.getMasterStage().takePeaks();
    } else {
        Track& track = project.getMixer().getTrack(index);
        // A track without a file has no stage worth reading; its meter stays as it was.
        if (!track.isLoaded())
            return;
        peaks = track.getGainControl().takePeaks();
        // Leaves the reading in the project, since taking the peaks here uses them up for other
        // readers.
        project.lastTrackLevels[static_cast<size_t>(index)] = peaks;
    }
    state.show(peaks.left, peaks.right);
    repaint();
}

void MeterComponent::mouseDown(const juce::MouseEvent&) {
    state.release();
    repaint();
}

void MeterComponent::paint(juce::Graphics& g) {
    meter::paint(g, getWidth(), getHeight(), state, unlit, lit);
}
