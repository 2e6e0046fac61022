// The meters on a real project: which gain stage each reads, polling with the transport, the clip
// latch through stop and click, with audio rendered by a stand-in for the device.
#include "UiTestSupport.h"

#include "../project/ProjectTestSupport.h"

#include "ui/views/MeterComponent.h"

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

constexpr double kRate = 44100.0;
// The pan law at the centre, applied by every gain stage, the master's included.
constexpr float kCentre = 0.99885f;

class MeterView : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::installLook();
        const int n = static_cast<int>(2.0 * kRate);
        addSeparatedResult(project, AlgorithmType::advanced, kRate, n, sine(441.0, kRate, 0.1f),
                           sine(441.0, kRate, 0.2f), sine(441.0, kRate, 0.6f));
        project.selectAlgorithm(AlgorithmType::advanced);
        ASSERT_EQ(project.getMixer().getActiveTrackCount(), 3);
        device = std::make_unique<Device>(player, kRate, 512);
        player.setSource(&project);
    }
    void TearDown() override {
        device->stopThread();
        player.setSource(nullptr);
    }

    // A click on the meter, as the mouse would deliver it.
    static void click(juce::Component& target) { target.mouseDown(uitest::mouseEvent(target, {5.0f, 5.0f})); }

    juce::AudioSourcePlayer player;
    VarnuProject project;
    std::unique_ptr<Device> device;
};

TEST_F(MeterView, EachMeterReadsItsOwnStage) {
    struct Row {
        int source;
        float expected; // the peak of what the stage passes on
        int trackIndex; // where the reading is kept for the project, or -1
    };
    const Row rows[] = {
        {MeterComponent::master, 0.9f * kCentre * kCentre, -1},
        {MeterComponent::song, 0.1f * kCentre, 0},
        {MeterComponent::drums, 0.2f * kCentre, 1},
        {MeterComponent::music, 0.6f * kCentre, 2},
        {MeterComponent::vocals, 0.1f * kCentre, 0},
        {7, 0.1f * kCentre, 0}, // anything else: the first track
    };
    project.play();
    device->pull(40); // past the fade-in and the balance's latency
    for (const auto& row : rows) {
        SCOPED_TRACE(row.source);
        MeterComponent meter(project, row.source);
        project.lastTrackLevels = {};
        // Each stage keeps its highest peak since it was last read: read once to start afresh.
        meter.timerCallback();
        device->pull(8);
        meter.timerCallback();
        EXPECT_NEAR(meter.getState().levels[0], row.expected, 0.01f);
        EXPECT_NEAR(meter.getState().levels[1], row.expected, 0.01f);
        for (int i = 0; i < 3; ++i) {
            const float kept = project.lastTrackLevels[static_cast<size_t>(i)].left;
            if (i == row.trackIndex)
                EXPECT_EQ(kept, meter.getState().levels[0]) << i;
            else
                EXPECT_EQ(kept, 0.0f) << i;
        }
    }
}

TEST_F(MeterView, PollsWhilePlayingBlanksWhenStoppedAndKeepsTheClipUntilClicked) {
    // Music at twice its volume goes past full scale; drums stay below it.
    project.setTrackGain(TrackKind::music, 2.0f);
    MeterComponent music(project, MeterComponent::music);
    MeterComponent drums(project, MeterComponent::drums);
    testenv::pumpMessages(20);
    EXPECT_FALSE(music.isTimerRunning());

    device->startThread();
    project.play();
    testenv::pumpMessages(450);
    EXPECT_TRUE(music.isTimerRunning());
    EXPECT_GT(music.getState().levels[0], 1.0f);
    EXPECT_TRUE(music.getState().clipLatched[0]);
    EXPECT_TRUE(music.getState().clipLatched[1]);
    EXPECT_NEAR(drums.getState().levels[0], 0.2f * kCentre, 0.01f);
    EXPECT_FALSE(drums.getState().clipLatched[0]);

    project.stop();
    testenv::pumpMessages(50);
    for (auto* meter : {&music, &drums}) {
        EXPECT_FALSE(meter->isTimerRunning());
        EXPECT_EQ(meter->getState().levels[0], 0.0f);
        EXPECT_EQ(meter->getState().levels[1], 0.0f);
    }
    EXPECT_TRUE(music.getState().clipLatched[0]) << "stopping keeps the latch";

    click(music);
    EXPECT_FALSE(music.getState().clipLatched[0]);
    EXPECT_FALSE(music.getState().clipLatched[1]);
}

TEST_F(MeterView, AStoppedOrSilentProjectShowsEmptyBars) {
    MeterComponent master(project, MeterComponent::master);
    master.setSize(150, 24);
    // Stopped: the audio thread renders nothing, the meter does not poll.
    device->pull(10);
    testenv::pumpMessages(150);
    EXPECT_FALSE(master.isTimerRunning());
    // Playing silence: every track muted.
    for (auto kind : {TrackKind::vocals, TrackKind::drums, TrackKind::music})
        project.setTrackMuted(kind, true);
    project.play();
    device->pull(40);
    master.timerCallback();
    EXPECT_EQ(master.getState().levels[0], 0.0f);
    const auto image = uitest::paint(master);
    int lit = 0;
    for (int x = 0; x < 150; ++x)
        lit += image.getPixelAt(x, 2).getGreen() > 150 ? 1 : 0;
    EXPECT_EQ(lit, 0);
}

} // namespace
