#pragma once

#include "ui/look/VarnuLookAndFeel.h"
#include "ui/views/MeterComponent.h"
#include "ui/views/ProjectView.h"

// The project's master volume with the master meter below it. Alt-click on the slider (or, since
// window managers on Linux often take Alt with a mouse button, a double-click) puts the volume
// back to 1.
class MasterVolumeComponent : public ProjectView, private juce::Slider::Listener {
public:
    static constexpr double defaultGain = 1.0;

    explicit MasterVolumeComponent(VarnuProject& project);
    ~MasterVolumeComponent() override;

    void projectChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    // From the slider, as its mouse listener.
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;

    juce::Slider& getSlider() { return slider; }
    MeterComponent& getMeter() { return meter; }

private:
    void sliderValueChanged(juce::Slider* changed) override;
    void resetFrom(const juce::MouseEvent& e, bool doubleClick);

    SliderLookAndFeel sliderLook;
    juce::Slider slider;
    MeterComponent meter;

    JUCE_DECLARE_NON_COPYABLE(MasterVolumeComponent)
};
