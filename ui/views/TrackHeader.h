#pragma once

#include "ui/views/MeterComponent.h"
#include "ui/views/ProjectView.h"

#include <memory>

// The header beside one waveform row: the track's name, its meter, volume and pan, solo and mute,
// and on the drums header (and the song's own) the button that goes back to the imported song.
// Its controls show the current result's settings for its kind and change them through the
// project, which keeps the engine track in step.
//
// Alt-click on the volume or pan slider resets it (volume 1, pan centre); so does a double-click,
// since window managers on Linux often take Alt with a mouse button.
class TrackHeader : public ProjectView, private juce::Button::Listener, private juce::Slider::Listener {
public:
    static constexpr float defaultGain = 1.0f;
    static constexpr float defaultPan = 0.5f;

    TrackHeader(VarnuProject& project, TrackKind kind);
    ~TrackHeader() override;

    // From the two sliders, as their mouse listener.
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override {}
    void projectChanged() override;

    TrackKind getKind() const { return kind; }
    juce::Label& getNameLabel() { return nameLabel; }
    MeterComponent& getMeter() { return meter; }
    juce::Slider& getVolumeSlider() { return volumeSlider; }
    juce::Slider& getPanSlider() { return panSlider; }
    juce::DrawableButton& getSoloButton() { return soloButton; }
    juce::DrawableButton& getMuteButton() { return muteButton; }
    // Only on the drums header and the song's header; null on the others.
    juce::DrawableButton* getSourceButton() { return sourceButton.get(); }

    // The meter a header of this kind shows.
    static int meterSourceFor(TrackKind kind);
    static juce::String nameFor(TrackKind kind);

private:
    void buttonClicked(juce::Button* button) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void resetFrom(const juce::MouseEvent& e, bool doubleClick);
    // The current result's settings for this header's kind, or null.
    const TrackModel* model() const;
    void showSourceImages(bool loaded);

    const TrackKind kind;
    juce::Label nameLabel;
    MeterComponent meter;
    juce::Slider volumeSlider, panSlider;
    juce::DrawableButton soloButton{"Solo", juce::DrawableButton::ImageStretched};
    juce::DrawableButton muteButton{"Mute", juce::DrawableButton::ImageStretched};
    std::unique_ptr<juce::DrawableButton> sourceButton;
    int sourceImagesShown = -1; // which of the song header's two faces: -1 none yet, 0 empty, 1 loaded

    JUCE_DECLARE_NON_COPYABLE(TrackHeader)
};
