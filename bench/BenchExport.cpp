// Real-time factor of the WAV export: the mix of three tracks rendered offline through the export's
// own mixer, with the separation balance at work, and written to a WAV file.
#include <project/ExportRenderer.h>

#include <benchmark/benchmark.h>

#include <random>

namespace {

constexpr double kRate = 44100.0;
constexpr int kSeconds = 20;

// Three 20-second 16-bit stereo 44.1 kHz tracks, as the separation delivers them.
struct ExportTracks {
    juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                         .getNonexistentChildFile("varnu-bench-export", "", false);
    juce::File files[3];

    ExportTracks() {
        dir.createDirectory();
        std::mt19937 rng(7);
        std::normal_distribution<float> noise(0.0f, 0.1f);
        const int length = kSeconds * static_cast<int>(kRate);
        juce::AudioBuffer<float> audio(2, length);
        const char* names[] = {"vocals.wav", "drums.wav", "music.wav"};
        for (int t = 0; t < 3; ++t) {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < length; ++i)
                    audio.setSample(c, i, noise(rng) + 0.3f * std::sin(0.013f * (t + 1) * i));
            files[t] = dir.getChildFile(names[t]);
            juce::WavAudioFormat format;
            std::unique_ptr<juce::AudioFormatWriter> writer(
                format.createWriterFor(new juce::FileOutputStream(files[t]), kRate, 2, 16, {}, 0));
            writer->writeFromAudioSampleBuffer(audio, 0, length);
        }
    }
    ~ExportTracks() { dir.deleteRecursively(); }
};

void BM_ExportWavMix(benchmark::State& state) {
    const ExportTracks tracks;
    ExportRenderer renderer(tracks.files[0], tracks.files[1], tracks.files[2]);
    if (!renderer.isReady()) {
        state.SkipWithError("the track files could not be read");
        return;
    }
    renderer.folder = tracks.dir.getChildFile("out");
    renderer.folder.createDirectory();
    renderer.baseName = "Song";
    // Weights away from 1 so that the balance really re-distributes the bins.
    const float balances[] = {2.5f, 0.5f, 1.5f};
    for (int i = 0; i < 3; ++i) {
        renderer.getMixer().getTrack(i).setLevels(0.9f, 0.4f + 0.1f * static_cast<float>(i), false);
        renderer.getMixer().setTrackBalance(i, balances[i]);
    }
    for (auto _ : state) {
        if (!renderer.writeTrack(ExportRenderer::mixKind)) {
            state.SkipWithError("the mix could not be written");
            return;
        }
        state.PauseTiming();
        renderer.getLastFile().deleteFile();
        state.ResumeTiming();
    }
    state.counters["rtf"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExportWavMix)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace
