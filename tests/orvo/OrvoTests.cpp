/*
 * Checks an audio library from the bottom up: ring buffers that queue samples, the transform and
 * window tables, then the filter that processes audio block by block. The ring tests use counting
 * values, so a lost, repeated or swapped sample shows as a wrong number, while the transform and
 * filter tests mostly compare within rounding. The filter tests rest on frames of 2048 samples
 * starting 1024 apart, which gives 1025 spectrum bins per channel. Tests that run a transform or
 * filter check the error code first, because processing is only valid after a setup that reported
 * none.
 */
#include <orvo/Buffer.h>
#include <orvo/Fft.h>
#include <orvo/Filter.h>
#include <orvo/RingBuffer.h>
#include <orvo/Window.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <vector>

namespace {

// Sample i of channel c is start + i + 1000 * c, so a value tells both its position and its
// channel: ramp(8, 2, 0) has 3 at index 3 of the first channel and 1003 at the same index of the
// second.
orvo::Buffer<float> ramp(uint32_t length, uint8_t channels, float start) {
    orvo::Buffer<float> b(length, channels);
    for (uint8_t c = 0; c < channels; ++c)
        for (uint32_t i = 0; i < length; ++i)
            b.data(c)[i] = start + static_cast<float>(i) + 1000.0f * c;
    return b;
}

// ---- ring buffers -------------------------------------------------------------------------

TEST(RingBuffer, WriteEndingExactlyAtTheEndWrapsCleanly) {
    // The write is as long as the ring, so all 8 slots are in use at once. A ring that kept one
    // slot free to tell full from empty would fail here.
    orvo::MultichannelRingBuffer ring(8, 2);
    ring.Write(ramp(8, 2, 0.0f), 8);
    orvo::AudioBuffer out(8, 2);
    ASSERT_TRUE(ring.Read(out, 8));
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(out.data(0)[i], static_cast<float>(i));
        EXPECT_EQ(out.data(1)[i], 1000.0f + i);
    }
    // The next write starts at the beginning of storage and reads back in order.
    ring.Write(ramp(3, 2, 50.0f), 3);
    ASSERT_TRUE(ring.Read(out, 3));
    EXPECT_EQ(out.data(0)[0], 50.0f);
    EXPECT_EQ(out.data(0)[2], 52.0f);
}

TEST(RingBuffer, WrapAroundAcrossManyUnevenWritesAndReads) {
    // Writes of 5 and reads of 3 through a ring of 7 cross the end of storage at every phase.
    orvo::MultichannelRingBuffer ring(7, 1);
    orvo::AudioBuffer out(3, 1);
    float next = 0.0f, expected = 0.0f;
    for (int round = 0; round < 40; ++round) {
        // Writes only when all 5 samples fit. The fill after reading goes 2, 1, 0 and repeats: 0 +
        // 5 leaves 2, 2 + 5 fills the ring and leaves 1, 1 + 5 leaves 0.
        if (ring.available() + 5 <= 7) {
            ring.Write(ramp(5, 1, next), 5);
            next += 5.0f;
        }
        // The failed read that ends this loop is part of the test: it must consume nothing, or
        // expected would fall out of step in the next round.
        while (ring.Read(out, 3))
            for (uint32_t i = 0; i < 3; ++i)
                ASSERT_EQ(out.data(0)[i], expected++) << "round " << round;
    }
    // Guards against passing without having read anything. 40 rounds write 200 samples, of which 2
    // stay queued, so expected ends at 198.
    EXPECT_GT(expected, 100.0f);
}

TEST(RingBuffer, ShortReadFailsAndLeavesTheRingUnchanged) {
    orvo::MultichannelRingBuffer ring(16, 1);
    ring.Write(ramp(5, 1, 1.0f), 5);
    orvo::AudioBuffer out(8, 1);
    // Asks for one sample more than is queued. The output buffer could hold 8, so the refusal
    // comes from the fill level alone.
    EXPECT_FALSE(ring.Read(out, 6));
    EXPECT_EQ(ring.available(), 5u);
    ASSERT_TRUE(ring.Read(out, 5));
    EXPECT_EQ(out.data(0)[0], 1.0f);
    EXPECT_EQ(out.data(0)[4], 5.0f);
}

TEST(RingBuffer, RingWithoutChannelsAlwaysReads) {
    orvo::MultichannelRingBuffer ring(16, 0);
    orvo::AudioBuffer out(4, 0);
    // Without channels there is no queue that could run short, so the read succeeds although
    // nothing was written.
    EXPECT_TRUE(ring.Read(out, 4));
}

TEST(OverlapRingBuffer, ConsecutiveFramesShareTheOverlap) {
    // A read hands out 2048 samples but releases only 1024, so the later half comes back as the
    // first half of the next frame.
    orvo::MultichannelOverlapRingBuffer ring(2048, 1024, 1);
    orvo::Buffer<float> frame(2048, 1);
    EXPECT_FALSE(ring.Read(frame));

    orvo::AudioBuffer in(2048, 1);
    for (uint32_t i = 0; i < 2048; ++i)
        in.data(0)[i] = static_cast<float>(i);
    ring.Write(in, 2048);
    ASSERT_TRUE(ring.Read(frame));
    EXPECT_EQ(frame.data(0)[0], 0.0f);
    EXPECT_EQ(frame.data(0)[2047], 2047.0f);
    EXPECT_FALSE(ring.Read(frame)); // only 1024 left

    for (uint32_t i = 0; i < 1024; ++i)
        in.data(0)[i] = 2048.0f + i;
    ring.Write(in, 1024);
    // The 1024 kept samples and the 1024 new ones make a full frame again, running from 1024 to
    // 3071 without a seam.
    ASSERT_TRUE(ring.Read(frame));
    for (uint32_t i = 0; i < 2048; ++i)
        ASSERT_EQ(frame.data(0)[i], 1024.0f + i);
}

TEST(OverlapRingBuffer, ZeroPrefillMakesTheFirstFrame) {
    orvo::MultichannelOverlapRingBuffer ring(2048, 1024, 2);
    // 1536 zeros and the 512 samples written below are exactly one frame. Reading it releases 1024
    // and leaves 1024, which is why the last read fails.
    ring.InitWithZeros(1536);
    orvo::AudioBuffer in(512, 2);
    for (uint8_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < 512; ++i)
            in.data(c)[i] = 1.0f + i;
    ring.Write(in, 512);
    orvo::Buffer<float> frame(2048, 2);
    ASSERT_TRUE(ring.Read(frame));
    for (uint8_t c = 0; c < 2; ++c) {
        for (uint32_t i = 0; i < 1536; ++i)
            ASSERT_EQ(frame.data(c)[i], 0.0f);
        EXPECT_EQ(frame.data(c)[1536], 1.0f);
        EXPECT_EQ(frame.data(c)[2047], 512.0f);
    }
    EXPECT_FALSE(ring.Read(frame));
}

// ---- transform and windows ----------------------------------------------------------------

TEST(Fft, RoundTripReturnsTheFrameAndKeepsTheInputs) {
    // 2 lies just above the size of 1 that is rejected further down, and 1000 covers a length that
    // is not a power of two.
    for (uint32_t n : {2u, 64u, 1000u, 2048u}) {
        std::error_code error;
        auto fft = orvo::Fft::Create(n, error);
        ASSERT_FALSE(error) << error.message();
        std::mt19937 rng(n);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        orvo::Channel<float> x(n), back(n);
        for (auto& v : x)
            v = dist(rng);
        const orvo::Channel<float> original = x;
        // The spectrum of n real samples is fully given by n / 2 + 1 bins, because the others
        // mirror them.
        orvo::Channel<std::complex<float>> spectrum(n / 2 + 1);
        fft->Forward(x.data(), spectrum.data());
        EXPECT_EQ(x, original) << "forward modified its input, n=" << n;
        const auto spectrumCopy = spectrum;
        // The pair is scaled as a whole: Backward returns the original samples and not n times
        // them, so callers apply no factor of 1 / n.
        fft->Backward(spectrum.data(), back.data());
        EXPECT_EQ(spectrum, spectrumCopy) << "backward modified its input, n=" << n;
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_NEAR(back[i], original[i], 1e-5f) << "n=" << n << " i=" << i;
    }
}

TEST(Fft, WorksOnUnalignedCallerMemory) {
    std::error_code error;
    auto fft = orvo::Fft::Create(256, error);
    ASSERT_FALSE(error);
    // The extra elements make room for shifted starts, each at a different offset: one float into
    // the input, one complex value into the spectrum and three floats into the output. 129 is 256
    // / 2 + 1 bins.
    std::vector<float> storage(256 + 1), back(256 + 3);
    std::vector<std::complex<float>> spectrum(129 + 1);
    float* x = storage.data() + 1; // deliberately off the SIMD alignment
    for (int i = 0; i < 256; ++i)
        x[i] = std::sin(0.1f * i);
    fft->Forward(x, spectrum.data() + 1);
    fft->Backward(spectrum.data() + 1, back.data() + 3);
    for (int i = 0; i < 256; ++i)
        ASSERT_NEAR(back[3 + i], x[i], 1e-5f);
}

TEST(Fft, ConstantFrameHasOnlyDc) {
    std::error_code error;
    auto fft = orvo::Fft::Create(2048, error);
    ASSERT_FALSE(error);
    orvo::Channel<float> ones(2048, 1.0f);
    orvo::Channel<std::complex<float>> spectrum(1025);
    fft->Forward(ones.data(), spectrum.data());
    // Forward does not scale, so the first bin is the plain sum of 2048 ones. The first and last
    // bins of a real signal have no imaginary part, hence the exact comparisons with zero.
    EXPECT_FLOAT_EQ(spectrum[0].real(), 2048.0f);
    EXPECT_EQ(spectrum[0].imag(), 0.0f);
    EXPECT_EQ(spectrum[1024].imag(), 0.0f);
    for (int k = 1; k < 1025; ++k)
        ASSERT_LT(std::abs(spectrum[k]), 1e-3f) << k;
}

TEST(Fft, InvalidSizeIsReportedThroughTheErrorCode) {
    std::error_code error;
    auto fft = orvo::Fft::Create(1, error);
    // A failed Create still returns an object, so a null check cannot detect the failure; callers
    // have to look at the error code.
    ASSERT_TRUE(fft != nullptr);
    EXPECT_TRUE(error);
    EXPECT_EQ(&error.category(), &orvo::backend::ErrorCategory());
    EXPECT_FALSE(error.message().empty());
}

TEST(Window, HammingValues) {
    const auto w = orvo::Window::Make(orvo::Window::Type::Hamming, 2048);
    ASSERT_EQ(w.size(), 2048u);
    EXPECT_FLOAT_EQ(w[0], 0.08f);
    EXPECT_FLOAT_EQ(w[2047], 0.08f);
    // The window is symmetric over 2047 steps, so its peak of 1 would lie at 1023.5, between two
    // samples. Both neighbours get 0.54 + 0.46 * cos(pi / 2047), just below 1.
    EXPECT_FLOAT_EQ(w[1023], 0.99999946f);
    EXPECT_FLOAT_EQ(w[1024], 0.99999946f);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(w[i], w[2047 - i]);
}

TEST(Window, UnknownTypeIsRectangularAndSaysSo) {
    testing::internal::CaptureStderr();
    // An unknown type still yields a usable window of ones; only the message on stderr tells. The
    // capture has to start before Make runs.
    const auto w = orvo::Window::Make(static_cast<orvo::Window::Type>(7), 16);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unkown window type\n");
    EXPECT_EQ(w, orvo::Channel<float>(16, 1.0f));
}

TEST(Window, OverlapNormalisationFor2048And1024) {
    const auto a = orvo::Window::Make(orvo::Window::Type::Hamming, 2048);
    // Two windows 1024 apart cover each sample, and the result is the sum of their products there,
    // not its reciprocal. At 0 that is 0.08 * 0.08 plus almost 1, so 1.0064; at 512 both windows
    // are near 0.54, which gives about 0.5824.
    const auto r = orvo::Window::MakeInverse(orvo::Window::Type::Hamming, orvo::Window::Type::Hamming, 2048, 1024);
    ASSERT_EQ(r.size(), 2048u);
    for (int i = 0; i < 2048; ++i) {
        const float expected =
            i < 1024 ? a[i] * a[i] + a[i + 1024] * a[i + 1024] : a[i] * a[i] + a[i - 1024] * a[i - 1024];
        ASSERT_NEAR(r[i], expected, 1e-6f) << i;
    }
    const auto [lo, hi] = std::minmax_element(r.begin(), r.end());
    EXPECT_NEAR(*lo, 0.5824f, 1e-4f);
    EXPECT_NEAR(*hi, 1.0064f, 1e-4f);
    for (int i : {511, 512, 1535, 1536})
        EXPECT_NEAR(r[i], 0.5824f, 1e-4f) << i;
    for (int i : {0, 1023, 1024, 2047})
        EXPECT_NEAR(r[i], 1.0064f, 1e-4f) << i;
}

TEST(Window, HopLongerThanTheWindowGivesZeros) {
    // Such a hop leaves gaps between the windows. The result is then all zeros, not the squares of
    // a lone window, so it cannot serve as a divisor.
    const auto r = orvo::Window::MakeInverse(orvo::Window::Type::Hamming, orvo::Window::Type::Hamming, 16, 32);
    EXPECT_EQ(r, orvo::Channel<float>(16, 0.0f));
}

// ---- filter -------------------------------------------------------------------------------

// Feeds a deterministic multichannel signal through a filter block by block.
struct FilterRun {
    // One vector per channel holds the whole run, so a test can compare output[c][i] with
    // input[c][i - latency] across block borders.
    std::vector<std::vector<float>> input, output;

    // The whole run happens in this constructor, so the filter must already be initialised and set
    // to the same block size. The fixed seed makes a failure repeat.
    FilterRun(orvo::Filter& filter, uint32_t blockSize, uint8_t channels, uint32_t blocks) {
        std::mt19937 rng(blockSize);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        input.assign(channels, std::vector<float>(blockSize * blocks));
        output = input;
        for (auto& ch : input)
            for (auto& v : ch)
                v = dist(rng);
        orvo::AudioBuffer block(blockSize, channels);
        for (uint32_t b = 0; b < blocks; ++b) {
            for (uint8_t c = 0; c < channels; ++c)
                std::copy_n(input[c].begin() + b * blockSize, blockSize, block.data(c));
            // ProcessBlock works in place and replaces the input with as many output samples,
            // which is why the originals are kept in input.
            filter.ProcessBlock(&block);
            for (uint8_t c = 0; c < channels; ++c)
                std::copy_n(block.data(c), blockSize, output[c].begin() + b * blockSize);
        }
    }
};

TEST(Filter, PassThroughIsTheInputDelayedByTheLatency) {
    struct Case {
        uint32_t block;
        uint32_t latency;
    };
    // Blocks of 512 and 1024 divide the hop of 1024 and wait for 2048 - block samples: 1536 and
    // 1024. A block of 960 does not divide it and costs 2048 - 960 = 1088 plus one silent block of
    // 960, 2048 in all.
    for (const Case& tc : {Case{512, 1536}, Case{1024, 1024}, Case{960, 2048}}) {
        orvo::Filter filter;
        filter.set_block_size(tc.block);
        std::error_code error;
        filter.Init(2, error);
        ASSERT_FALSE(error);
        EXPECT_EQ(filter.FrameLatency(), tc.latency);
        const FilterRun run(filter, tc.block, 2, 40);
        const size_t total = run.input[0].size();
        for (uint8_t c = 0; c < 2; ++c) {
            for (size_t i = 0; i < tc.latency; ++i)
                ASSERT_NEAR(run.output[c][i], 0.0f, 1e-6f) << "B=" << tc.block << " i=" << i;
            for (size_t i = tc.latency; i < total; ++i)
                ASSERT_NEAR(run.output[c][i], run.input[c][i - tc.latency], 2e-5f) << "B=" << tc.block << " i=" << i;
        }
    }
}

TEST(Filter, BlockOf960ReturnsPrefillThenOneGapThenAlignedAudio) {
    orvo::Filter filter;
    filter.set_block_size(960);
    std::error_code error;
    filter.Init(1, error);
    ASSERT_FALSE(error);
    orvo::AudioBuffer block(960, 1);
    auto fill = [&](float v) { std::fill_n(block.data(0), 960, v); };
    // "Zero" within the rounding of a forward and backward transform.
    auto allZero = [&] {
        return std::all_of(block.data(0), block.data(0) + 960, [](float v) { return std::abs(v) < 1e-6f; });
    };

    fill(1.0f);
    filter.ProcessBlock(&block); // one frame: prefilled zeros come out
    EXPECT_TRUE(allZero());
    fill(1.0f);
    // The first frame put out 1024 samples and the first block took 960, hence the 64. The input
    // side now holds 1024 + 960 = 1984 samples, short of the 2048 for another frame.
    filter.ProcessBlock(&block); // 64 samples queued: too few, so silence and nothing taken
    EXPECT_TRUE(allZero());
    // From the third block on, the delay is exactly 2048 samples: output sample 1920 + j is
    // input sample j - 128 (zero before the stream started, 1 afterwards).
    fill(1.0f);
    // With 1984 + 960 input samples a second frame is complete. It adds 1024 to the 64 still
    // queued, enough for this block.
    filter.ProcessBlock(&block);
    for (int j = 0; j < 960; ++j)
        ASSERT_NEAR(block.data(0)[j], j < 128 ? 0.0f : 1.0f, 1e-5f) << j;
}

TEST(Filter, CallbackSeesEveryChannelOfAFrameAtOnce) {
    orvo::Filter filter;
    std::vector<size_t> pointerCounts;
    std::vector<uint32_t> binCounts;
    filter.callback = [&](const orvo::Spectra& s, uint32_t bins) {
        pointerCounts.push_back(s.size());
        binCounts.push_back(bins);
    };
    std::error_code error;
    filter.Init(6, error);
    ASSERT_FALSE(error);
    FilterRun run(filter, 512, 6, 8);
    // Without this check the loop below would pass even if the callback had never run.
    ASSERT_FALSE(pointerCounts.empty());
    for (size_t i = 0; i < pointerCounts.size(); ++i) {
        EXPECT_EQ(pointerCounts[i], 6u);
        EXPECT_EQ(binCounts[i], 1025u);
    }
}

TEST(Filter, ZeroedSpectraGiveSilence) {
    orvo::Filter filter;
    // The pointers lead to the filter's own bins, so clearing them changes what is transformed
    // back. Zeros stay exact through the transform, which allows the comparison without a
    // tolerance.
    filter.callback = [](const orvo::Spectra& s, uint32_t bins) {
        for (auto* p : s)
            std::fill_n(p, bins, std::complex<float>{});
    };
    std::error_code error;
    filter.Init(2, error);
    ASSERT_FALSE(error);
    FilterRun run(filter, 512, 2, 20);
    for (const auto& ch : run.output)
        for (float v : ch)
            ASSERT_EQ(v, 0.0f);
}

TEST(Filter, SetBlockSizeDiscardsQueuedAudioAndRestartsWithZeros) {
    orvo::Filter filter;
    std::error_code error;
    filter.Init(1, error);
    ASSERT_FALSE(error);
    orvo::AudioBuffer loud(512, 1);
    for (int b = 0; b < 10; ++b) {
        // Filled anew each time because ProcessBlock has overwritten the block with its output.
        std::fill_n(loud.data(0), 512, 1.0f);
        filter.ProcessBlock(&loud);
    }
    // Here the size changes after Init and in mid-stream; the new latency of 2048 - 1024 applies
    // at once.
    filter.set_block_size(1024);
    EXPECT_EQ(filter.FrameLatency(), 1024u);
    // The queued loud audio is gone: after the one hop that still carries the engine's saved
    // overlap, silence in gives silence out.
    orvo::AudioBuffer quiet(1024, 1);
    filter.ProcessBlock(&quiet);
    for (int b = 0; b < 3; ++b) {
        std::fill_n(quiet.data(0), 1024, 0.0f);
        filter.ProcessBlock(&quiet);
        for (int j = 0; j < 1024; ++j)
            ASSERT_EQ(quiet.data(0)[j], 0.0f) << "block " << b << " sample " << j;
    }
}

TEST(Filter, EmptyCallbackThrowsBadFunctionCall) {
    orvo::Filter filter;
    filter.callback = nullptr;
    std::error_code error;
    filter.Init(1, error);
    ASSERT_FALSE(error);
    orvo::AudioBuffer block(2048, 1);
    // A block of 2048 is a whole frame by itself, so the single call below reaches the callback.
    // Init accepts the empty callback; the exception arises when it is called and passes out
    // through ProcessBlock.
    filter.set_block_size(2048);
    EXPECT_THROW(filter.ProcessBlock(&block), std::bad_function_call);
}

TEST(Filter, InvalidGeometryIsReportedNotCrashed) {
    // A filter that cannot be set up reports it; the owner must then not process with it.
    struct Bad : orvo::AbstractFilter {
        // Left empty because the test ends at Init, which has to refuse the block size of 0
        // through the error code.
        void ProcessTransformedBlock(const orvo::Spectra&, uint32_t) override {}
    };
    Bad bad;
    bad.set_block_size(0);
    std::error_code error;
    bad.Init(2, error);
    EXPECT_TRUE(error);
}

} // namespace
