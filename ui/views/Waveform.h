#pragma once

#include "ui/views/SeekableComponent.h"
#include "ui/widgets/WaveformLoader.h"

#include <project/ProjectTypes.h>

// One track's row in the time view: its waveform across the whole song, greyed while the track is
// muted. With "wavform_click_mutes" on, a click mutes or unmutes the track and Alt- or Ctrl-click
// solos it (window managers take Alt-click for moving windows); otherwise the row seeks and
// selects like the ruler.
class Waveform : public SeekableComponent {
public:
    static constexpr juce::uint32 backgroundColour = 0xff000000;
    static constexpr juce::uint32 outlineColour = 0xff3f3f3f;
    static constexpr juce::uint32 mutedColour = 0xff888888;
    static constexpr float verticalZoom = 0.8f;

    Waveform(VarnuProject& project, const ZoomController& zoom, juce::AudioFormatManager& formats, TrackKind kind,
             juce::Colour colour, const juce::File& file);
    ~Waveform() override;

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override {}
    void projectChanged() override { repaint(); }
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    TrackKind getKind() const { return kind; }
    // The colour the row draws with now: its own, or grey while its track is muted.
    juce::Colour getDrawnColour() const;
    WaveformLoader& getLoader() { return loader; }

private:
    const TrackKind kind;
    const juce::Colour colour;
    WaveformLoader loader;
};
