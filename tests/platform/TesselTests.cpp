/*
 * Converts audio files to WAV with tessel and compares the results with the ffmpeg program's
 * decode or with the WAV written first. The conversion tests are driven by tables: a row writes a
 * WAV, has ffmpeg re-encode it where needed, and sends the source through convert, which opens and
 * exports. Bad inputs must give one particular error and leave the folder as it was. The remaining
 * tests drive tessel::File directly through cancelling, misuse, unusual headers and names, and
 * block-wise reading. Each test works in its own TempDir, so folder listings can be compared
 * exactly.
 */
#include "AudioTestSupport.h"

#include <tessel/tessel.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace varnu::test;

// Rate of the songs from makeSong: its default two seconds are 88200 frames.
constexpr int kRate = 44100;

// Converts `source` to `destination`; returns the error of Open or of Export.
std::error_code convert(const fs::path& source, const fs::path& destination, tessel::File* file = nullptr) {
    tessel::File local;
    // A caller that passes its own File can still ask it for rate, channels and bit depth
    // afterwards.
    tessel::File& f = file ? *file : local;
    std::error_code ec;
    f.Open(source.string(), ec);
    // Export is skipped after a failed Open, so the caller sees the error of the step that failed
    // first.
    if (!ec)
        f.Export(destination.string(), tessel::Format::Wav, ec);
    return ec;
}

// ---------------------------------------------------------------------------------------------
// Lossless sources: the WAV holds exactly what the ffmpeg program decodes, at the source's own
// rate and channel count, 24-bit only when the source has more than 16 bits.

struct LosslessCase {
    const char* name;
    int rate;
    int channels;
    SampleType type;               // of the WAV written first
    std::vector<std::string> make; // ffmpeg output options turning it into the source; empty: the WAV itself
    const char* extension;
    // 16 or 24: 8-bit sources widen to 16, while 32-bit integer and float sources come out as 24.
    int expectedBits;
    // Handed to musicLikeSignal; above 1 it drives float samples past full scale.
    double amplitude = 0.5;
};

void PrintTo(const LosslessCase& c, std::ostream* os) {
    *os << c.name;
}

class LosslessConversion : public ::testing::TestWithParam<LosslessCase> {};

TEST_P(LosslessConversion, IsSampleExactAgainstTheFfmpegProgram) {
    const auto& c = GetParam();
    TempDir dir;
    const auto wav = dir / "made.wav";
    // 1.5 s plus an odd frame, so that a mono 24-bit result needs a RIFF pad byte.
    const int64_t frames = c.rate * 3 / 2 + 1;
    // For Wav24Mono the count is 44100 * 3 / 2 + 1 = 66151 frames, which makes 198453 data bytes,
    // an odd number.
    writeWav(wav, c.rate, c.channels, c.type, frames, musicLikeSignal(c.rate, c.amplitude));
    fs::path source = wav;
    if (!c.make.empty()) {
        source = dir / (std::string("song") + c.extension);
        // The order matters to ffmpeg: options apply to the next file named, so the row's options
        // must stand between the input and the output.
        std::vector<std::string> arguments{"-i", wav.string()};
        arguments.insert(arguments.end(), c.make.begin(), c.make.end());
        arguments.push_back(source.string());
        ffmpeg(arguments);
    }

    tessel::File file;
    const auto out = dir / "out.wav";
    const auto ec = convert(source, out, &file);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(file.SampleRate(), c.rate);
    EXPECT_EQ(file.Channels(), c.channels);
    EXPECT_EQ(file.BitsPerSample(), c.expectedBits);

    const WavData result = readWav(out);
    EXPECT_EQ(result.sampleRate, c.rate);
    EXPECT_EQ(result.channels, c.channels);
    EXPECT_EQ(result.bits, c.expectedBits);
    // The extensible tag is expected for more than two channels or more than 16 bits, so even a
    // mono 24-bit file has it; plain PCM is left for 16-bit mono and stereo.
    EXPECT_EQ(result.formatTag, (c.channels > 2 || c.expectedBits > 16) ? 0xFFFE : 1);
    // The RIFF size counts everything after its own eight bytes of tag and size, a pad byte
    // included.
    EXPECT_EQ(result.riffSize, result.fileSize - 8);
    EXPECT_EQ(result.frames(), frames);
    // ffmpeg is asked for the same sample width as the result, so the bytes can be compared
    // without any conversion.
    const auto reference = ffmpegDecode(source, c.expectedBits == 24 ? "s24le" : "s16le");
    // Stops at a length mismatch, so the message below speaks of sample values alone.
    ASSERT_EQ(result.data.size(), reference.size());
    EXPECT_TRUE(result.data == reference) << "samples differ from the ffmpeg program's decode";
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    Formats, LosslessConversion,
    ::testing::Values(LosslessCase{"Wav16Stereo", 44100, 2, SampleType::Int16, {}, ".wav", 16},
                      LosslessCase{"Wav16Mono48k", 48000, 1, SampleType::Int16, {}, ".wav", 16},
                      LosslessCase{"Wav8Bit", 22050, 1, SampleType::UInt8, {}, ".wav", 16},
                      LosslessCase{"Wav24Mono", 44100, 1, SampleType::Int24, {}, ".wav", 24},
                      LosslessCase{"Wav32Int", 96000, 2, SampleType::Int32, {}, ".wav", 24},
                      // beyond full scale: the clipping must be the same as the ffmpeg program's
                      LosslessCase{"WavFloatOverFullScale", 44100, 2, SampleType::Float32, {}, ".wav", 24, 1.4},
                      LosslessCase{"Wav24SixChannels", 48000, 6, SampleType::Int24, {}, ".wav", 24},
                      LosslessCase{"Flac16", 44100, 2, SampleType::Int16, {"-c:a", "flac"}, ".flac", 16},
                      LosslessCase{"Flac24", 88200, 2, SampleType::Int24, {"-c:a", "flac"}, ".flac", 24},
                      LosslessCase{"Aiff16", 44100, 2, SampleType::Int16, {"-c:a", "pcm_s16be"}, ".aiff", 16},
                      LosslessCase{"Aiff24Mono", 48000, 1, SampleType::Int24, {"-c:a", "pcm_s24be"}, ".aif", 24},
                      LosslessCase{
                          "AifcFloat", 44100, 2, SampleType::Float32, {"-c:a", "pcm_f32be", "-f", "aiff"}, ".aifc", 24},
                      LosslessCase{"AlacInM4a", 44100, 2, SampleType::Int16, {"-c:a", "alac"}, ".m4a", 16},
                      LosslessCase{"FlacInOgg", 44100, 2, SampleType::Int16, {"-c:a", "flac"}, ".ogg", 16}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Lossy sources: the same length as the ffmpeg program's decode (encoder delay and padding
// removed alike), the same samples, and lined up with the original signal.

struct LossyCase {
    const char* name;
    int rate;
    int channels;
    // Put between the WAV input and the output file; the cover art rows use it to add a second
    // input as well.
    std::vector<std::string> make;
    const char* extension;
    bool exactLength;    // the container records the exact length, so the decode gives it back
    bool aligned = true; // the container records the encoder delay (raw ADTS does not)
};

void PrintTo(const LossyCase& c, std::ostream* os) {
    *os << c.name;
}

class LossyConversion : public ::testing::TestWithParam<LossyCase> {};

TEST_P(LossyConversion, MatchesTheFfmpegProgramAndTheOriginalTiming) {
    const auto& c = GetParam();
    TempDir dir;
    const auto wav = dir / "made.wav";
    const int64_t frames = c.rate * 2;
    writeWav(wav, c.rate, c.channels, SampleType::Int16, frames, musicLikeSignal(c.rate));
    const auto source = dir / (std::string("song") + c.extension);
    std::vector<std::string> arguments{"-i", wav.string()};
    arguments.insert(arguments.end(), c.make.begin(), c.make.end());
    arguments.push_back(source.string());
    ffmpeg(arguments);

    const auto out = dir / "out.wav";
    const auto ec = convert(source, out);
    ASSERT_FALSE(ec) << ec.message();
    const WavData result = readWav(out);
    EXPECT_EQ(result.bits, 16);
    EXPECT_EQ(result.channels, c.channels);

    // Only the audio streams of the source are taken, so a cover picture plays no part in the
    // reference.
    const auto reference = ffmpegDecode(source, "s16le", {"-map", "0:a"});
    // Must be fatal: the loop below takes its bounds from the reference and indexes both buffers.
    ASSERT_EQ(result.data.size(), reference.size());
    int maxDifference = 0;
    for (size_t i = 0; i + 1 < reference.size(); i += 2) {
        // Joins two bytes, low one first, and lets the cast restore the sign: FE FF gives 0xFFFE,
        // which becomes -2.
        const int a = int16_t(result.data[i] | result.data[i + 1] << 8);
        const int b = int16_t(reference[i] | reference[i + 1] << 8);
        maxDifference = std::max(maxDifference, std::abs(a - b));
    }
    // One 16-bit step of difference is accepted here, while the lossless test demands equal bytes.
    EXPECT_LE(maxDifference, 1);
    // Rows without an exact length are still held to the length of ffmpeg's decode above.
    if (c.exactLength) {
        EXPECT_EQ(result.frames(), frames);
    }

    if (!c.aligned)
        return;
    // No priming left at the start: at lag 0 the decode follows the original closely.
    const WavData original = readWav(wav);
    // Energy of the original and energy of the error, summed over all compared samples and
    // channels.
    double signal = 0, noise = 0;
    // The decode may be longer or shorter than the original when the container does not record the
    // exact length.
    const int64_t compared = std::min(result.frames(), frames);
    for (int64_t f = 0; f < compared; ++f)
        for (int ch = 0; ch < c.channels; ++ch) {
            const double o = original.sample(f, ch), d = result.sample(f, ch);
            signal += o * o;
            noise += (o - d) * (o - d);
        }
    // 15 dB means that the error holds less than about 1/32 of the original's energy. Leftover
    // encoder delay would subtract samples of different moments and raise the error, even if the
    // decode itself were right.
    EXPECT_GT(10 * std::log10(signal / noise), 15.0);
}

// In the cover art rows 0:a is the sound of the WAV and 1:v the generated picture; one video frame
// is kept and marked as an attached picture.
INSTANTIATE_TEST_SUITE_P(
    Formats, LossyConversion,
    ::testing::Values(LossyCase{"Mp3Stereo", 44100, 2, {"-c:a", "libmp3lame", "-b:a", "192k"}, ".mp3", true},
                      LossyCase{"Mp3Mono48k", 48000, 1, {"-c:a", "libmp3lame", "-b:a", "128k"}, ".mp3", true},
                      LossyCase{"AacInM4a", 44100, 2, {"-c:a", "aac", "-b:a", "192k"}, ".m4a", false},
                      // most downloaded songs carry a cover picture as a second (video) stream
                      LossyCase{"Mp3WithCoverArt",
                                44100,
                                2,
                                {"-f", "lavfi", "-i", "testsrc=size=64x64:d=1", "-map", "0:a", "-map", "1:v",
                                 "-frames:v", "1", "-c:v", "mjpeg", "-disposition:v", "attached_pic", "-c:a",
                                 "libmp3lame"},
                                ".mp3",
                                true},
                      LossyCase{"M4aWithCoverArt",
                                44100,
                                2,
                                {"-f", "lavfi", "-i", "testsrc=size=64x64:d=1", "-map", "0:a", "-map", "1:v",
                                 "-frames:v", "1", "-c:v", "mjpeg", "-disposition:v", "attached_pic", "-c:a", "aac"},
                                ".m4a",
                                false},
                      LossyCase{"AacAdts", 48000, 2, {"-c:a", "aac", "-b:a", "192k"}, ".aac", false, false},
                      LossyCase{"VorbisInOgg", 44100, 2, {"-c:a", "libvorbis", "-q:a", "6"}, ".ogg", true},
                      LossyCase{"OpusInOgg", 48000, 2, {"-c:a", "libopus", "-b:a", "192k"}, ".ogg", true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Bad inputs: a clear error, no file at the destination and no temporary file left beside it.

struct BadInput {
    const char* name;
    // Builds the source inside the test's folder and returns its path; the files it leaves there
    // count as the state before the conversion.
    std::function<fs::path(const TempDir&)> make;
    // Rows give a tessel::Error or a standard errc code. Both end up as std::error_code, whose
    // comparison includes the category, so equal numbers from different categories do not match.
    std::error_code expected;
};

void PrintTo(const BadInput& c, std::ostream* os) {
    *os << c.name;
}

// Leaves just the finished song in the folder, because the intermediate made.wav is removed after
// encoding. With no options and the name made.wav, the WAV itself is the song. A call that encodes
// overwrites and then removes a made.wav already there, so make such songs first or use another
// folder.
fs::path makeSong(const TempDir& dir, const std::string& name, const std::vector<std::string>& options,
                  double seconds = 2.0) {
    const auto wav = dir / "made.wav";
    writeWav(wav, kRate, 2, SampleType::Int16, int64_t(kRate * seconds), musicLikeSignal(kRate));
    if (options.empty() && name == "made.wav")
        return wav;
    std::vector<std::string> arguments{"-i", wav.string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back((dir / name).string());
    ffmpeg(arguments);
    fs::remove(wav);
    return dir / name;
}

fs::path cutTo(const fs::path& file, double share) {
    auto bytes = readBytes(file);
    bytes.resize(size_t(double(bytes.size()) * share));
    writeBytes(file, bytes);
    return file;
}

// Writes the characters without a terminator, so an empty text makes a file of zero bytes.
fs::path withText(const TempDir& dir, const std::string& name, const std::string& text) {
    writeBytes(dir / name, std::vector<uint8_t>(text.begin(), text.end()));
    return dir / name;
}

class BadInputs : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputs, FailWithAClearErrorAndLeaveNoFile) {
    TempDir dir;
    const fs::path source = GetParam().make(dir);
    // Taken after the source is made and before the conversion. The listing is sorted, so plain
    // equality later reveals both an output file and a forgotten temporary one.
    const auto before = dir.entries();
    const auto out = dir / "out.wav";
    const auto ec = convert(source, out);
    EXPECT_EQ(ec, GetParam().expected) << ec.message();
    EXPECT_FALSE(ec.message().empty());
    EXPECT_EQ(dir.entries(), before) << "a file was left behind";
}

using tessel::Error;
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputs,
    ::testing::Values(
        BadInput{"Missing", [](const TempDir& d) { return d / "nothing.mp3"; },
                 std::make_error_code(std::errc::no_such_file_or_directory)},
        BadInput{"Folder",
                 [](const TempDir& d) {
                     fs::create_directory(d / "song.mp3");
                     return d / "song.mp3";
                 },
                 std::make_error_code(std::errc::is_a_directory)},
        BadInput{"Empty", [](const TempDir& d) { return withText(d, "song.mp3", ""); }, Error::EmptyFile},
        BadInput{"TextNamedMp3", [](const TempDir& d) { return withText(d, "song.mp3", "not audio at all\n"); },
                 Error::UnrecognisedFormat},
        // a playlist must not make the converter fetch what it names
        BadInput{"PlaylistNamedMp3",
                 [](const TempDir& d) {
                     return withText(d, "song.mp3",
                                     "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nhttp://127.0.0.1:9/a.ts\n"
                                     "#EXT-X-ENDLIST\n");
                 },
                 Error::UnrecognisedFormat},
        BadInput{"ImageNamedMp3",
                 [](const TempDir& d) {
                     // The format is named because ffmpeg would otherwise choose it from the .mp3
                     // extension.
                     ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x64", "-frames:v", "1", "-f", "image2",
                             (d / "song.mp3").string()});
                     return d / "song.mp3";
                 },
                 Error::UnrecognisedFormat},
        BadInput{
            "VideoWithoutSound",
            [](const TempDir& d) {
                // The container is a proper one with a video stream, so the error concerns the
                // missing audio stream and not the format, unlike the picture above.
                ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x64:d=1", "-c:v", "mpeg4", (d / "song.m4a").string()});
                return d / "song.m4a";
            },
            Error::NoAudioStream},
        BadInput{"ZeroChannelWav",
                 [](const TempDir& d) {
                     const auto f = makeSong(d, "made.wav", {});
                     auto bytes = readBytes(f);
                     // Only the count changes and the samples stay, so the error has to come from
                     // the channel count itself.
                     bytes[22] = bytes[23] = 0; // fmt channel count
                     writeBytes(f, bytes);
                     return f;
                 },
                 Error::NoChannels},
        BadInput{"WavWithoutSamples",
                 [](const TempDir& d) {
                     // The header is complete but announces zero frames, which is a different
                     // error from that of a file without any bytes.
                     writeWav(d / "song.wav", kRate, 2, SampleType::Int16, 0, musicLikeSignal(kRate));
                     return d / "song.wav";
                 },
                 Error::NoAudio},
        BadInput{"TruncatedWav", [](const TempDir& d) { return cutTo(makeSong(d, "made.wav", {}), 0.6); },
                 Error::Truncated},
        BadInput{"TruncatedFlac",
                 [](const TempDir& d) {
                     return cutTo(makeSong(d, "song.flac", {"-c:a", "flac"}), 0.6);
                 },
                 Error::Truncated},
        BadInput{"TruncatedAiff",
                 [](const TempDir& d) {
                     return cutTo(makeSong(d, "song.aiff", {"-c:a", "pcm_s16be"}), 0.6);
                 },
                 Error::Truncated},
        BadInput{"TruncatedMp3",
                 [](const TempDir& d) {
                     // The frame count that the encoder stores at the start survives the cut, so
                     // the missing end can be noticed.
                     return cutTo(makeSong(d, "song.mp3", {"-c:a", "libmp3lame"}, 4.0), 0.6);
                 },
                 Error::Truncated},
        BadInput{"TruncatedM4aMoovFirst",
                 [](const TempDir& d) {
                     // faststart puts the index at the front, where it survives the cut: the file
                     // still opens, but the samples it lists are missing.
                     return cutTo(makeSong(d, "song.m4a", {"-c:a", "aac", "-movflags", "faststart"}, 4.0), 0.6);
                 },
                 Error::Truncated},
        BadInput{"TruncatedM4aMoovLast",
                 [](const TempDir& d) {
                     // Here the index is written last and the cut removes it. Nothing describes
                     // the streams any more, so the expected error is about the format, not the
                     // length.
                     return cutTo(makeSong(d, "song.m4a", {"-c:a", "aac"}, 4.0), 0.6);
                 },
                 Error::UnrecognisedFormat},
        BadInput{"DamagedFlac",
                 [](const TempDir& d) {
                     const auto f = makeSong(d, "song.flac", {"-c:a", "flac"});
                     auto bytes = readBytes(f);
                     // Flips bits in 64 bytes at the middle. XOR with a nonzero value changes
                     // every one of them while the length stays the same, so the expected error is
                     // damage and not truncation.
                     for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i)
                         bytes[i] ^= 0x5A;
                     writeBytes(f, bytes);
                     return f;
                 },
                 Error::CorruptData},
        BadInput{"Mp3OfNoise",
                 [](const TempDir& d) {
                     std::vector<uint8_t> bytes(200000);
                     // The fixed start value gives the same noise on each run. The unsigned
                     // arithmetic wraps by design, and the top eight bits of each state become the
                     // byte.
                     uint32_t x = 12345;
                     for (auto& b : bytes)
                         b = uint8_t((x = x * 1664525u + 1013904223u) >> 24);
                     writeBytes(d / "song.mp3", bytes);
                     return d / "song.mp3";
                 },
                 Error::NoAudioStream}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

TEST(TesselExport, FailureKeepsAnExistingDestinationAndCancelLeavesNothing) {
    TempDir dir;
    const auto good = makeSong(dir, "song.flac", {"-c:a", "flac"}, 3.0);
    const auto bad = cutTo(makeSong(dir, "bad.mp3", {"-c:a", "libmp3lame"}, 4.0), 0.5);
    const auto out = dir / "out.wav";
    // Stands for a file the user already has; its four bytes must survive both the failed and the
    // cancelled export.
    writeBytes(out, {'k', 'e', 'e', 'p'});
    const auto before = dir.entries();

    EXPECT_EQ(convert(bad, out), tessel::Error::Truncated);
    EXPECT_EQ(readBytes(out), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));

    tessel::File file;
    std::error_code ec;
    file.Open(good.string(), ec);
    ASSERT_FALSE(ec);
    int calls = 0;
    // Returns true for the first two calls and false for the third. The count must then stay at 3,
    // so the callback is not called again once it has asked to stop.
    file.Export(out.string(), tessel::Format::Wav, ec, [&](double) { return ++calls < 3; });
    EXPECT_EQ(ec, tessel::Error::Cancelled);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(readBytes(out), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(dir.entries(), before);

    // The same File exports again from the start, replacing the destination, with progress
    // that only grows.
    double last = -1;
    bool monotonic = true;
    // ec still holds Cancelled from the export before, so this call also has to clear it on
    // success.
    file.Export(out.string(), tessel::Format::Wav, ec, [&](double done) {
        // Keeps a failure once seen: later values in the right order cannot turn it back to true.
        monotonic = monotonic && done >= last && done <= 1.0;
        last = done;
        return true;
    });
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_TRUE(monotonic);
    // Shows that progress was really reported and got past the middle; without a single call, last
    // would still be -1.
    EXPECT_GT(last, 0.5);
    // Three seconds are 132300 frames, so the cancelled attempt did not use up any of the song.
    EXPECT_EQ(readWav(out).frames(), 3 * kRate);
}

TEST(TesselExport, ReportsMisuseAndUnwritableDestinations) {
    TempDir dir;
    tessel::File file;
    std::error_code ec;
    // Nothing has been opened yet, and that must be reported as an error of its own.
    file.Export((dir / "out.wav").string(), tessel::Format::Wav, ec);
    EXPECT_EQ(ec, tessel::Error::NotOpen);

    const auto song = makeSong(dir, "made.wav", {});
    file.Open(song.string(), ec);
    ASSERT_FALSE(ec);
    // The cast makes a format value that the exporter has to refuse; the File stays open and
    // serves the next call as well.
    file.Export((dir / "out.wav").string(), static_cast<tessel::Format>(7), ec);
    EXPECT_EQ(ec, tessel::Error::UnsupportedOutput);
    file.Export((dir / "missing" / "out.wav").string(), tessel::Format::Wav, ec);
    EXPECT_EQ(ec, std::make_error_code(std::errc::no_such_file_or_directory));
    // None of the three failed exports may leave a file, so the song is the only entry.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"made.wav"});
    // ec still holds the missing folder's error. System errors keep the generic category and
    // tessel's own have theirs, so a caller can tell them apart.
    EXPECT_EQ(std::string(ec.category().name()), "generic");
    EXPECT_EQ(std::string(tessel::make_error_code(tessel::Error::Truncated).category().name()), "tessel");
}

// Recorders and pipes that cannot seek back leave the sizes at 0 or 0xFFFFFFFF: the song is
// whatever follows the header, not a truncated file.
TEST(TesselOpen, AcceptsWavFilesWithoutKnownSizes) {
    TempDir dir;
    const auto song = makeSong(dir, "made.wav", {});
    // Read before the sizes are overwritten, so that it can serve as the reference for both
    // rounds.
    const auto original = readWav(song);
    const auto bytes = readBytes(song);
    // Four bytes of 0x00 give a size of 0, four of 0xFF give 0xFFFFFFFF. Each round patches a
    // fresh copy of the song.
    for (const uint8_t fill : {0x00, 0xFF}) {
        auto patched = bytes;
        for (int i = 4; i < 8; ++i)
            patched[size_t(i)] = fill; // RIFF size
        for (int i = 40; i < 44; ++i)
            patched[size_t(i)] = fill; // data size of this canonical header
        writeBytes(dir / "streamed.wav", patched);
        const auto ec = convert(dir / "streamed.wav", dir / "out.wav");
        ASSERT_FALSE(ec) << int(fill) << ": " << ec.message();
        EXPECT_EQ(readWav(dir / "out.wav").data, original.data) << int(fill);
    }
}

// Names that FFmpeg would read as protocols or scripts are plain file names here.
TEST(TesselOpen, TakesEveryPathAsAFileName) {
    TempDir dir;
    const auto song = makeSong(dir, "made.wav", {});
    // Colons, commas and bars are legal in a Linux file name, and without a slash each name stays
    // a single entry of the folder.
    for (const std::string name : {"concat:a.wav|b.wav", "http:song.wav", "subfile,,start,0,end,0,,:x.wav"}) {
        fs::copy_file(song, dir / name);
        const auto ec = convert(dir / name, dir / "out.wav");
        EXPECT_FALSE(ec) << name << ": " << ec.message();
        EXPECT_EQ(readWav(dir / "out.wav").frames(), 2 * kRate) << name;
    }
}

TEST(TesselRead, StreamsFloatSamplesAndStartsOverAfterExport) {
    TempDir dir;
    const auto song = makeSong(dir, "made.wav", {});
    const WavData original = readWav(song);
    tessel::File file;
    std::error_code ec;
    file.Open(song.string(), ec);
    ASSERT_FALSE(ec);
    // Known right after Open, before a single sample has been read: 88200 frames.
    EXPECT_EQ(file.DeclaredLength(), 2 * kRate);

    // Reads stereo blocks until Read returns 0, the end of the song. Only the first n values of a
    // block are new, so just those are appended. EXPECT is used because a fatal ASSERT cannot
    // stand in a lambda that returns a value.
    auto readAll = [&](int block) {
        std::vector<float> left, right, a(static_cast<size_t>(block)), b(static_cast<size_t>(block));
        float* channels[] = {a.data(), b.data()};
        for (;;) {
            const int n = file.Read(channels, block, ec);
            EXPECT_FALSE(ec);
            if (n == 0)
                break;
            left.insert(left.end(), a.begin(), a.begin() + n);
            right.insert(right.end(), b.begin(), b.begin() + n);
        }
        return std::make_pair(left, right);
    };
    const auto [left, right] = readAll(1000); // not a multiple of the decoder's packets
    ASSERT_EQ(int64_t(left.size()), original.frames());
    EXPECT_EQ(file.FramesRead(), original.frames());
    // Exact equality is possible because a float holds every 16-bit sample value without rounding.
    for (int64_t f = 0; f < original.frames(); ++f) {
        ASSERT_EQ(left[size_t(f)], original.sample(f, 0)) << f;
        ASSERT_EQ(right[size_t(f)], original.sample(f, 1)) << f;
    }

    // The reads above have reached the end, so this export has to go back to the start by itself.
    file.Export((dir / "out.wav").string(), tessel::Format::Wav, ec);
    ASSERT_FALSE(ec);
    // Reading must begin again at the first frame: without that the File would still stand at the
    // end and give no samples.
    EXPECT_EQ(readAll(4096).first.size(), left.size());
}

} // namespace
