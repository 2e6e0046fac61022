// The importer checks a converted song by opening it with JUCE's WAV reader, and playback maps it
// with JUCE's memory-mapped reader: both must read every kind of WAV that tessel writes.

#include "AudioTestSupport.h"

#include <tessel/tessel.h>

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace {

using namespace varnu::test;

// One WAV to generate, plus the bit depth that the exported file and both JUCE readers must
// report.
struct Shape {
    const char* name;
    int rate;
    int channels;
    SampleType type;
    int64_t frames;
    int expectedBits;
};

// GoogleTest finds this by argument type and prints the name; otherwise it would show the raw
// bytes of the struct.
void PrintTo(const Shape& s, std::ostream* os) {
    *os << s.name;
}

class JuceReadsTesselOutput : public ::testing::TestWithParam<Shape> {};

TEST_P(JuceReadsTesselOutput, WithBothReaders) {
    const Shape& s = GetParam();
    TempDir dir;
    writeWav(dir / "in.wav", s.rate, s.channels, s.type, s.frames, musicLikeSignal(s.rate));
    // through FLAC, so that the WAV is tessel's own writing, not a copy of its input's layout
    ffmpeg({"-i", (dir / "in.wav").string(), "-c:a", "flac", (dir / "in.flac").string()});
    tessel::File file;
    std::error_code ec;
    file.Open((dir / "in.flac").string(), ec);
    ASSERT_FALSE(ec) << ec.message();
    file.Export((dir / "out.wav").string(), tessel::Format::Wav, ec);
    ASSERT_FALSE(ec) << ec.message();
    // This reader shares no code with tessel or JUCE, so its samples can serve as the reference
    // for both.
    const WavData expected = readWav(dir / "out.wav");
    ASSERT_EQ(expected.bits, s.expectedBits);

    juce::WavAudioFormat format;
    const juce::File out((dir / "out.wav").string());
    // The reader owns the stream once it opens; the true makes JUCE delete the stream when opening
    // fails.
    std::unique_ptr<juce::AudioFormatReader> streamReader(format.createReaderFor(new juce::FileInputStream(out), true));
    std::unique_ptr<juce::MemoryMappedAudioFormatReader> mappedReader(format.createMemoryMappedReader(out));
    ASSERT_NE(streamReader, nullptr);
    ASSERT_NE(mappedReader, nullptr);
    // The mapped reader can only read a section that has been mapped, so this must come before the
    // loop.
    ASSERT_TRUE(mappedReader->mapEntireFile());
    for (juce::AudioFormatReader* reader :
         {streamReader.get(), static_cast<juce::AudioFormatReader*>(mappedReader.get())}) {
        EXPECT_EQ(reader->sampleRate, s.rate);
        EXPECT_EQ(int(reader->numChannels), s.channels);
        EXPECT_EQ(int(reader->bitsPerSample), s.expectedBits);
        ASSERT_EQ(reader->lengthInSamples, s.frames);
        juce::AudioBuffer<float> buffer(s.channels, int(s.frames));
        ASSERT_TRUE(reader->read(&buffer, 0, int(s.frames), 0, true, true));
        // One 16-bit step is about 3.1e-5, so the tolerance accepts only the same 16-bit value. A
        // 24-bit step is about 1.2e-7, so there a difference of up to eight steps passes.
        for (int ch = 0; ch < s.channels; ++ch)
            for (int64_t f = 0; f < s.frames; ++f)
                ASSERT_NEAR(buffer.getSample(ch, int(f)), expected.sample(f, ch), 1e-6) << ch << " " << f;
    }
}

// Mono24OddLength holds 24001 * 3 = 72003 data bytes, an odd number, so its chunk needs a pad
// byte.
INSTANTIATE_TEST_SUITE_P(Shapes, JuceReadsTesselOutput,
                         ::testing::Values(Shape{"Stereo16", 44100, 2, SampleType::Int16, 44100, 16},
                                           Shape{"Mono24OddLength", 48000, 1, SampleType::Int24, 24001, 24},
                                           Shape{"Stereo24", 96000, 2, SampleType::Int24, 9600, 24},
                                           Shape{"SixChannels16", 48000, 6, SampleType::Int16, 4800, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
