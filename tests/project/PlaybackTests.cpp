// The playback chain as the device drives it: player, project, transport, sample-rate converter,
// master stage, mixer, tracks, with real WAV files and a stand-in for the audio device.
#include "ProjectTestSupport.h"

#include <engine/AudioSystem.h>
#include <settings/SettingsKeys.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;

// The pan law's factor at the centre position.
constexpr float kCentre = 0.99885f;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The members are destroyed in reverse order: device, then project, then player. The player
// therefore outlives the project it points to, which is why TearDown must detach it first. A test
// calls loadSong() and attach() in either order and then drives the device, by pulling blocks
// itself or by letting the device thread run.
class PlaybackTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The device pointer is still null when a test ends before attach(). The thread is stopped
        // before the source is taken away, so no block is being rendered meanwhile.
        if (device)
            device->stopThread();
        player.setSource(nullptr);
    }

    // The device starts (the player learns its format), then the project becomes its source.
    void attach(double rate, int block) {
        // The order matters: the player prepares a new source only when it already knows a sample
        // rate and block size, and the device supplies both.
        device = std::make_unique<Device>(player, rate, block);
        player.setSource(&project);
    }

    // The length is cut to whole frames, so 0.25 s at 44100 Hz gives 11025. A failed ASSERT in
    // here leaves only this helper, and the calling test runs on.
    void loadSong(double rate, double seconds, const Generator& generate) {
        addSourceResult(project, rate, static_cast<int>(seconds * rate), generate);
        project.selectAlgorithm(AlgorithmType::source);
        ASSERT_EQ(project.getMixer().getActiveTrackCount(), 1);
    }

    juce::AudioSourcePlayer player;
    VarnuProject project;
    std::unique_ptr<Device> device;
};

TEST_F(PlaybackTest, PlayProducesTheSongFromASilentStart) {
    loadSong(44100.0, 1.0, sine(441.0, 44100.0, 0.5f));
    attach(44100.0, 512);
    device->pull(4);
    // Four blocks make 2048 samples, and before play() they must be exactly zero, not just quiet.
    EXPECT_EQ(peak(device->left(), 0, 4 * 512), 0.0f);

    // Dropping the silent blocks makes index 0 of the next recording the first sample after
    // play().
    device->clearRecording();
    project.play();
    EXPECT_TRUE(project.getTransport().isPlaying());
    device->pullSeconds(0.5);
    const auto out = device->left();
    EXPECT_EQ(project.getMasterStage().getFadeState(), FadeState::Playing);
    // The first block fades in from silence.
    EXPECT_LT(std::abs(out[0]), 1.0e-3f);
    // The sine has a period of 100 samples and reaches its full 0.5 at sample 25, so without the
    // fade the peak of these 32 samples would be ten times the limit.
    EXPECT_LT(peak(out, 0, 32), 0.05f);

    // After it, the song itself at the centre pan gain, delayed by the converter at most a little.
    double bestError = 1.0e9;
    // The converter's delay is not known in advance, so each shift from 0 to 64 samples is tried
    // and the best one counts. The range is shorter than the 100-sample period, so no two shifts
    // describe the same wave.
    for (int delay = 0; delay <= 64; ++delay) {
        double error = 0.0;
        // Starting at 1024 skips the first two blocks and with them the fade-in, and 20000 stays
        // inside the 22050 samples that half a second gives.
        for (int i = 1024; i < 20000; ++i) {
            const double expected =
                0.5 * kCentre * std::sin(2.0 * juce::MathConstants<double>::pi * 441.0 * (i - delay) / 44100.0);
            error = std::max(error, std::abs(out[static_cast<size_t>(i)] - expected));
        }
        bestError = std::min(bestError, error);
    }
    EXPECT_LT(bestError, 1.0e-3);
    // The tolerance of 0.02 s is 882 samples, which is more than one block of 512.
    EXPECT_NEAR(project.getPosition(), out.size() / 44100.0, 0.02);
}

TEST_F(PlaybackTest, StopFadesOutToSilentWithoutAClick) {
    loadSong(44100.0, 3.0, sine(441.0, 44100.0, 0.5f));
    attach(44100.0, 441);
    project.play();
    // stop() holds up the calling thread while the fade plays, so the blocks have to come from
    // another thread. Pulling by hand would leave the fade without a device.
    device->startThread();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const auto start = Clock::now();
    project.stop();
    const double took = millisecondsSince(start);
    EXPECT_GE(took, 100.0);
    EXPECT_LT(took, 600.0) << "the device acknowledges within a few blocks";
    EXPECT_FALSE(project.getTransport().isPlaying());
    EXPECT_EQ(project.getMasterStage().getFadeState(), FadeState::Silent);
    // These 100 ms record the silence after the fade. The check below looks at the last 2205
    // samples, the final 50 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    device->stopThread();

    const auto out = device->left();
    // Playing for 300 ms, stopping for at least 100 and waiting another 100 come to about 22050
    // samples. The floor of 17640 allows for a late thread and also keeps the subtraction of 2205
    // below from wrapping round.
    ASSERT_GT(out.size(), 44100u * 4 / 10);
    // From 0.1 s to 0.2 s the fade-in is over and the stop at about 0.3 s has not begun, so the
    // song must be at full level.
    EXPECT_GT(peak(out, 4410, 8820), 0.45f);
    EXPECT_EQ(peak(out, out.size() - 2205, out.size()), 0.0f);
    float largestStep = 0.0f;
    for (size_t i = 1; i < out.size(); ++i)
        largestStep = std::max(largestStep, std::abs(out[i] - out[i - 1]));
    // A 441 Hz sine at 0.5 moves at most 0.031 per sample; a cut would jump by up to 0.5.
    EXPECT_LT(largestStep, 0.05f);

    // Silent until the next play, which fades in again.
    device->clearRecording();
    // Ten blocks of 441 are 4410 samples, so index 4410 in the combined recording below is the
    // first sample after play(). The level is checked one block later, past the fade.
    device->pull(10);
    EXPECT_EQ(peak(device->left(), 0, 4410), 0.0f);
    project.play();
    device->pull(20);
    const auto again = device->left();
    EXPECT_LT(std::abs(again[4410]), 0.01f);
    EXPECT_GT(peak(again, 4410 + 441, again.size()), 0.45f);
}

// Nothing pulls blocks after the third one, so the fade can't be acknowledged. stop() has to give
// up waiting by itself and still leave the transport stopped.
TEST_F(PlaybackTest, StopDoesNotWaitForADeviceThatIsNotCalling) {
    loadSong(44100.0, 1.0, sine(441.0, 44100.0, 0.5f));
    attach(44100.0, 512);
    project.play();
    device->pull(3);
    const auto start = Clock::now();
    project.stop();
    EXPECT_LT(millisecondsSince(start), 400.0);
    EXPECT_FALSE(project.getTransport().isPlaying());
}

TEST_F(PlaybackTest, ReturnOnStopGoesBackToWherePlayStarted) {
    loadSong(44100.0, 3.0, sine(441.0, 44100.0, 0.5f));
    attach(44100.0, 441);
    juce::SharedResourcePointer<SettingsStore> store;
    for (bool returnOnStop : {true, false}) {
        store->getUserSettings()->setValue(settings::returnOnStop, returnOnStop);
        // The project holds its own copy of the setting in returnOnStop, so a changed store has no
        // effect until it is refreshed.
        project.refreshSettings();
        ASSERT_EQ(project.returnOnStop, returnOnStop);
        project.setPosition(0.5);
        device->pull();
        project.play();
        device->startThread();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        project.stop();
        device->stopThread();
        // With the setting on, the position is again the 0.5 s where play began. With it off, 300
        // ms of playing lead to about 0.8 s, and the limit of 0.75 leaves 50 ms for a slow start.
        if (returnOnStop)
            EXPECT_NEAR(project.getPosition(), 0.5, 0.001);
        else
            EXPECT_GT(project.getPosition(), 0.75f);
    }
    // The store is shared by everything in the process that points to it, so a value left here
    // could change how later tests stop.
    store->getUserSettings()->removeValue(settings::returnOnStop);
}

TEST_F(PlaybackTest, SetPositionKeepsOrDropsTheSelection) {
    loadSong(44100.0, 0.5, constant(0.1f));
    attach(44100.0, 512);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The selection runs from 10 to 20 s. Half a millisecond outside either end still counts as
    // inside (20.0005, 9.9995), while two milliseconds outside drops it (9.998). Negative and
    // non-finite positions go to the selection's start and keep it.
    const struct {
        double seconds;
        float expected;
        bool kept;
    } cases[] = {
        {-1.0, 10.0f, true},       {25.0, 25.0f, false},
        {20.0005, 20.0005f, true}, {9.9995, 9.9995f, true},
        {9.998, 9.998f, false},    {15.0, 15.0f, true},
        {nan, 10.0f, true},        {std::numeric_limits<double>::infinity(), 10.0f, true},
    };
    for (const auto& c : cases) {
        // Every case starts from the same selection, since an earlier one may have dropped it. A
        // dropped selection has both ends at -1.
        project.selectionStart = 10.0f;
        project.selectionEnd = 20.0f;
        project.hasSelection = true;
        project.modified = false;
        project.setPosition(c.seconds);
        EXPECT_NEAR(project.getPosition(), c.expected, 1.0 / 44100.0) << c.seconds;
        EXPECT_EQ(project.hasSelection, c.kept) << c.seconds;
        EXPECT_FLOAT_EQ(project.selectionStart, c.kept ? 10.0f : -1.0f) << c.seconds;
        EXPECT_FLOAT_EQ(project.selectionEnd, c.kept ? 20.0f : -1.0f) << c.seconds;
        EXPECT_TRUE(project.modified);
    }
    // Without a selection a negative position is the start; a huge one stays in range.
    project.setPosition(30.0);
    // The last case kept its selection, so the jump to 30 s is needed to drop it. Only then does
    // -1 mean the start of the song and not the start of the selection.
    ASSERT_FALSE(project.hasSelection);
    project.setPosition(-1.0);
    EXPECT_EQ(project.getPosition(), 0.0f);
    project.setPosition(1.0e300);
    EXPECT_GT(project.getPosition(), 1.0e9f);
}

TEST_F(PlaybackTest, LoopingKeepsPlaybackInsideTheSelection) {
    loadSong(44100.0, 0.5, constant(0.1f));
    attach(44100.0, 512);
    project.selectionStart = 2.0f;
    project.selectionEnd = 4.0f;
    project.hasSelection = true;
    project.looping = true;
    // No block is pulled in this test, so the position moves only through setPosition() and can be
    // compared closely even while playing.
    project.play();
    project.setPosition(3.0);
    EXPECT_NEAR(project.getPosition(), 3.0, 1.0e-4);
    project.setPosition(4.0);
    // A position at the selection's end wraps to one millisecond after its start: 4.0 becomes
    // 2.001. The selection itself stays as it was.
    EXPECT_NEAR(project.getPosition(), 2.001, 1.0e-4);
    EXPECT_TRUE(project.hasSelection);
    EXPECT_FLOAT_EQ(project.selectionEnd, 4.0f);
    // Only while looping.
    project.looping = false;
    project.setPosition(4.0);
    EXPECT_NEAR(project.getPosition(), 4.0, 1.0e-4);
    project.stop();
}

TEST_F(PlaybackTest, EndOfStreamStopsTheTransportAndTellsTheViews) {
    loadSong(44100.0, 0.25, sine(441.0, 44100.0, 0.5f));
    attach(44100.0, 512);
    ChangeCounter changes;
    project.addChangeListener(&changes);
    project.play();
    // Change messages arrive only when the message loop runs. The ones from play() are let through
    // first, so the count after the reset belongs to the end of the stream.
    testenv::pumpMessages(30);
    changes.count = 0;
    project.modified = false;
    int blocks = 0;
    // The limit of 200 blocks ends the loop if the transport never stops.
    while (project.getTransport().isPlaying() && blocks < 200) {
        device->pull();
        ++blocks;
    }
    EXPECT_TRUE(project.getTransport().hasStreamFinished());
    // The song has 11025 frames, and integer division by 512 gives 21, so 19 to 23 blocks pass.
    // The margin covers the last part block and the converter's delay.
    EXPECT_NEAR(blocks, 11025 / 512, 2);
    testenv::pumpMessages(100);
    EXPECT_GT(changes.count, 0);
    EXPECT_TRUE(project.modified);
    device->clearRecording();
    device->pull(4);
    EXPECT_EQ(peak(device->left(), 0, 2048), 0.0f);
    // The transport view's reaction: back to the start and, when looping, play again.
    project.setPosition(0.0);
    project.play();
    EXPECT_FALSE(project.getTransport().hasStreamFinished());
    EXPECT_TRUE(project.getTransport().isPlaying());
    // The project belongs to the fixture and outlives this local listener, so it must not keep a
    // pointer to it.
    project.removeChangeListener(&changes);
}

TEST_F(PlaybackTest, ASongPlaysAtItsTrueLengthAndPitchOnADeviceOfAnotherRate) {
    // Both block sizes last 10 ms at their device rate. One case converts upwards and the other
    // downwards.
    const struct {
        double fileRate, deviceRate;
        int block;
    } cases[] = {{44100.0, 48000.0, 480}, {48000.0, 44100.0, 441}};
    for (const auto& c : cases) {
        // Through a saved and reopened project, which gives the chain the file's own rate.
        const juce::File song = testenv::root().getChildFile("rates");
        song.deleteRecursively();
        song.createDirectory();
        {
            VarnuProject original;
            original.setProjectFolder(song);
            addSourceResult(original, c.fileRate, static_cast<int>(c.fileRate), sine(441.0, c.fileRate, 0.5f));
            original.selectAlgorithm(AlgorithmType::source);
            ASSERT_TRUE(original.save());
        }
        VarnuProject reopened;
        PersistenceContext context;
        ASSERT_TRUE(reopened.load(song.getChildFile("rates.varnu"), context));
        EXPECT_EQ(reopened.getTransport().getSourceSampleRate(), c.fileRate);
        // The project is local to the loop, so it gets a player of its own that is detached before
        // the project goes away.
        juce::AudioSourcePlayer devicePlayer;
        Device dev(devicePlayer, c.deviceRate, c.block);
        devicePlayer.setSource(&reopened);
        reopened.play();
        int blocks = 0;
        while (reopened.getTransport().isPlaying() && blocks < 400) {
            dev.pull();
            ++blocks;
        }
        devicePlayer.setSource(nullptr);
        const auto out = dev.left();
        const double seconds = blocks * c.block / c.deviceRate;
        // The tolerance is 25 ms. Without conversion the 44100 Hz file would last 0.919 s at 48000
        // Hz, and the other one 1.088 s, both far outside it.
        EXPECT_NEAR(seconds, 1.0, 2.5 * c.block / c.deviceRate) << c.fileRate << " on " << c.deviceRate;
        const auto quarter = static_cast<size_t>(c.deviceRate / 4);
        // The middle half second of a 441 Hz tone has about 220 upward crossings. Played at the
        // wrong rate it would have about 240 or 203, so a tolerance of 2 tells them apart.
        EXPECT_NEAR(upwardCrossings(out, quarter, 3 * quarter), 441 / 2, 2) << c.fileRate << " on " << c.deviceRate;
    }
}

TEST_F(PlaybackTest, SelectAlgorithmSwitchesBetweenTheSongAndASeparatedResult) {
    const double rate = 44100.0;
    // Both results last two seconds and the test pulls about 0.9 s in all, so the end of the
    // stream does not interfere with the switching.
    addSourceResult(project, rate, 2 * 44100, sine(441.0, rate, 0.5f));
    addSeparatedResult(project, AlgorithmType::automaticHQ, rate, 2 * 44100, sine(441.0, rate, 0.1f),
                       sine(441.0, rate, 0.1f), sine(441.0, rate, 0.1f));
    project.selectAlgorithm(AlgorithmType::source);
    attach(rate, 512);
    project.play();
    device->pullSeconds(0.3);
    auto out = device->left();
    // The RMS of a sine is its peak divided by the square root of 2: 0.5 * 0.99885 / 1.41421 is
    // about 0.353. Only the last 4410 samples are measured, clear of the fade-in.
    EXPECT_NEAR(rms(out, out.size() - 4410, out.size()), 0.5f * kCentre / std::sqrt(2.0f), 0.005f);

    const float before = project.getPosition();
    project.selectAlgorithm(AlgorithmType::automaticHQ);
    EXPECT_EQ(project.currentAlgorithm, AlgorithmType::automaticHQ);
    EXPECT_EQ(project.getMixer().getActiveTrackCount(), 3);
    EXPECT_TRUE(project.getTransport().isPlaying());
    // No block is pulled between reading the position and switching, so any difference would come
    // from the switch itself.
    EXPECT_NEAR(project.getPosition(), before, 0.001);
    EXPECT_EQ(project.getMasterStage().getFadeState(), FadeState::FadingIn);
    device->clearRecording();
    device->pullSeconds(0.4);
    out = device->left();
    // The three tracks add up to their mix: 0.3 in all.
    EXPECT_NEAR(rms(out, out.size() - 8820, out.size()), 0.3f * kCentre / std::sqrt(2.0f), 0.006f);

    project.selectAlgorithm(AlgorithmType::source);
    EXPECT_EQ(project.getMixer().getActiveTrackCount(), 1);
    // Going from three tracks back to one must also unload the others, not just lower the count.
    EXPECT_FALSE(project.getMixer().getTrack(1).isLoaded());
    device->clearRecording();
    device->pullSeconds(0.2);
    out = device->left();
    EXPECT_NEAR(rms(out, out.size() - 4410, out.size()), 0.5f * kCentre / std::sqrt(2.0f), 0.005f);

    // A result without files changes nothing but stops playback.
    project.selectAlgorithm(AlgorithmType::genericHQ);
    EXPECT_FALSE(project.getTransport().isPlaying());
    EXPECT_EQ(project.currentAlgorithm, AlgorithmType::source);
    EXPECT_EQ(project.getMixer().getActiveTrackCount(), 1);
}

TEST(ProjectReopen, KeepsThePlayPositionOfASongRecordedAtAnotherRate) {
    // The stored position is in seconds of the song, whatever the rates of the song and the device.
    const struct {
        double fileRate, deviceRate;
    } cases[] = {{48000.0, 44100.0}, {22050.0, 48000.0}, {96000.0, 96000.0}, {44100.0, 48000.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fileRate) + " Hz song on a " + std::to_string(c.deviceRate) + " Hz device");
        const juce::File song = testenv::root().getChildFile("position");
        song.deleteRecursively();
        song.createDirectory();
        {
            VarnuProject original;
            original.setProjectFolder(song);
            addSourceResult(original, c.fileRate, static_cast<int>(2 * c.fileRate), constant(0.1f));
            original.selectAlgorithm(AlgorithmType::source);
            original.applySourceSampleRate();
            original.prepareToPlay(512, c.deviceRate);
            // At 48000 Hz this is frame 72000. Read back with the device's 44100 Hz it would
            // become 1.633 s, far beyond the tolerance.
            original.setPosition(1.5);
            ASSERT_NEAR(original.getPosition(), 1.5, 1.0e-4);
            ASSERT_TRUE(original.save());
            original.releaseResources();
        }
        // The device was running when the project was opened (a tab already in front).
        VarnuProject reopened;
        reopened.prepareToPlay(512, c.deviceRate);
        PersistenceContext context;
        ASSERT_TRUE(reopened.load(song.getChildFile("position.varnu"), context));
        EXPECT_EQ(reopened.getTransport().getSourceSampleRate(), c.fileRate);
        EXPECT_NEAR(reopened.getPosition(), 1.5, 1.0e-4);
        // setPosition() marks a project as modified, but restoring the stored position during a
        // load must not.
        EXPECT_FALSE(reopened.modified);
        reopened.releaseResources();
    }
}

TEST_F(PlaybackTest, SavedMasterVolumeAboveTwoPlaysAtTwo) {
    const juce::File song = testenv::root().getChildFile("loud");
    song.createDirectory();
    {
        VarnuProject original;
        original.setProjectFolder(song);
        addSourceResult(original, 44100.0, 44100, sine(441.0, 44100.0, 0.25f));
        original.selectAlgorithm(AlgorithmType::source);
        // The gain is stored and reloaded as 2.5, and the limit applies only to the sound. At 2.0
        // the peak is 2 * 0.25 * 0.99885, about 0.499; unlimited it would be about 0.624.
        original.setMasterGain(2.5f);
        ASSERT_TRUE(original.save());
    }
    PersistenceContext context;
    ASSERT_TRUE(project.load(song.getChildFile("loud.varnu"), context));
    EXPECT_FLOAT_EQ(project.masterGain, 2.5f);
    attach(44100.0, 512);
    project.play();
    device->pullSeconds(0.3);
    EXPECT_NEAR(peak(device->left(), 2048, 13230), 2.0f * 0.25f * kCentre, 0.002f);
    song.deleteRecursively();
}

TEST(AudioSystem, HandsTheProjectToThePlayerAndReleasesIt) {
    // The check runs with and without a saved state. A real device would call the player by itself
    // and disturb the blocks pulled below, so the test is then skipped.
    for (const bool withState : {false, true}) {
        // A saved state naming a device that does not exist falls back to the default device.
        juce::XmlElement state("DEVICESETUP");
        state.setAttribute("deviceType", "No Such Type");
        state.setAttribute("audioOutputDeviceName", "No Such Device");
        AudioSystem system(withState ? &state : nullptr);
        // The device manager may report success without opening anything; then no device calls.
        if (system.deviceManager.getCurrentAudioDevice() != nullptr)
            GTEST_SKIP() << "a real audio device is open";
    }
    AudioSystem system(nullptr);
    VarnuProject a, b;
    addSourceResult(a, 44100.0, 44100, sine(441.0, 44100.0, 0.5f));
    a.selectAlgorithm(AlgorithmType::source);

    // Before the device has reported its format the project is handed over unprepared.
    system.setSource(&a);
    EXPECT_EQ(system.getSource(), &a);
    EXPECT_FALSE(a.getTransport().isPrepared());
    {
        Device device(system.player, 48000.0, 256);
        EXPECT_TRUE(a.getTransport().isPrepared());
        EXPECT_EQ(a.getTransport().getSampleRate(), 48000.0);
        system.setSource(&b);
        EXPECT_TRUE(b.getTransport().isPrepared());
        EXPECT_FALSE(a.getTransport().isPrepared());

        system.setSource(&a);
        a.play();
        device.pull(40);
        EXPECT_GT(peak(device.left(), 2048, 10240), 0.45f);
        system.clearSource();
        EXPECT_EQ(system.getSource(), nullptr);
        EXPECT_FALSE(a.getTransport().isPrepared());
        system.setSource(&b);
    }
    // The optional lets the test choose when the system is destroyed. It has to release its
    // project on destruction, while b is still alive to be asked.
    std::optional<AudioSystem> closing(std::in_place, nullptr);
    closing->player.prepareToPlay(44100.0, 512);
    closing->setSource(&b);
    EXPECT_TRUE(b.getTransport().isPrepared());
    closing.reset();
    EXPECT_FALSE(b.getTransport().isPrepared());
    // The projects are declared after the system and so are destroyed before it. It must not still
    // hold b at that point.
    system.clearSource();
}

} // namespace
