// Import of songs into a project with real files: WAV copied, other formats converted (made here
// with the ffmpeg program and checked against its own decode), pre-split L/R pairs merged, and
// broken inputs refused with the project left able to import again.
#include "IoTestSupport.h"

#include <project/LoginProvider.h>

#include <gtest/gtest.h>

#include <cstring>

#include <sys/stat.h>

namespace {

using namespace varnu::test;
using iotest::toFile;
using iotest::toPath;

// Holds one project and a folder for the input files. The helpers judge an import from outside: by
// the returned message, by the project's state, and by what lies in Resources.
class Import : public ::testing::Test {
protected:
    // The project's default member initialiser has run before this body, so the pointer is set.
    // Separation stays off so that an import ends with the song alone, which expectSongLoaded
    // relies on.
    Import() { project->autoSeparate = false; }

    fs::path resources() const { return toPath(project->getProjectFolder()) / "Resources"; }

    // The files in "Resources" (none when it does not exist).
    std::vector<std::string> resourceFiles() const { return iotest::filesIn(resources()); }

    // An empty string means the import went through; anything else is the message for the user.
    // Tests therefore compare with "" for success.
    std::string import(const fs::path& file) { return project->importSourceFile(toFile(file)).toStdString(); }

    // The listing of Resources must equal this one name, so a temporary file left by a conversion
    // or merge fails the check as surely as a missing song.
    void expectSongLoaded(const std::string& name) {
        EXPECT_EQ(project->getMixer().getActiveTrackCount(), 1);
        EXPECT_EQ(project->currentAlgorithm, AlgorithmType::source);
        EXPECT_EQ(project->getSourceFile().getFileName().toStdString(), name);
        EXPECT_EQ(resourceFiles(), std::vector<std::string>{name});
        EXPECT_TRUE(project->modified);
    }

    // Call this only after a refused import: it first checks that nothing stayed behind, then
    // imports a tenth of a second of audio into the same project. Afterwards the project holds
    // Good.wav and takes no further song.
    void expectEmptyAndImportable() {
        EXPECT_EQ(project->getMixer().getActiveTrackCount(), 0);
        EXPECT_EQ(project->getAlgorithm(AlgorithmType::source), nullptr);
        EXPECT_EQ(resourceFiles(), std::vector<std::string>{}) << "left behind in Resources";
        // The next import goes through.
        const fs::path good = dir / "Good.wav";
        writeWav(good, 44100, 2, SampleType::Int16, 4410, musicLikeSignal(44100));
        EXPECT_EQ(import(good), "");
        expectSongLoaded("Good.wav");
    }

    TempDir dir;
    std::unique_ptr<VarnuProject> project = std::make_unique<VarnuProject>();
};

TEST_F(Import, AWavFileIsCopiedAsItIsWhateverTheCaseOfItsExtension) {
    const fs::path song = dir / "Song.WAV";
    // The rate differs from the 44100 used by the other imports here, so the transport check below
    // cannot pass on a rate that was merely assumed.
    writeWav(song, 48000, 2, SampleType::Int24, 24000, musicLikeSignal(48000));
    EXPECT_EQ(import(song), "");
    expectSongLoaded("Song.wav");
    // Comparing bytes rather than samples also covers the header, so a decode and rewrite with
    // equal audio could still be told from a plain copy.
    EXPECT_EQ(readBytes(resources() / "Song.wav"), readBytes(song));
    // The chain plays at the song's own rate.
    EXPECT_EQ(project->getTransport().getSourceSampleRate(), 48000.0);
    EXPECT_TRUE(fs::exists(song)) << "the original stays where it was";
}

// The name is also the output file name handed to ffmpeg, whose extension picks the container. The
// type sets both the depth of the input WAV and, with the lossless flag, the depth expected after
// import.
struct ConversionCase {
    const char* name;
    std::vector<std::string> encode; // ffmpeg output options
    SampleType type;                 // of the WAV it is made from
    bool lossless;
};

// GoogleTest finds this overload through the argument's namespace and shows the name in its
// output; without it the struct would be printed as raw bytes.
void PrintTo(const ConversionCase& c, std::ostream* os) {
    *os << c.name;
}

class Conversion : public Import, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(Conversion, ConvertsToAWavFileThatMatchesTheFfmpegProgramsDecode) {
    const ConversionCase& c = GetParam();
    const fs::path original = dir / "original.wav";
    // 44421 frames is not a multiple of 1024, 1152 or 4096, so block-based codecs end on a partly
    // filled block and wrong handling of the padding shows up in the length check.
    writeWav(original, 44100, 2, c.type, 44100 + 321, musicLikeSignal(44100, 0.6));
    const fs::path song = dir / c.name;
    // ffmpeg applies options to the file that follows them, so the order must stay input, encode
    // options, output. Encode options placed before -i would be read as input options.
    std::vector<std::string> arguments{"-i", original.string()};
    arguments.insert(arguments.end(), c.encode.begin(), c.encode.end());
    arguments.push_back(song.string());
    ffmpeg(arguments);

    ASSERT_EQ(import(song), "");
    expectSongLoaded("Song.wav");

    const WavData converted = readWav(resources() / "Song.wav");
    EXPECT_EQ(converted.channels, 2);
    EXPECT_EQ(converted.sampleRate, 44100);
    // A lossless 24-bit source keeps its depth, and the others come out as 16-bit. The 24-bit FLAC
    // and AIF cases expect 24, while MP3 and M4A expect 16.
    EXPECT_EQ(converted.bits, c.lossless && c.type == SampleType::Int24 ? 24 : 16);
    const auto raw = ffmpegDecode(song, "f32le");
    // The decode is raw interleaved 32-bit floats, so frame f of channel ch sits at f * 2 + ch. A
    // float holds 16-bit and 24-bit samples exactly, which is what allows a tolerance of zero for
    // the lossless formats.
    std::vector<float> reference(raw.size() / sizeof(float));
    std::memcpy(reference.data(), raw.data(), reference.size() * sizeof(float));
    // This has to stop the test on a mismatch, because the loop below indexes the reference by the
    // converted file's frame count.
    ASSERT_EQ(converted.frames() * 2, static_cast<int64_t>(reference.size())) << "length differs from ffmpeg's";

    // Lossless: every sample exact. Lossy: the same decode, rounded to 16 bits.
    const float tolerance = c.lossless ? 0.0f : 1.01f / 32768.0f;
    float worst = 0.0f;
    for (int64_t f = 0; f < converted.frames(); ++f)
        for (int ch = 0; ch < 2; ++ch)
            worst = std::max(worst, std::abs(converted.sample(f, ch) - reference[static_cast<size_t>(f * 2 + ch)]));
    // For lossy formats the limit is about 0.0000308, one 16-bit step plus one percent, which
    // leaves room for either rounding direction.
    EXPECT_LE(worst, tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Conversion,
    ::testing::Values(ConversionCase{"Song.flac", {"-c:a", "flac"}, SampleType::Int16, true},
                      ConversionCase{"Song.flac", {"-c:a", "flac", "-sample_fmt", "s32"}, SampleType::Int24, true},
                      ConversionCase{"Song.aiff", {"-c:a", "pcm_s16be"}, SampleType::Int16, true},
                      ConversionCase{"Song.aif", {"-c:a", "pcm_s24be"}, SampleType::Int24, true},
                      ConversionCase{"Song.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}, SampleType::Int16, false},
                      ConversionCase{"Song.m4a", {"-c:a", "aac", "-b:a", "192k"}, SampleType::Int16, false}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores here, and names must be unique.
        // Song.flac occurs twice, so the depth suffix separates Song_flac from Song_flac_24bit.
        std::string name = info.param.name;
        for (auto& ch : name)
            if (ch == '.')
                ch = '_';
        return name + (info.param.type == SampleType::Int24 ? "_24bit" : "");
    });

TEST_F(Import, ASongNamedSourceEndsAsSourceWavMovedOntoItself) {
    const fs::path original = dir / "original.wav";
    writeWav(original, 44100, 2, SampleType::Int16, 22050, musicLikeSignal(44100));
    ffmpeg({"-i", original.string(), "-c:a", "libmp3lame", (dir / "source.mp3").string()});
    EXPECT_EQ(import(dir / "source.mp3"), "");
    expectSongLoaded("source.wav");
    // The length is only bounded from below: 22050 frames went in, and an MP3 round trip need not
    // give back exactly that many.
    EXPECT_GT(readWav(resources() / "source.wav").frames(), 20000);
}

// Two mono files, each with a signal of its own.
void writePair(const fs::path& left, const fs::path& right, int64_t frames = 30000) {
    // The two signals differ in level, pitch and phase, so swapped or doubled channels are noticed
    // at once: frame 0 is 0 on the left and 0.25 on the right.
    writeWav(left, 44100, 1, SampleType::Int16, frames, [](int64_t f, int) { return 0.5 * std::sin(0.01 * f); });
    writeWav(right, 44100, 1, SampleType::Int16, frames, [](int64_t f, int) { return 0.25 * std::cos(0.037 * f); });
}

TEST_F(Import, PreSplitFilesMergeWithTheLeftChannelFromTheLFileWhicheverIsChosen) {
    writePair(dir / "Mix.L.wav", dir / "Mix.R.wav");
    ASSERT_EQ(import(dir / "Mix.L.wav"), "");
    expectSongLoaded("Mix.wav");
    const WavData merged = readWav(resources() / "Mix.wav");
    const WavData left = readWav(dir / "Mix.L.wav"), right = readWav(dir / "Mix.R.wav");
    ASSERT_EQ(merged.channels, 2);
    EXPECT_EQ(merged.bits, 16);
    // Equal lengths are required before the loop, which reads both inputs at the merged file's
    // frame numbers. Both inputs come from writePair with the same frame count.
    ASSERT_EQ(merged.frames(), left.frames());
    for (int64_t f = 0; f < merged.frames(); ++f) {
        ASSERT_EQ(merged.sample(f, 0), left.sample(f, 0)) << f;
        ASSERT_EQ(merged.sample(f, 1), right.sample(f, 0)) << f;
    }

    // Choosing the R file gives the same file.
    VarnuProject other;
    // A second project is needed because the first already holds a song and would refuse another
    // import.
    other.autoSeparate = false;
    ASSERT_EQ(other.importSourceFile(toFile(dir / "Mix.R.wav")).toStdString(), "");
    EXPECT_EQ(other.getSourceFile().getFileName(), "Mix.wav");
    EXPECT_EQ(readBytes(toPath(other.getSourceFile())), readBytes(resources() / "Mix.wav"));
}

// This relies on a file system that tells mix.R.wav from mix.r.wav. Where case is ignored, the
// first import would find its sibling and the expected refusal would not come.
TEST_F(Import, ALowerCaseLFileNeedsALowerCaseRSibling) {
    writePair(dir / "mix.l.wav", dir / "mix.R.wav");
    EXPECT_EQ(import(dir / "mix.l.wav"), "Sibling pre-split .WAV file not found.");
    EXPECT_EQ(project->getMixer().getActiveTrackCount(), 0);
    EXPECT_EQ(resourceFiles(), std::vector<std::string>{});

    // The upper-case file stays in place, so what changes the outcome is the new lower-case
    // sibling. The same project is used again, which also shows that the refusal did not block it.
    writePair(dir / "mix.l.wav", dir / "mix.r.wav");
    EXPECT_EQ(import(dir / "mix.l.wav"), "");
    expectSongLoaded("mix.wav");
}

// The left file is fixed at 44100 Hz, 16 bits and 20000 frames. Keep a new case to one departure
// from a matching mono pair, as the cases below do, so that a failure points at one check.
struct MergeRefusal {
    const char* name;
    int rightRate, rightChannels, rightBits;
    int64_t rightFrames;
    int leftChannels;
};

void PrintTo(const MergeRefusal& c, std::ostream* os) {
    *os << c.name;
}

class MergeRefused : public Import, public ::testing::WithParamInterface<MergeRefusal> {};

TEST_P(MergeRefused, WithTheMessageAndNothingLeftBehind) {
    const MergeRefusal& c = GetParam();
    const auto signal = musicLikeSignal(44100);
    writeWav(dir / "Take.L.wav", 44100, c.leftChannels, SampleType::Int16, 20000, signal);
    writeWav(dir / "Take.R.wav", c.rightRate, c.rightChannels,
             c.rightBits == 24 ? SampleType::Int24 : SampleType::Int16, c.rightFrames, signal);
    // The same text is expected for a differing rate or channel count too, although it speaks of
    // length and bit depth alone.
    EXPECT_EQ(import(dir / "Take.L.wav"), "Files to be merged must have the same length and bit-depth");
    expectEmptyAndImportable();
}

INSTANTIATE_TEST_SUITE_P(Mismatches, MergeRefused,
                         ::testing::Values(MergeRefusal{"length", 44100, 1, 16, 19999, 1},
                                           MergeRefusal{"stereoLeft", 44100, 1, 16, 20000, 2},
                                           MergeRefusal{"stereoRight", 44100, 2, 16, 20000, 1},
                                           MergeRefusal{"rate", 48000, 1, 16, 20000, 1},
                                           MergeRefusal{"bitDepth", 44100, 1, 24, 20000, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A WAV header with the given channel count and data size, followed by `dataBytes` zero bytes.
std::vector<uint8_t> wavHeader(uint16_t channels, uint32_t declaredData, uint32_t dataBytes) {
    std::vector<uint8_t> bytes;
    const auto put32 = [&](uint32_t v) {
        // Lowest byte first, as RIFF needs: 44100 is 0xAC44 and becomes 44 AC 00 00.
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    const auto put16 = [&](uint16_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    };
    const auto tag = [&](const char* t) { bytes.insert(bytes.end(), t, t + 4); };
    tag("RIFF");
    // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for the
    // data chunk's header make 36, plus the data.
    put32(36 + declaredData);
    tag("WAVE");
    tag("fmt ");
    put32(16);
    put16(1);
    put16(channels);
    put32(44100);
    // Bytes per second, from two bytes per sample. With zero channels this and the block size
    // below both become 0, values a reader must not divide by.
    put32(44100u * 2u * channels);
    put16(static_cast<uint16_t>(2 * channels));
    put16(16);
    tag("data");
    put32(declaredData);
    // The real data length is separate from the declared one, so a header can promise more or less
    // than the file holds.
    bytes.resize(bytes.size() + dataBytes, 0);
    return bytes;
}

// The make step gets the folder as well as the file, so that it can put a sibling or an
// intermediate file next to it. It returns void, which the ASSERT macros inside the lambdas
// require.
struct BadInput {
    const char* file;
    std::function<void(const fs::path& dir, const fs::path& file)> make;
    const char* messageStart; // empty: any message
};

void PrintTo(const BadInput& c, std::ostream* os) {
    *os << c.file;
}

class BadInputRefused : public Import, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadInputRefused, WithAClearMessageAndTheProjectStillEmpty) {
    const BadInput& c = GetParam();
    const fs::path file = dir / c.file;
    c.make(dir.path(), file);
    const std::string message = import(file);
    EXPECT_FALSE(message.empty());
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test; text found later in the message gives npos and fails.
    EXPECT_EQ(message.rfind(c.messageStart, 0), 0u) << message;
    // The reason is spelt out after the colon.
    EXPECT_GT(message.size(), std::strlen(c.messageStart) + 2) << message;
    expectEmptyAndImportable();
}

void textFile(const fs::path&, const fs::path& file) {
    const std::string text = "These are the lyrics, not the song.\n";
    writeBytes(file, std::vector<uint8_t>(text.begin(), text.end()));
}

// The front half survives, header included. For Cut.wav the header still declares 176400 bytes of
// audio while roughly half of them remain, so the damage shows only when the sizes are compared or
// the data is read.
void cutInHalf(const fs::path& file) {
    auto bytes = readBytes(file);
    bytes.resize(bytes.size() / 2);
    writeBytes(file, bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BadInputRefused,
    ::testing::Values(
        BadInput{"Empty.mp3", [](const fs::path&, const fs::path& f) { writeBytes(f, {}); },
                 "Error importing file Empty.mp3: "},
        BadInput{"Empty.wav", [](const fs::path&, const fs::path& f) { writeBytes(f, {}); },
                 "Error importing file Empty.wav: "},
        BadInput{"Lyrics.mp3", textFile, "Error importing file Lyrics.mp3: "},
        BadInput{"Lyrics.wav", textFile, "Error importing file Lyrics.wav: "},
        BadInput{"NoChannels.wav", [](const fs::path&, const fs::path& f) { writeBytes(f, wavHeader(0, 400, 400)); },
                 "Error importing file NoChannels.wav: "},
        BadInput{"Cut.wav",
                 [](const fs::path&, const fs::path& f) {
                     writeWav(f, 44100, 2, SampleType::Int16, 44100, musicLikeSignal(44100));
                     cutInHalf(f);
                 },
                 "Error "},
        BadInput{"Cut.flac",
                 [](const fs::path& d, const fs::path& f) {
                     // The full file lies beside the input and not in Resources, so it does not
                     // disturb the check for leftovers.
                     writeWav(d / "full.wav", 44100, 2, SampleType::Int16, 44100, musicLikeSignal(44100));
                     ffmpeg({"-i", (d / "full.wav").string(), f.string()});
                     cutInHalf(f);
                 },
                 "Error "},
        BadInput{"Missing.mp3", [](const fs::path&, const fs::path&) {}, "Error importing file Missing.mp3: "},
        // A FIFO waits for a writer when opened for reading: refused, never waited on.
        BadInput{"Pipe.wav", [](const fs::path&, const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
                 "Error importing file Pipe.wav: "},
        BadInput{"Pipe.L.wav",
                 [](const fs::path& d, const fs::path& f) {
                     writeWav(f, 44100, 1, SampleType::Int16, 4410, musicLikeSignal(44100));
                     // The chosen L file is sound and the pipe is its sibling, so the message must
                     // name Pipe.R.wav. Opening the pipe for an ordinary blocking read would hang
                     // the test instead of failing it.
                     ASSERT_EQ(::mkfifo((d / "Pipe.R.wav").c_str(), 0600), 0);
                 },
                 "Error importing file Pipe.R.wav: "},
        BadInput{"Picture.m4a",
                 [](const fs::path&, const fs::path& f) {
                     // A valid MP4 with a video stream and no audio: the container opens, so the
                     // refusal has to come from finding no sound in it.
                     ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=32x32:d=1", "-c:v", "mpeg4", "-f", "mp4", f.string()});
                 },
                 "Error importing file Picture.m4a: "}),
    [](const auto& info) {
        std::string name = info.param.file;
        for (auto& ch : name)
            if (ch == '.')
                ch = '_';
        return name;
    });

// A login that holds a token, and a separation job that only records what it was asked to do.
struct SignedIn : LoginProvider {
    juce::String getStoredToken() const override { return "token"; }
    juce::String getAccessToken() override { return "token"; }
    void useAccessToken(const juce::String&) override {}
};

// Keeps a reference to the test's list, not a copy, so the list must outlive the job and the
// project that owns it. It never reports itself as running, and starting it returns at once.
struct RecordingJob : SeparationJob {
    explicit RecordingJob(std::vector<AlgorithmType>& log) : started(log) {}
    void start(AlgorithmType type) override { started.push_back(type); }
    void cancel() override {}
    bool isRunning() const override { return false; }
    AlgorithmType getAlgorithmType() const override { return AlgorithmType::none; }
    juce::String getLastMessage() const override { return {}; }
    std::vector<AlgorithmType>& started;
};

TEST_F(Import, WithAutoSeparateOnTheSeparationStartsAtOnceWithTheChosenAlgorithm) {
    // The login, the list and the services are declared before the projects and so are destroyed
    // after them. The projects reach the login through a plain pointer, and the jobs write to the
    // list by reference.
    SignedIn login;
    std::vector<AlgorithmType> started;
    ProjectServices services;
    services.makeSeparationJob = [&](VarnuProject&) { return std::make_unique<RecordingJob>(started); };
    services.login = &login;
    // Both projects share one factory and so one list; a count still at 1 after the second import
    // shows that the waiting project started nothing.
    VarnuProject separating(services), waiting(services);
    separating.autoSeparate = true;
    // The setting is a number, and 2 is expected to select automaticHQ, as the recorded start
    // confirms.
    separating.autoAlgorithm = 2;
    waiting.autoSeparate = false;
    writeWav(dir / "Song.wav", 44100, 2, SampleType::Int16, 4410, musicLikeSignal(44100));
    ASSERT_EQ(separating.importSourceFile(toFile(dir / "Song.wav")).toStdString(), "");
    EXPECT_EQ(started, std::vector<AlgorithmType>{AlgorithmType::automaticHQ});
    ASSERT_EQ(waiting.importSourceFile(toFile(dir / "Song.wav")).toStdString(), "");
    EXPECT_EQ(started.size(), 1u) << "auto_separate off: nothing more starts";
}

TEST_F(Import, AProjectThatHoldsASongCannotImportAnother) {
    const fs::path song = dir / "Song.wav";
    writeWav(song, 44100, 2, SampleType::Int16, 4410, musicLikeSignal(44100));
    ASSERT_EQ(import(song), "");
    const auto before = readBytes(resources() / "Song.wav");
    // Twice as long as the first song, so its bytes would differ from the snapshot if it replaced
    // Song.wav; a copy under its own name would show in the Resources listing.
    writeWav(dir / "Other.wav", 44100, 2, SampleType::Int16, 8820, musicLikeSignal(44100, 0.1));
    EXPECT_EQ(import(dir / "Other.wav"), "This project cannot import");
    expectSongLoaded("Song.wav");
    EXPECT_EQ(readBytes(resources() / "Song.wav"), before);
}

} // namespace
