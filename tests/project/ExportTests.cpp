// WAV export of a separated result: file names, contents with the mixing settings and mutes,
// selections, mono files, and failures that must not read as success.
#include "IoTestSupport.h"

#include <project/ExportRenderer.h>
#include <project/UsageEvents.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <sys/resource.h>

namespace {

using namespace varnu::test;
using iotest::filesIn;
using iotest::toFile;
using iotest::toPath;

constexpr int kRate = 44100;
// A centred track plays at cos(pi/4) x 1.4125355 on each side.
const double kCentre = std::cos(0.25 * 3.14159265358979) * 1.4125355;

// Slow ramps of one shape: the separation balance splits a bin by the tracks' magnitudes, so
// tracks that are scaled copies of each other come out of it as they went in, and what the export
// writes can be told exactly.
Signal scaled(double factor, int64_t frames) {
    return [=](int64_t f, int) { return factor * (0.25 + 0.75 * double(f) / double(frames)); };
}

class WavExport : public ::testing::Test {
protected:
    // A saved project in a folder named Song with the "Automatic HQ" result loaded.
    void makeProject(int64_t frames, int channels = 2) {
        fs::create_directories(dir / "Song");
        project = std::make_unique<VarnuProject>(toFile(dir / "Song" / "Song.varnu"), services);
        addResult(*project, frames, channels);
    }

    void addResult(VarnuProject& p, int64_t frames, int channels) {
        length = frames;
        const AlgorithmType type = AlgorithmType::automaticHQ;
        p.setAlgorithm(type, std::make_unique<Algorithm>(type));
        const double factors[] = {0.1, 0.2, 0.3}; // vocals, drums, music
        for (TrackKind kind : {TrackKind::vocals, TrackKind::drums, TrackKind::music}) {
            const fs::path file = toPath(p.getTrackFile(type, kind));
            fs::create_directories(file.parent_path());
            writeWav(file, kRate, channels, SampleType::Int24, frames, scaled(factors[toInt(kind)], frames));
        }
        p.selectAlgorithm(type);
        ASSERT_EQ(p.getMixer().getActiveTrackCount(), 3);
    }

    TrackModel& model(TrackKind kind) { return *project->getAlgorithm(AlgorithmType::automaticHQ)->getTrack(kind); }

    // Every sample of a file that starts at `firstFrame` of the song against the expected level
    // times the ramp, from the file's first sample on: a song's opening attack must survive the
    // separation balance's filter.
    static void expectLevel(const WavData& wav, int channel, double level, int64_t firstFrame, int64_t songLength,
                            const std::string& what, int64_t framesLeftOut = 0) {
        double worst = 0.0;
        int64_t at = 0;
        for (int64_t f = 0; f < wav.frames() - framesLeftOut; ++f) {
            const double expected = level * (0.25 + 0.75 * double(firstFrame + f) / double(songLength));
            if (std::abs(wav.sample(f, channel) - expected) > worst) {
                worst = std::abs(wav.sample(f, channel) - expected);
                at = f;
            }
        }
        EXPECT_LT(worst, 2e-4) << what << " channel " << channel << ", frame " << at << " of " << wav.frames()
                               << " holds " << wav.sample(at, channel);
    }

    fs::path out() const { return dir / "out"; }

    TempDir dir;
    ProjectServices services; // what makeProject gives the project
    std::unique_ptr<VarnuProject> project;
    int64_t length = 0;
};

TEST_F(WavExport, WritesEachTrackAndTheMixNamedAfterTheProjectAndNumbersTakenNames) {
    makeProject(22050);
    ASSERT_TRUE(project->exportWav(toFile(out()), true, true, true, true, false));
    EXPECT_EQ(filesIn(out()),
              (std::vector<std::string>{"Song_drums.wav", "Song_mix.wav", "Song_music.wav", "Song_vocal.wav"}));

    ASSERT_TRUE(project->exportWav(toFile(out()), false, false, true, false, false));
    ASSERT_TRUE(project->exportWav(toFile(out()), false, false, true, false, false));
    EXPECT_TRUE(fs::exists(out() / "Song_vocal (2).wav"));
    EXPECT_TRUE(fs::exists(out() / "Song_vocal (3).wav"));
    EXPECT_EQ(filesIn(out()).size(), 6u);
    EXPECT_EQ(readBytes(out() / "Song_vocal (2).wav"), readBytes(out() / "Song_vocal.wav"));
}

TEST_F(WavExport, AppliesGainAndPanAndLeavesMutedTracksOutOfTheMixOnly) {
    makeProject(30000);
    model(TrackKind::drums).muted = true;
    model(TrackKind::vocals).pan = 0.0f; // hard left
    model(TrackKind::music).gain = 2.0f;
    const auto options = project->getInitialExportOptions();
    EXPECT_FALSE(options.drums) << "a muted track starts unticked";
    EXPECT_TRUE(options.music && options.vocals && options.mix);
    EXPECT_FALSE(options.selectionOnly);

    ASSERT_TRUE(project->exportWav(toFile(out()), true, true, true, true, false));
    const WavData drums = readWav(out() / "Song_drums.wav");
    const WavData vocals = readWav(out() / "Song_vocal.wav");
    const WavData music = readWav(out() / "Song_music.wav");
    const WavData mix = readWav(out() / "Song_mix.wav");
    for (const WavData* wav : {&drums, &vocals, &music, &mix}) {
        EXPECT_EQ(wav->channels, 2);
        EXPECT_EQ(wav->sampleRate, kRate);
        EXPECT_EQ(wav->bits, 24);
        EXPECT_EQ(wav->frames(), length);
    }
    // The drums are written unmuted on their own, from the very first sample on.
    expectLevel(drums, 0, 0.2 * kCentre, 0, length, "drums");
    expectLevel(drums, 1, 0.2 * kCentre, 0, length, "drums");
    expectLevel(vocals, 0, 0.1 * 1.4125355, 0, length, "vocals");
    expectLevel(vocals, 1, 0.0, 0, length, "vocals");
    expectLevel(music, 0, 0.6 * kCentre, 0, length, "music");
    // The mix leaves the muted drums out.
    expectLevel(mix, 0, 0.1 * 1.4125355 + 0.6 * kCentre, 0, length, "mix");
    expectLevel(mix, 1, 0.6 * kCentre, 0, length, "mix");
}

TEST_F(WavExport, ASelectionFromTenToTwelveSecondsWritesTwoSecondsNamedSelection) {
    makeProject(13 * kRate);
    project->selectionStart = 10.0f;
    project->selectionEnd = 12.0f;
    project->hasSelection = true;
    EXPECT_TRUE(project->canExportSelection());
    EXPECT_TRUE(project->getInitialExportOptions().selectionOnly);

    ASSERT_TRUE(project->exportWav(toFile(out()), project->getInitialExportOptions()));
    EXPECT_EQ(filesIn(out()), (std::vector<std::string>{"Song_drums_selection.wav", "Song_mix_selection.wav",
                                                        "Song_music_selection.wav", "Song_vocal_selection.wav"}));
    for (const auto& name : filesIn(out()))
        EXPECT_EQ(readWav(out() / name).frames(), 88200) << name;
    expectLevel(readWav(out() / "Song_drums_selection.wav"), 0, 0.2 * kCentre, 10 * kRate, length, "drums");
    expectLevel(readWav(out() / "Song_mix_selection.wav"), 1, 0.6 * kCentre, 10 * kRate, length, "mix");

    // Without the Selection choice the whole song is written, also while a selection exists.
    ASSERT_TRUE(project->exportWav(toFile(out()), true, false, false, false, false));
    EXPECT_EQ(readWav(out() / "Song_drums.wav").frames(), length);
}

TEST_F(WavExport, MonoTracksExportMonoFilesHoldingTheAverageOfLeftAndRight) {
    makeProject(20000, 1);
    model(TrackKind::vocals).pan = 0.0f;
    ASSERT_TRUE(project->exportWav(toFile(out()), true, false, true, true, false));
    // The balance filter shares out the last hop of mono tracks slightly differently from the
    // rest (their sum stays exact); the files are compared up to there.
    constexpr int64_t kLastHop = 1024;
    const WavData vocals = readWav(out() / "Song_vocal.wav");
    ASSERT_EQ(vocals.channels, 1);
    EXPECT_EQ(vocals.frames(), length);
    expectLevel(vocals, 0, 0.5 * 0.1 * 1.4125355, 0, length, "vocals", kLastHop);
    const WavData drums = readWav(out() / "Song_drums.wav");
    ASSERT_EQ(drums.channels, 1);
    expectLevel(drums, 0, 0.2 * kCentre, 0, length, "drums", kLastHop);
    const WavData mix = readWav(out() / "Song_mix.wav");
    ASSERT_EQ(mix.channels, 1);
    expectLevel(mix, 0, 0.5 * 0.1 * 1.4125355 + 0.5 * kCentre, 0, length, "mix", kLastHop);
}

TEST_F(WavExport, ATemporaryProjectIsNamedAfterItsSong) {
    project = std::make_unique<VarnuProject>();
    ASSERT_TRUE(project->isTemporary());
    // What the import of Track1.mp3 leaves: the source record naming Track1.wav.
    project->setAlgorithm(AlgorithmType::source, std::make_unique<Algorithm>(AlgorithmType::source));
    project->getAlgorithm(AlgorithmType::source)->getTrack(TrackKind::source)->fileName = "Track1.wav";
    addResult(*project, 4410, 2);
    EXPECT_EQ(project->getExportBaseName(), "Track1");
    ASSERT_TRUE(project->exportWav(toFile(out()), true, true, true, true, false));
    EXPECT_EQ(filesIn(out()),
              (std::vector<std::string>{"Track1_drums.wav", "Track1_mix.wav", "Track1_music.wav", "Track1_vocal.wav"}));
}

TEST_F(WavExport, ReportsTheUsageEventWithItsLabel) {
    std::vector<std::pair<juce::String, juce::String>> events;
    services.usageEvents = [&](const juce::String& name, const juce::StringPairArray& parameters, int type) {
        EXPECT_EQ(type, 3);
        events.emplace_back(name, parameters["label"]);
    };
    makeProject(4410);
    model(TrackKind::drums).muted = true;
    model(TrackKind::vocals).gain = 0.0f;
    ASSERT_TRUE(project->exportWav(toFile(out()), true, false, true, true, false));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "exported_track");
    EXPECT_EQ(events[0].second, "{drumsExported:true, drumsMuted:true, isDrumsGainOff:false}, "
                                "{musicExported:false, musicMuted:false, isMusicGainOff:false}, "
                                "{vocalsExported:true, vocalsMuted:false, vocalsGain:true}, "
                                "mixExported:true, selection:false");
}

TEST_F(WavExport, FailsWithoutWritingWhenNoSeparatedResultIsCurrentOrATrackFileIsMissing) {
    makeProject(4410);
    // The song alone.
    VarnuProject songOnly;
    songOnly.autoSeparate = false;
    writeWav(dir / "Song.wav", kRate, 2, SampleType::Int16, 4410, musicLikeSignal(kRate));
    ASSERT_EQ(songOnly.importSourceFile(toFile(dir / "Song.wav")).toStdString(), "");
    EXPECT_FALSE(songOnly.exportWav(toFile(out()), true, true, true, true, false));
    EXPECT_FALSE(VarnuProject().exportWav(toFile(out()), true, true, true, true, false));

    // The drums file gives the format of every file: without it nothing can be written.
    fs::remove(toPath(project->getTrackFile(AlgorithmType::automaticHQ, TrackKind::drums)));
    EXPECT_FALSE(project->exportWav(toFile(out()), true, true, true, true, false));
    EXPECT_EQ(filesIn(out()), std::vector<std::string>{});
}

// Holds the size of files this process may write, so that writing a file fails part way.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limit = previous;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    rlimit previous{};
    void (*previousHandler)(int) = nullptr;
};

TEST_F(WavExport, AFileThatCannotBeWrittenWhollyMakesTheExportFailAndIsNotLeftHalfWritten) {
    makeProject(kRate); // 264 KB per stereo 24-bit file
    fs::create_directories(out());
    {
        const FileSizeLimit limit(100000);
        EXPECT_FALSE(project->exportWav(toFile(out()), true, true, true, true, false));
    }
    EXPECT_EQ(filesIn(out()), std::vector<std::string>{});
    // With room again the same export succeeds.
    EXPECT_TRUE(project->exportWav(toFile(out()), true, true, true, true, false));
    EXPECT_EQ(filesIn(out()).size(), 4u);
}

TEST(ExportRendererNames, TakenNamesGetTheNextNumberInBrackets) {
    TempDir dir;
    const juce::File folder = toFile(dir.path());
    EXPECT_EQ(ExportRenderer::firstFreeFile(folder, "Song_mix").getFileName(), "Song_mix.wav");
    writeBytes(dir / "Song_mix.wav", {1});
    writeBytes(dir / "Song_mix (2).wav", {1});
    EXPECT_EQ(ExportRenderer::firstFreeFile(folder, "Song_mix").getFileName(), "Song_mix (3).wav");
    // A folder name that ends in a bracketed number keeps it.
    writeBytes(dir / "Take (1)_mix.wav", {1});
    EXPECT_EQ(ExportRenderer::firstFreeFile(folder, "Take (1)_mix").getFileName(), "Take (1)_mix (2).wav");
}

} // namespace
