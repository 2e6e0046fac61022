#pragma once

#include "ui/views/ProjectView.h"
#include "ui/widgets/MeterScale.h"

// A horizontal stereo peak meter on one gain stage of its project: the master stage, or one
// track's. It polls the stage's peaks ten times a second while the transport plays (each reading
// is the highest peak since the one before) and goes blank when it stops. A channel that reached
// full scale keeps its clip indicator lit until the meter is clicked.
class MeterComponent : public ProjectView, public juce::Timer {
public:
    static constexpr int pollMs = 100;
    // Which stage a meter shows: the master, or the tracks as the track headers number them (the
    // vocals header uses 4, the song's header 1; anything that is not master, drums or music reads
    // track 0).
    enum Source : int { master = 0, song = 1, drums = 2, music = 3, vocals = 4 };

    MeterComponent(VarnuProject& project, int meterSource);

    void projectChanged() override;
    // Reads the stage's peaks (message thread; the audio thread hands them over without a lock).
    void timerCallback() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

    int getMeterSource() const { return meterSource; }
    const meter::State& getState() const { return state; }

private:
    // The engine track a track meter reads, or -1 for the master.
    int trackIndex() const;

    const int meterSource;
    meter::State state;
    juce::Image unlit, lit;

    JUCE_DECLARE_NON_COPYABLE(MeterComponent)
};
