// The time view on a long song: how long the worker takes to read a song into waveform columns
// (goal: under 1 % of the song's length), and what one repaint of the visible view costs at the
// widest and the deepest zoom (goal: under 8 ms). For comparison, juce::AudioThumbnail on the
// same song: its loading, and its first paint after a zoom change, which it computes on the
// message thread.
#include "ui/look/VarnuLookAndFeel.h"
#include "ui/views/VisualizerComponent.h"
#include "ui/views/VisualizerViewport.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace {

constexpr double kRate = 44100.0;

// The program's look and fonts, once for all these benchmarks.
void initialiseInterface() {
    static juce::ScopedJuceInitialiser_GUI gui;
    static VarnuLookAndFeel look;
    juce::LookAndFeel::setDefaultLookAndFeel(&look);
}

juce::File benchFolder() {
    static const juce::File folder =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("varnu-bench-timeview", "");
    folder.createDirectory();
    return folder;
}

// A stereo 16-bit song of music-like material (a swelling chord with noisy hits), written once
// per length.
juce::File song(int minutes) {
    const juce::File file = benchFolder().getChildFile("song-" + juce::String(minutes) + ".wav");
    if (file.existsAsFile())
        return file;
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), kRate, 2, 16, {}, 0));
    const int chunk = 1 << 16;
    juce::AudioBuffer<float> buffer(2, chunk);
    const auto total = static_cast<juce::int64>(minutes * 60 * kRate);
    for (juce::int64 start = 0; start < total; start += chunk) {
        const int n = static_cast<int>(std::min<juce::int64>(chunk, total - start));
        for (int i = 0; i < n; ++i) {
            const double t = static_cast<double>(start + i) / kRate;
            const double hit = std::exp(-std::fmod(t, 0.5) * 18.0);
            const float v = static_cast<float>(0.3 * std::sin(2.0 * juce::MathConstants<double>::pi * 110.0 * t) *
                                                   (0.6 + 0.4 * std::sin(t / 7.0)) +
                                               0.5 * hit * noise(rng));
            buffer.setSample(0, i, v);
            buffer.setSample(1, i, 0.8f * v);
        }
        writer->writeFromAudioSampleBuffer(buffer, 0, n);
    }
    return file;
}

ZoomController viewZoom(float zoom) {
    return {600, zoom, 0.0f};
}

// What the worker does for one row: the song into the deepest zoom's columns, then every zoom
// step's columns from them.
void BM_WaveformCacheBuild(benchmark::State& state) {
    const int minutes = static_cast<int>(state.range(0));
    const juce::File file = song(minutes);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (auto _ : state) {
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
        const auto peaks = WaveformPeaks::read(*reader, viewZoom(ZoomController::maxZoom).getWidth());
        for (float zoom = 1.0f; zoom <= ZoomController::maxZoom; zoom *= 2.0f)
            benchmark::DoNotOptimize(peaks->levelAt(viewZoom(zoom).getWidth()));
    }
    state.counters["song_s"] = minutes * 60.0;
    state.SetLabel("goal: under " + std::to_string(minutes * 600) + " ms (1 % of the song)");
}
BENCHMARK(BM_WaveformCacheBuild)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(3);

// A project whose three tracks are the 10-minute song, shown 600 pixels wide and 335 high
// through its viewport, with the playhead in the middle of the song.
class TimeViewHolder : public juce::Component {
public:
    explicit TimeViewHolder(float zoom) {
        const auto type = AlgorithmType::advanced;
        project.setAlgorithm(type, std::make_unique<Algorithm>(type));
        for (const auto kind : {TrackKind::vocals, TrackKind::drums, TrackKind::music}) {
            const auto target = project.getTrackFile(type, kind);
            target.getParentDirectory().createDirectory();
            song(10).createSymbolicLink(target, true);
        }
        project.prepareToPlay(512, kRate);
        project.selectAlgorithm(type);
        project.zoomFactor = zoom;
        project.setPosition(300.0);
        viewport.setViewedComponent(&visualizer, false);
        addAndMakeVisible(viewport);
        setSize(600, 335);
        project.sendSynchronousChangeMessage();
        visualizer.getContainer().waitForWaveforms(60000);
        // A first paint, so that every width the rows show is made.
        createComponentSnapshot(getLocalBounds());
        visualizer.getContainer().waitForWaveforms(60000);
    }
    ~TimeViewHolder() override {
        viewport.setViewedComponent(nullptr, false);
        project.releaseResources();
    }
    void resized() override { viewport.setBounds(getLocalBounds()); }

private:
    VarnuProject project;
    VisualizerComponent visualizer{project};
    VisualizerViewport viewport;
};

void BM_VisualizerRepaint(benchmark::State& state) {
    initialiseInterface();
    const auto zoom = static_cast<float>(state.range(0));
    TimeViewHolder view(zoom);
    juce::Image image(juce::Image::ARGB, 600, 335, true);
    for (auto _ : state) {
        juce::Graphics g(image);
        view.paintEntireComponent(g, false);
    }
    state.SetLabel("zoom " + std::to_string(static_cast<int>(zoom)) + ", goal: under 8 ms");
}
BENCHMARK(BM_VisualizerRepaint)->Arg(1)->Arg(128)->Unit(benchmark::kMillisecond);

// juce::AudioThumbnail with 512 samples per thumbnail sample: loading the 10-minute song on its
// cache's thread until it is complete.
void BM_AudioThumbnailLoad(benchmark::State& state) {
    initialiseInterface();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (auto _ : state) {
        juce::AudioThumbnailCache cache(6);
        juce::AudioThumbnail thumbnail(512, formats, cache);
        thumbnail.setSource(new juce::FileInputSource(song(10)));
        while (!thumbnail.isFullyLoaded())
            juce::Thread::sleep(1);
    }
}
BENCHMARK(BM_AudioThumbnailLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

// Its paint of one 600-pixel view of a row as wide as the zoom makes the song, as the row would
// draw it (both channels, the whole song across the row), just after the zoom changed: the
// thumbnail then computes the columns of the whole row on the message thread, and when a column
// holds fewer than 512 samples it reads them from the song file.
void BM_AudioThumbnailFirstPaintAfterZoom(benchmark::State& state) {
    initialiseInterface();
    const auto zoom = static_cast<float>(state.range(0));
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::AudioThumbnailCache cache(6);
    juce::AudioThumbnail thumbnail(512, formats, cache);
    thumbnail.setSource(new juce::FileInputSource(song(10)));
    while (!thumbnail.isFullyLoaded())
        juce::Thread::sleep(1);
    const int width = viewZoom(zoom).getWidth();
    juce::Image image(juce::Image::ARGB, 600, 100, true);
    int toggle = 0;
    for (auto _ : state) {
        juce::Graphics g(image);
        g.setOrigin(-width / 2, 0); // the middle of the song
        g.reduceClipRegion(width / 2, 0, 600, 100);
        // A width of one pixel more or less stands for the zoom change that empties its window.
        const juce::Rectangle<int> row(0, 0, width + (toggle ^= 1), 100);
        for (int channel = 0; channel < 2; ++channel)
            thumbnail.drawChannel(g, row, 0.0, thumbnail.getTotalLength(), channel, 0.8f);
    }
    state.SetLabel("zoom " + std::to_string(static_cast<int>(zoom)));
}
BENCHMARK(BM_AudioThumbnailFirstPaintAfterZoom)->Arg(1)->Arg(16)->Arg(128)->Unit(benchmark::kMillisecond);

} // namespace
