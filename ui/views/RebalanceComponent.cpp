/*
 * Lets the user set the balance of vocals, drums and music by moving a point in a triangle. Mouse
 * events become a position, geometry turns that into display values, and the weights derived from
 * those go to the project for each track. Display values and weights are separate: the first are
 * kept here for drawing, the second are what the project receives. Independently,
 * updateShownAverages() takes the rebalancer's mask averages, which set how brightly the three
 * regions are lit.
 */
#include "ui/views/RebalanceComponent.h"

#include "ui/look/Fonts.h"

#include <project/UsageEvents.h>
#include <settings/SettingsKeys.h>
#include <settings/SettingsStore.h>

#include <cmath>

namespace {

namespace bt = balancetriangle;

// Paired by index with the values from bt::weightsFor(), so the order must stay the same as there.
constexpr TrackKind kKinds[] = {TrackKind::vocals, TrackKind::drums, TrackKind::music};

const juce::Colour kBackground{0xff1e1e1e};
const juce::Colour kTriangleFill{0xff313131};
const juce::Colour kGuide{0xff808080};
const juce::Colour kPoint{0xffff0000};
const juce::Colour kVocalsColour{0xff2db9e4};
const juce::Colour kDrumsColour{0xffff8911};
const juce::Colour kMusicColour{0xffbd3efc};

constexpr int kLabelWidth = 50;
constexpr int kLabelHeight = 25;

juce::Path polygon(std::initializer_list<juce::Point<float>> points) {
    juce::Path path;
    bool first = true;
    for (const auto& p : points) {
        if (first)
            path.startNewSubPath(p);
        else
            path.lineTo(p);
        first = false;
    }
    path.closeSubPath();
    return path;
}

void setUpLabel(juce::Label& label, const juce::String& text) {
    label.setText(TRANS(text), juce::dontSendNotification);
    label.setJustificationType(juce::Justification::centred);
    label.setFont(fonts::arialFont(14.0f));
    label.setColour(juce::Label::textColourId, juce::Colours::white);
    label.setInterceptsMouseClicks(false, false);
}

} // namespace

RebalanceComponent::RebalanceComponent(VarnuProject& p) : ProjectView(p) {
    setName("RebalanceComponent");
    setUpLabel(vocalsLabel, "Vocals");
    setUpLabel(drumsLabel, "Drums");
    setUpLabel(musicLabel, "Music");
    for (auto* label : {&vocalsLabel, &drumsLabel, &musicLabel})
        addAndMakeVisible(label);
    setSize(150, 130);
}

RebalanceComponent::~RebalanceComponent() = default;

juce::String RebalanceComponent::getTooltip() {
    return TRANS("Reorganize the energy between the three separated tracks in real-time");
}

// Also runs from the constructor's setSize(), which gives the geometry its first real values. The
// vocals label sits centred above the apex, the other two below the base at its ends.
void RebalanceComponent::resized() {
    geometry = bt::Geometry::forSize(getWidth(), getHeight());
    const int m = geometry.margin;
    const int top = static_cast<int>(geometry.top());
    const int bottom = static_cast<int>(geometry.bottom());
    vocalsLabel.setBounds(static_cast<int>(geometry.apex.x) - kLabelWidth / 2, top - kLabelHeight, kLabelWidth,
                          kLabelHeight);
    musicLabel.setBounds(0, bottom, kLabelWidth, kLabelHeight);
    drumsLabel.setBounds(static_cast<int>(geometry.bottomRight.x) + m - kLabelWidth, bottom, kLabelWidth, kLabelHeight);
}

// Changes only what is drawn; the project's balance is left alone, unlike in setFromPosition() and
// resetToDefault().
void RebalanceComponent::setDisplayValues(const bt::Values& values) {
    displayValues = values;
    repaint();
}

void RebalanceComponent::resetToDefault() {
    displayValues = {1.0f, 1.0f, 1.0f};
    for (TrackKind kind : kKinds)
        project.setTrackBalance(kind, 1.0f);
    repaint();
}

// A position for which the geometry yields no values changes nothing, so the last balance stays in
// force.
void RebalanceComponent::setFromPosition(juce::Point<float> position) {
    const auto values = geometry.displayValuesAt(position);
    if (!values)
        return;
    displayValues = *values;
    const bt::Values weights = bt::weightsFor(displayValues);
    for (size_t i = 0; i < weights.size(); ++i)
        project.setTrackBalance(kKinds[i], weights[i]);
    repaint();
}

void RebalanceComponent::updateShownAverages() {
    auto& mixer = project.getMixer();
    // Always taken, so that what accumulated while nothing was shown is not shown later.
    const Rebalancer::MaskAverages taken = mixer.getRebalancer().takeMaskAverages();
    // Shares are shown only while playing with every track active; otherwise the regions go back
    // to zero.
    const bool live = project.getPlayback().isPlaying() && mixer.getActiveTrackCount() == TrackMixer::kNumTracks;

    if (!live) {
        setShownAverages({0.0f, 0.0f, 0.0f});
        return;
    }
    // A period without a finished frame (large device blocks) keeps the last shares rather than
    // flickering to dark.
    if (taken.frameCounter > 0)
        setShownAverages(taken.values);
}

void RebalanceComponent::setShownAverages(const bt::Values& averages) {
    bt::Values next;
    // NaN is replaced before the comparison below: it never equals itself, so it would count as a
    // change and repaint on each call.
    for (size_t i = 0; i < next.size(); ++i)
        next[i] = std::isnan(averages[i]) ? 0.0f : averages[i];
    if (next != shownAverages) {
        shownAverages = next;
        repaint();
    }
}

// Asks only if a callback is set and the project still wants the warning. A muted track in the
// current result skips the question; without a current result no track counts as muted. "Ok" keeps
// the warning for next time, while the other answer stores the setting that turns it off.
void RebalanceComponent::askWarningIfDue() {
    if (!askWarning || !project.showRebalanceWarning)
        return;
    const Algorithm* current = project.getAlgorithm(project.currentAlgorithm);
    for (TrackKind kind : kKinds) {
        const TrackModel* track = current != nullptr ? current->getTrack(kind) : nullptr;
        if (track != nullptr && track->muted)
            return;
    }
    const bool ok =
        askWarning(TRANS(warningTitle), TRANS(warningMessage), TRANS("Ok"), TRANS("Do not show this again"));
    if (ok)
        return;
    juce::SharedResourcePointer<SettingsStore> store;
    store->getUserSettings()->setValue(settings::showRebalanceWarning, false);
    // The project hears of the change later; the next click must already know.
    project.refreshSettings();
}

void RebalanceComponent::mouseDown(const juce::MouseEvent& e) {
    // The flag lasts from one press to the next, so the drag and release that follow a reset can't
    // move the point away again. In a double-click, the first release sets the balance from the
    // mouse and the second press then resets it.
    resetGesture = false;
    if (!isEnabled())
        return;
    // Alt with a click is taken by several window managers, so a double-click resets as well.
    if (e.mods.isAltDown() || e.getNumberOfClicks() >= 2) {
        resetGesture = true;
        resetToDefault();
        return;
    }
    askWarningIfDue();
}

void RebalanceComponent::mouseDrag(const juce::MouseEvent& e) {
    // JUCE reports small movements as drags too; they are ignored until the mouse has clearly
    // moved.
    if (!isEnabled() || resetGesture || !e.mouseWasDraggedSinceMouseDown())
        return;
    setFromPosition(e.position);
}

// A plain click sets the balance here, as no drag has done so. The event is logged on release,
// once per gesture rather than for each drag step.
void RebalanceComponent::mouseUp(const juce::MouseEvent& e) {
    if (!isEnabled() || resetGesture || e.mods.isAltDown())
        return;
    setFromPosition(e.position);
    project.logUsageEvent("click_on_triangle", {}, 2);
}

void RebalanceComponent::paint(juce::Graphics& g) {
    g.fillAll(kBackground);
    const auto& t = geometry;
    const juce::Path triangle = polygon({t.apex, t.bottomRight, t.bottomLeft});
    g.setColour(kTriangleFill);
    g.fillPath(triangle);
    g.setColour(juce::Colours::white);
    g.strokePath(triangle, juce::PathStrokeType(1.0f));

    const bool enabled = isEnabled();
    const auto point = getBalancePoint();
    const auto left = t.leftMidpoint(), right = t.rightMidpoint(), base = t.baseMidpoint();
    // Each region has four corners: a corner of the triangle, the midpoints of its two sides
    // there, and the balance point. All three meet at that point, so moving it reshapes them.
    const auto fillRegion = [&](juce::Colour colour, float average, std::initializer_list<juce::Point<float>> corners) {
        g.setColour(colour.withAlpha(bt::regionOpacity(average, enabled)));
        g.fillPath(polygon(corners));
    };
    fillRegion(kVocalsColour, shownAverages[bt::kVocals], {right, t.apex, left, point});
    fillRegion(kMusicColour, shownAverages[bt::kMusic], {left, t.bottomLeft, base, point});
    fillRegion(kDrumsColour, shownAverages[bt::kDrums], {base, t.bottomRight, right, point});

    const float dashes[] = {2.0f, 2.0f};
    const auto centroid = t.centroid();
    // Grey guides run to the centroid and white ones to the balance point. White is drawn second,
    // so it covers the grey where the two coincide.
    for (const auto& midpoint : {left, right, base}) {
        g.setColour(kGuide);
        g.drawDashedLine({midpoint, centroid}, dashes, 2, 1.0f);
        g.setColour(juce::Colours::white);
        g.drawDashedLine({midpoint, point}, dashes, 2, 1.0f);
    }

    g.setColour(kPoint);
    g.fillEllipse(juce::Rectangle<float>(6.0f, 6.0f).withCentre(point));

    // Drawn last, so that the grey veil dims the regions, guides and point together.
    if (!enabled) {
        g.setColour(kGuide.withAlpha(0.4f));
        g.fillPath(triangle);
    }
}
