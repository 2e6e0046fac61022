// The stem-file export: the metadata text, the tool's command line and the log, the failure texts,
// and a whole export through the real ni-stem tool read back by ffprobe and an MP4 parser of its
// own (mutagen).
#include "IoTestSupport.h"

#include <project/StemExport.h>
#include <project/UsageEvents.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

using namespace varnu::test;
using iotest::filesIn;
using iotest::toFile;
using iotest::toPath;

// The metadata as the stem format's readers expect it, written out here independently.
std::string expectedMetadata() {
    // The comparison is made on bytes, not on parsed values, so number spelling counts: the
    // compressor's threshold is written 0 and the limiter's 0.0, which a JSON parser would treat
    // as equal.
    const std::string lines = R"({
    "version": 1,
    "mastering_dsp": {
        "compressor": {
            "enabled": true,
            "input_gain": 0.5,
            "output_gain": 0.5,
            "threshold": 0,
            "dry_wet": 50,
            "attack": 0.003,
            "release": 0.3,
            "ratio": 3,
            "hp_cutoff": 300
        },
        "limiter": {
            "enabled": true,
            "threshold": 0.0,
            "ceiling": -0.35,
            "release": 0.05
        }
    },
    "stems": [
        {
            "name": "Vocals",
            "color": "#fd4a4a"
        },
        {
            "name": "Drums",
            "color": "#ffff00"
        },
        {
            "name": "Music",
            "color": "#ad65ff"
        },
        {
            "name": "Empty",
            "color": "#00e8e8"
        }
    ]
}
)";
    // The literal holds bare newlines, while the metadata uses CRLF. Its 40 lines take 837 bytes
    // as written here; one added '\r' for each makes the 877 that the metadata test expects. The
    // last line ends in a line break too.
    std::string crlf;
    for (char c : lines) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    return crlf;
}

// Splits at '\n' and drops every '\r', so logs and shell output read the same with either line
// ending. Blank lines are kept: "a\r\n\nb" gives "a", "" and "b". An empty file gives no lines.
std::vector<std::string> readLines(const fs::path& file) {
    const auto bytes = readBytes(file);
    std::vector<std::string> lines;
    std::string line;
    for (uint8_t b : bytes) {
        if (b == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (b != '\r') {
            line += static_cast<char>(b);
        }
    }
    // A last line without a line break still counts; a file that does end in one gets no extra
    // empty entry.
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// The log lines of the last export: everything after the last "Welcome".
std::vector<std::string> lastRun(const fs::path& log) {
    const auto lines = readLines(log);
    std::vector<std::string> run;
    // Exports append to one log, so each welcome line throws away what was collected before it. A
    // log without such a line is returned whole.
    for (const auto& line : lines) {
        if (line == "Welcome")
            run.clear();
        else
            run.push_back(line);
    }
    // The logger's own header: a line of stars before the welcome and the start time after it.
    if (!run.empty() && run.front().rfind("Log started: ", 0) == 0)
        run.erase(run.begin());
    // Only blank lines at the two ends are trimmed. One between two entries stays and would upset
    // the tests that count the lines of a run.
    while (!run.empty() && run.front().empty())
        run.erase(run.begin());
    while (!run.empty() && run.back().empty())
        run.pop_back();
    return run;
}

// With a start position of 0, rfind can match only at index 0, so the rest of the text is never
// searched.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Gives each test its own folder tree, locations inside it and a request with five input paths.
// The paths are only names: no input exists until a test writes it. Tests that pass locations to
// the export run whatever locations.tool points at; those that leave it out use the installed
// tool.
class StemExport : public ::testing::Test {
protected:
    StemExport() {
        // The log goes to the test's own state folder, never the user's.
        ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
        // Has to exist even when an export writes nothing, because fs::is_empty throws on a
        // missing path and the tests use it to show that no metadata is left.
        fs::create_directories(dir / "tmp");
        // Must come after the environment variable is set, since the log path is derived from it.
        // Only the temporary folder is then replaced, so the tool stays the real one until
        // useStandIn changes it.
        locations = StemExportLocations::standard();
        locations.temporaryFolder = toFile(dir / "tmp");
        request.vocalsFile = (dir / "in" / "vocals.wav").string();
        request.drumsFile = (dir / "in" / "drums.wav").string();
        request.musicFile = (dir / "in" / "music.wav").string();
        request.silentFile = (dir / "in" / "silent.wav").string();
        request.sourceFile = (dir / "in" / "Song.wav").string();
    }

    // A stand-in for the tool: records its arguments and the metadata file it was given, then exits
    // with $STANDIN_EXIT (or is killed when that is "kill").
    void useStandIn() {
        const fs::path tool = dir / "bundle" / "ni-stem";
        fs::create_directories(tool.parent_path());
        // The script records $0 and twelve arguments, one per line. The tenth is the metadata
        // path: create, -s, four stems, -x, the source and -m come before it. The braces in ${10}
        // matter, as a shell reads $10 as $1 followed by 0. The file is copied because the export
        // deletes it before a test can look.
        const std::string script = "#!/bin/sh\n"
                                   "printf '%s\\n' \"$0\" \"$@\" > \"" +
                                   (dir / "arguments.txt").string() +
                                   "\"\n"
                                   "cp \"${10}\" \"" +
                                   (dir / "metadata-seen.json").string() +
                                   "\"\n"
                                   "[ \"$STANDIN_EXIT\" = kill ] && kill -9 $$\n"
                                   "exit ${STANDIN_EXIT:-0}\n";
        writeBytes(tool, std::vector<uint8_t>(script.begin(), script.end()));
        // A script needs the execute bit to be started directly. The test for a failed launch
        // takes it away again.
        fs::permissions(tool, fs::perms::owner_all);
        // From here on, exports that are given locations run the script. The exit variable belongs
        // to the whole process, so it is set back to 0 in case an earlier test left another value.
        locations.tool = toFile(tool);
        ::setenv("STANDIN_EXIT", "0", 1);
    }

    fs::path log() const { return toPath(locations.logFile); }

    // Declared first, so it is built before the constructor body forms paths from it and is
    // destroyed after the other members, including those of the derived fixture.
    TempDir dir;
    StemExportLocations locations;
    StemExportRequest request;
};

TEST(StemMetadata, IsTheFixedTextByteForByte) {
    const juce::String& text = stemexport::metadataText();
    EXPECT_EQ(text.getNumBytesAsUTF8(), 877u);
    EXPECT_EQ(text.toStdString(), expectedMetadata());
    // Equal bytes alone would not show that the text is valid JSON, since both copies could share
    // a mistake; parse throws if it is malformed. The entry at index 3 names the silent stem, the
    // last of the four files given to the tool.
    const auto json = nlohmann::json::parse(text.toStdString());
    EXPECT_EQ(json["version"], 1);
    EXPECT_EQ(json["stems"].size(), 4u);
    EXPECT_EQ(json["stems"][3]["name"], "Empty");
}

TEST_F(StemExport, FindsTheToolBesideTheProgramAndKeepsTheLogInTheStateFolder) {
    // Asked for afresh, because the fixture's copy has a changed temporary folder.
    const StemExportLocations standard = StemExportLocations::standard();
    // The tool is found relative to the running program: from a program in <root>/bin the path is
    // <root>/lib/varnu-stems/ni-stems/ni-stem. The real tool therefore has to be in place beside
    // the test program as well.
    const juce::File bin = stemexport::currentExecutable().getParentDirectory();
    EXPECT_EQ(standard.tool, bin.getParentDirectory().getChildFile("lib/varnu-stems/ni-stems/ni-stem"));
    EXPECT_TRUE(standard.tool.existsAsFile()) << standard.tool.getFullPathName();
    EXPECT_EQ(toPath(standard.logFile), dir / "state" / "VARNU_STEMS" / "VARNU_STEMS_LOG.txt");
}

TEST_F(StemExport, RunsTheToolWithTheCommandLineAndLogsTheRunInOrder) {
    useStandIn();
    // Files the tool may leave beside its inputs.
    fs::create_directories(dir / "in");
    // Three of these share their names with the separated tracks and must be gone afterwards.
    // Song.m4a matches the source file instead and must survive, because it may be the user's own.
    for (const char* name : {"vocals.m4a", "drums.m4a", "music.m4a", "Song.m4a"})
        writeBytes(dir / "in" / name, {1});
    const std::string output = (dir / "out" / "Song_STEMS").string();

    ASSERT_TRUE(exportStems(request, output, locations)) << request.errorText;
    EXPECT_EQ(request.errorText, "");

    const auto arguments = readLines(dir / "arguments.txt");
    // An assertion rather than an expectation, because the next statement reads index 10. Index 0
    // is the program, so indexes match the shell's argument numbers.
    ASSERT_EQ(arguments.size(), 13u);
    // The private folder's name is not known beforehand, so the path is taken from the recording
    // and its file name and place are checked separately below.
    const std::string metadata = arguments[10];
    const std::vector<std::string> expected{locations.tool.getFullPathName().toStdString(),
                                            "create",
                                            "-s",
                                            request.vocalsFile.toStdString(),
                                            request.drumsFile.toStdString(),
                                            request.musicFile.toStdString(),
                                            request.silentFile.toStdString(),
                                            "-x",
                                            request.sourceFile.toStdString(),
                                            "-m",
                                            metadata,
                                            "-o",
                                            output};
    EXPECT_EQ(arguments, expected);
    // The metadata file lay in a private folder of its own, named as the tool expects.
    EXPECT_EQ(fs::path(metadata).filename(), "ni-stems.json");
    // Two levels up has to be the temporary folder, which means the file lies in a subfolder and
    // not directly in it.
    EXPECT_EQ(fs::path(metadata).parent_path().parent_path(), dir / "tmp");
    const auto seen = readBytes(dir / "metadata-seen.json");
    EXPECT_EQ(std::string(seen.begin(), seen.end()), expectedMetadata());
    // Nothing is left of it, nor of the tool's work files beside the three tracks.
    EXPECT_EQ(filesIn(dir / "tmp"), std::vector<std::string>{});
    // Also catches an empty private folder left behind after its file was deleted.
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    EXPECT_EQ(filesIn(dir / "in"), std::vector<std::string>{"Song.m4a"});

    const auto lines = lastRun(log());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "EXPORTING STEMS TO " + output);
    EXPECT_TRUE(startsWith(lines[1], "Export started at ")) << lines[1];
    // The log joins the arguments with single spaces and adds no quotes.
    std::string commandLine = "CMDLINE =";
    for (const auto& argument : expected)
        commandLine += " " + argument;
    EXPECT_EQ(lines[2], commandLine);
    EXPECT_TRUE(startsWith(lines[3], "Exported ok at ")) << lines[3];
}

TEST_F(StemExport, ANonZeroExitCodeOrADeathIsAnError) {
    useStandIn();
    struct Case {
        const char* exit;
        const char* text;
    };
    // "kill" makes the script send itself signal 9, which is reported the way a shell does it, 128
    // + 9 = 137. The rounds share one request and one log, so the error text must be replaced each
    // time and lastRun must pick out the newest run.
    for (const Case& c :
         {Case{"2", "Error exporting = 2"}, Case{"4", "Error exporting = 4"}, Case{"kill", "Error exporting = 137"}}) {
        ::setenv("STANDIN_EXIT", c.exit, 1);
        EXPECT_FALSE(exportStems(request, (dir / "out.stem.mp4").string(), locations)) << c.exit;
        EXPECT_EQ(request.errorText, c.text);
        const auto lines = lastRun(log());
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_TRUE(startsWith(lines[2], "CMDLINE = "));
        // The error takes the place of the "Exported ok at" line, so a failed run has four lines
        // as well.
        EXPECT_EQ(lines[3], c.text);
        EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "the metadata file stays behind";
    }
}

TEST_F(StemExport, WithoutTheToolNothingIsStartedNorWritten) {
    locations.tool = toFile(dir / "bundle" / "ni-stems" / "ni-stem");
    EXPECT_FALSE(exportStems(request, (dir / "out.stem.mp4").string(), locations));
    const std::string text = "ni-stems EXPORTER NOT FOUND, should be at " + (dir / "bundle/ni-stems/ni-stem").string();
    EXPECT_EQ(request.errorText.toStdString(), text);
    EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "no metadata file is written";
    // The message is the whole run: not even the "EXPORTING STEMS TO" line is logged, so the tool
    // is looked for before anything else happens.
    EXPECT_EQ(lastRun(log()), std::vector<std::string>{text});

    // A folder in the tool's place is no tool either.
    fs::create_directories(dir / "bundle" / "ni-stems" / "ni-stem");
    // The path now exists, so a plain existence test would pass; it has to be a regular file.
    EXPECT_FALSE(exportStems(request, (dir / "out.stem.mp4").string(), locations));
    EXPECT_EQ(request.errorText.toStdString(), text);
}

TEST_F(StemExport, AToolThatCannotBeStartedIsReported) {
    useStandIn();
    // The file is still there, so the search for the tool succeeds and only the launch fails. That
    // gives a different message from a missing tool.
    fs::permissions(toPath(locations.tool), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(exportStems(request, (dir / "out.stem.mp4").string(), locations));
    EXPECT_EQ(request.errorText, "Error launching ni-stems command line.");
    // The script's first act is to write this file, so its absence shows that the script never
    // ran.
    EXPECT_FALSE(fs::exists(dir / "arguments.txt"));
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

TEST_F(StemExport, ALogOverOneMebibyteIsCutToItsLastMebibyte) {
    useStandIn();
    fs::create_directories(log().parent_path());
    // One and a half mebibytes, 1572864 bytes, in lines of 99 letters and a newline. It must be in
    // place before the export, which does the cutting.
    std::vector<uint8_t> old(3 * 1048576 / 2, 'x');
    for (size_t i = 99; i < old.size(); i += 100)
        old[i] = '\n';
    writeBytes(log(), old);
    ASSERT_TRUE(exportStems(request, (dir / "out.stem.mp4").string(), locations));
    // The upper bound leaves 4096 bytes for what the new run adds. The lower one shows that the
    // old tail was kept and the log not simply emptied.
    EXPECT_LE(fs::file_size(log()), 1048576u + 4096u);
    EXPECT_GE(fs::file_size(log()), 1048576u);
    EXPECT_EQ(lastRun(log()).size(), 4u);
}

// A saved project named Song with a separated result and its song.
class ProjectStemExport : public StemExport {
protected:
    // Writes the song and its three tracks as synthetic tones, so no separation has to run.
    // Returns void because the ASSERT macros leave the function with a plain return.
    void makeProject(double seconds) {
        fs::create_directories(dir / "Song");
        project = std::make_unique<VarnuProject>(toFile(dir / "Song" / "Song.varnu"), services);
        project->autoSeparate = false;
        const int64_t frames = static_cast<int64_t>(seconds * 44100);
        // The channel number is added to the phase in radians, so left and right differ and a swap
        // would be noticed. The inner lambda copies hz and amplitude, since it outlives the call
        // that made it.
        const auto tone = [](double hz, double amplitude) {
            return [=](int64_t f, int ch) { return amplitude * std::sin(2 * 3.14159265358979 * hz * f / 44100 + ch); };
        };
        // The amplitudes add up to 0.6, so the song, which is their sum, stays below full scale
        // and does not clip in 16 bits.
        const Signal vocals = tone(440, 0.2), drums = tone(97, 0.25), music = tone(1210, 0.15);
        writeWav(dir / "Song.wav", 44100, 2, SampleType::Int16, frames,
                 [=](int64_t f, int ch) { return vocals(f, ch) + drums(f, ch) + music(f, ch); });
        ASSERT_EQ(project->importSourceFile(toFile(dir / "Song.wav")).toStdString(), "");
        const AlgorithmType type = AlgorithmType::automaticHQ;
        project->setAlgorithm(type, std::make_unique<Algorithm>(type));
        for (const auto& [kind, signal] : {std::pair{TrackKind::vocals, vocals}, std::pair{TrackKind::drums, drums},
                                           std::pair{TrackKind::music, music}}) {
            // The project itself names the path, so the files lie where the export will look for
            // them.
            const fs::path file = toPath(project->getTrackFile(type, kind));
            fs::create_directories(file.parent_path());
            writeWav(file, 44100, 2, SampleType::Int16, frames, signal);
        }
        project->selectAlgorithm(type);
        ASSERT_EQ(project->getMixer().getActiveTrackCount(), 3);
    }

    ProjectServices services; // what makeProject gives the project
    // Declared after services, so the project is destroyed first.
    std::unique_ptr<VarnuProject> project;
};

TEST_F(ProjectStemExport, TheDefaultNameIsTheProjectsFollowedBySTEMS) {
    makeProject(0.1);
    EXPECT_EQ(stemexport::defaultFileName(*project), "Song_STEMS");
    EXPECT_EQ(stemexport::defaultFileName(VarnuProject()), "Untitled_STEMS");
}

TEST_F(ProjectStemExport, WritesAStemFileThatFfprobeAndAnMp4ParserRead) {
    std::vector<juce::String> events;
    // Set before makeProject, which hands the services to the project.
    services.usageEvents = [&](const juce::String& name, const juce::StringPairArray&, int) { events.push_back(name); };
    makeProject(2.0);
    fs::create_directories(dir / "out");
    const bool ok = exportProjectStems(*project, toFile(dir / "out" / "Song_STEMS"), request);
    ASSERT_TRUE(ok) << request.errorText;
    EXPECT_EQ(events, std::vector<juce::String>{"export_to_stem_file"});
    // The tool names an output without extension itself; the silent stem is gone.
    const fs::path stem = dir / "out" / "Song_STEMS.stem.mp4";
    EXPECT_EQ(filesIn(dir / "out"), std::vector<std::string>{"Song_STEMS.stem.mp4"});
    // The request keeps the path of the silent stem even though the file has been deleted.
    EXPECT_EQ(request.silentFile.toStdString(), (dir / "out" / "Song_STEMS.wav").string());

    const auto probe = run({ffprobeProgram(), "-v", "error", "-show_streams", "-of", "json", stem.string()});
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    const auto streams = nlohmann::json::parse(probe.out)["streams"];
    // The mix and four stems. Only the first stream may be marked default, so that an ordinary
    // player picks the mix.
    ASSERT_EQ(streams.size(), 5u);
    for (size_t i = 0; i < streams.size(); ++i) {
        EXPECT_EQ(streams[i]["codec_type"], "audio") << i;
        EXPECT_EQ(streams[i]["codec_name"], "aac") << i;
        EXPECT_EQ(streams[i]["channels"], 2) << i;
        EXPECT_EQ(streams[i]["sample_rate"], "44100") << i;
        EXPECT_EQ(streams[i]["disposition"]["default"], i == 0 ? 1 : 0) << i;
    }

    // moov/udta/stem holds the metadata bytes exactly; chunk offsets are valid; only the mix is enabled.
    writeBytes(dir / "expected.json", [] {
        const std::string text = expectedMetadata();
        return std::vector<uint8_t>(text.begin(), text.end());
    }());
    // Without the parser the test fails instead of being skipped.
    ASSERT_STRNE(VARNU_MUTAGEN_PYTHON, "") << "no python3 with mutagen found when configuring (python3-mutagen)";
    const auto check = run({VARNU_MUTAGEN_PYTHON, VARNU_STEM_CHECKER, stem.string(), (dir / "expected.json").string()});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;

    // The mix is the song, then vocals, drums and music, then silence, each aligned to the sample.
    const std::vector<fs::path> inputs{dir / "Song.wav",
                                       toPath(project->getTrackFile(AlgorithmType::automaticHQ, TrackKind::vocals)),
                                       toPath(project->getTrackFile(AlgorithmType::automaticHQ, TrackKind::drums)),
                                       toPath(project->getTrackFile(AlgorithmType::automaticHQ, TrackKind::music))};
    // The index serves both as the stream number and as the position in inputs. Stream 4 has no
    // input file, so its branch must continue before inputs is read.
    for (size_t i = 0; i < 5; ++i) {
        const auto raw = ffmpegDecode(stem, "f32le", {"-map", "0:a:" + std::to_string(i)});
        std::vector<float> decoded(raw.size() / sizeof(float));
        std::memcpy(decoded.data(), raw.data(), decoded.size() * sizeof(float));
        if (i == 4) {
            float loudest = 0.0f;
            for (float v : decoded)
                loudest = std::max(loudest, std::abs(v));
            // AAC is lossy, so a small bound is used instead of exact zero.
            EXPECT_LT(loudest, 1e-4f) << "the fourth stem is silent";
            continue;
        }
        const WavData input = readWav(inputs[i]);
        double signal = 0, noise = 0;
        // Leaves out 2048 frames at each end: of the 88200 in two seconds, 84104 are compared.
        // Decoded samples are interleaved, frame f and channel ch at f * 2 + ch, and the second
        // condition keeps both channels in range if the decoded stream is shorter.
        for (int64_t f = 2048; f + 2048 < input.frames() && f * 2 + 1 < int64_t(decoded.size()); ++f)
            for (int ch = 0; ch < 2; ++ch) {
                const double expected = input.sample(f, ch), got = decoded[size_t(f * 2 + ch)];
                signal += expected * expected;
                noise += (expected - got) * (expected - got);
            }
        // At 30 dB the error has less than a thousandth of the signal's energy. A shift counts as
        // error: one sample moves the 1210 Hz music tone by about 0.17 radians, which alone brings
        // it down to roughly 15 dB. The floor of 1e-20 avoids dividing by zero, and if no frame
        // was compared the result is minus infinity, which fails.
        EXPECT_GT(10 * std::log10(signal / std::max(noise, 1e-20)), 30.0) << "stream " << i;
    }

    const auto lines = lastRun(log());
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(startsWith(lines.back(), "Exported ok at ")) << lines.back();
}

TEST_F(ProjectStemExport, TheRealToolRefusingItsInputGivesItsExitCode) {
    makeProject(0.2);
    request.vocalsFile = (dir / "no-such-vocals.wav").string();
    // Called without locations, so the installed tool runs and the code 2 is its own.
    EXPECT_FALSE(exportStems(request, (dir / "out.stem.mp4").string()));
    EXPECT_EQ(request.errorText, "Error exporting = 2");
    EXPECT_FALSE(fs::exists(dir / "out.stem.mp4"));
}

TEST(SilentStem, HasTheDrumsFormatTheVocalsLengthAndOnlyZeros) {
    const struct {
        int rate, channels;
        SampleType type;
        int bits;
    } cases[] = {
        {44100, 2, SampleType::Int16, 16},
        {48000, 1, SampleType::Int24, 24},
        {96000, 2, SampleType::Float32, 32},
    };
    // Vocals and music have 7001 frames and drums 6000, so the length shows that it does not come
    // from the drums. In the second and third case only the drums have the expected sample type,
    // so the format shows that it does.
    for (const auto& c : cases) {
        TempDir dir;
        const Signal loud = [](int64_t f, int ch) { return 0.5 * std::sin(0.01 * double(f) + ch); };
        writeWav(dir / "vocals.wav", c.rate, 2, SampleType::Int16, 7001, loud);
        writeWav(dir / "drums.wav", c.rate, c.channels, c.type, 6000, loud);
        writeWav(dir / "music.wav", c.rate, 2, SampleType::Int16, 7001, loud);
        ASSERT_TRUE(stemexport::writeSilentStem(toFile(dir / "vocals.wav"), toFile(dir / "drums.wav"),
                                                toFile(dir / "music.wav"), toFile(dir / "silent.wav")))
            << c.rate;
        const WavData silent = readWav(dir / "silent.wav");
        EXPECT_EQ(silent.sampleRate, c.rate);
        EXPECT_EQ(silent.channels, c.channels);
        EXPECT_EQ(silent.bits, c.bits);
        EXPECT_EQ(silent.frames(), 7001);
        // Zero is all zero bits in 16-bit, 24-bit and float samples alike, so one byte check
        // covers the three formats.
        EXPECT_TRUE(std::all_of(silent.data.begin(), silent.data.end(), [](uint8_t b) { return b == 0; }));
    }
    // Without a readable track there is no result to export.
    TempDir dir;
    EXPECT_FALSE(stemexport::writeSilentStem(toFile(dir / "vocals.wav"), toFile(dir / "drums.wav"),
                                             toFile(dir / "music.wav"), toFile(dir / "silent.wav")));
    EXPECT_FALSE(fs::exists(dir / "silent.wav"));
}

TEST_F(ProjectStemExport, TheSilentStemNeverReplacesTheOutputOrAnExistingFile) {
    makeProject(0.2);
    useStandIn();
    fs::create_directories(dir / "out");
    // The user's own file where the silent stem would go.
    writeBytes(dir / "out" / "Song_STEMS.wav", {'m', 'i', 'n', 'e'});
    // Swapping the extension gives Song_STEMS.wav, which is taken, so the name gets "_silent"
    // added. The cleanup afterwards must remove that file and not the user's.
    ASSERT_TRUE(exportProjectStems(*project, toFile(dir / "out" / "Song_STEMS.mp4"), request, locations));
    EXPECT_EQ(readBytes(dir / "out" / "Song_STEMS.wav"), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
    EXPECT_EQ(request.silentFile.toStdString(), (dir / "out" / "Song_STEMS_silent.wav").string());
    EXPECT_FALSE(fs::exists(dir / "out" / "Song_STEMS_silent.wav"));

    // An output that ends in ".wav" itself.
    const juce::File output = toFile(dir / "out" / "Stems.wav");
    // Here swapping the extension would give the output's own path, so another name is needed.
    // Only the last extension is replaced, as the next check shows with ".stem" kept.
    EXPECT_NE(stemexport::silentFileFor(output), output);
    EXPECT_EQ(stemexport::silentFileFor(toFile(dir / "out" / "Other.stem.mp4")).getFileName(), "Other.stem.wav");

    // The tool was given that silent file.
    const auto arguments = readLines(dir / "arguments.txt");
    ASSERT_EQ(arguments.size(), 13u);
    // Index 6 is the fourth path after "-s", behind the program, the command, the option and the
    // three tracks.
    EXPECT_EQ(arguments[6], request.silentFile.toStdString());
}

TEST_F(ProjectStemExport, AMissingDrumsFileFailsBeforeTheToolRuns) {
    makeProject(0.2);
    useStandIn();
    fs::remove(toPath(project->getTrackFile(AlgorithmType::automaticHQ, TrackKind::drums)));
    EXPECT_FALSE(exportProjectStems(*project, toFile(dir / "Song_STEMS.stem.mp4"), request, locations));
    EXPECT_FALSE(request.errorText.isEmpty());
    EXPECT_FALSE(fs::exists(dir / "arguments.txt"));
    // The name the silent stem would have had for this output; a failed export must not leave it
    // there.
    EXPECT_FALSE(fs::exists(dir / "Song_STEMS.stem.wav"));
}

} // namespace
