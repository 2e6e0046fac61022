#pragma once

#include "ui/views/ProjectView.h"
#include "ui/widgets/AlgorithmButton.h"

#include <project/ProjectTypes.h>

#include <array>

// The "Separation Options" panel: the three algorithms as picture buttons showing whether each
// result is missing, being made, available or playing; a press starts a separation or switches
// to an existing result. Below them the running job's progress text and percentage, and a button
// that cancels it.
//
// Message thread. The job's progress arrives as action messages, which the panel registers for
// when it is made (the job lives as long as the project).
class AlgorithmComponent : public ProjectView, public juce::ActionListener {
public:
    static constexpr int progressWidth = 370;

    explicit AlgorithmComponent(VarnuProject& project);
    ~AlgorithmComponent() override;

    void projectChanged() override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void actionListenerCallback(const juce::String& message) override;

    // What a press on an algorithm's button does, and one on the cancel button.
    void pressAlgorithm(AlgorithmType type);
    void pressCancel();

    // The width of the progress fill for a percentage (0 for none, at most the whole track).
    static float progressFillWidth(int percent);

    AlgorithmButton& getButton(AlgorithmType type);
    AlgorithmButton& getCancelButton() { return cancelButton; }
    const juce::Label& getStatusLabel() const { return statusLabel; }
    const juce::Label& getPercentLabel() const { return percentLabel; }
    int getProgress() const { return progress; }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    struct Choice {
        AlgorithmType type;
        AlgorithmButton button;
    };

    SeparationJob* const job; // the project's, or null
    std::array<Choice, 3> choices{
        {{AlgorithmType::advanced, {}}, {AlgorithmType::genericHQ, {}}, {AlgorithmType::automaticHQ, {}}}};
    AlgorithmButton cancelButton;
    juce::Label title, statusLabel, percentLabel;
    int progress = 0;

    JUCE_DECLARE_NON_COPYABLE(AlgorithmComponent)
};
