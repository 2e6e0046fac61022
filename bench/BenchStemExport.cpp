// The stem-file export of a 5.4-minute separated song (the fourth, silent stem, the ni-stem tool
// encoding five stereo streams to AAC and muxing them), next to the ffmpeg program encoding the
// same five files with the same AAC coder one after another in the same run. The goal: the
// export's real time at most 1.2x the program's summed encode divided by the cores (the counter
// "per_core_s" of the program's benchmark).
#include <project/Algorithm.h>
#include <project/StemExport.h>
#include <project/VarnuProject.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <thread>

#include <unistd.h>

namespace {

constexpr double kRate = 44100.0;
constexpr int kSeconds = 324; // 5.4 minutes

// A private home for the settings, the log and the temporary projects of this run.
struct BenchHome {
    juce::File root;
    BenchHome() {
        std::string pattern = "/tmp/varnu-bench-stems-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            root = juce::File(juce::String::fromUTF8(pattern.c_str()));
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "TMPDIR"}) {
            const juce::File folder = root.getChildFile(name);
            folder.createDirectory();
            ::setenv(name, folder.getFullPathName().toRawUTF8(), 1);
        }
    }
    ~BenchHome() { root.deleteRecursively(); }
};

void writeTrack(const juce::File& file, unsigned seed, float tone) {
    file.getParentDirectory().createDirectory();
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    const int block = 1 << 16;
    juce::AudioBuffer<float> audio(2, block);
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(new juce::FileOutputStream(file), kRate, 2, 16, {}, 0));
    const int length = kSeconds * static_cast<int>(kRate);
    for (int start = 0; start < length; start += block) {
        const int n = std::min(block, length - start);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                audio.setSample(c, i, noise(rng) + 0.3f * std::sin(tone * static_cast<float>(start + i)));
        writer->writeFromAudioSampleBuffer(audio, 0, n);
    }
}

// A saved project with an "Advanced" result whose three tracks and song are 16-bit stereo WAVs.
struct SeparatedSong {
    BenchHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<VarnuProject> project;
    juce::File out;

    SeparatedSong() {
        const juce::File folder = home.root.getChildFile("Song");
        folder.createDirectory();
        project = std::make_unique<VarnuProject>(folder.getChildFile("Song.varnu"));
        auto source = std::make_unique<Algorithm>(AlgorithmType::source);
        source->getTrack(TrackKind::source)->fileName = "source.wav";
        project->setAlgorithm(AlgorithmType::source, std::move(source));
        writeTrack(project->getSourceFile(), 1, 0.011f);
        const AlgorithmType type = AlgorithmType::advanced;
        project->setAlgorithm(type, std::make_unique<Algorithm>(type));
        for (TrackKind kind : {TrackKind::vocals, TrackKind::drums, TrackKind::music}) {
            const int k = toInt(kind);
            writeTrack(project->getTrackFile(type, kind), 2u + static_cast<unsigned>(k), 0.007f * (1.0f + k));
        }
        project->selectAlgorithm(type);
        out = home.root.getChildFile("out");
        out.createDirectory();
    }
};

SeparatedSong& song() {
    static SeparatedSong s;
    return s;
}

void BM_StemExport(benchmark::State& state) {
    const auto locations = StemExportLocations::standard();
    if (!locations.tool.existsAsFile()) {
        state.SkipWithError("the ni-stem tool is not built");
        return;
    }
    SeparatedSong& separated = song(); // made before the clock runs
    for (auto _ : state) {
        StemExportRequest request;
        const juce::File output = separated.out.getChildFile("Song_STEMS.stem.mp4");
        if (!exportProjectStems(*separated.project, output, request, locations)) {
            state.SkipWithError(request.errorText.toRawUTF8());
            return;
        }
        state.PauseTiming();
        output.deleteFile();
        state.ResumeTiming();
    }
    state.counters["rtf"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StemExport)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

// The reference: the ffmpeg program's AAC "fast" coder at 256 kbit/s on the same five streams
// (the song, the three tracks and a silent stem), one after another.
void BM_StemEncodeFfmpegProgram(benchmark::State& state) {
    const AlgorithmType type = AlgorithmType::advanced;
    VarnuProject& project = *song().project; // made before the clock runs
    const juce::File silent = song().out.getChildFile("silent.wav");
    if (!silent.existsAsFile()) {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(new juce::FileOutputStream(silent), kRate, 2, 16, {}, 0));
        juce::AudioBuffer<float> zeros(2, 1 << 16);
        zeros.clear();
        for (int left = kSeconds * static_cast<int>(kRate); left > 0; left -= zeros.getNumSamples())
            writer->writeFromAudioSampleBuffer(zeros, 0, std::min(left, zeros.getNumSamples()));
    }
    const juce::File inputs[] = {project.getSourceFile(), project.getTrackFile(type, TrackKind::vocals),
                                 project.getTrackFile(type, TrackKind::drums),
                                 project.getTrackFile(type, TrackKind::music), silent};
    for (auto _ : state)
        for (const juce::File& input : inputs) {
            const std::string cmd = "ffmpeg -loglevel error -y -i '" + input.getFullPathName().toStdString() +
                                    "' -c:a aac -aac_coder fast -b:a 256k -f adts /dev/null";
            if (std::system(cmd.c_str()) != 0) {
                state.SkipWithError("the ffmpeg program failed");
                return;
            }
        }
    const double cores = std::max(1u, std::thread::hardware_concurrency());
    state.counters["per_core_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * cores,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StemEncodeFfmpegProgram)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

} // namespace
