/*
 * Builds the balance panel and passes preset choices on. A pick in the list runs choosePreset,
 * which asks the project to apply the preset, moves the triangle's point if that succeeded, and
 * then logs a usage event. The timer started in the constructor keeps calling the triangle's
 * updateShownAverages, so the lit regions follow playback independently of the list.
 */
#include "ui/views/RebalanceView.h"

#include "ui/look/Fonts.h"

RebalanceView::RebalanceView(VarnuProject& p) : project(p), triangle(p) {
    setName("RebalanceView");
    setOpaque(true);

    title.setText(TRANS("Separation Balance"), juce::dontSendNotification);
    title.setFont(fonts::arialFont(20.0f));
    title.setColour(juce::Label::textColourId, juce::Colour(0xffd3d3d3));
    title.setInterceptsMouseClicks(false, false);

    presetList.setLookAndFeel(&presetLook);
    presetList.setTextWhenNothingSelected(TRANS(balancePresetPrompt));
    for (const auto& preset : balancePresets)
        presetList.addItem(TRANS(preset.text), preset.id);
    presetList.onChange = [this] { choosePreset(presetList.getSelectedId()); };

    addAndMakeVisible(title);
    addAndMakeVisible(presetList);
    addAndMakeVisible(triangle);

    setEnabled(false);
    setSize(355, 165);
    startTimer(timerPeriodMs);
}

RebalanceView::~RebalanceView() {
    // The list lets go of presetLook here, while both members still exist.
    stopTimer();
    presetList.setLookAndFeel(nullptr);
}

void RebalanceView::setWarningQuestion(RebalanceComponent::WarningQuestion question) {
    triangle.setWarningQuestion(std::move(question));
}

void RebalanceView::choosePreset(int presetId) {
    // Nothing chosen (the list cleared) is no choice.
    if (presetId == 0)
        return;
    if (const BalancePreset* preset = findBalancePreset(presetId)) {
        // The point moves only when the project reports the preset applied, so the triangle never
        // shows a refused one.
        if (project.applyBalancePreset(*preset))
            triangle.setDisplayValues(preset->displayValues);
    }
    juce::StringPairArray parameters;
    parameters.set("label", balancePresetEventLabel(presetId));
    project.logUsageEvent("separation_balance_preset", parameters, 2);
}

void RebalanceView::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(0xff1e1e1e));
    g.setColour(juce::Colour(0xff3f3f3f));
    g.drawRect(getLocalBounds(), 1);
}

void RebalanceView::resized() {
    title.setBounds(15, 10, 230, 30);
    presetList.setBounds(15, 50, 160, 30);
    // The title reaches x 245 and so overlaps the triangle between x 200 and 245; the triangle,
    // added later, lies on top.
    triangle.setBounds(200, 20, 150, 130);
}
