#include "TestAudio.h"

#include <engine/Track.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testaudio::Signal;

// Everything the track plays from the start, in blocks as the device asks for them.
std::vector<Signal> playAll(Track& track, int channels, int length) {
    constexpr int kBlock = 512;
    track.prepareToPlay(kBlock, 44100.0);
    track.setNextReadPosition(0);
    std::vector<Signal> out(static_cast<size_t>(channels));
    juce::AudioBuffer<float> buffer(channels, kBlock);
    for (int done = 0; done < length; done += kBlock) {
        const int n = std::min(kBlock, length - done);
        juce::AudioSourceChannelInfo info(&buffer, 0, n);
        info.clearActiveBufferRegion();
        track.getNextAudioBlock(info);
        for (int c = 0; c < channels; ++c)
            out[static_cast<size_t>(c)].insert(out[static_cast<size_t>(c)].end(), buffer.getReadPointer(c),
                                               buffer.getReadPointer(c) + n);
    }
    track.releaseResources();
    return out;
}

TEST(TrackFile, AFileCutShortOrReplacedAfterLoadingPlaysOnAsLoaded) {
    // A file mapped into memory raises SIGBUS on a read past its new end once it is truncated; a
    // track must keep playing what it loaded, whatever happens to the file afterwards.
    testaudio::TempFolder folder;
    ASSERT_NE(folder.dir, juce::File());
    const int length = 44100;
    const Signal left = testaudio::noise(length, 1), right = testaudio::noise(length, 2);
    const juce::File file = folder.dir.getChildFile("vocals.wav");
    testaudio::writeWav(file, {left, right});

    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    const Change changes[] = {
        {"truncated to its header", [&] { ASSERT_EQ(::truncate(file.getFullPathName().toRawUTF8(), 44), 0); }},
        {"truncated to nothing", [&] { ASSERT_EQ(::truncate(file.getFullPathName().toRawUTF8(), 0), 0); }},
    };
    // What an untouched copy plays is what the changed file's track must play.
    const juce::File copy = folder.dir.getChildFile("copy.wav");
    testaudio::writeWav(copy, {left, right});
    Track reference;
    ASSERT_TRUE(reference.load(copy));
    const auto expected = playAll(reference, 2, length);
    ASSERT_GT(std::abs(expected[0][length / 2]), 0.0f);

    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        testaudio::writeWav(file, {left, right});
        Track track;
        ASSERT_TRUE(track.load(file));
        change.apply();
        EXPECT_EQ(playAll(track, 2, length), expected);
    }
}

TEST(TrackFile, AVeryLongFileIsPlayedFromTheDiskNotReadIntoMemory) {
    // A 3 GiB WAV (sparse: a header and a hole of silence). Reading it whole would take 3 GiB of
    // memory per track, or end the program when the memory is not there.
    testaudio::TempFolder folder;
    const juce::File file = folder.dir.getChildFile("vocals.wav");
    constexpr juce::int64 dataBytes = juce::int64{3} << 30;
    {
        juce::FileOutputStream out(file);
        ASSERT_TRUE(out.openedOk());
        const auto u32 = [&out](juce::uint32 v) { out.writeInt(static_cast<int>(v)); };
        out.write("RIFF", 4);
        u32(0xffffffffu); // larger than 4 GiB can say: readers take the file's own end
        out.write("WAVEfmt ", 8);
        u32(16);
        out.writeShort(1);
        out.writeShort(2);
        u32(44100);
        u32(44100 * 4);
        out.writeShort(4);
        out.writeShort(16);
        out.write("data", 4);
        u32(static_cast<juce::uint32>(dataBytes));
    }
    ASSERT_EQ(::truncate(file.getFullPathName().toRawUTF8(), 44 + dataBytes), 0);
    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    Track track;
    ASSERT_TRUE(track.load(file));
    EXPECT_EQ(track.getTotalLength(), dataBytes / 4);
    const auto played = playAll(track, 2, 4096);
    for (float v : played[0])
        ASSERT_EQ(v, 0.0f);
    struct rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 512L * 1024) << "kilobytes more at the peak";
}

TEST(TrackFile, AFifoIsNotATrack) {
    testaudio::TempFolder folder;
    const juce::File pipe = folder.dir.getChildFile("drums.wav");
    ASSERT_EQ(::mkfifo(pipe.getFullPathName().toRawUTF8(), 0600), 0);
    Track track;
    EXPECT_FALSE(track.load(pipe));
    EXPECT_FALSE(track.isLoaded());
}

} // namespace
