// Real-time factors of the playback engine: seconds of audio rendered per second of CPU.
#include <engine/TrackMixer.h>
#include <orvo/Filter.h>

#include <benchmark/benchmark.h>

#include <random>

namespace {

// Serves as the files' rate, the mixer's rate and the divisor that turns samples into seconds, so
// the three agree.
constexpr double kRate = 44100.0;

// Three 20-second 16-bit stereo tracks, as the separation delivers them.
struct TrackFiles {
    juce::File dir =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("varnu-bench", "", false);
    juce::File files[3];

    TrackFiles() {
        dir.createDirectory();
        // The fixed seed gives the same samples on every run, which keeps results comparable.
        std::mt19937 rng(1);
        std::normal_distribution<float> noise(0.0f, 0.1f);
        const int length = 20 * static_cast<int>(kRate);
        juce::AudioBuffer<float> audio(2, length);
        const char* names[] = {"vocals.wav", "drums.wav", "music.wav"};
        for (int t = 0; t < 3; ++t) {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < length; ++i)
                    audio.setSample(c, i, noise(rng) + 0.3f * std::sin(0.01f * (t + 1) * i));
            files[t] = dir.getChildFile(names[t]);
            juce::WavAudioFormat format;
            // The writer owns the stream. Its destruction at the end of each pass completes the
            // WAV header and closes the file before the mixer opens it.
            std::unique_ptr<juce::AudioFormatWriter> writer(
                format.createWriterFor(new juce::FileOutputStream(files[t]), kRate, 2, 16, {}, 0));
            writer->writeFromAudioSampleBuffer(audio, 0, length);
        }
    }
    ~TrackFiles() { dir.deleteRecursively(); }
};

void BM_TrackMixerRebalance(benchmark::State& state) {
    // The library may call this function several times while it settles the iteration count; the
    // files are written once and deleted at program exit.
    static TrackFiles files;
    const int block = static_cast<int>(state.range(0));
    TrackMixer mixer;
    mixer.loadTracks(files.files[0], files.files[1], files.files[2]);
    // The tracks last 882000 samples, about 1723 blocks of 512, so a longer run would otherwise
    // reach their end.
    mixer.setLooping(true);
    mixer.prepareToPlay(block, kRate);
    mixer.setTrackBalance(1, 1.0f / 7.0f); // the "Drum Track" preset
    mixer.setTrackBalance(2, 1.0f / 3.0f);
    juce::AudioBuffer<float> out(2, block);
    // 200 blocks of 512 samples, about 2.3 seconds of audio, go by untimed before the measurement.
    for (int i = 0; i < 200; ++i)
        mixer.getNextAudioBlock({&out, 0, block});
    for (auto _ : state) {
        mixer.getNextAudioBlock({&out, 0, block});
        benchmark::DoNotOptimize(out.getReadPointer(0));
    }
    // The library divides this by the elapsed time: 1000 blocks of 512 are 11.6 seconds of audio,
    // so 0.1 seconds of CPU gives 116.
    state.counters["rtf"] = benchmark::Counter(state.iterations() * block / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TrackMixerRebalance)->Arg(512)->Unit(benchmark::kMicrosecond);

void BM_OrvoFilter6ch(benchmark::State& state) {
    const auto block = static_cast<uint32_t>(state.range(0));
    orvo::Filter filter;
    filter.set_block_size(block);
    std::error_code error;
    filter.Init(6, error);
    if (error) {
        state.SkipWithError(error.message().c_str());
        return;
    }
    orvo::AudioBuffer buffer(block, 6);
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    // Filled once outside the timed loop, so drawing random numbers does not count towards the
    // filter's time.
    for (uint8_t c = 0; c < 6; ++c)
        for (uint32_t i = 0; i < block; ++i)
            buffer.data(c)[i] = dist(rng);
    for (auto _ : state) {
        filter.ProcessBlock(&buffer);
        benchmark::DoNotOptimize(buffer.data(0));
    }
    state.counters["rtf"] = benchmark::Counter(state.iterations() * block / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OrvoFilter6ch)->Arg(1024)->Unit(benchmark::kMicrosecond);

} // namespace
