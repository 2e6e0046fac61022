// The local separation engine's speed on one core: seconds of audio separated per CPU second
// (BM_Separation runs the blocks on one thread).
#include <separation/Separation.h>

#include "LowBand.h"
#include "LowBandWeights.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>

namespace {

// A song-like test signal: a sung line with vibrato over a bass line, a chord and drum hits (noise
// bursts). The engine's cost depends on the length, hardly on the content.
separation::Audio makeSong(double seconds) {
    constexpr double rate = 44100.0;
    constexpr double twoPi = 6.283185307179586;
    const auto length = static_cast<std::size_t>(seconds * rate);
    separation::Audio song;
    song.sampleRate = rate;
    song.channels.assign(2, std::vector<float>(length));
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double note = 220.0 * std::pow(2.0, static_cast<int>(t * 2.0) % 5 / 12.0);
        const double voice = 0.2 * std::sin(twoPi * note * t + 2.0 * std::sin(twoPi * 5.5 * t));
        const double bass = 0.15 * std::sin(twoPi * 55.0 * t);
        const double chord = 0.05 * (std::sin(twoPi * 261.6 * t) + std::sin(twoPi * 329.6 * t));
        noise = noise * 1664525u + 1013904223u;
        const double hit = std::fmod(t, 0.5) < 0.05 ? 0.3 * (noise / 4294967296.0 - 0.5) : 0.0;
        song.channels[0][i] = static_cast<float>(0.8 * voice + bass + chord + hit);
        song.channels[1][i] = static_cast<float>(1.2 * voice + bass + chord + hit);
    }
    return song;
}

void BM_Separation(benchmark::State& state) {
    const auto algorithm = static_cast<separation::Algorithm>(state.range(0));
    const double seconds = static_cast<double>(state.range(1));
    const separation::Audio song = makeSong(seconds);
    // One thread, so the figure is one core's whatever the machine: the blocks run one after the
    // other on the pool's single worker.
    separation::BlockSettings blocks;
    blocks.threads = 1;
    for (auto _ : state) {
        separation::Stems stems = separation::separate(song, algorithm, {}, blocks);
        benchmark::DoNotOptimize(stems.vocals.channels.data());
    }
    // Counted against the process's CPU time (MeasureProcessCPUTime): the work runs on the pool's
    // worker, whose time the calling thread's clock does not see.
    state.counters["rtf"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * seconds, benchmark::Counter::kIsRate);
    state.SetLabel(separation::algorithmName(algorithm));
}

// The low band's network alone, over the cells of a 3-minute song at 44.1 kHz (frames of 512
// samples, 14 bins below 300 Hz): its share of BM_Separation's time. Its cost does not depend on
// the values, so they are drawn about the features' own means and spreads.
void BM_LowBandNetwork(benchmark::State& state) {
    const std::size_t cells = static_cast<std::size_t>(180.0 * 44100.0 / 512.0) * 14;
    std::vector<float> features(cells * separation::detail::lowBandFeatureCount);
    std::mt19937 random(5);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (std::size_t i = 0; i < features.size(); ++i) {
        const std::size_t f = i % separation::detail::lowBandFeatureCount;
        const float scale = separation::detail::lowband::featureScale[f];
        features[i] = separation::detail::lowband::featureMean[f] + (scale > 0.0f ? normal(random) / scale : 0.0f);
    }
    std::vector<float> shares;
    for (auto _ : state) {
        separation::detail::lowBandShares(features, shares);
        benchmark::DoNotOptimize(shares.data());
    }
    state.counters["rtf"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 180.0, benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_LowBandNetwork)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Separation)
    ->Args({static_cast<int>(separation::Algorithm::advanced), 180})
    ->Args({static_cast<int>(separation::Algorithm::genericHq), 30})
    ->Args({static_cast<int>(separation::Algorithm::automaticHq), 30})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
