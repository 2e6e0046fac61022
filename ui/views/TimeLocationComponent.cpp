#include "ui/views/TimeLocationComponent.h"

#include "ui/look/Fonts.h"
#include "ui/widgets/TimeFormat.h"

TimeLocationComponent::TimeLocationComponent(VarnuProject& p) : ProjectView(p) {
    setName("TimeLocationComponent");
    setInterceptsMouseClicks(false, false);
    projectChanged();
}

juce::String TimeLocationComponent::textFor(double seconds) {
    // The ruler leaves whole seconds without hundredths; a running clock must not change width.
    auto text = formatTime(seconds);
    if (!text.containsChar('.'))
        text << ".00";
    return text;
}

juce::String TimeLocationComponent::getText() const {
    // The chain reads the playhead from the engine's atomics, without waiting for the audio thread;
    // it reads 0 while no device has given it a rate.
    const auto& playback = project.getPlayback();
    return textFor(playback.hasTracks() ? playback.getPosition() : 0.0);
}

void TimeLocationComponent::paint(juce::Graphics& g) {
    g.setColour(juce::Colours::white);
    g.setFont(fonts::arialFont(static_cast<float>(std::max(0, getHeight() - 2))));
    g.drawText(getText(), getLocalBounds(), juce::Justification::centred, false);
}

void TimeLocationComponent::projectChanged() {
    const bool playing = project.getTransport().isPlaying();
    if (!isTimerRunning()) {
        if (playing)
            startTimer(refreshMs);
        else
            repaint();
    } else if (!playing) {
        stopTimer();
        repaint();
    }
}
