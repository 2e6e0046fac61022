#pragma once

#include "ui/views/ProjectView.h"
#include "ui/widgets/BalanceTriangle.h"

#include <array>
#include <functional>

// The separation-balance triangle: a point the user drags between the three corners (vocals at
// the apex, drums bottom right, music bottom left) sets the tracks' balance weights, and the three
// regions light up with the share of the mix each track currently receives.
//
// Message thread. The shares are read from the engine's published snapshot only; nothing here
// writes engine state other than through the project's own operations.
class RebalanceComponent : public ProjectView, public juce::TooltipClient {
public:
    // The one-time warning's question: given its title, message and two button texts (all
    // translated), true when the first ("Ok") was chosen, false for the second ("Do not show this
    // again"). The application answers it with its dialog runner; without one no warning is shown.
    using WarningQuestion = std::function<bool(const juce::String& title, const juce::String& message,
                                               const juce::String& okButton, const juce::String& dontShowButton)>;

    static constexpr const char* warningTitle = "Info";
    static constexpr const char* warningMessage =
        "Changing the balance of your separation reorganizes the energy within the mix.\nThis can help improve "
        "the clarity of isolated components and should be adjusted to maximize the quality of your results.\nIn "
        "order to hear the separation balance as you adjust this parameter you'll need to solo the tracks that "
        "match your target purpose.\nAs a starting point it is recommended that you select a preset from the "
        "Separation Balance drop-down menu to familiarize yourself with this new feature.";

    explicit RebalanceComponent(VarnuProject& project);
    ~RebalanceComponent() override;

    void setWarningQuestion(WarningQuestion question) { askWarning = std::move(question); }

    // Vocals, drums, music.
    const balancetriangle::Values& getDisplayValues() const { return displayValues; }
    const balancetriangle::Values& getShownAverages() const { return shownAverages; }
    const balancetriangle::Geometry& getGeometry() const { return geometry; }
    juce::Point<float> getBalancePoint() const { return geometry.pointFor(displayValues); }

    // A preset's position: only the point moves; the project applies the preset's weights.
    void setDisplayValues(const balancetriangle::Values& values);
    // Display values 1, 1, 1 and every weight 1.
    void resetToDefault();
    // The shares the regions are lit with (a value that is no number is shown as 0).
    void setShownAverages(const balancetriangle::Values& averages);
    // The view's timer: the shares the engine published since the last call while a separated
    // result plays; zeros while nothing plays.
    void updateShownAverages();

    void paint(juce::Graphics& g) override;
    void resized() override;
    void enablementChanged() override { repaint(); }
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    juce::String getTooltip() override;

private:
    void setFromPosition(juce::Point<float> position);
    void askWarningIfDue();

    balancetriangle::Values displayValues{1.0f, 1.0f, 1.0f};
    balancetriangle::Values shownAverages{0.0f, 0.0f, 0.0f};
    balancetriangle::Geometry geometry;
    juce::Label vocalsLabel, drumsLabel, musicLabel;
    WarningQuestion askWarning;
    // The press was a reset (Alt-click, or the second click of a double-click): its drag and
    // release leave the point where the reset put it.
    bool resetGesture = false;

    JUCE_DECLARE_NON_COPYABLE(RebalanceComponent)
};
