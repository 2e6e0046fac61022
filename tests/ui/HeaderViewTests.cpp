// The transport strip, the track headers and the master volume on a real project of three tracks:
// what their controls change in the project and the engine, and what they show. Clicks go through
// to the controls and then to the views that listen to them, so that the sliders' own mouse
// handling takes part.
#include "UiTestSupport.h"

#include "../project/ProjectTestSupport.h"

#include "ui/views/HeaderComponent.h"
#include "ui/views/MasterVolumeComponent.h"
#include "ui/views/TrackContainer.h"
#include "ui/views/TransportHeader.h"
#include "ui/widgets/NoKeyResponderComboBox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace {

using namespace testsupport;

// The results in the project and the device that plays them share this rate, so 2.0 * kRate
// samples last two seconds.
constexpr double kRate = 44100.0;

// Clicks into a control as the mouse delivers it: the control handles each event first, then the
// view that listens to its mouse (as the view's constructor registered it); a second click in
// quick succession is a double-click.
class Mouse {
public:
    // Keeps a reference only, so the view must outlive this object.
    explicit Mouse(juce::MouseListener& view) : listener(view) {}

    // Sends one press and release for each click, numbered from 1, to the control first and the
    // listening view second. The order matters: on an alt-click the slider reacts to the press by
    // itself, and the view's reset has to come after that to have the last word.
    void click(juce::Component& target, juce::ModifierKeys keys, int clicks, juce::Point<int> at) {
        const auto position = at.toFloat();
        for (int n = 1; n <= clicks; ++n) {
            // Taken anew for each click and shared by its press and release, since the lambda
            // reads it by reference.
            const auto down = juce::Time::getCurrentTime();
            const auto event = [&](juce::ModifierKeys mods) {
                return uitest::mouseEvent(target, position, mods, n, false, down);
            };
            // The press carries the left button together with the held keys; the release carries
            // the keys alone.
            const auto pressed = event(keys.withFlags(juce::ModifierKeys::leftButtonModifier));
            target.mouseDown(pressed);
            listener.mouseDown(pressed);
            const auto released = event(keys);
            target.mouseUp(released);
            listener.mouseUp(released);
            // From the second click on, the double-click call follows the release, which is the
            // order in which JUCE delivers them.
            if (n >= 2) {
                target.mouseDoubleClick(released);
                listener.mouseDoubleClick(released);
            }
        }
    }

private:
    juce::MouseListener& listener;
};

const juce::ModifierKeys none{};
const juce::ModifierKeys alt{juce::ModifierKeys::altModifier};
const juce::ModifierKeys ctrl{juce::ModifierKeys::ctrlModifier};

// A project with a song of two seconds and two separated results of the same length, connected to
// a player and a device. Tests change a control and then look at both sides: the settings stored
// in the project and the live tracks of the mixer.
class HeaderView : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::installLook();
        project.returnOnStop = false;
        addSourceResult(project, kRate, static_cast<int>(2.0 * kRate), constant(0.1f));
        // Two separated results, so that a test can switch from one to the other and see whether
        // the headers follow. The advanced one is selected before the player gets the project.
        for (auto type : {AlgorithmType::advanced, AlgorithmType::genericHQ})
            addSeparatedResult(project, type, kRate, static_cast<int>(2.0 * kRate), constant(0.1f), constant(0.1f),
                               constant(0.1f));
        project.selectAlgorithm(AlgorithmType::advanced);
        ASSERT_EQ(project.getMixer().getActiveTrackCount(), 3);
        // Tests that need the playhead to move start the device's thread themselves; the others
        // change settings without it.
        device = std::make_unique<Device>(player, kRate, 512);
        player.setSource(&project);
    }
    void TearDown() override {
        // The thread is stopped first, so that it no longer pulls audio when the source goes away.
        // The source is then detached because the player is declared before the project and so
        // outlives it; it would otherwise be left holding a destroyed project.
        device->stopThread();
        player.setSource(nullptr);
    }

    // The stored settings of one track in one result. Each result has its own, so a test that
    // works on a result other than the advanced one has to name its type.
    TrackModel& model(TrackKind kind, AlgorithmType type = AlgorithmType::advanced) {
        return *project.getAlgorithm(type)->getTrack(kind);
    }
    // The live track in the mixer, found by its kind and not by the position of its header.
    Track& engineTrack(TrackKind kind) { return project.getMixer().getTrack(toInt(kind)); }

    juce::AudioSourcePlayer player;
    VarnuProject project;
    std::unique_ptr<Device> device;
};

// Relies on the order of the header's children: the transport strip is child 0 and the track
// container child 1. The cast to a reference throws if that order changes, so a test fails there
// and does not go on with the wrong component.
TrackContainer& containerOf(HeaderComponent& header) {
    return dynamic_cast<TrackContainer&>(*header.getChildComponent(1));
}

// -------------------------------------------------------------------------------------------------
// Track headers

TEST_F(HeaderView, HeadersFollowWhatIsLoadedAndAreRebuiltOnlyWhenTheRowsChange) {
    VarnuProject empty;
    HeaderComponent emptyHeader(empty);
    auto& emptyContainer = containerOf(emptyHeader);
    // A project with nothing loaded still shows one header, for the song, but disabled and without
    // a name. Fatal, because the header is read by index below.
    ASSERT_EQ(emptyContainer.getNumHeaders(), 1);
    EXPECT_EQ(emptyContainer.getHeader(0).getKind(), TrackKind::source);
    EXPECT_FALSE(emptyContainer.getHeader(0).isEnabled());
    EXPECT_EQ(emptyContainer.getHeader(0).getNameLabel().getText(), "");
    EXPECT_FALSE(emptyHeader.getChildComponent(0)->isEnabled()) << "the transport strip";

    HeaderComponent header(project);
    auto& container = containerOf(header);
    struct Kind {
        TrackKind kind;
        const char* name;
        int meterSource;
        bool hasSongButton;
    };
    // From the top the headers are vocals, drums and music, but their meter sources are 4, 2 and
    // 3, so a meter source cannot be worked out from the row. Only the drums header has the button
    // that leads to the song.
    const Kind kinds[] = {{TrackKind::vocals, "VOCALS", 4, false},
                          {TrackKind::drums, "DRUMS", 2, true},
                          {TrackKind::music, "MUSIC", 3, false}};
    ASSERT_EQ(container.getNumHeaders(), 3);
    // Keeps the addresses of the headers so that they can be compared after the switch to another
    // result. Equal addresses show that the headers were reused and only their values were
    // refreshed.
    std::vector<TrackHeader*> built;
    for (int i = 0; i < 3; ++i) {
        auto& h = container.getHeader(i);
        built.push_back(&h);
        EXPECT_EQ(h.getKind(), kinds[i].kind);
        EXPECT_EQ(h.getNameLabel().getText(), kinds[i].name);
        EXPECT_EQ(h.getMeter().getMeterSource(), kinds[i].meterSource);
        EXPECT_EQ(h.getSourceButton() != nullptr, kinds[i].hasSongButton);
        EXPECT_TRUE(h.isEnabled());
    }

    // Another separated result: the same headers, showing that result's settings.
    model(TrackKind::drums, AlgorithmType::genericHQ).gain = 0.25f;
    model(TrackKind::drums, AlgorithmType::genericHQ).pan = 0.75f;
    model(TrackKind::music, AlgorithmType::genericHQ).muted = true;
    project.selectAlgorithm(AlgorithmType::genericHQ);
    // The change reaches the headers through the message loop, so it has to run before they are
    // looked at.
    testenv::pumpMessages(50);
    ASSERT_EQ(container.getNumHeaders(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(&container.getHeader(i), built[static_cast<size_t>(i)]);
    EXPECT_FLOAT_EQ(container.getHeader(1).getVolumeSlider().getValue(), 0.25);
    EXPECT_FLOAT_EQ(container.getHeader(1).getPanSlider().getValue(), 0.75);
    EXPECT_TRUE(container.getHeader(2).getMuteButton().getToggleState());

    // The song's button on the drums header goes to the song, with its one header.
    container.getHeader(1).getSourceButton()->triggerClick();
    testenv::pumpMessages(50);
    EXPECT_EQ(project.currentAlgorithm, AlgorithmType::source);
    ASSERT_EQ(container.getNumHeaders(), 1);
    EXPECT_EQ(container.getHeader(0).getKind(), TrackKind::source);
    EXPECT_TRUE(container.getHeader(0).isEnabled());
    // The single header takes the full width of the container and a height of 100.
    EXPECT_EQ(container.getHeader(0).getBounds(), juce::Rectangle<int>(0, 0, container.getWidth(), 100));
}

TEST_F(HeaderView, SlidersSetTheirTrackInTheProjectAndTheEngineWithinRange) {
    HeaderComponent header(project);
    auto& container = containerOf(header);
    enum Which { volume, pan };
    struct Row {
        int headerIndex;
        Which slider;
        double value, stored;
    };
    // Volumes run from 0 to 2 and pans from 0 to 1. The rows where value and stored differ lie
    // outside: a volume of 3.0 is stored as 2.0 and one of -1.0 as 0.0, a pan of 1.5 as 1.0 and
    // one of -0.5 as 0.0.
    const Row rows[] = {
        {0, volume, 2.0, 2.0},  {0, volume, 0.5, 0.5}, {0, volume, 0.0, 0.0}, {1, volume, 3.0, 2.0},
        {1, volume, -1.0, 0.0}, {2, pan, 0.0, 0.0},    {2, pan, 1.0, 1.0},    {1, pan, 0.25, 0.25},
        {0, pan, 1.5, 1.0},     {0, pan, -0.5, 0.0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "header " << row.headerIndex << (row.slider == volume ? " volume " : " pan ")
                                        << row.value);
        auto& h = container.getHeader(row.headerIndex);
        const TrackKind kind = h.getKind();
        // Start from the defaults.
        for (auto each : {TrackKind::vocals, TrackKind::drums, TrackKind::music}) {
            // No row stores 1.0 as a volume or 0.5 as a pan, so from these defaults every row is a
            // real change. A JUCE slider set to the value it already has would not notify anyone.
            project.setTrackGain(each, 1.0f);
            project.setTrackPan(each, 0.5f);
        }
        // Cleared after the defaults are set, so that a true value further down does not stem from
        // these calls.
        project.modified = false;
        testenv::pumpMessages(20);
        auto& slider = row.slider == volume ? h.getVolumeSlider() : h.getPanSlider();
        // The synchronous notification calls the listeners before setValue returns, so project and
        // engine can be checked at once, without pumping messages.
        slider.setValue(row.value, juce::sendNotificationSync);
        const float stored = static_cast<float>(row.stored);
        if (row.slider == volume) {
            EXPECT_FLOAT_EQ(model(kind).gain, stored);
            EXPECT_FLOAT_EQ(engineTrack(kind).getVolume(), stored);
            // The pan is at its default of 0.5 in the volume rows, and there the first gain equals
            // the volume. Pan rows leave this gain unchecked.
            EXPECT_FLOAT_EQ(engineTrack(kind).getGainControl().currentGains()[0], stored);
        } else {
            EXPECT_FLOAT_EQ(model(kind).pan, stored);
            EXPECT_FLOAT_EQ(engineTrack(kind).getPan(), stored);
        }
        EXPECT_TRUE(project.modified);
        // The other tracks are left alone.
        for (auto other : {TrackKind::vocals, TrackKind::drums, TrackKind::music})
            if (other != kind) {
                EXPECT_FLOAT_EQ(engineTrack(other).getVolume(), 1.0f) << toInt(other);
                EXPECT_FLOAT_EQ(engineTrack(other).getPan(), 0.5f) << toInt(other);
            }
    }
    // The volume's scale: its middle is 0.5, finer at the low end.
    auto& volumeSlider = container.getHeader(0).getVolumeSlider();
    // Half of the slider's length covers 0 to 0.5 and the other half 0.5 to 2. A curve of 2 * p *
    // p meets both checks: p = 0.5 gives 0.5 and p = 1 gives 2.
    EXPECT_NEAR(volumeSlider.proportionOfLengthToValue(0.5), 0.5, 1e-9);
    EXPECT_NEAR(volumeSlider.proportionOfLengthToValue(1.0), 2.0, 1e-9);
}

TEST_F(HeaderView, AltClickAndDoubleClickResetASliderAndAPlainClickDoesNot) {
    HeaderComponent header(project);
    header.setSize(424, 335);
    auto& container = containerOf(header);
    enum Which { volume, pan };
    struct Row {
        const char* name;
        int headerIndex;
        Which slider;
        juce::ModifierKeys keys;
        int clicks;
        bool resets;
    };
    // Only alt and the double-click reset a slider. Ctrl is included to show that not every held
    // key does so.
    const Row rows[] = {
        {"alt-click volume", 0, volume, alt, 1, true},     {"alt-click pan", 2, pan, alt, 1, true},
        {"double-click volume", 1, volume, none, 2, true}, {"double-click pan", 0, pan, none, 2, true},
        {"click volume", 2, volume, none, 1, false},       {"click pan", 1, pan, none, 1, false},
        {"ctrl-click volume", 0, volume, ctrl, 1, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto& h = container.getHeader(row.headerIndex);
        const TrackKind kind = h.getKind();
        // Neither 0.3 nor 0.9 is a default, so a reset is visible in the slider that was clicked,
        // and the other one can be checked for having kept its value.
        project.setTrackGain(kind, 0.3f);
        project.setTrackPan(kind, 0.9f);
        testenv::pumpMessages(20);
        auto& slider = row.slider == volume ? h.getVolumeSlider() : h.getPanSlider();
        // A quarter of the way along, where neither default lies.
        const juce::Point<int> at(slider.getWidth() / 4, slider.getHeight() / 2);
        // The header is passed as the listening view, so it receives each event after its slider
        // has handled it.
        Mouse(h).click(slider, row.keys, row.clicks, at);
        testenv::pumpMessages(30);
        const float value = row.slider == volume ? model(kind).gain : model(kind).pan;
        const float engine = row.slider == volume ? engineTrack(kind).getVolume() : engineTrack(kind).getPan();
        const float defaultValue = row.slider == volume ? 1.0f : 0.5f;
        if (row.resets) {
            EXPECT_FLOAT_EQ(value, defaultValue);
            EXPECT_FLOAT_EQ(engine, defaultValue);
            EXPECT_FLOAT_EQ(static_cast<float>(slider.getValue()), defaultValue) << "the slider follows";
        } else {
            // Where exactly a plain click lands depends on the slider's geometry, so the test asks
            // only that it is not the default.
            EXPECT_NE(value, defaultValue);
        }
        // Holds for both kinds of row: whatever value the click led to, the mixer plays the one
        // that the project stores.
        EXPECT_FLOAT_EQ(engine, value);
        // The other slider of the header is untouched.
        if (row.slider == volume)
            EXPECT_FLOAT_EQ(model(kind).pan, 0.9f);
        else
            EXPECT_FLOAT_EQ(model(kind).gain, 0.3f);
    }
}

TEST_F(HeaderView, MuteAndSoloButtonsChangeTheMixerAndShowTheResult) {
    HeaderComponent header(project);
    header.setSize(424, 335);
    auto& container = containerOf(header);
    // triggerClick posts the click to the message loop, so the pump is needed both to deliver it
    // and to let the buttons take up the new state.
    const auto click = [](juce::Button& button) {
        button.triggerClick();
        testenv::pumpMessages(30);
    };
    auto& vocals = container.getHeader(0);
    auto& drums = container.getHeader(1);
    auto& music = container.getHeader(2);

    // Mute drums.
    project.modified = false;
    click(drums.getMuteButton());
    // A mute has to show in three places: the stored model, the mixer's track and the button
    // itself. The second click has to undo it in all of them.
    EXPECT_TRUE(model(TrackKind::drums).muted);
    EXPECT_TRUE(engineTrack(TrackKind::drums).isMuted());
    EXPECT_TRUE(project.modified);
    EXPECT_TRUE(drums.getMuteButton().getToggleState());
    click(drums.getMuteButton());
    EXPECT_FALSE(model(TrackKind::drums).muted);
    EXPECT_FALSE(engineTrack(TrackKind::drums).isMuted());

    // Solo vocals, twice over.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        click(vocals.getSoloButton());
        // Soloing one track is expressed as muting the others, so their mute buttons light up too,
        // while the soloed track itself stays unmuted.
        for (auto* other : {&drums, &music}) {
            EXPECT_TRUE(model(other->getKind()).muted);
            EXPECT_TRUE(engineTrack(other->getKind()).isMuted());
            EXPECT_TRUE(other->getMuteButton().getToggleState());
            EXPECT_FALSE(other->getSoloButton().getToggleState());
        }
        EXPECT_TRUE(vocals.getSoloButton().getToggleState());
        EXPECT_FALSE(vocals.getMuteButton().getToggleState());
        EXPECT_FALSE(engineTrack(TrackKind::vocals).isMuted());

        click(vocals.getSoloButton());
        // Releasing the solo unmutes all three tracks. The second round repeats everything to show
        // that the first left nothing behind that would change the outcome.
        for (auto* h : {&vocals, &drums, &music}) {
            EXPECT_FALSE(model(h->getKind()).muted);
            EXPECT_FALSE(engineTrack(h->getKind()).isMuted());
            EXPECT_FALSE(h->getSoloButton().getToggleState());
        }
    }
}

// -------------------------------------------------------------------------------------------------
// Transport strip and time display

TEST_F(HeaderView, TransportButtonsPlayStopReturnAndLoop) {
    TransportHeader transport(project);
    transport.setSize(424, 35);
    // The playhead moves only while the device asks for audio, so the thread has to run before the
    // play button is pressed.
    device->startThread();
    auto click = [](juce::Button& b) {
        b.triggerClick();
        testenv::pumpMessages(30);
    };

    click(transport.getPlayButton());
    EXPECT_TRUE(project.getTransport().isPlaying());
    EXPECT_TRUE(transport.getPlayButton().getToggleState());
    testenv::pumpMessages(300);
    // The bound lies well below the time spent pumping, which leaves room for a device that starts
    // late.
    EXPECT_GT(project.getPlayback().getPosition(), 0.2);

    // Return while playing: from the beginning, still playing.
    click(transport.getReturnButton());
    EXPECT_TRUE(project.getTransport().isPlaying());
    // The position was above 0.2 just before, so a value below 0.15 shows a real jump back to the
    // start, after which playing went on for a moment.
    EXPECT_LT(project.getPlayback().getPosition(), 0.15);

    click(transport.getPlayButton());
    EXPECT_FALSE(project.getTransport().isPlaying());
    EXPECT_FALSE(transport.getPlayButton().getToggleState());

    // Return while stopped, with and without a selection.
    struct Row {
        float selectionStart, selectionEnd;
        double expected;
    };
    // With no selection, marked by -1, the return button goes to 0; with one from 0.5 to 1.0 it
    // goes to 0.5.
    for (const Row& row : {Row{-1.0f, -1.0f, 0.0}, Row{0.5f, 1.0f, 0.5}}) {
        // Differs from both expected positions, so a button that did nothing would fail the check.
        project.setPosition(0.75);
        project.selectionStart = row.selectionStart;
        project.selectionEnd = row.selectionEnd;
        // The flag is set by hand together with the two ends, because the test writes the fields
        // directly.
        project.hasSelection = row.selectionStart >= 0.0f;
        click(transport.getReturnButton());
        EXPECT_FALSE(project.getTransport().isPlaying());
        EXPECT_NEAR(project.getPlayback().getPosition(), row.expected, 0.01) << row.selectionStart;
    }

    // The first click turns looping on and the second turns it off. The modified flag is cleared
    // before each one, so both have to set it.
    for (bool expected : {true, false}) {
        project.modified = false;
        click(transport.getLoopButton());
        EXPECT_EQ(project.looping, expected);
        EXPECT_TRUE(project.modified);
        EXPECT_EQ(transport.getLoopButton().getToggleState(), expected);
    }
}

TEST_F(HeaderView, TheEndOfTheSongReturnsToTheStartAndLoopsWhenAsked) {
    // A short song: the separated result is replaced by one of a third of a second.
    addSeparatedResult(project, AlgorithmType::automaticHQ, kRate, static_cast<int>(0.3 * kRate), constant(0.1f),
                       constant(0.1f), constant(0.1f));
    project.selectAlgorithm(AlgorithmType::automaticHQ);
    // Nothing below refers to the strip, but it has to exist: it receives the end of the song
    // through the message loop.
    TransportHeader transport(project);
    testsupport::ChangeCounter changes;
    project.addChangeListener(&changes);
    device->startThread();

    struct Row {
        bool looping;
        float selectionStart; // -1 for none
        bool playsOn;
        double returnsTo;
    };
    // Without looping the project stops and goes back to 0, or to the start of the selection at
    // 0.1 if there is one. With looping it keeps playing from the beginning.
    const Row rows[] = {{false, -1.0f, false, 0.0}, {false, 0.1f, false, 0.1}, {true, -1.0f, true, 0.0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "looping " << row.looping << ", selection from " << row.selectionStart);
        // Each row begins from a stopped project, since the one before may have left it in another
        // state. The settings and the position are in place before play is called.
        project.stop();
        project.looping = row.looping;
        project.selectionStart = row.selectionStart;
        project.selectionEnd = row.selectionStart >= 0.0f ? 0.2f : -1.0f;
        project.hasSelection = row.selectionStart >= 0.0f;
        project.setPosition(0.2);
        project.play();
        // The song ends after a tenth of a second; a loop starts again from the beginning. The
        // device runs on its own thread and the end reaches the header through the message loop:
        // on a busy machine that takes a while, so the test waits for the outcome.
        const auto settled = [&] {
            const double position = project.getPlayback().getPosition();
            // Playing begins at 0.2, so a position below that while still playing can only come
            // from a wrap to the beginning. Without looping, both conditions have to hold
            // together: playback has stopped and the playhead has arrived.
            return row.playsOn ? project.getTransport().isPlaying() && position < 0.2
                               : !project.getTransport().isPlaying() && std::abs(position - row.returnsTo) < 0.01;
        };
        // The outcome of the wait is not checked here: after a timeout the expectations below fail
        // and report the actual values.
        testenv::waitFor(settled, std::chrono::seconds(10));
        EXPECT_EQ(project.getTransport().isPlaying(), row.playsOn);
        if (row.playsOn) {
            EXPECT_LT(project.getPlayback().getPosition(), 0.2);
        } else {
            EXPECT_NEAR(project.getPlayback().getPosition(), row.returnsTo, 0.01);
            // Once there, the playhead can be moved again, and the project falls quiet.
            project.setPosition(0.25);
            // Leaves time for a second, late return to the start, which would pull the playhead
            // away from 0.25.
            testenv::pumpMessages(100);
            EXPECT_NEAR(project.getPlayback().getPosition(), 0.25, 0.01);
            // Reset only after the move has been dealt with, so the count covers a quiet stretch.
            // Any change message in it would mean that the end of the song is still being
            // reported.
            changes.count = 0;
            testenv::pumpMessages(200);
            EXPECT_EQ(changes.count, 0);
        }
    }
    // The counter is local while the project belongs to the fixture and lives longer, so it has to
    // be removed before it goes out of scope.
    project.removeChangeListener(&changes);
}

TEST_F(HeaderView, TheTimeDisplayFollowsThePlayhead) {
    struct Row {
        double seconds;
        const char* text;
    };
    // 59.996 rounds to 60.00 and carries over into the minute, giving "01:00.00" and not
    // "00:60.00". 3733 seconds are 3600 + 2 * 60 + 13, and the hour is written only when there is
    // one.
    const Row rows[] = {{0.0, "00:00.00"}, {3.01, "00:03.01"}, {59.996, "01:00.00"}, {3733.0, "1:02:13.00"}};
    for (const auto& row : rows)
        EXPECT_EQ(TimeLocationComponent::textFor(row.seconds), row.text) << row.seconds;

    TransportHeader transport(project);
    transport.setSize(424, 35);
    auto& time = transport.getTimeLocation();
    EXPECT_EQ(time.getBounds(), juce::Rectangle<int>(193, 5, 100, 24));
    project.setPosition(1.25);
    testenv::pumpMessages(30);
    EXPECT_EQ(time.getText(), "00:01.25");
    // A move of the playhead while stopped updates the text through the project's change message,
    // so no timer is needed for it.
    EXPECT_FALSE(time.isTimerRunning());

    device->startThread();
    project.play();
    testenv::pumpMessages(300);
    EXPECT_TRUE(time.isTimerRunning()) << "runs while playing";
    // Takes the part after the first colon, the seconds. That is enough here because the song
    // lasts two seconds and the minutes stay at 00.
    const double shown = time.getText().fromFirstOccurrenceOf(":", false, false).getDoubleValue();
    // Playing began at 1.25, so 1.4 shows that the text moved on, and 2.0 is the length of the
    // song.
    EXPECT_GT(shown, 1.4);
    EXPECT_LT(shown, 2.0);

    project.stop();
    testenv::pumpMessages(30);
    EXPECT_FALSE(time.isTimerRunning());
    // The text must match the final position and not that of the last timer tick, so stopping has
    // to refresh it once more.
    EXPECT_EQ(time.getText(), TimeLocationComponent::textFor(project.getPlayback().getPosition()));
    EXPECT_GT(uitest::inkPixels(uitest::paint(transport), time.getBounds(), juce::Colour(0xff1e1e1e)), 30);

    // An empty project reads zero.
    VarnuProject empty;
    TimeLocationComponent emptyTime(empty);
    EXPECT_EQ(emptyTime.getText(), "00:00.00");
}

// -------------------------------------------------------------------------------------------------
// Master volume

TEST_F(HeaderView, MasterVolumeSetsTheMasterStageAndResetsOnAltClickOrDoubleClick) {
    MasterVolumeComponent panel(project);
    panel.setSize(185, 165);
    auto& slider = panel.getSlider();
    EXPECT_EQ(slider.getBounds().getWidth(), 160);
    EXPECT_EQ(slider.getBounds().getHeight(), 24);

    struct Row {
        double value;
        float stage;
    };
    // The stage takes gains from 0 to 2, so the last row's 5.0 arrives as 2.0.
    for (const Row& row : {Row{2.0, 2.0f}, Row{0.0, 0.0f}, Row{0.5, 0.5f}, Row{5.0, 2.0f}}) {
        slider.setValue(row.value, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ(project.getMasterStage().currentGains()[0], row.stage) << row.value;
    }
    // A project file may hold more than the stage plays; the slider shows its end.
    project.masterGain = 3.0f;
    // The gain is written straight to the field, so the slider hears of it only through this
    // message. The synchronous form calls the listeners before it returns, and the slider can be
    // read on the next line.
    project.sendSynchronousChangeMessage();
    EXPECT_EQ(slider.getValue(), 2.0);

    Mouse mouse(panel);
    struct Click {
        const char* name;
        juce::ModifierKeys keys;
        int clicks;
        bool resets;
    };
    const Click clicks[] = {{"alt-click", alt, 1, true}, {"double-click", none, 2, true}, {"click", none, 1, false}};
    for (const auto& click : clicks) {
        SCOPED_TRACE(click.name);
        // Starts away from the default of 1.0, so that a reset is a visible change.
        project.setMasterGain(0.2f);
        testenv::pumpMessages(20);
        // The click lands near the right end, at 140 of 160 pixels, where the gain is above 1.0. A
        // plain click that stays there can thus be told from a reset, which ends at exactly 1.0.
        mouse.click(slider, click.keys, click.clicks, {slider.getWidth() - 20, slider.getHeight() / 2});
        testenv::pumpMessages(30);
        if (click.resets) {
            EXPECT_FLOAT_EQ(project.masterGain, 1.0f);
            EXPECT_FLOAT_EQ(project.getMasterStage().currentGains()[0], 1.0f);
            EXPECT_EQ(slider.getValue(), 1.0) << "the slider follows";
        } else {
            EXPECT_GT(project.masterGain, 1.0f) << "a plain click moves to where it lands";
        }
    }
}

TEST_F(HeaderView, AComboBoxWithoutKeysLeavesItsSelection) {
    NoKeyResponderComboBox box;
    // The item ids count from 1, so the id 2 selected next is "Drum Track", with a neighbour on
    // either side for the arrow keys to move to.
    box.addItemList({"Default", "Drum Track", "Backing Track"}, 1);
    box.setSelectedId(2, juce::dontSendNotification);
    for (const auto& key : {juce::KeyPress(juce::KeyPress::downKey), juce::KeyPress(juce::KeyPress::upKey),
                            juce::KeyPress(juce::KeyPress::returnKey), juce::KeyPress('b')}) {
        // An ordinary JUCE combo box changes its selection on the up and down keys and opens its
        // list on return. Returning false leaves the key unused, so JUCE offers it to the parent
        // components, where shortcuts can still act on it.
        EXPECT_FALSE(box.keyPressed(key));
        EXPECT_EQ(box.getSelectedId(), 2);
    }
}

} // namespace
