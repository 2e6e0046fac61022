// The time view with a real project of three tracks: what the mouse does on the ruler and the
// rows, the rows following the loaded result, dropping and choosing a song, the playhead at the
// end of the song, zoom and page scrolling, and what is painted.
#include "UiTestSupport.h"

#include "../project/ProjectTestSupport.h"

#include "ui/views/VisualizerComponent.h"
#include "ui/views/VisualizerViewport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using testsupport::sine;

constexpr double kRate = 44100.0;
constexpr double kSongSeconds = 6.0; // 600 pixels at zoom 1: 100 pixels a second

juce::MouseEvent mouseAt(juce::Component& c, int x, juce::ModifierKeys mods = {}) {
    return uitest::mouseEvent(c, {static_cast<float>(x), 10.0f}, mods);
}

// Presses at one x and lets go at another, dragging in between when they differ.
void press(juce::Component& c, int downX, int upX, juce::ModifierKeys mods = {}) {
    c.mouseDown(mouseAt(c, downX, mods));
    if (upX != downX)
        c.mouseDrag(mouseAt(c, upX, mods));
    c.mouseUp(mouseAt(c, upX, mods));
}

// A project with the song and a separated result of six seconds, playing through a stand-in
// device on the test thread, and its time view at zoom 1 in a viewport as the project view
// shows it.
class TimeView : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::installLook();
        const int n = static_cast<int>(kSongSeconds * kRate);
        testsupport::addSourceResult(project, kRate, n, sine(220.0, kRate, 0.5f));
        testsupport::addSeparatedResult(project, AlgorithmType::advanced, kRate, n, sine(440.0, kRate, 0.5f),
                                        sine(110.0, kRate, 0.5f), sine(330.0, kRate, 0.5f));
        player.setSource(&project);
        device.emplace(player, kRate, 512);
        load(AlgorithmType::advanced);
        viewport.setViewedComponent(&visualizer, false);
        viewport.setBounds(0, 0, 600, 335);
        project.waveformClickMutes = false;
        project.pageScroll = false;
    }
    void TearDown() override {
        viewport.setViewedComponent(nullptr, false);
        player.setSource(nullptr);
    }

    void load(AlgorithmType type) {
        project.selectAlgorithm(type);
        testenv::pumpMessages(30);
    }
    double position() { return project.getPlayback().getPosition(); }
    Waveform& row(int i) { return *visualizer.getContainer().getRow(i); }
    juce::Component& target(int which) {
        return which < 0 ? static_cast<juce::Component&>(visualizer.getRuler()) : row(which);
    }
    bool trackMuted(TrackKind kind) { return project.getAlgorithm(project.currentAlgorithm)->getTrack(kind)->muted; }
    bool engineMuted(int index) { return project.getMixer().getTrack(index).isMuted(); }

    VarnuProject project;
    juce::AudioSourcePlayer player;
    std::optional<testsupport::Device> device;
    VisualizerComponent visualizer{project};
    VisualizerViewport viewport;
};

constexpr int ruler = -1; // target(ruler); rows are 0, 1, 2

TEST_F(TimeView, ClicksOnTheRulerAndTheRowsSeek) {
    struct Case {
        int where, downX, upX;
        bool clickMutes;
        double expected;
    };
    const Case cases[] = {
        {ruler, 150, 150, false, 1.5},
        {ruler, 150, 153, false, 1.5}, // three pixels are still a click, where it was
                                       // pressed
        {ruler, 250, 247, true, 2.5},  // the ruler seeks whatever the rows do
        {0, 320, 320, false, 3.2},
        {1, 450, 453, false, 4.5},
        {2, 80, 80, false, 0.8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.where << " at " << c.downX << " to " << c.upX);
        project.waveformClickMutes = c.clickMutes;
        project.setPosition(0.0);
        press(target(c.where), c.downX, c.upX);
        EXPECT_NEAR(position(), c.expected, 1e-4);
        EXPECT_FALSE(project.hasSelection);
    }
}

TEST_F(TimeView, AClickWhilePlayingKeepsPlayingFromTheNewPlaceAndAClickOutsideTheSelectionClearsIt) {
    press(target(ruler), 100, 200); // select 1 s to 2 s
    ASSERT_TRUE(project.hasSelection);
    press(target(ruler), 150, 150); // inside: kept
    EXPECT_TRUE(project.hasSelection);
    EXPECT_NEAR(position(), 1.5, 1e-4);

    device->startThread();
    project.play();
    press(target(0), 420, 420); // outside: cleared
    EXPECT_TRUE(project.getPlayback().isPlaying());
    EXPECT_NEAR(position(), 4.2, 0.05);
    EXPECT_LT(project.selectionStart, 0.0f);
    EXPECT_FALSE(project.hasSelection);
    project.stop();
    device->stopThread();
}

TEST_F(TimeView, ADragOfMoreThanThreePixelsSelectsAndMovesThePlayheadToItsStart) {
    struct Case {
        int where, downX, upX;
        float start, end;
    };
    const Case cases[] = {
        {ruler, 100, 104, 1.0f, 1.04f}, {ruler, 300, 200, 2.0f, 3.0f}, // dragged leftwards
        {ruler, 500, 700, 5.0f, 6.0f},                                 // past the end of the song: ends at its length
        {ruler, 50, -20, 0.0f, 0.5f},                                  // left of the start: starts at 0
        {1, 200, 260, 2.0f, 2.6f},                                     // the rows select too while clicks seek
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.where << " from " << c.downX << " to " << c.upX);
        project.setPosition(5.9);
        auto& on = target(c.where);
        on.mouseDown(mouseAt(on, c.downX));
        on.mouseDrag(mouseAt(on, c.upX));
        EXPECT_FALSE(project.hasSelection) << "no selection while dragging";
        EXPECT_NEAR(project.selectionEnd, c.end, 1e-4);
        on.mouseUp(mouseAt(on, c.upX));
        EXPECT_TRUE(project.hasSelection);
        EXPECT_NEAR(project.selectionStart, c.start, 1e-4);
        EXPECT_NEAR(project.selectionEnd, c.end, 1e-4);
        EXPECT_NEAR(position(), c.start, 1e-4);
    }
}

TEST_F(TimeView, WithClicksSetToMuteTheRowsMuteAndSoloAndNeitherSeekNorSelect) {
    project.waveformClickMutes = true;
    visualizer.getContainer().waitForWaveforms(5000);
    project.setPosition(1.0);
    const auto alt = juce::ModifierKeys(juce::ModifierKeys::altModifier);
    const auto ctrl = juce::ModifierKeys(juce::ModifierKeys::ctrlModifier);
    struct Step {
        int row;
        juce::ModifierKeys mods;
        bool vocals, drums, music; // muted afterwards
    };
    const Step steps[] = {
        {1, {}, false, true, false}, // a click mutes the drums
        {1, {}, false, false, false},
        {1, alt, true, false, true}, // Alt-click solos them
        {1, alt, false, false, false},
        {2, ctrl, true, true, false}, // Ctrl-click too, where the window manager takes
                                      // Alt-click
        {2, ctrl, false, false, false},
        {0, {}, true, false, false},
        {0, {}, false, false, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << "row " << step.row << (step.mods.isAnyModifierKeyDown() ? " with" : ""));
        project.modified = false;
        press(row(step.row), 300, 300, step.mods);
        EXPECT_TRUE(project.modified);
        const bool muted[] = {step.vocals, step.drums, step.music};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(trackMuted(static_cast<TrackKind>(i)), muted[i]) << i;
            EXPECT_EQ(engineMuted(i), muted[i]) << i;
            // A muted track's row is drawn grey, in its own colour otherwise.
            const auto image = uitest::paint(row(i));
            const auto expected = muted[i] ? juce::Colour(Waveform::mutedColour) : row(i).getDrawnColour();
            EXPECT_EQ(image.getPixelAt(300, 50), expected) << i;
        }
    }
    EXPECT_EQ(row(0).getDrawnColour(), juce::Colour(WaveformContainer::vocalsColour));

    // Moving, dragging and letting go on a row do nothing; the ruler still selects.
    row(1).mouseMove(mouseAt(row(1), 200));
    press(row(1), 100, 300);
    EXPECT_EQ(project.hoverPosition, -1.0);
    EXPECT_LT(project.selectionStart, 0.0f);
    EXPECT_NEAR(position(), 1.0, 1e-4);
    press(target(ruler), 100, 300);
    EXPECT_TRUE(project.hasSelection);
}

TEST_F(TimeView, TheSongAloneIsOneRowThatMutesTheSourceTrack) {
    load(AlgorithmType::source);
    auto& container = visualizer.getContainer();
    ASSERT_EQ(container.getNumRows(), 1);
    EXPECT_EQ(row(0).getKind(), TrackKind::source);
    EXPECT_EQ(row(0).getDrawnColour(), juce::Colour(WaveformContainer::vocalsColour));
    project.waveformClickMutes = true;
    press(row(0), 10, 10);
    EXPECT_TRUE(trackMuted(TrackKind::source));
    EXPECT_TRUE(engineMuted(0));
    EXPECT_EQ(row(0).getDrawnColour(), juce::Colour(Waveform::mutedColour));
}

TEST_F(TimeView, RowsFollowTheLoadedResultAndAreRebuiltOnlyWhenItChanges) {
    auto& container = visualizer.getContainer();
    ASSERT_EQ(container.getNumRows(), 3);
    const TrackKind kinds[] = {TrackKind::vocals, TrackKind::drums, TrackKind::music};
    const juce::uint32 colours[] = {WaveformContainer::vocalsColour, WaveformContainer::drumsColour,
                                    WaveformContainer::musicColour};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(row(i).getKind(), kinds[i]);
        EXPECT_EQ(row(i).getDrawnColour(), juce::Colour(colours[i]));
        EXPECT_EQ(row(i).getBounds(), juce::Rectangle<int>(0, i * 100, 600, 100));
    }
    EXPECT_EQ(container.getHint(), nullptr);
    EXPECT_TRUE(visualizer.getRuler().isEnabled());

    Waveform* first = &row(0);
    project.markModified();
    testenv::pumpMessages(30);
    EXPECT_EQ(&row(0), first) << "the same result keeps its rows";

    load(AlgorithmType::source);
    EXPECT_EQ(container.getNumRows(), 1);
    load(AlgorithmType::advanced);
    EXPECT_EQ(container.getNumRows(), 3);
}

TEST_F(TimeView, WaveformsAreReadOffTheMessageThreadAndDrawnInTheTrackColour) {
    // Loading returns before anything is read: the columns reach the message thread only through
    // its loop.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    WaveformLoader loader(formats);
    loader.load(project.getTrackFile(AlgorithmType::advanced, TrackKind::drums), 76800, {600});
    EXPECT_FALSE(loader.isLoaded());
    EXPECT_EQ(loader.getLevel(600), nullptr);
    for (int i = 0; i < 100 && loader.getLevel(600) == nullptr; ++i)
        testenv::pumpMessages(20);
    ASSERT_NE(loader.getLevel(600), nullptr);
    EXPECT_EQ(loader.getLevel(600)->channels.size(), 2u);

    auto& drums = row(1);
    for (int i = 0; i < 100 && !drums.getLoader().isLoaded(); ++i)
        testenv::pumpMessages(20);
    ASSERT_TRUE(drums.getLoader().isLoaded());
    EXPECT_NEAR(drums.getLoader().getLengthSeconds(), kSongSeconds, 1e-9);
    const auto image = uitest::paint(drums);
    const juce::Colour orange(WaveformContainer::drumsColour);
    // Half full scale at 0.8 of half the row: 20 pixels either side of the centre line.
    EXPECT_EQ(image.getPixelAt(300, 50), orange);
    EXPECT_EQ(image.getPixelAt(300, 31), orange);
    EXPECT_EQ(image.getPixelAt(300, 25), juce::Colour(Waveform::backgroundColour));
    EXPECT_EQ(image.getPixelAt(0, 5), juce::Colour(Waveform::outlineColour));
}

TEST_F(TimeView, ALoaderReloadedOrGoneMidReadKeepsOnlyTheLatestSong) {
    // A long song that is still being read when the loader is told another, or goes.
    const auto longSong = testenv::temporaryFolder().getChildFile("long.wav");
    testsupport::writeWav(longSong, kRate, static_cast<int>(120 * kRate), sine(100.0, kRate, 0.9f));
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (int i = 0; i < 3; ++i) {
        WaveformLoader gone(formats);
        gone.load(longSong, 76800, {600});
    }
    WaveformLoader loader(formats);
    loader.load(longSong, 76800, {600});
    loader.load(project.getSourceFile(), 76800, {600});
    for (int i = 0; i < 200 && loader.getLevel(600) == nullptr; ++i)
        testenv::pumpMessages(20);
    ASSERT_TRUE(loader.isLoaded());
    EXPECT_NEAR(loader.getLengthSeconds(), kSongSeconds, 1e-9);
    // Half full scale, not the long song's 0.9.
    EXPECT_EQ(loader.getLevel(600)->channels[0][300].max, 64);
    testenv::pumpMessages(50);
    EXPECT_NEAR(loader.getLengthSeconds(), kSongSeconds, 1e-9) << "nothing of the first song arrives later";
    longSong.deleteFile();
}

TEST_F(TimeView, TheEmptyAreaTakesOneDroppedAudioFileAndAClickChoosesOne) {
    VarnuProject empty;
    VisualizerComponent view(empty);
    view.setSize(600, 135);
    empty.sendSynchronousChangeMessage();
    auto& container = view.getContainer();
    ASSERT_NE(container.getHint(), nullptr);
    EXPECT_EQ(container.getHint()->getText(), "Drag and drop an audio file or click here to import.");
    EXPECT_FALSE(view.getRuler().isEnabled());

    struct Case {
        juce::StringArray files;
        bool accepted;
    };
    const Case cases[] = {
        {{"/music/song.flac"}, true},
        {{"/music/song.wav"}, true},
        {{"/music/song.aifc"}, true},
        {{"/music/song.m4a"}, true},
        {{"/music/song.aac"}, false},
        {{"/music/song.WAV"}, false}, // the extension is compared exactly
        {{"/music/song"}, false},
        {{"/music/wav"}, false},
        {{"/music/a.wav", "/music/b.wav"}, false},
        {{}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(container.isInterestedInFileDrag(c.files), c.accepted) << c.files.joinIntoString(" ");
    // Nothing is taken once a song is loaded.
    EXPECT_FALSE(visualizer.getContainer().isInterestedInFileDrag({"/music/song.flac"}));

    struct Listener : juce::ActionListener {
        void actionListenerCallback(const juce::String& message) override { heard.add(message); }
        juce::StringArray heard;
    } listener;
    juce::SharedResourcePointer<DropImportUpdater> updater;
    updater->addActionListener(&listener);
    container.filesDropped({"/music/song.flac"}, 10, 10);
    EXPECT_TRUE(listener.heard.isEmpty()) << "the main window hears it from the message loop";
    testenv::pumpMessages(30);
    EXPECT_EQ(listener.heard, juce::StringArray("/music/song.flac"));
    updater->removeActionListener(&listener);

    // A click anywhere on the empty area, the hint's text included, asks for "Import File...".
    struct Importer : juce::ApplicationCommandTarget {
        juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
        void getAllCommands(juce::Array<juce::CommandID>& ids) override { ids.add(0x30003); }
        void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) override {
            info.setInfo("Import File...", {}, "File", 0);
            juce::ignoreUnused(id);
        }
        bool perform(const InvocationInfo& info) override {
            invoked.add(info.commandID);
            return true;
        }
        juce::Array<juce::CommandID> invoked;
    } importer;
    juce::SharedResourcePointer<juce::ApplicationCommandManager> commands;
    commands->registerAllCommandsForTarget(&importer);
    commands->setFirstCommandTarget(&importer);
    bool hintTakesClicks = true, hintTakesChildClicks = true;
    container.getHint()->getInterceptsMouseClicks(hintTakesClicks, hintTakesChildClicks);
    EXPECT_FALSE(hintTakesClicks);
    press(container, 200, 200);
    EXPECT_TRUE(importer.invoked.isEmpty()) << "invoked asynchronously";
    testenv::pumpMessages(30);
    EXPECT_EQ(importer.invoked, juce::Array<juce::CommandID>(0x30003));
    commands->setFirstCommandTarget(nullptr);
    commands->clearCommands();
}

TEST_F(TimeView, AtTheEndOfTheSongThePlayheadStopsThereAndWithLoopGoesBackToTheSelection) {
    // Without loop: the transport stops itself at the end and the view stops following it.
    project.setPosition(5.5);
    project.play();
    testenv::pumpMessages(30);
    EXPECT_TRUE(visualizer.isFollowingPlayback());
    device->pullSeconds(0.7);
    testenv::pumpMessages(100);
    EXPECT_FALSE(project.getPlayback().isPlaying());
    EXPECT_FALSE(visualizer.isFollowingPlayback());
    EXPECT_NEAR(visualizer.getPlayheadTime(), kSongSeconds, 0.02);

    // With loop over a selection: the playhead leaves the selection's end for its start.
    press(target(ruler), 100, 200);
    project.looping = true;
    project.setPosition(1.5);
    project.play();
    testenv::pumpMessages(30);
    device->pullSeconds(0.3);
    visualizer.followPlayhead();
    EXPECT_NEAR(visualizer.getPlayheadTime(), 1.8, 0.03);
    device->pullSeconds(0.3);
    visualizer.followPlayhead();
    EXPECT_NEAR(visualizer.getPlayheadTime(), 1.001, 1e-3);
    EXPECT_TRUE(project.getPlayback().isPlaying());
    EXPECT_TRUE(project.hasSelection);
    project.stop();
}

TEST_F(TimeView, ZoomWidensTheViewAndCentresThePlayheadOncePageScrollTurnsPagesWhilePlaying) {
    project.setPosition(3.0);
    project.zoomFactor = 4.0f;
    project.markModified();
    testenv::pumpMessages(30);
    EXPECT_EQ(visualizer.getWidth(), 2400);
    EXPECT_EQ(row(2).getWidth(), 2400);
    EXPECT_EQ(viewport.getViewPositionX(), 1200 - 300) << "centred on the playhead";

    // Not playing, or page scrolling off: the view stays where the user put it.
    viewport.setViewPosition(0, 0);
    project.pageScroll = true;
    visualizer.scrollToPlayhead(false);
    EXPECT_EQ(viewport.getViewPositionX(), 0);

    struct Case {
        int viewX;
        double seconds;
        int expected;
    };
    const Case cases[] = {
        {0, 3.1, 1200},   // two pages on
        {0, 3.0, 600},    // a playhead on a page's end is still on that page
        {0, 1.4, 0},      // on this page
        {250, 3.1, 850},  // pages are counted from where the view is
        {1800, 0.5, 0},   // back
        {1800, 2.0, 600}, // back, pages still counted from the view
        {600, 5.9, 1800}, // the last page
    };
    device->startThread();
    project.play();
    testenv::pumpMessages(30);
    project.pageScroll = false;
    visualizer.scrollToPlayhead(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.viewX << ", " << c.seconds << " s");
        viewport.setViewPosition(c.viewX, 0);
        project.getPlayback().setPosition(c.seconds);
        project.pageScroll = true;
        visualizer.scrollToPlayhead(false);
        EXPECT_NEAR(viewport.getViewPositionX(), c.expected, 1);
    }
    project.stop();
    device->stopThread();

    // Zooming back out centres again, held inside the view.
    project.zoomFactor = 1.0f;
    project.markModified();
    testenv::pumpMessages(30);
    EXPECT_EQ(visualizer.getWidth(), 600);
    EXPECT_EQ(viewport.getViewPositionX(), 0);
}

TEST_F(TimeView, ZoomOutsideTheCommandsRangeIsHeldToIt) {
    struct Case {
        float zoomFactor;
        int width;
    };
    const Case cases[] = {{0.25f, 600},
                          {0.0f, 600},
                          {-3.0f, 600},
                          {128.0f, 76800},
                          {1.0e9f, 76800},
                          {std::numeric_limits<float>::infinity(), 600},
                          {std::numeric_limits<float>::quiet_NaN(), 600}};
    for (const auto& c : cases) {
        project.zoomFactor = c.zoomFactor;
        project.markModified();
        testenv::pumpMessages(20);
        EXPECT_EQ(visualizer.getWidth(), c.width) << c.zoomFactor;
    }
}

// Ends the program with a failure when the test that holds it has not finished in time: a loop
// that never ends would otherwise hold up the whole suite.
class Watchdog {
public:
    explicit Watchdog(int seconds) {
        thread = std::thread([this, seconds] {
            std::unique_lock<std::mutex> guard(lock);
            if (!finished.wait_for(guard, std::chrono::seconds(seconds), [this] { return done; })) {
                std::fprintf(stderr, "%s did not return within %d s\n",
                             ::testing::UnitTest::GetInstance()->current_test_info()->name(), seconds);
                std::_Exit(1);
            }
        });
    }
    ~Watchdog() {
        {
            const std::lock_guard<std::mutex> guard(lock);
            done = true;
        }
        finished.notify_all();
        thread.join();
    }

private:
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::thread thread;
};

TEST_F(TimeView, ScrollingWithNoVisibleWidthReturnsAtOnce) {
    const Watchdog watchdog(10);
    // Below the layout's minimum widths the viewport can be squeezed to nothing.
    viewport.setBounds(0, 0, 0, 335);
    project.setPosition(3.0);
    project.zoomFactor = 2.0f;
    project.markModified();
    testenv::pumpMessages(30);
    visualizer.scrollToPlayhead(true);
    EXPECT_EQ(viewport.getViewPositionX(), 0);
}

TEST_F(TimeView, RulerTicksLabelsSelectionAndLoopMarkers) {
    // 180 s at zoom 1: ticks every 10 s, labels every 30 s ("00:30" under x 100).
    const int n = static_cast<int>(180 * kRate);
    project.setAlgorithm(AlgorithmType::genericHQ, std::make_unique<Algorithm>(AlgorithmType::genericHQ));
    for (const auto kind : {TrackKind::vocals, TrackKind::drums, TrackKind::music})
        testsupport::writeWav(project.getTrackFile(AlgorithmType::genericHQ, kind), kRate, n,
                              testsupport::constant(0.0f));
    load(AlgorithmType::genericHQ);
    auto& header = visualizer.getRuler();
    EXPECT_FLOAT_EQ(header.getTickInterval(), 10.0f);
    EXPECT_EQ(header.getShortTicks(), 2);

    const juce::Colour black(LocationHeader::backgroundColour);
    auto image = uitest::paint(header);
    EXPECT_EQ(image.getPixelAt(100, 8), juce::Colour(LocationHeader::tickColour)) << "labelled tick is long";
    EXPECT_EQ(image.getPixelAt(33, 3), juce::Colour(LocationHeader::tickColour));
    EXPECT_EQ(image.getPixelAt(33, 8), black) << "the others are short";
    EXPECT_GT(uitest::inkPixels(image, {70, 10, 60, 14}, black), 10) << "00:30";
    EXPECT_EQ(uitest::inkPixels(image, {3, 10, 60, 14}, black), 0) << "no label at 0";
    EXPECT_EQ(image.getPixelAt(300, 0), juce::Colour(LocationHeader::outlineColour));

    // A selection from 60 s to 120 s is x 200 to 400.
    press(header, 200, 400);
    image = uitest::paint(header);
    const juce::Colour grey(LocationHeader::selectionColour), marker(LocationHeader::loopMarkerColour);
    EXPECT_EQ(image.getPixelAt(202, 30), grey);
    EXPECT_EQ(image.getPixelAt(397, 30), grey);
    EXPECT_EQ(image.getPixelAt(405, 30), black);

    project.looping = true;
    image = uitest::paint(header);
    // Bars at both ends, 4 pixels wide inside; two dots 6 pixels left of the closing bar.
    for (const int x : {200, 203, 396, 399})
        EXPECT_EQ(image.getPixelAt(x, 30), marker) << x;
    EXPECT_EQ(image.getPixelAt(204, 30), grey);
    EXPECT_EQ(image.getPixelAt(395, 30), grey);
    const int m = 33; // the ruler is 35 high
    for (const int y : {m / 2 - 9, m / 2 - 6, m / 2 + 7, m / 2 + 10})
        EXPECT_EQ(image.getPixelAt(390, y), marker) << y;
    EXPECT_EQ(image.getPixelAt(390, 30), grey);
    EXPECT_EQ(image.getPixelAt(394, m / 2 - 9), grey);
}

TEST_F(TimeView, PlayheadHoverLineAndSelectionEdgesAreDrawnOverTheRows) {
    visualizer.getContainer().waitForWaveforms(5000);
    press(target(ruler), 100, 500); // selection 1 s to 5 s, playhead at 1 s
    project.setPosition(2.5);
    testenv::pumpMessages(30);
    target(ruler).mouseMove(mouseAt(target(ruler), 420));
    EXPECT_NEAR(project.hoverPosition, 4.2, 1e-6);
    const auto image = uitest::paint(visualizer);
    const juce::Colour white(VisualizerComponent::playheadColour);
    EXPECT_EQ(image.getPixelAt(249, 200), white);
    EXPECT_EQ(image.getPixelAt(250, 200), white);
    EXPECT_EQ(image.getPixelAt(250, 33), white) << "the triangle's tip";
    EXPECT_EQ(image.getPixelAt(243, 26), white);
    EXPECT_EQ(image.getPixelAt(250, 20), image.getPixelAt(260, 20)) << "above the triangle";
    for (const int y : {5, 200, 330})
        EXPECT_EQ(image.getPixelAt(420, y), juce::Colour(VisualizerComponent::hoverColour)) << y;
    for (const int x : {100, 500})
        EXPECT_EQ(image.getPixelAt(x, 200), juce::Colour(VisualizerComponent::selectionLineColour)) << x;

    // The mouse leaves: no hover line.
    target(ruler).mouseExit(mouseAt(target(ruler), 420));
    EXPECT_EQ(project.hoverPosition, -1.0);
    EXPECT_NE(uitest::paint(visualizer).getPixelAt(420, 200), juce::Colour(VisualizerComponent::hoverColour));
}

} // namespace
