#pragma once

#include "ui/views/SeekableComponent.h"
#include "ui/widgets/RulerTicks.h"

// The time ruler above the waveform rows: ticks and time labels spaced for the zoom, the
// selection, and the loop's markers at its ends while loop playback is on.
class LocationHeader : public SeekableComponent {
public:
    static constexpr juce::uint32 backgroundColour = 0xff000000;
    static constexpr juce::uint32 outlineColour = 0xff3f3f3f;
    static constexpr juce::uint32 tickColour = 0xff3c7684;
    static constexpr juce::uint32 selectionColour = 0xff626262;
    static constexpr juce::uint32 loopMarkerColour = 0xff383838;

    LocationHeader(VarnuProject& project, const ZoomController& zoom);

    void paint(juce::Graphics& g) override;
    void resized() override;
    void projectChanged() override;

    float getTickInterval() const { return tickInterval; }
    int getShortTicks() const { return shortTicks; }

private:
    void chooseTicks();

    float tickInterval = 1.0f;
    int shortTicks = 0;
};
