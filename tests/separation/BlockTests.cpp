// Songs separated in blocks: the blocks' results join without seams and agree with the song
// separated whole; the streaming functions hand the samples on in order and stop on a failing
// source or sink.

#include "separation/Separation.h"

#include "Blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>

namespace {

using separation::Algorithm;
using separation::Audio;

constexpr double rate = 44100.0;
constexpr Algorithm allAlgorithms[] = {Algorithm::advanced, Algorithm::genericHq, Algorithm::automaticHq};

// A short song of several blocks: a sung line with vibrato in phrases, a held bass, a chord on a
// keyboard panned left, and noisy hits every 250 ms. The bass and the chord make the tracks' slow
// parts large, where a block that learnt a little differently from its neighbour would leave a
// step at the border.
Audio song(double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    Audio a;
    a.sampleRate = rate;
    a.channels.assign(2, std::vector<float>(frames));
    std::mt19937 random(3);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    double voicePhase = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double note = 220.0 * std::exp2(std::floor(std::fmod(t, 3.0)) * 2.0 / 12.0);
        voicePhase += 2 * M_PI * note * std::exp2(40.0 / 1200.0 * std::sin(2 * M_PI * 5.5 * t)) / rate;
        double voice = 0.0;
        for (int h = 1; h <= 10; ++h)
            voice += std::sin(h * voicePhase) / h;
        voice *= std::fmod(t, 3.0) < 2.4 ? 0.12 : 0.0;
        const double bass = 0.2 * std::sin(2 * M_PI * 82.4 * t);
        double chord = 0.0;
        for (double f : {261.6, 329.6, 392.0})
            for (int h = 1; h <= 4; ++h)
                chord += 0.02 / h * std::sin(2 * M_PI * f * h * t);
        const double beat = std::fmod(t + 0.125, 0.25); // off the block borders near 2, 4 and 6 s
        const double hit = 0.3 * std::exp(-beat * 60.0) * noise(random);
        a.channels[0][i] = static_cast<float>(voice + bass + chord + hit);
        a.channels[1][i] = static_cast<float>(voice + 0.8 * bass + 0.2 * chord + 0.9 * hit);
    }
    return a;
}

// Small blocks, so that an 8-second song has four.
separation::BlockSettings smallBlocks(double fadeSeconds = 0.5) {
    separation::BlockSettings s;
    s.blockSeconds = 2.0;
    s.contextSeconds = 1.0;
    s.fadeSeconds = fadeSeconds;
    s.threads = 2;
    return s;
}

separation::BlockSettings wholeSong() {
    separation::BlockSettings s;
    s.blockSeconds = 1000.0;
    return s;
}

// The SDR of `estimate` against `reference`, over both channels.
double sdr(const Audio& reference, const Audio& estimate) {
    double signal = 0.0, error = 0.0;
    for (std::size_t c = 0; c < reference.channelCount(); ++c)
        for (std::size_t i = 0; i < reference.frameCount(); ++i) {
            const double r = reference.channels[c][i];
            const double d = r - estimate.channels[c][i];
            signal += r * r;
            error += d * d;
        }
    return 10.0 * std::log10((signal + 1e-12) / (error + 1e-12));
}

Audio minus(const Audio& a, const Audio& b) {
    Audio out = a;
    for (std::size_t c = 0; c < out.channelCount(); ++c)
        for (std::size_t i = 0; i < out.frameCount(); ++i)
            out.channels[c][i] -= b.channels[c][i];
    return out;
}

TEST(Blocks, SmallBlocksAgreeWithTheWholeSong) {
    const Audio s = song(8.0);
    for (Algorithm algorithm : allAlgorithms) {
        SCOPED_TRACE(separation::algorithmName(algorithm));
        const auto whole = separation::separate(s, algorithm, {}, wholeSong());
        const auto blocks = separation::separate(s, algorithm, {}, smallBlocks());
        ASSERT_EQ(blocks.vocals.frameCount(), s.frameCount());
        ASSERT_EQ(blocks.drumless.frameCount(), s.frameCount());
        const double vocals = sdr(whole.vocals, blocks.vocals);
        const double drums = sdr(minus(s, whole.drumless), minus(s, blocks.drumless));
        const double music = sdr(minus(whole.drumless, whole.vocals), minus(blocks.drumless, blocks.vocals));
        std::printf("%s: blocks against whole, SDR vocals %.1f dB, drums %.1f dB, music %.1f dB\n",
                    separation::algorithmName(algorithm), vocals, drums, music);
        EXPECT_GT(vocals, 15.0);
        EXPECT_GT(drums, 15.0);
        EXPECT_GT(music, 15.0);
    }
    const auto wholeTrack = separation::trackPitch(s, true, {}, wholeSong());
    const auto blockTrack = separation::trackPitch(s, true, {}, smallBlocks());
    ASSERT_EQ(blockTrack.frequencies.size(), wholeTrack.frequencies.size());
    std::size_t same = 0;
    for (std::size_t i = 0; i < wholeTrack.frequencies.size(); ++i) {
        const float a = wholeTrack.frequencies[i], b = blockTrack.frequencies[i];
        same += (a <= 0.0f && b <= 0.0f) || (a > 0.0f && b > 0.0f && std::abs(std::log2(a / b)) < 50.0 / 1200.0);
    }
    std::printf("pitch track: %zu of %zu estimates agree\n", same, wholeTrack.frequencies.size());
    EXPECT_GT(same, 0.97 * wholeTrack.frequencies.size());
}

// A seam detector. A seam is a step between one sample and the next; the fourth difference
// (y[n-2] - 4 y[n-1] + 6 y[n] - 4 y[n+1] + y[n+2], a steep high-pass) shows a step of size s as
// about 3 s while the song's tones, all well below the Nyquist frequency, barely pass it. The
// ratio: the largest fourth difference at a block border over the largest the track shows within
// 50 ms either side of it, the worst border over both channels. Near 1 or below, the border is no
// different from the signal around it.
double seamRatio(const Audio& track, const std::vector<std::size_t>& borders) {
    const auto reach = static_cast<std::size_t>(0.05 * rate);
    double worst = 0.0;
    for (const auto& channel : track.channels)
        for (std::size_t b : borders) {
            const auto d4 = [&](std::size_t n) {
                return std::abs(double(channel[n - 2]) - 4.0 * channel[n - 1] + 6.0 * channel[n] -
                                4.0 * channel[n + 1] + channel[n + 2]);
            };
            // A step between samples b - 1 and b reaches the fourth differences at b - 2 to b + 1.
            double atBorder = 0.0, around = 0.0;
            for (std::size_t n = b - 2; n <= b + 1; ++n)
                atBorder = std::max(atBorder, d4(n));
            for (std::size_t n = b - reach; n <= b + reach; ++n)
                if (n + 4 < b || n > b + 4)
                    around = std::max(around, d4(n));
            worst = std::max(worst, atBorder / around);
        }
    return worst;
}

// Blocks of 2 s on an 8-second song: the borders lie on multiples of the hop near 2, 4 and 6 s.
std::vector<std::size_t> bordersOf(std::size_t frames, const separation::BlockSettings& s) {
    const std::size_t hop = 512;
    const std::size_t block = static_cast<std::size_t>(std::ceil(s.blockSeconds * rate / hop)) * hop;
    const std::size_t count = (frames + block - 1) / block;
    const std::size_t core = ((frames + count - 1) / count + hop - 1) / hop * hop;
    std::vector<std::size_t> out;
    for (std::size_t b = core; b < frames; b += core)
        out.push_back(b);
    return out;
}

// Without the cross-fade the same song shows its seams (the fixture can show one); with it the
// borders step no more than the signal does elsewhere.
TEST(Blocks, CrossFadedBordersLeaveNoSeam) {
    const Audio s = song(8.0);
    const std::vector<std::size_t> borders = bordersOf(s.frameCount(), smallBlocks());
    ASSERT_EQ(borders.size(), 3u);
    for (Algorithm algorithm : {Algorithm::advanced, Algorithm::genericHq}) {
        const auto faded = separation::separate(s, algorithm, {}, smallBlocks());
        const auto cut = separation::separate(s, algorithm, {}, smallBlocks(0.0));
        for (const auto& [name, fadedTrack, cutTrack] :
             {std::tuple{"vocals", faded.vocals, cut.vocals},
              std::tuple{"music", minus(faded.drumless, faded.vocals), minus(cut.drumless, cut.vocals)}}) {
            SCOPED_TRACE(std::string(separation::algorithmName(algorithm)) + " " + name);
            const double withFade = seamRatio(fadedTrack, borders), withoutFade = seamRatio(cutTrack, borders);
            std::printf("%s %s: border over its surroundings %.2f with the cross-fade, %.2f without\n",
                        separation::algorithmName(algorithm), name, withFade, withoutFade);
            EXPECT_LT(withFade, 1.0);
            EXPECT_GT(withoutFade, 2.0);
        }
    }
}

// How many blocks are worked on at once: as many as there are threads, but never more than fit in
// the memory budget, so that a machine with many processors does not run the service out of its
// memory; and always at least one, however long a block.
TEST(Blocks, WorkersStayWithinTheMemoryBudget) {
    using separation::detail::blockMemory;
    using separation::detail::layoutBlocks;
    using separation::detail::workersFor;
    const auto seconds = [](double s, double r = rate) { return static_cast<std::size_t>(s * r); };
    separation::BlockSettings defaults, explicitEight, wholeSongs = wholeSong(), lavish;
    explicitEight.threads = 8;
    lavish.memoryBudget = std::size_t{64} << 30;
    struct Case {
        const char* what;
        std::size_t frames;
        double sampleRate;
        std::size_t channels;
        const separation::BlockSettings& settings;
        unsigned processors;
        std::size_t workers;
    };
    const Case cases[] = {
        {"3 min, one processor", seconds(180), rate, 2, defaults, 1, 1},
        {"3 min, two processors", seconds(180), rate, 2, defaults, 2, 2},
        {"3 min, four processors: two blocks fit", seconds(180), rate, 2, defaults, 4, 2},
        {"2 hours, 64 processors", seconds(7200), rate, 2, defaults, 64, 2},
        {"eight threads asked for", seconds(600), rate, 2, explicitEight, 2, 2},
        {"a song of one block", seconds(20), rate, 2, defaults, 4, 1},
        {"no processor count known", seconds(180), rate, 2, defaults, 0, 1},
        {"48 kHz, two processors: two blocks fit", seconds(180, 48000.0), 48000.0, 2, defaults, 2, 2},
        {"96 kHz: one block at a time", seconds(180, 96000.0), 96000.0, 2, defaults, 4, 1},
        {"20 min whole: over the budget, still one", seconds(1200), rate, 2, wholeSongs, 4, 1},
        {"a lavish budget: the blocks in flight bound", seconds(180), rate, 2, lavish, 16, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto layout = layoutBlocks(c.frames, c.sampleRate, c.settings);
        const std::size_t workers = workersFor(layout, c.channels, c.settings, c.processors);
        EXPECT_EQ(workers, c.workers);
        std::size_t longest = 0;
        for (std::size_t i = 0; i < layout.count(); ++i)
            longest = std::max(longest, layout.segmentEnd(i) - layout.segmentBegin(i));
        if (workers > 1) {
            EXPECT_LE(workers * blockMemory(longest, c.channels), c.settings.memoryBudget);
        }
    }
}

// The budget only decides how many blocks run at once: the tracks are the same bit for bit
// whatever it lets run.
TEST(Blocks, MemoryBudgetLeavesTheOutputAlone) {
    const Audio s = song(8.0);
    separation::BlockSettings tight = smallBlocks(), roomy = smallBlocks();
    tight.memoryBudget = 1;
    roomy.threads = 3;
    roomy.memoryBudget = std::size_t{1} << 40;
    for (Algorithm algorithm : {Algorithm::advanced, Algorithm::genericHq}) {
        SCOPED_TRACE(separation::algorithmName(algorithm));
        const auto one = separation::separate(s, algorithm, {}, tight);
        const auto three = separation::separate(s, algorithm, {}, roomy);
        EXPECT_EQ(one.vocals.channels, three.vocals.channels);
        EXPECT_EQ(one.drumless.channels, three.drumless.channels);
    }
}

} // namespace
