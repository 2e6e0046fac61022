/*
 * Drives the balance panel through its mouse handlers and preset list and checks what reaches the
 * project, the mixer and the usage events. The fixture binds a RebalanceView to a project holding
 * three separated sines; weights and mutes are read both from the mixer and from the project's
 * track records, which have to agree. For the lit regions a test device pulls sound through the
 * player, and timerCallback() carries the shares to the triangle. The last test stands apart from
 * the fixture and compares the painted preset prompt pixel by pixel.
 */
#include "UiTestSupport.h"

#include "../project/ProjectTestSupport.h"

#include "ui/look/Fonts.h"
#include "ui/views/RebalanceView.h"

#include <settings/SettingsKeys.h>
#include <settings/SettingsStore.h>

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace testsupport;
namespace bt = balancetriangle;
using P = juce::Point<float>;

constexpr double kRate = 44100.0;
// In the order of bt::Values and of the mixer's track indices 0 to 2, so one loop index serves for
// the three.
constexpr TrackKind kKinds[] = {TrackKind::vocals, TrackKind::drums, TrackKind::music};

struct LoggedEvent {
    juce::String name;
    juce::StringPairArray parameters;
    int type;
};

juce::MouseEvent mouseAt(juce::Component& c, P position, juce::ModifierKeys mods = {}, int clicks = 1,
                         bool dragged = false) {
    return uitest::mouseEvent(c, position, mods, clicks, dragged);
}

const juce::ModifierKeys alt{juce::ModifierKeys::altModifier};

// A separated result of three tracks playing at once, with the balance panel bound to it.
class BalanceView : public ::testing::Test {
protected:
    // The project and the view are members and exist before this runs, so the setting is written
    // first and the project then told to refresh.
    void SetUp() override {
        uitest::installLook();
        settings()->setValue(settings::showRebalanceWarning, true);
        project.refreshSettings();
        addSeparatedResult(project, AlgorithmType::advanced, kRate, static_cast<int>(kRate * 4),
                           sine(441.0, kRate, 0.6f), sine(441.0, kRate, 0.3f), sine(441.0, kRate, 0.1f));
        project.selectAlgorithm(AlgorithmType::advanced);
        ASSERT_EQ(project.getMixer().getActiveTrackCount(), 3);
        view.setEnabled(true);
        // Takes the place of the dialog. answerOk is read at the moment of the question, so a test
        // can change the answer between two clicks; false stands for the button that stops further
        // questions.
        view.setWarningQuestion([this](const juce::String& title, const juce::String& message, const juce::String& ok,
                                       const juce::String& dontShow) {
            asked.add(title + "|" + ok + "|" + dontShow);
            EXPECT_TRUE(message.startsWith("Changing the balance of your separation reorganizes"));
            return answerOk;
        });
        project.modified = false;
    }

    // The setting is kept outside the fixture and one test turns it off, so it is put back. The
    // device thread stops before the player loses its source.
    void TearDown() override {
        settings()->setValue(settings::showRebalanceWarning, true);
        if (device)
            device->stopThread();
        player.setSource(nullptr);
    }

    // The returned pointer outlives the local SharedResourcePointer, so it is usable only while
    // another holder keeps the store alive.
    static juce::PropertiesFile* settings() {
        juce::SharedResourcePointer<SettingsStore> store;
        return store->getUserSettings();
    }

    ProjectServices services() {
        ProjectServices s;
        s.usageEvents = [this](const juce::String& name, const juce::StringPairArray& parameters, int type) {
            events.push_back({name, parameters, type});
        };
        return s;
    }

    // As the engine uses them: a weight never set (0) counts as 1.
    bt::Values mixerWeights() {
        auto& parameters = project.getMixer().getRebalancer().parameters();
        bt::Values w{};
        for (size_t i = 0; i < 3; ++i) {
            const float given = parameters.getBalance(static_cast<int>(i));
            w[i] = given == 0.0f ? 1.0f : given;
        }
        return w;
    }
    // The balance kept with the project's tracks, as opposed to the one the mixer works with; a
    // change must reach both.
    bt::Values recordWeights() {
        const Algorithm* current = project.getAlgorithm(project.currentAlgorithm);
        bt::Values w{};
        for (size_t i = 0; i < 3; ++i)
            w[i] = current->getTrack(kKinds[i])->balance;
        return w;
    }
    std::array<bool, 3> recordMutes() {
        const Algorithm* current = project.getAlgorithm(project.currentAlgorithm);
        return {current->getTrack(TrackKind::vocals)->muted, current->getTrack(TrackKind::drums)->muted,
                current->getTrack(TrackKind::music)->muted};
    }
    std::array<bool, 3> engineMutes() {
        auto& mixer = project.getMixer();
        return {mixer.getTrack(0).isMuted(), mixer.getTrack(1).isMuted(), mixer.getTrack(2).isMuted()};
    }

    // A whole click with movement. The drag and the release both carry the end position and the
    // moved flag, so it counts as a drag even when from and to are the same point.
    void drag(P from, P to) {
        auto& t = view.getTriangle();
        t.mouseDown(mouseAt(t, from));
        t.mouseDrag(mouseAt(t, to, {}, 1, true));
        t.mouseUp(mouseAt(t, to, {}, 1, true));
    }

    void startDevice() {
        device = std::make_unique<Device>(player, kRate, 512);
        player.setSource(&project);
    }

    // Declared before the project, whose event callback appends to it, so it is built earlier and
    // destroyed later. The view likewise follows the project it refers to, and the device follows
    // the player.
    std::vector<LoggedEvent> events;
    VarnuProject project{services()};
    RebalanceView view{project};
    juce::StringArray asked;
    bool answerOk = true;
    juce::AudioSourcePlayer player;
    std::unique_ptr<Device> device;
};

// Allows 0.0001 up to an expected value of 1 and a proportional error above it, 0.001 for a weight
// of 10.
void expectValues(const bt::Values& actual, const bt::Values& expected, const std::string& what) {
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-4f * std::max(1.0f, expected[i])) << what << " track " << i;
}

TEST_F(BalanceView, DraggingThePointToEachCornerSetsTheTracksWeights) {
    const auto& g = view.getTriangle().getGeometry();
    ASSERT_EQ(g.apex, P(75, 17));
    const struct {
        const char* corner;
        P at;
        bt::Values weights;
    } cases[] = {
        {"vocals", g.apex, {0.1f, 10, 10}},
        {"drums", g.bottomRight, {10, 1, 10}},
        {"music", g.bottomLeft, {10, 10, 1}},
        // Beyond a corner is the corner.
        {"past drums", g.bottomRight + P(30, 30), {10, 1, 10}},
    };
    for (const auto& c : cases) {
        events.clear();
        project.modified = false;
        drag(g.centroid(), c.at);
        expectValues(mixerWeights(), c.weights, c.corner);
        expectValues(recordWeights(), c.weights, c.corner);
        EXPECT_TRUE(project.modified) << c.corner;
        // At the drums corner the values {0.01, 1, 0.01} put the point at about (128.4, 111.1),
        // 1.9 pixels from (130, 112) and inside the 2.5 allowed. For the position past the corner,
        // constrain() gives the corner itself to measure from.
        const P point = view.getTriangle().getBalancePoint();
        // Display values stop at 0.01, so a corner's point stays a hundredth of the way in.
        EXPECT_LT(point.getDistanceFrom(g.constrain(c.at)), 2.5f) << c.corner << " " << point.toString();
        // One usage event per click, at its release.
        ASSERT_EQ(events.size(), 1u) << c.corner;
        EXPECT_EQ(events[0].name, "click_on_triangle");
        EXPECT_EQ(events[0].type, 2);
        EXPECT_EQ(events[0].parameters.size(), 0);
    }
}

// A mouseDrag() without movement is no drag yet, so the weights stay at 1 and nothing is reported;
// the release then applies the position as a plain click.
TEST_F(BalanceView, APressWithoutMovementDoesNotMoveUntilRelease) {
    auto& t = view.getTriangle();
    const auto& g = t.getGeometry();
    t.mouseDown(mouseAt(t, g.apex));
    t.mouseDrag(mouseAt(t, g.apex, {}, 1, false));
    expectValues(mixerWeights(), {1, 1, 1}, "after the press");
    EXPECT_TRUE(events.empty());
    t.mouseUp(mouseAt(t, g.apex));
    expectValues(mixerWeights(), {0.1f, 10, 10}, "after the release");
}

TEST_F(BalanceView, AltClickAndDoubleClickResetWithoutTheWarning) {
    auto& t = view.getTriangle();
    const auto& g = t.getGeometry();
    const struct {
        const char* gesture;
        juce::ModifierKeys mods;
        int clicks;
    } gestures[] = {{"alt-click", alt, 1}, {"double-click", {}, 2}, {"alt double-click", alt, 2}};
    for (const auto& gesture : gestures) {
        answerOk = true;
        // Moves the balance away from the centre so that the reset has something to undo. This
        // drag asks the warning and reports an event itself, hence the two clears before the
        // gesture.
        drag(g.centroid(), g.apex);
        expectValues(mixerWeights(), {0.1f, 10, 10}, gesture.gesture);
        asked.clear();
        events.clear();

        // The reset happens on the press. It is aimed at the music corner, where an ordinary click
        // would give {10, 10, 1}, so a gesture taken for a click shows up.
        t.mouseDown(mouseAt(t, g.bottomLeft, gesture.mods, gesture.clicks));
        expectValues(mixerWeights(), {1, 1, 1}, gesture.gesture);
        expectValues(recordWeights(), {1, 1, 1}, gesture.gesture);
        expectValues(t.getDisplayValues(), {1, 1, 1}, gesture.gesture);
        EXPECT_LT(t.getBalancePoint().getDistanceFrom(g.centroid()), 0.01f);
        // Its drag and release leave the point where the reset put it, and report nothing.
        t.mouseDrag(mouseAt(t, g.bottomLeft, gesture.mods, gesture.clicks, true));
        t.mouseUp(mouseAt(t, g.bottomLeft, gesture.mods, gesture.clicks, true));
        expectValues(mixerWeights(), {1, 1, 1}, gesture.gesture);
        EXPECT_TRUE(asked.isEmpty()) << gesture.gesture;
        EXPECT_TRUE(events.empty()) << gesture.gesture;
    }
}

TEST_F(BalanceView, TheWarningIsAskedAtEveryClickUntilTheUserDeclinesIt) {
    auto& t = view.getTriangle();
    const auto& g = t.getGeometry();
    drag(g.centroid(), g.centroid());
    drag(g.centroid(), g.centroid());
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0], "Info|Ok|Do not show this again");

    // The other button: the question is not repeated, and the choice goes both to the stored
    // setting and to the project's own copy.
    answerOk = false;
    drag(g.centroid(), g.apex);
    EXPECT_EQ(asked.size(), 3);
    EXPECT_FALSE(settings()->getBoolValue(settings::showRebalanceWarning, true));
    EXPECT_FALSE(project.showRebalanceWarning);
    // The click that declined it still sets the balance.
    expectValues(mixerWeights(), {0.1f, 10, 10}, "declining click");
    drag(g.centroid(), g.centroid());
    EXPECT_EQ(asked.size(), 3);
}

TEST_F(BalanceView, NoWarningWhileATrackIsMuted) {
    auto& t = view.getTriangle();
    ASSERT_TRUE(project.setTrackMuted(TrackKind::music, true));
    drag(t.getGeometry().centroid(), t.getGeometry().apex);
    EXPECT_TRUE(asked.isEmpty());
    expectValues(mixerWeights(), {0.1f, 10, 10}, "muted music");
}

TEST_F(BalanceView, ADisabledPanelIgnoresTheMouse) {
    auto& t = view.getTriangle();
    const auto& g = t.getGeometry();
    // Sets weights that neither later gesture would leave: the drag to the music corner would give
    // {10, 10, 1} and the alt press {1, 1, 1}.
    drag(g.centroid(), g.apex);
    events.clear();
    asked.clear();
    view.setEnabled(false);
    EXPECT_FALSE(t.isEnabled());
    drag(g.centroid(), g.bottomLeft);
    t.mouseDown(mouseAt(t, g.centroid(), alt));
    expectValues(mixerWeights(), {0.1f, 10, 10}, "disabled");
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_TRUE(events.empty());
}

TEST_F(BalanceView, APresetWeightsAndMutesTheTracksAndMarksTheProjectModified) {
    auto& list = view.getPresetList();
    EXPECT_EQ(list.getTextWhenNothingSelected(), "Select a Separation Balance preset");
    ASSERT_EQ(list.getNumItems(), static_cast<int>(balancePresets.size()));
    // Every preset after every other, so that each one's mutes also undo the previous one's.
    for (const auto& previous : balancePresets) {
        for (const auto& preset : balancePresets) {
            // Selecting the id that is already selected sends no change from the list, so a pair
            // of the same preset would report nothing. The other 12 ordered pairs are run.
            if (preset.id == previous.id)
                continue;
            list.setSelectedId(previous.id, juce::sendNotificationSync);
            events.clear();
            project.modified = false;
            list.setSelectedId(preset.id, juce::sendNotificationSync);
            const std::string what = std::string(previous.text) + " then " + preset.text;
            expectValues(mixerWeights(), preset.weights, what);
            expectValues(recordWeights(), preset.weights, what);
            EXPECT_EQ(recordMutes(), preset.muted) << what;
            EXPECT_EQ(engineMutes(), preset.muted) << what;
            // The triangle keeps the preset's own numbers: Drum Track shows {1, 7, 1}, where
            // dragging to the same point would give about {0.143, 1, 0.143}.
            expectValues(view.getTriangle().getDisplayValues(), preset.displayValues, what);
            EXPECT_TRUE(project.modified) << what;
            ASSERT_EQ(events.size(), 1u) << what;
            EXPECT_EQ(events[0].name, "separation_balance_preset");
            EXPECT_EQ(events[0].parameters["label"], balancePresetEventLabel(preset.id));
            EXPECT_EQ(events[0].type, 2);
        }
    }
    // "Drum Track" puts the point towards the drums corner.
    list.setSelectedId(2, juce::sendNotificationSync);
    const auto& g = view.getTriangle().getGeometry();
    // The values {1, 7, 1} lie at about (111.7, 101.4), 21 pixels from the drums corner and 42
    // from the centre.
    const P point = view.getTriangle().getBalancePoint();
    EXPECT_LT(point.getDistanceFrom(g.bottomRight), point.getDistanceFrom(g.centroid()));
}

TEST_F(BalanceView, AnIdOutsideTheTableChangesNothingAndIsReportedAsUnknown) {
    // An id with no preset leaves the weights and the modified flag alone but is still reported,
    // unlike 0, which stays silent.
    view.choosePreset(9);
    expectValues(mixerWeights(), {1, 1, 1}, "unknown preset");
    EXPECT_FALSE(project.modified);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].parameters["label"], "unknown");
    events.clear();
    view.choosePreset(0); // the list cleared
    EXPECT_TRUE(events.empty());
}

TEST_F(BalanceView, SharesThatAreNoNumberAreDrawnDark) {
    auto& t = view.getTriangle();
    const auto& g = t.getGeometry();
    // Inside the vocals region, just below the apex.
    const juce::Point<int> vocalsPixel{static_cast<int>(g.apex.x) + 3, static_cast<int>(g.apex.y) + 12};
    const auto colourAt = [&] { return uitest::paint(t).getPixelAt(vocalsPixel.x, vocalsPixel.y); };

    t.setShownAverages({1, 0, 0});
    EXPECT_EQ(colourAt(), juce::Colour(0xff2db9e4));
    t.setShownAverages({std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.2f});
    // The share is already 0 when stored, so readers of getShownAverages() do not meet the bad
    // value either.
    EXPECT_EQ(t.getShownAverages()[0], 0.0f);
    EXPECT_EQ(colourAt(), juce::Colour(0xff313131));
}

TEST_F(BalanceView, LitRegionsFollowTheEnginesSharesWhilePlayingAndGoDarkWhenStopped) {
    startDevice();
    auto& t = view.getTriangle();
    project.play();
    device->pullSeconds(0.5);
    view.timerCallback();
    // Scaled copies of one sine: every bin splits 0.6 : 0.3 : 0.1.
    const bt::Values equalWeights{0.6f, 0.3f, 0.1f};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(t.getShownAverages()[i], equalWeights[i], 0.01f) << i;

    // Vocals stricter (weight 0.1), the others looser (10): g|S| is 0.06, 3 and 1.
    drag(t.getGeometry().centroid(), t.getGeometry().apex);
    device->pullSeconds(0.2);
    view.timerCallback(); // what was mixed before the change
    device->pullSeconds(0.5);
    view.timerCallback();
    // Each amplitude times its weight: 0.6 * 0.1, 0.3 * 10 and 0.1 * 10 add up to 4.06, so the
    // shares become about 0.015, 0.739 and 0.246.
    const float sum = 0.06f + 3.0f + 1.0f;
    const bt::Values strictVocals{0.06f / sum, 3.0f / sum, 1.0f / sum};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(t.getShownAverages()[i], strictVocals[i], 0.01f) << i;

    // A timer tick with no finished frame keeps what is shown.
    view.timerCallback();
    EXPECT_GT(t.getShownAverages()[1], 0.5f);

    project.stop();
    // The device goes on asking for sound after the stop. The next tick must clear the regions
    // instead of holding the last shares, as a tick without a new frame does during playback.
    device->pull(4);
    view.timerCallback();
    expectValues(t.getShownAverages(), {0, 0, 0}, "stopped");
    // Nothing that was mixed before the stop shows up at the next start either.
    view.timerCallback();
    expectValues(t.getShownAverages(), {0, 0, 0}, "still stopped");
}

TEST_F(BalanceView, SharesAreReadWhileTheDeviceThreadPlays) {
    // The device on its own thread at its real pace, the timer on this one: what the timer shows
    // is always a whole snapshot of published shares, never a mix of cleared and running values.
    startDevice();
    project.play();
    device->startThread();
    auto& t = view.getTriangle();
    int lit = 0;
    for (int tick = 0; tick < 20; ++tick) {
        testenv::pumpMessages(25);
        view.timerCallback();
        const auto& shown = t.getShownAverages();
        const float sum = shown[0] + shown[1] + shown[2];
        // Ticks that show no shares yet are skipped. A torn read such as {0, 0.3, 0.1} would add
        // up to 0.4 and fail the check against 1.
        if (sum > 0.0f) {
            ++lit;
            EXPECT_NEAR(sum, 1.0f, 0.02f) << tick;
            EXPECT_NEAR(shown[0], 0.6f, 0.02f) << tick;
        }
    }
    device->stopThread();
    // More than half of the 20 ticks must have shown shares; otherwise the checks in the loop
    // could pass by never running.
    EXPECT_GT(lit, 10);
}

} // namespace

namespace {

// The preset list's prompt in Japanese, with the list's own look and font as the panel shows it:
// the prompt's characters are drawn as the CJK family draws them. The framework's prompt drawing
// has no fallback there and showed a row of empty boxes.
TEST(BalancePresetList, AJapanesePromptShowsItsCharacters) {
    uitest::installLook();
    const juce::String prompt = juce::String::fromUTF8(
        "\xe5\x88\x86\xe9\x9b\xa2\xe3\x83\x90\xe3\x83\xa9\xe3\x83\xb3\xe3\x82\xb9\xe3\x81\xae\xe3\x83\x97"
        "\xe3\x83\xaa\xe3\x82\xbb\xe3\x83\x83\xe3\x83\x88\xe3\x82\x92\xe9\x81\xb8\xe6\x8a\x9e");
    // setCurrentMappings() takes ownership of the new object. The translation is in force while
    // the panel is built and is removed right after, so the panel has to fetch its prompt by then
    // and later tests see untranslated text.
    juce::LocalisedStrings::setCurrentMappings(new juce::LocalisedStrings(
        "language: Japanese\n\"Select a Separation Balance preset\" = \"" + prompt + "\"\n", false));
    VarnuProject project;
    RebalanceView view(project);
    view.setEnabled(true);
    juce::LocalisedStrings::setCurrentMappings(nullptr);

    juce::ComboBox* list = nullptr;
    for (auto* child : view.getChildren())
        list = list != nullptr ? list : dynamic_cast<juce::ComboBox*>(child);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->getTextWhenNothingSelected(), prompt);
    auto& label = *dynamic_cast<juce::Label*>(list->getChildComponent(0));
    const auto area = label.getLookAndFeel().getLabelBorderSize(label).subtractedFrom(label.getLocalBounds());
    // The list draws its prompt itself, in the label's own rectangle taken as the list's.
    const auto inView = area + list->getPosition();

    // Painted before the prompt is taken away below, so that the two images differ in nothing but
    // how the prompt was drawn.
    const juce::Image shown = uitest::paint(view);
    // The same panel without a prompt, and the prompt drawn over it in the CJK family.
    list->setTextWhenNothingSelected({});
    juce::Image expected = uitest::paint(view);
    {
        // The inner block ends the Graphics object, and with it the drawing, before pixels are
        // read.
        juce::Graphics g(expected);
        g.reduceClipRegion(inView);
        fonts::drawText(g, prompt, inView.toFloat(), label.getLookAndFeel().getLabelFont(label),
                        list->getLookAndFeel().findColour(juce::ComboBox::textColourId).withMultipliedAlpha(0.5f),
                        label.getJustificationType());
    }
    int differing = 0;
    for (int y = inView.getY(); y < inView.getBottom(); ++y)
        for (int x = inView.getX(); x < inView.getRight(); ++x)
            differing += shown.getPixelAt(x, y) != expected.getPixelAt(x, y) ? 1 : 0;
    EXPECT_EQ(differing, 0);
    // Two empty areas would also match, so the prompt must have left more than 50 pixels that
    // differ from the area's top left corner.
    EXPECT_GT(uitest::inkPixels(shown, inView, shown.getPixelAt(inView.getX(), inView.getY())), 50);
}

} // namespace
