// Conversion of a 3-minute MP3 to WAV through tessel, next to the ffmpeg program doing the same
// on the same file in the same run; compare the two real times (the goal: no slower than 1.2x).
#include <tessel/tessel.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Mp3Song {
    fs::path dir = fs::temp_directory_path() / ("varnu-bench-mp3-" + std::to_string(::getpid()));
    fs::path mp3 = dir / "song.mp3";
    bool ok = false;

    Mp3Song() {
        fs::create_directories(dir);
        // Three minutes of tones over pink noise, encoded at 192 kbit/s.
        const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i 'sine=frequency=220:duration=180' "
                                "-f lavfi -i 'anoisesrc=color=pink:duration=180:amplitude=0.2' "
                                "-filter_complex '[0][1]amix=inputs=2,aformat=channel_layouts=stereo' "
                                "-ar 44100 -b:a 192k '" +
                                mp3.string() + "'";
        ok = std::system(cmd.c_str()) == 0 && fs::exists(mp3);
    }
    ~Mp3Song() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Mp3Song& song() {
    static Mp3Song s;
    return s;
}

void BM_ImportMp3(benchmark::State& state) {
    if (!song().ok) {
        state.SkipWithError("could not make the MP3 with the ffmpeg program");
        return;
    }
    const fs::path wav = song().dir / "tessel.wav";
    for (auto _ : state) {
        tessel::File file;
        std::error_code ec;
        file.Open(song().mp3.string(), ec);
        if (!ec)
            file.Export(wav.string(), tessel::Format::Wav, ec);
        if (ec) {
            state.SkipWithError(ec.message().c_str());
            return;
        }
    }
    state.counters["rtf"] = benchmark::Counter(state.iterations() * 180.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImportMp3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The reference: the ffmpeg program converting the same file (timed in real time, since the work
// happens in a child process).
void BM_ImportMp3FfmpegProgram(benchmark::State& state) {
    if (!song().ok) {
        state.SkipWithError("could not make the MP3 with the ffmpeg program");
        return;
    }
    const std::string cmd =
        "ffmpeg -loglevel error -y -i '" + song().mp3.string() + "' '" + (song().dir / "ffmpeg.wav").string() + "'";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("the ffmpeg program failed");
            return;
        }
    state.counters["rtf"] = benchmark::Counter(state.iterations() * 180.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImportMp3FfmpegProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace
