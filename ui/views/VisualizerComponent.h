#pragma once

#include "ui/views/LocationHeader.h"
#include "ui/views/ProjectView.h"
#include "ui/views/WaveformContainer.h"

// The time view: the ruler above the waveform rows, as wide as the zoom makes the song, with the
// playhead, the hover line and the selection's edges drawn over both. While playing it follows
// the playhead every 40 ms and, with "page_scroll" on, turns the enclosing viewport's pages.
// Its own change message follows each refresh from the project.
class VisualizerComponent : public ProjectView, private juce::Timer, public juce::ChangeBroadcaster {
public:
    static constexpr int rulerHeight = 35;
    static constexpr int timerIntervalMs = 40;
    static constexpr juce::uint32 playheadColour = 0xffffffff;
    static constexpr juce::uint32 hoverColour = 0xff808080;
    static constexpr juce::uint32 selectionLineColour = 0xff626262;

    explicit VisualizerComponent(VarnuProject& project, int baseWidth = 600);
    ~VisualizerComponent() override;

    void paint(juce::Graphics&) override {}
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;
    void childBoundsChanged(juce::Component*) override {}
    void projectChanged() override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    // Moves the enclosing viewport to the page that holds the playhead (only while playing with
    // "page_scroll" on), or, when forced, centres the playhead.
    void scrollToPlayhead(bool force);

    const ZoomController& getZoom() const { return zoom; }
    double getSongLength() const { return songLength; }
    double getPlayheadTime() const { return playheadTime; }
    LocationHeader& getRuler() { return ruler; }
    WaveformContainer& getContainer() { return container; }
    bool isFollowingPlayback() const { return isTimerRunning(); }
    // One tick of the playback timer, as the timer runs it.
    void followPlayhead() { timerCallback(); }

private:
    void timerCallback() override;
    juce::Viewport* findViewport();
    void listenToRows();

    ZoomController zoom;
    LocationHeader ruler;
    WaveformContainer container;
    double songLength = 0.0;
    double playheadTime = 0.0;
    juce::Component::SafePointer<juce::Viewport> viewport;
    std::vector<juce::Component::SafePointer<Waveform>> heardRows;
};
