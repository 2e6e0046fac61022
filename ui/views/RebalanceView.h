#pragma once

#include "ui/look/VarnuLookAndFeel.h"
#include "ui/views/RebalanceComponent.h"

#include <project/BalancePresets.h>

// The "Separation Balance" panel: its title, the preset list and the triangle. It is enabled by
// the project view only while a separated result is loaded, and its timer shows the engine's
// current shares in the triangle.
class RebalanceView : public juce::Component, private juce::Timer {
public:
    static constexpr int timerPeriodMs = 100;

    explicit RebalanceView(VarnuProject& project);
    ~RebalanceView() override;

    // See RebalanceComponent::WarningQuestion.
    void setWarningQuestion(RebalanceComponent::WarningQuestion question);

    // The preset list's choice: the preset's weights and mutes on the tracks, its position in the
    // triangle, and its usage event. Also what the list calls when the user picks an item.
    void choosePreset(int presetId);

    RebalanceComponent& getTriangle() { return triangle; }
    juce::ComboBox& getPresetList() { return presetList; }

    void paint(juce::Graphics& g) override;
    void resized() override;

    // The timer's work, for whoever wants it now.
    void timerCallback() override { triangle.updateShownAverages(); }

private:
    // Key presses go on to the application's shortcuts instead of changing the choice.
    struct PresetList : juce::ComboBox {
        bool keyPressed(const juce::KeyPress&) override { return false; }
    };

    VarnuProject& project;
    ComboBoxLookAndFeel presetLook; // before the list, so that it outlives it
    RebalanceComponent triangle;
    juce::Label title;
    PresetList presetList;

    JUCE_DECLARE_NON_COPYABLE(RebalanceView)
};
