#include "ui/views/MasterVolumeComponent.h"

#include "ui/look/Artwork.h"

namespace {
const juce::Colour kBackground(0xff1e1e1e);
const juce::Colour kFrame(0xff3f3f3f);
// The meter lines up with the groove of the slider above it: the thumb's radius in from each end.
constexpr int kThumbRadius = 14;
constexpr int kMeterHeight = 24;
constexpr int kSpacing = 8;
} // namespace

MasterVolumeComponent::MasterVolumeComponent(VarnuProject& p) : ProjectView(p), meter(p, MeterComponent::master) {
    setName("MasterVolumeComponent");
    setOpaque(true);
    sliderLook.setPictures(artwork::drawable(artwork::Picture::masterTrack),
                           artwork::drawable(artwork::Picture::masterThumb), artwork::masterSlider.thumbOffset);
    slider.setSliderStyle(juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    slider.setRange(0.0, 2.0);
    // Finer steps at the low end, where the ear hears them.
    slider.setSkewFactor(0.3);
    slider.setTooltip(TRANS("Master Volume"));
    slider.setLookAndFeel(&sliderLook);
    slider.setWantsKeyboardFocus(false);
    slider.addListener(this);
    slider.addMouseListener(this, false);
    addAndMakeVisible(slider);
    addAndMakeVisible(meter);
    projectChanged();
}

MasterVolumeComponent::~MasterVolumeComponent() {
    slider.removeMouseListener(this);
    slider.removeListener(this);
    slider.setLookAndFeel(nullptr);
}

void MasterVolumeComponent::projectChanged() {
    slider.setValue(project.masterGain, juce::dontSendNotification);
}

void MasterVolumeComponent::paint(juce::Graphics& g) {
    g.fillAll(kBackground);
    g.setColour(kFrame);
    g.drawRect(getLocalBounds(), 1);
}

void MasterVolumeComponent::resized() {
    // The slider at the size its pictures are drawn for, the two centred together in the panel and
    // cut to it when the panel is smaller.
    const int sliderW = artwork::masterSlider.width, sliderH = artwork::masterSlider.height;
    const int blockH = sliderH + kSpacing + kMeterHeight;
    const int x = (getWidth() - sliderW) / 2;
    const int y = (getHeight() - blockH) / 2;
    const auto area = getLocalBounds();
    slider.setBounds(juce::Rectangle<int>(x, y, sliderW, sliderH).getIntersection(area));
    meter.setBounds(
        juce::Rectangle<int>(x + kThumbRadius, y + sliderH + kSpacing, sliderW - 2 * kThumbRadius, kMeterHeight)
            .getIntersection(area));
}

void MasterVolumeComponent::sliderValueChanged(juce::Slider* changed) {
    if (changed == &slider)
        project.setMasterGain(static_cast<float>(slider.getValue()));
}

void MasterVolumeComponent::mouseDown(const juce::MouseEvent& e) {
    resetFrom(e, false);
}

void MasterVolumeComponent::mouseDoubleClick(const juce::MouseEvent& e) {
    resetFrom(e, true);
}

void MasterVolumeComponent::resetFrom(const juce::MouseEvent& e, bool doubleClick) {
    if (e.eventComponent != &slider || !slider.isEnabled() || !(doubleClick || e.mods.isAltDown()))
        return;
    project.setMasterGain(static_cast<float>(defaultGain));
}
