/*
 * Turns presses on the algorithm buttons into project calls and the job's messages into text and a
 * progress bar. The buttons and the project both arrive at changeListenerCallback(), which sends
 * presses to pressAlgorithm() or pressCancel() and hands the rest to ProjectView, whose
 * projectChanged() call sets the button pictures from the project's state. Progress takes a
 * separate path: actionListenerCallback() decodes a message into the labels and the percentage
 * that paint() draws. The job may be null, so uses of it are guarded.
 */
#include "ui/views/AlgorithmComponent.h"

#include "ui/look/Artwork.h"
#include "ui/look/Fonts.h"

#include <project/SeparationProgress.h>

#include <algorithm>

namespace {

// The texts are also the keys TRANS looks up, so a reworded one needs its translations changed
// too. Other types get an empty tooltip.
const char* tooltipFor(AlgorithmType type) {
    switch (type) {
    case AlgorithmType::advanced:
        return "Separate all vocals using the fastest, most advanced AI algorithm";
    case AlgorithmType::genericHQ:
        return "Separate the lead melody for the entire duration of the file";
    case AlgorithmType::automaticHQ:
        return "Separate the lead vocal by extracting only sections where voice is detected";
    default:
        return "";
    }
}

void setUpLabel(juce::Label& label, const juce::String& text, float height, juce::Colour colour,
                juce::Justification justification) {
    label.setText(text, juce::dontSendNotification);
    label.setFont(fonts::arialFont(height));
    label.setColour(juce::Label::textColourId, colour);
    label.setJustificationType(justification);
    label.setEditable(false);
    label.setInterceptsMouseClicks(false, false);
}

} // namespace

AlgorithmComponent::AlgorithmComponent(VarnuProject& p) : ProjectView(p), job(p.getSeparationJob()) {
    setName("AlgorithmComponent");
    setOpaque(true);

    setUpLabel(title, TRANS("Separation Options"), 20.0f, juce::Colour(0xffd3d3d3), juce::Justification::centredLeft);
    setUpLabel(statusLabel, TRANS("Select one of the separation options above to launch your first separation."), 15.0f,
               juce::Colours::white, juce::Justification::centredLeft);
    setUpLabel(percentLabel, "0%", 15.0f, juce::Colours::white, juce::Justification::centredRight);
    percentLabel.setName("percent");
    addAndMakeVisible(title);
    addAndMakeVisible(statusLabel);
    addAndMakeVisible(percentLabel);

    for (auto& choice : choices) {
        for (int state = 0; state < AlgorithmButton::stateCount; ++state)
            choice.button.setPicture(state, artwork::drawable(artwork::algorithmFace(toInt(choice.type), state)));
        choice.button.setTooltip(TRANS(tooltipFor(choice.type)));
        choice.button.addChangeListener(this);
        addAndMakeVisible(choice.button);
    }
    for (int state = 0; state < AlgorithmButton::stateCount; ++state)
        cancelButton.setPicture(state, artwork::drawable(artwork::cancelCross(state)));
    cancelButton.setState(2);
    cancelButton.addChangeListener(this);
    // Added without being shown; projectChanged() makes it visible while a job runs.
    addChildComponent(cancelButton);

    if (job != nullptr)
        job->addActionListener(this);

    // Setting the size lays out the children through resized(), so they are created and added
    // before this.
    setSize(484, 165);
    projectChanged();
}

// The job and the project outlive the panel, so the job must drop its pointer to it here; the base
// class does the same for the project.
AlgorithmComponent::~AlgorithmComponent() {
    if (job != nullptr)
        job->removeActionListener(this);
    for (auto& choice : choices)
        choice.button.removeChangeListener(this);
    cancelButton.removeChangeListener(this);
}

// Throws for a type without a button, such as AlgorithmType::none, so callers must pass one of the
// three in choices.
AlgorithmButton& AlgorithmComponent::getButton(AlgorithmType type) {
    for (auto& choice : choices)
        if (choice.type == type)
            return choice.button;
    throw std::out_of_range("no button for this algorithm");
}

// The state's number is used directly as the picture index, so the order of AlgorithmState and
// that of the pictures loaded in the constructor must agree.
void AlgorithmComponent::projectChanged() {
    for (auto& choice : choices)
        choice.button.setState(static_cast<int>(project.getAlgorithmState(choice.type)));
    const bool running = job != nullptr && job->isRunning();
    cancelButton.setVisible(running);
    // Picture 3 stands for a cancel under way, 1 for a job that can still be cancelled.
    if (running)
        cancelButton.setState(job->isCancelling() ? 3 : 1);
}

void AlgorithmComponent::changeListenerCallback(juce::ChangeBroadcaster* source) {
    if (source == &cancelButton) {
        pressCancel();
        return;
    }
    for (auto& choice : choices)
        if (source == &choice.button) {
            pressAlgorithm(choice.type);
            return;
        }
    ProjectView::changeListenerCallback(source);
}

// Only an algorithm without a result can get as far as starting a job. One with a result is
// switched to, and one being separated or already playing ignores the press.
void AlgorithmComponent::pressAlgorithm(AlgorithmType type) {
    switch (project.getAlgorithmState(type)) {
    case AlgorithmState::resultAvailable:
        project.selectAlgorithm(type);
        return;
    case AlgorithmState::separating:
    case AlgorithmState::currentResult:
        return;
    case AlgorithmState::notSeparated:
        break;
    }
    if (project.getMixer().getActiveTrackCount() == 0)
        return;
    // A running job blocks a new start only when it names an algorithm; one that reports none lets
    // the press through to startSeparation().
    if (job != nullptr && job->isRunning() && job->getAlgorithmType() != AlgorithmType::none)
        return;
    project.startSeparation(type);
}

void AlgorithmComponent::pressCancel() {
    cancelButton.setState(3);
    cancelButton.repaint();
    // Returns once the job's thread has ended (or gave up waiting for it).
    if (job != nullptr)
        job->cancel();
    // Delivered later on the message thread, where projectChanged() reads the job again and hides
    // the button if it has ended.
    project.sendChangeMessage();
}

// A negative percentage means there is none to show: the label is emptied and the bar has no fill.
void AlgorithmComponent::actionListenerCallback(const juce::String& message) {
    const SeparationProgress decoded = SeparationProgress::decode(message);
    statusLabel.setText(SeparationProgress::translated(decoded.text), juce::dontSendNotification);
    progress = decoded.percent;
    percentLabel.setText(progress >= 0 ? juce::String(progress) + "%" : juce::String(), juce::dontSendNotification);
    repaint();
}

// 50 gives 0.5 * 370 = 185 pixels; 150 would give 555 and is held at 370.
float AlgorithmComponent::progressFillWidth(int percent) {
    if (percent <= 0)
        return 0.0f;
    return std::min(static_cast<float>(progressWidth), static_cast<float>(percent) / 100.0f * progressWidth);
}

void AlgorithmComponent::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(0xff1e1e1e));
    g.setColour(juce::Colour(0xff3f3f3f));
    g.drawRect(getLocalBounds(), 1);
    g.fillRoundedRectangle(15.0f, 140.0f, static_cast<float>(progressWidth), 3.0f, 2.0f);
    if (const float w = progressFillWidth(progress); w > 0.0f) {
        g.setColour(juce::Colours::white);
        g.fillRoundedRectangle(15.0f, 140.0f, w, 3.0f, 2.0f);
    }
}

void AlgorithmComponent::resized() {
    // Fixed positions for the 484 by 165 size set in the constructor. The 140-pixel buttons stand
    // 15 apart and end at 465, as the cancel button does; the progress track painted from 15 ends
    // at 385, just before the percent label.
    title.setBounds(15, 15, 230, 30);
    getButton(AlgorithmType::advanced).setBounds(15, 50, 140, 30);
    getButton(AlgorithmType::genericHQ).setBounds(170, 50, 140, 30);
    getButton(AlgorithmType::automaticHQ).setBounds(325, 50, 140, 30);
    statusLabel.setBounds(15, 95, 445, 36);
    percentLabel.setBounds(387, 133, 40, 20);
    cancelButton.setBounds(435, 125, 30, 30);
}
