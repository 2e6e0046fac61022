#pragma once

#include "ui/views/TrackContainer.h"
#include "ui/views/TransportHeader.h"

// The top left of a project view: the transport header above the track headers.
class HeaderComponent : public juce::Component {
public:
    static constexpr int transportHeight = 35;

    explicit HeaderComponent(VarnuProject& project);

    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;

private:
    TransportHeader transportHeader;
    TrackContainer trackContainer;

    JUCE_DECLARE_NON_COPYABLE(HeaderComponent)
};
