/*
 * Runs the ni-stem command-line tool as a separate process and judges it by exit code, standard
 * error and the files it leaves. makeInputs writes a mix, four stems and the metadata into a
 * temporary folder, and niStem or standard turns their paths into arguments. Successful output is
 * examined with ffprobe, a Python checker and a decode that is compared with the inputs. The
 * failure cases share one parameterised test, where each case damages the inputs or arguments in
 * its own way. Exit code 1 stands for a wrong command line, 2 for unusable inputs or metadata and
 * 3 for an unusable output path.
 */
#include "AudioTestSupport.h"

#include <project/StemExport.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <map>

namespace {

using namespace varnu::test;

const std::string kTool = VARNU_NI_STEM;
const std::string kChecker = VARNU_STEM_CHECKER;
const std::string kPython = VARNU_MUTAGEN_PYTHON;

// The metadata file the application writes for every stem export.
std::string exportMetadata() {
    return stemexport::metadataText().toStdString();
}

// A distinct, music-like signal per input, so that a swapped or shifted track shows.
Signal stemSignal(int index, int rate) {
    // Returned as a function of frame and channel, so a writer can ask for samples in any order
    // and get the same ones. The amplitudes add up to at most 0.35 + 0.2 + 0.03 = 0.58, which
    // leaves room below full scale.
    return [=](int64_t frame, int channel) {
        const double t = double(frame) / rate;
        // Index 0 gives 220 Hz on the left, 227 Hz on the right and 930 Hz on both; index 1 gives
        // 330, 337 and 1140 Hz. The channel offset makes swapped channels differ too.
        const double f1 = 110.0 * (index + 2) + 7.0 * channel, f2 = 930.0 + 210.0 * index;
        // A repeatable pseudo-random part that changes from frame to frame. Pure tones would look
        // much the same when shifted by a sample or two; this makes the alignment check sharper.
        const double noise = std::sin(double((frame * 2654435761u + uint64_t(index) * 977) % 10007)) * 0.03;
        return 0.35 * std::sin(2 * M_PI * f1 * t + channel) + 0.2 * std::sin(2 * M_PI * f2 * t) + noise;
    };
}

// Holds paths as strings, ready for a command line. The failure cases change these fields or
// overwrite the files they point to.
struct Inputs {
    std::vector<std::string> stems; // vocals, drums, music, other
    std::string mix;
    std::string metadata;
};

// Five WAV inputs in `dir`: `channels[i]` for input i (mix first), all at `rate` and `frames`.
Inputs makeInputs(const TempDir& dir, int rate, int64_t frames, std::vector<int> channels = {2, 2, 2, 2, 2}) {
    // The position in this list is also the signal's index and the index into `channels`, so
    // stems[0] carries signal 1 and stems[3] carries signal 4. Input 4 has a tone like the others,
    // whatever its file name says.
    const char* names[] = {"mix.wav", "vocals.wav", "drums.wav", "music.wav", "silent.wav"};
    Inputs in;
    for (int i = 0; i < 5; ++i) {
        const auto path = dir / names[i];
        // `channels` must hold five entries, since it is indexed without a check.
        writeWav(path, rate, channels[size_t(i)], SampleType::Int16, frames, stemSignal(i, rate));
        if (i == 0)
            in.mix = path.string();
        else
            in.stems.push_back(path.string());
    }
    in.metadata = (dir / "ni-stems.json").string();
    const std::string text = exportMetadata();
    writeBytes(in.metadata, std::vector<uint8_t>(text.begin(), text.end()));
    return in;
}

RunResult niStem(const Inputs& in, const std::string& output) {
    return run({kTool, "create", "-s", in.stems[0], in.stems[1], in.stems[2], in.stems[3], "-x", in.mix, "-m",
                in.metadata, "-o", output});
}

// EXPECT is used because a function that returns a value cannot use ASSERT. If ffprobe printed no
// valid JSON, parse throws and the test fails there.
nlohmann::json probeStreams(const fs::path& file) {
    const auto result = run({ffprobeProgram(), "-v", "error", "-show_streams", "-of", "json", file.string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return nlohmann::json::parse(result.out)["streams"];
}

// Signal-to-noise ratio in dB between an input and its decoded stereo stream, where decoded frame
// f + lag is held against input frame f. A noise power of 1 % of the signal gives 20 dB. The input
// must be longer than 4096 frames, or nothing is compared and the result is minus infinity.
double snr(const std::vector<float>& decoded, int64_t decodedFrames, const WavData& input, int lag) {
    double signal = 0, noise = 0;
    // Leaves out 2048 frames at each end, where the codec's start and the padding would distort
    // the result.
    for (int64_t f = 2048; f + 2048 < input.frames(); ++f) {
        const int64_t d = f + lag;
        if (d < 0 || d >= decodedFrames)
            continue;
        for (int ch = 0; ch < 2; ++ch) {
            const double expected = input.sample(f, std::min(ch, input.channels - 1)); // mono plays on both
            const double got = decoded[size_t(d * 2 + ch)];
            signal += expected * expected;
            noise += (expected - got) * (expected - got);
        }
    }
    // The floor prevents a division by zero when both signals are identical.
    return 10 * std::log10(signal / std::max(noise, 1e-20));
}

TEST(NiStem, WritesAStemFileThatOtherToolsRead) {
    TempDir dir;
    constexpr int kRate = 44100;
    // 132423 frames are 129 AAC frames of 1024 and a remainder of 327, so the last one has to be
    // padded.
    const int64_t frames = 3 * kRate + 123; // not a whole number of AAC frames
    // the music stem is mono: it must come out as stereo
    const Inputs in = makeInputs(dir, kRate, frames, {2, 2, 2, 1, 2});
    // Taken after the inputs are written, so that the only difference later is what the tool
    // leaves behind.
    const auto before = dir.entries();

    const auto result = niStem(in, (dir / "Song_STEMS").string());
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const auto output = dir / "Song_STEMS.stem.mp4"; // no extension given: the format's own is added
    ASSERT_TRUE(fs::exists(output));
    auto after = before;
    after.push_back("Song_STEMS.stem.mp4");
    // The listing is compared in order, so the added name has to be sorted into its place.
    std::sort(after.begin(), after.end());
    EXPECT_EQ(dir.entries(), after) << "work files were left behind";

    // ffprobe: five stereo AAC streams at the input rate, only the mix (first) enabled.
    const auto streams = probeStreams(output);
    ASSERT_EQ(streams.size(), 5u);
    for (size_t i = 0; i < streams.size(); ++i) {
        const auto& s = streams[i];
        EXPECT_EQ(s["codec_type"], "audio") << i;
        EXPECT_EQ(s["codec_name"], "aac") << i;
        EXPECT_EQ(s["profile"], "LC") << i;
        EXPECT_EQ(s["channels"], 2) << i;
        EXPECT_EQ(s["sample_rate"], std::to_string(kRate)) << i;
        // The default flag marks the mix as what an ordinary player plays; the stems must not have
        // it.
        EXPECT_EQ(s["disposition"]["default"], i == 0 ? 1 : 0) << i;
        // ffprobe gives the rate as a string. The encoder's average may stray by a tenth, from
        // 230400 to 281600 bits per second.
        EXPECT_NEAR(std::stoi(s["bit_rate"].get<std::string>()), 256000, 25600) << i;
    }

    // An MP4 parser of its own: the metadata bytes at moov/udta/stem, moov first, chunk
    // offsets inside the media data and tiling it, only the first track enabled.
    ASSERT_FALSE(kPython.empty()) << "no python3 with mutagen found when configuring (python3-mutagen)";
    const auto check = run({kPython, kChecker, output.string(), in.metadata, "5"});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;

    // Each stream decodes to its input, aligned to the sample: the mix first, then the stems in
    // the order given.
    const std::vector<std::string> order{in.mix, in.stems[0], in.stems[1], in.stems[2], in.stems[3]};
    for (size_t i = 0; i < order.size(); ++i) {
        const WavData input = readWav(order[i]);
        // "0:a:i" selects the i-th audio stream, so the loop index has to follow the track order
        // in the file.
        const auto raw = ffmpegDecode(output, "f32le", {"-map", "0:a:" + std::to_string(i)});
        std::vector<float> decoded(raw.size() / sizeof(float));
        // The bytes are copied into a float vector because a byte buffer must not be read through
        // a float pointer. Samples are interleaved in pairs, hence the division by two below.
        std::memcpy(decoded.data(), raw.data(), decoded.size() * sizeof(float));
        const int64_t decodedFrames = int64_t(decoded.size() / 2);
        // FFmpeg drops the encoder delay and keeps at most one frame of end padding.
        EXPECT_GE(decodedFrames, frames) << i;
        // For this input the decoded length may run from 132423 to 133446 frames.
        EXPECT_LT(decodedFrames, frames + 1024) << i;
        const double aligned = snr(decoded, decodedFrames, input, 0);
        EXPECT_GT(aligned, 30.0) << "stream " << i;
        // A shift by one or two samples or by a whole AAC frame of 1024 has to be at least 10 dB
        // worse. This catches a delay that the threshold of 30 dB alone might let through.
        for (int lag : {-1024, -2, -1, 1, 2, 1024})
            EXPECT_GT(aligned, snr(decoded, decodedFrames, input, lag) + 10.0) << "stream " << i << " lag " << lag;
    }
}

TEST(NiStem, KeepsTheRateAndTheOutputNameAsGiven) {
    TempDir dir;
    const Inputs in = makeInputs(dir, 48000, 24000, {1, 1, 1, 1, 1});
    // All three names already have an extension, and even the unfamiliar ".v2" must be kept
    // without anything added.
    for (const std::string name : {"take.mp4", "take.stem.mp4", "take.v2"}) {
        const auto result = niStem(in, (dir / name).string());
        ASSERT_EQ(result.exitCode, 0) << name << ": " << result.err;
        ASSERT_TRUE(fs::exists(dir / name)) << name;
        const auto streams = probeStreams(dir / name);
        ASSERT_EQ(streams.size(), 5u);
        EXPECT_EQ(streams[0]["sample_rate"], "48000");
        EXPECT_EQ(streams[4]["channels"], 2);
    }
    // An existing file is replaced.
    writeBytes(dir / "old.mp4", {'o', 'l', 'd'});
    EXPECT_EQ(niStem(in, (dir / "old.mp4").string()).exitCode, 0);
    // The old content was three bytes, so the size shows that real output took its place.
    EXPECT_GT(fs::file_size(dir / "old.mp4"), 1000u);
}

// Every failure: a non-zero code, exactly one line on standard error, and the output folder as it was.
struct FailureCase {
    const char* name;
    // Builds the arguments without the program's name. It may also change the paths in Inputs or
    // write files in the folder before the tool runs.
    std::function<std::vector<std::string>(const TempDir&, Inputs&)> arguments;
    int exitCode;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FailureCase. It makes reports show the case's name.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// The same arguments as in niStem but without the tool's path, which the failure test puts in
// front.
std::vector<std::string> standard(const Inputs& in, const std::string& output) {
    return {"create", "-s",   in.stems[0], in.stems[1], in.stems[2], in.stems[3],
            "-x",     in.mix, "-m",        in.metadata, "-o",        output};
}

class NiStemFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(NiStemFailures, ExitNonZeroWithOneLineAndNoOutput) {
    TempDir dir;
    Inputs in = makeInputs(dir, 44100, 22050);
    auto arguments = GetParam().arguments(dir, in);
    arguments.insert(arguments.begin(), kTool);
    // Must follow the call that builds the arguments, because a case may create files or folders
    // there that belong to the starting state.
    const auto before = dir.entries();
    const auto result = run(arguments);
    EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.err;
    // Stops here on empty output: size() - 1 would wrap round to npos, which is also what find
    // returns, and the one-line check below would pass.
    ASSERT_FALSE(result.err.empty());
    EXPECT_EQ(result.err.rfind("ni-stem: ", 0), 0u) << result.err;
    // The first line break must be the last character, which rules out both a second line and a
    // missing end of line.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "not one line: " << result.err;
    EXPECT_EQ(dir.entries(), before) << result.err;
}

// The last argument names each test after its case. These names must be unique and made of letters
// and digits, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Cases, NiStemFailures,
    ::testing::Values(
        FailureCase{"MissingInput",
                    [](const TempDir& d, Inputs& in) {
                        in.stems[1] = (d / "nothing.wav").string();
                        return standard(in, (d / "out").string());
                    },
                    2},
        FailureCase{"InputNotAudio",
                    [](const TempDir& d, Inputs& in) {
                        // The metadata file exists and can be read, so the failure comes from its
                        // content and not from a missing path.
                        in.mix = in.metadata;
                        return standard(in, (d / "out").string());
                    },
                    2},
        FailureCase{"MissingMetadata",
                    [](const TempDir& d, Inputs& in) {
                        in.metadata = (d / "none.json").string();
                        return standard(in, (d / "out").string());
                    },
                    2},
        FailureCase{"MalformedMetadata",
                    [](const TempDir& d, Inputs& in) {
                        writeBytes(in.metadata, {'{', '"', 'v', '"', ':', ' ', '1', ','});
                        return standard(in, (d / "out").string());
                    },
                    2},
        FailureCase{"MetadataNotAnObject",
                    [](const TempDir& d, Inputs& in) {
                        // Valid JSON, unlike the case before, but an array at the top level.
                        writeBytes(in.metadata, {'[', '1', ']'});
                        return standard(in, (d / "out").string());
                    },
                    2},
        FailureCase{"RateMismatch",
                    [](const TempDir& d, Inputs& in) {
                        // 24000 frames at 48000 Hz last half a second, as do 22050 at 44100 Hz, so
                        // the durations agree and the rate is what sets this stem apart.
                        writeWav(in.stems[2], 48000, 2, SampleType::Int16, 24000, stemSignal(3, 48000));
                        return standard(in, (d / "out").string());
                    },
                    2},
        FailureCase{"LengthMismatchByOneFrame",
                    [](const TempDir& d, Inputs& in) {
                        writeWav(in.stems[3], 44100, 2, SampleType::Int16, 22049, stemSignal(4, 44100));
                        return standard(in, (d / "out").string());
                    },
                    2},
        FailureCase{"MoreThanTwoChannels",
                    [](const TempDir& d, Inputs& in) {
                        writeWav(in.stems[0], 44100, 3, SampleType::Int16, 22050, stemSignal(1, 44100));
                        return standard(in, (d / "out").string());
                    },
                    2},
        FailureCase{"OutputFolderMissing",
                    [](const TempDir& d, Inputs& in) { return standard(in, (d / "no" / "out").string()); }, 3},
        FailureCase{"OutputIsAFolder",
                    [](const TempDir& d, Inputs& in) {
                        // The name already has an extension, so the tool meets the folder itself
                        // and not a new name beside it.
                        fs::create_directory(d / "folder.mp4");
                        return standard(in, (d / "folder.mp4").string());
                    },
                    3},
        FailureCase{"OutputIsAnInput", [](const TempDir&, Inputs& in) { return standard(in, in.stems[0]); }, 3},
        FailureCase{"MissingOption",
                    [](const TempDir&, Inputs& in) {
                        auto a = standard(in, "x");
                        // Drops the last two entries, "-o" and its value, leaving every other
                        // option complete.
                        a.resize(a.size() - 2);
                        return a;
                    },
                    1},
        FailureCase{"ThreeStems",
                    [](const TempDir& d, Inputs& in) {
                        return std::vector<std::string>{
                            "create", "-s", in.stems[0], in.stems[1], in.stems[2],       "-x",
                            in.mix,   "-m", in.metadata, "-o",        (d / "o").string()};
                    },
                    1},
        FailureCase{"UnknownCommand", [](const TempDir&, Inputs&) { return std::vector<std::string>{"make"}; }, 1}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
