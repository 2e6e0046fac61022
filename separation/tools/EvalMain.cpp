// varnu-separation-eval: runs the separation engine directly on every song of a corpus made by
// scripts/make-corpus and prints the global SDR of each track (vocals, drums = mix - drum-less,
// music = drum-less - vocals), their mean, and the engine's speed, next to two baselines: the mix
// itself as every estimate, and the ideal ratio mask computed from the true stems.
//
//   varnu-separation-eval CORPUS [--algorithms advanced,generic-hq,automatic-hq] [--no-baselines]
//                                [--songs N] [--write DIR] [--estimates DIR] [--per-song] [--oracle-pitch]
//                                [--melody-diagnosis] [--true-low-drums HZ] [--drum-bands]
//                                [--block-seconds S] [--threads N] [--summary NAME]
//
// Songs whose true vocals are silence (instrumental songs) count in the drums' and music's means
// only; for them the "leakage" column gives the vocals estimate's energy over the mix's in dB,
// floored at -60 dB and averaged over those songs: how much of a voiceless song is taken for a voice. --summary NAME
// also prints one tab-separated line per row on stderr (NAME, row, vocals, drums, music, leakage,
// voiced and voiceless songs, speed) for scripts/eval-separation-dev --families to gather.
//
// --write DIR keeps the separated tracks (DIR/ALGORITHM/SONG/{vocals,drums,music}.wav, 32-bit
// float); --estimates DIR scores tracks found in that same layout instead of running the engine
// (scripts/eval-separation puts the command-line program's tracks there); --oracle-pitch adds a
// row for Generic HQ's stages given the pitch track of the true vocals. Speed is the audio's
// length over the engine's CPU time (the process's: the blocks run on the engine's threads, one
// unless --threads says otherwise, so the figure is that of one core).
//
// --block-seconds S separates in blocks of S seconds (the engine's default otherwise; 0 separates
// every song whole, as one block).
//
// --melody-diagnosis looks at Advanced's melody against the true vocals' pitch track (tracked on
// the vocals alone): per song, the frames of each kind of error (voice missed, voice where there is
// none, pitch more than 50 cents off, of which octaves) and the vocals' SDR when only that kind of
// error is replaced by the truth; "detector" keeps exactly the frames of the tracker without the
// voice detector that are voiced and right, what a perfect voice detector on this tracker gives.
//
// --true-low-drums HZ adds a row for Advanced with the drums' and the rest's models below HZ taken
// from the true stems: what a perfect model of the lowest octaves would give the drums.
//
// --drum-bands tells where each algorithm's drums go wrong: pooled over the songs, per frequency
// band, the true drums' share of their energy and the drums track's error energy over it, apart
// for the cells the true drums hold (louder there than the rest of the song) and the cells the
// rest holds, each split again into too much and too little magnitude (the phase's part of the
// error is in neither).

#include "Diagnosis.h"
#include "Scores.h"
#include "Stft.h"
#include "WavFile.h"
#include "separation/Separation.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using separation::Audio;
using separation::tools::energy;
using separation::tools::minus;
using separation::tools::sdr;

namespace {

struct Song {
    std::string name;
    Audio mix, vocals, drums, music;
};

// Oracle: each stem through its power ratio mask |S_j|^2 / sum |S_k|^2, 2048-point STFT.
std::vector<Audio> idealRatioMask(const Song& song) {
    separation::detail::Stft stft(2048);
    const std::size_t n = song.mix.frameCount();
    const int frames = stft.frameCount(n);
    const std::size_t cells = static_cast<std::size_t>(frames) * stft.bins();
    const Audio* stems[3] = {&song.vocals, &song.drums, &song.music};
    std::vector<Audio> out(3);
    for (auto& a : out) {
        a.sampleRate = song.mix.sampleRate;
        a.channels.assign(song.mix.channelCount(), std::vector<float>(n, 0.0f));
    }
    std::vector<std::vector<separation::detail::Complex>> spectra(3, std::vector<separation::detail::Complex>(cells));
    std::vector<separation::detail::Complex> mix(cells), frame(stft.bins());
    for (std::size_t c = 0; c < song.mix.channelCount(); ++c) {
        for (int j = 0; j < 3; ++j)
            stft.analyse(stems[j]->channels[c].data(), n, spectra[j].data(), 0, frames);
        stft.analyse(song.mix.channels[c].data(), n, mix.data(), 0, frames);
        for (int j = 0; j < 3; ++j) {
            for (int t = 0; t < frames; ++t) {
                for (int k = 0; k < stft.bins(); ++k) {
                    const std::size_t i = static_cast<std::size_t>(t) * stft.bins() + k;
                    const float total = std::norm(spectra[0][i]) + std::norm(spectra[1][i]) + std::norm(spectra[2][i]);
                    frame[k] = total > 0.0f ? mix[i] * (std::norm(spectra[j][i]) / total) : 0.0f;
                }
                stft.synthesiseFrame(frame.data(), t, n, out[j].channels[c].data());
            }
        }
    }
    return out;
}

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

struct Row {
    double vocals = 0, drums = 0, music = 0;
    // A song without a voice has no vocals SDR worth averaging (the truth is silence); what counts there
    // is how much of the song the vocals estimate takes: its energy over the mix's, in dB.
    bool hasVocals = true, hasLeakage = false;
    double leakage = 0;
};

// Frame t of the engine's analysis is estimate t - 1 of a pitch track.
std::vector<float> framesOf(const separation::PitchTrack& track, std::size_t frames) {
    std::vector<float> out(frames, 0.0f);
    for (std::size_t t = 1; t < frames && t - 1 < track.frequencies.size(); ++t)
        out[t] = std::max(0.0f, track.frequencies[t - 1]);
    return out;
}

float centsApart(float a, float b) {
    return 1200.0f * std::abs(std::log2(a / b));
}

// Advanced's melody against the truth, and what each kind of error costs.
void diagnoseMelody(const Song& song, std::vector<std::array<double, 6>>& sums) {
    using separation::detail::MelodyFrame;
    const separation::PitchTrack truthTrack = separation::trackPitch(song.vocals, false);
    const separation::PitchTrack rawTrack = separation::trackPitch(song.mix, false);
    std::vector<MelodyFrame> tracked;
    const separation::Stems base = separation::detail::separateAdvancedAdjusted(
        song.mix, [&](std::vector<MelodyFrame>& melody) { tracked = melody; });
    const std::size_t frames = tracked.size();
    const std::vector<float> truth = framesOf(truthTrack, frames), raw = framesOf(rawTrack, frames);
    int voiced = 0, missed = 0, dropped = 0, falseAlarms = 0, gross = 0, octaves = 0;
    for (std::size_t t = 0; t < frames; ++t) {
        const float e = tracked[t].frequency, r = truth[t];
        voiced += r > 0.0f;
        missed += r > 0.0f && e <= 0.0f;
        dropped += r > 0.0f && e <= 0.0f && raw[t] > 0.0f && centsApart(raw[t], r) <= 50.0f;
        falseAlarms += r <= 0.0f && e > 0.0f;
        if (r > 0.0f && e > 0.0f && centsApart(e, r) > 50.0f) {
            ++gross;
            octaves += std::abs(centsApart(e, r) - 1200.0f) <= 100.0f;
        }
    }
    auto run = [&](auto change) {
        const separation::Stems stems =
            separation::detail::separateAdvancedAdjusted(song.mix, [&](std::vector<MelodyFrame>& melody) {
                for (std::size_t t = 0; t < melody.size() && t < frames; ++t)
                    change(melody[t], truth[t], raw[t]);
            });
        return sdr(song.vocals, stems.vocals);
    };
    const MelodyFrame none{};
    std::array<double, 6> figures{sdr(song.vocals, base.vocals),
                                  run([&](MelodyFrame& m, float r, float) {
                                      if (r > 0.0f && m.frequency <= 0.0f)
                                          m = MelodyFrame{r, 1.0f};
                                  }),
                                  run([&](MelodyFrame& m, float r, float) {
                                      if (r <= 0.0f)
                                          m = none;
                                  }),
                                  run([&](MelodyFrame& m, float r, float) {
                                      if (r > 0.0f && m.frequency > 0.0f && centsApart(m.frequency, r) > 50.0f)
                                          m.frequency = r;
                                  }),
                                  run([&](MelodyFrame& m, float r, float) {
                                      m = MelodyFrame{r, r > 0.0f ? 1.0f : 0.0f};
                                  }),
                                  run([&](MelodyFrame& m, float r, float w) {
                                      if (r > 0.0f && w > 0.0f && centsApart(w, r) <= 50.0f)
                                          m = MelodyFrame{w, 1.0f};
                                      else
                                          m = none;
                                  })};
    std::printf("| %s | voiced %4d | missed %4d (detector dropped right %4d) | false %4d | gross %4d (octave %4d) "
                "| dB %.2f  miss %.2f  false %.2f  gross %.2f  all %.2f  detector %.2f\n",
                song.name.c_str(), voiced, missed, dropped, falseAlarms, gross, octaves, figures[0], figures[1],
                figures[2], figures[3], figures[4], figures[5]);
    sums.push_back(figures);
}

// Error of a drums estimate by band, on the engine's own transform (pooled over songs, both
// channels). Per band: [0] true drums' energy, [1] error in the cells the drums hold, [2] error in
// the cells the rest holds, then magnitude over and under the truth: [3] / [4] in the drums' cells,
// [5] / [6] in the rest's.
constexpr double drumBandEdges[] = {0.0, 80.0, 150.0, 300.0, 1000.0, 4000.0};
constexpr std::size_t drumBandCount = std::size(drumBandEdges);
using DrumBands = std::array<std::array<double, 7>, drumBandCount>;

// A song's true drums and mixture on the engine's transform, made once and scored against
// every algorithm's drums.
struct DrumBandReference {
    std::unique_ptr<separation::detail::Stft> stft;
    int frames = 0, bins = 0;
    std::vector<std::vector<separation::detail::Complex>> mix, truth; // per channel
    std::vector<std::size_t> bandOf;                                  // per bin
};

DrumBandReference drumBandReference(const Song& song) {
    DrumBandReference r;
    r.stft = std::make_unique<separation::detail::Stft>(separation::detail::stftSizeFor(song.mix.sampleRate));
    const std::size_t samples = song.mix.frameCount();
    r.frames = r.stft->frameCount(samples);
    r.bins = r.stft->bins();
    const std::size_t cells = static_cast<std::size_t>(r.frames) * r.bins;
    for (int k = 0; k < r.bins; ++k) {
        const double hz = k * song.mix.sampleRate / r.stft->size();
        std::size_t b = 0;
        while (b + 1 < drumBandCount && hz >= drumBandEdges[b + 1])
            ++b;
        r.bandOf.push_back(b);
    }
    for (std::size_t c = 0; c < song.mix.channelCount(); ++c) {
        r.mix.emplace_back(cells);
        r.truth.emplace_back(cells);
        r.stft->analyse(song.mix.channels[c].data(), samples, r.mix.back().data(), 0, r.frames);
        r.stft->analyse(song.drums.channels[c].data(), samples, r.truth.back().data(), 0, r.frames);
    }
    return r;
}

void addDrumBands(const DrumBandReference& r, const Audio& estimate, DrumBands& sums) {
    std::vector<separation::detail::Complex> guess(static_cast<std::size_t>(r.frames) * r.bins);
    for (std::size_t c = 0; c < r.mix.size(); ++c) {
        r.stft->analyse(estimate.channels[c].data(), estimate.frameCount(), guess.data(), 0, r.frames);
        const auto& mix = r.mix[c];
        const auto& truth = r.truth[c];
        for (std::size_t i = 0; i < guess.size(); ++i) {
            auto& band = sums[r.bandOf[i % static_cast<std::size_t>(r.bins)]];
            const double d = std::norm(truth[i]), rest = std::norm(mix[i] - truth[i]);
            const double gap = std::abs(guess[i]) - std::abs(truth[i]);
            const bool drumsHold = d > rest;
            band[0] += d;
            band[drumsHold ? 1 : 2] += std::norm(guess[i] - truth[i]);
            band[(drumsHold ? 3 : 5) + (gap > 0.0 ? 0 : 1)] += gap * gap;
        }
    }
}

void printDrumBands(const std::string& label, const DrumBands& sums) {
    double whole = 0.0, error = 0.0;
    for (const auto& band : sums) {
        whole += band[0];
        error += band[1] + band[2];
    }
    if (!(whole > 0.0))
        return;
    std::printf("\n%s drums, error over the true drums' energy by band (all: %.3f, %.2f dB)\n", label.c_str(),
                error / whole, -10.0 * std::log10(std::max(error / whole, 1e-12)));
    std::printf(
        "| band (Hz)   | drums' share | error, drums' cells (over / under) | error, rest's cells (over / under) |\n");
    std::printf("|-------------|--------------|---|---|\n");
    for (std::size_t b = 0; b < drumBandCount; ++b) {
        const auto& s = sums[b];
        char range[32];
        if (b + 1 < drumBandCount)
            std::snprintf(range, sizeof range, "%g-%g", drumBandEdges[b], drumBandEdges[b + 1]);
        else
            std::snprintf(range, sizeof range, "%g-", drumBandEdges[b]);
        std::printf("| %-11s | %12.3f | %8.4f (%.4f / %.4f) | %8.4f (%.4f / %.4f) |\n", range, s[0] / whole,
                    s[1] / whole, s[3] / whole, s[4] / whole, s[2] / whole, s[5] / whole, s[6] / whole);
    }
}

void printRow(const std::string& label, const Row& r, const std::string& extra = "") {
    char vocals[16] = "      -", leakage[16] = "       -";
    if (r.hasVocals)
        std::snprintf(vocals, sizeof vocals, "%7.2f", r.vocals);
    if (r.hasLeakage)
        std::snprintf(leakage, sizeof leakage, "%8.2f", r.leakage);
    std::printf("| %-22s | %s | %7.2f | %7.2f | %s |%s\n", label.c_str(), vocals, r.drums, r.music, leakage,
                extra.c_str());
}

} // namespace

int main(int argc, char** argv) {
    std::string corpus;
    std::vector<separation::Algorithm> algorithms = {separation::Algorithm::advanced, separation::Algorithm::genericHq,
                                                     separation::Algorithm::automaticHq};
    bool baselines = true, perSong = false, oraclePitch = false, melodyDiagnosis = false, drumBands = false;
    double trueLowDrumsHz = 0.0;
    std::size_t maxSongs = 1000;
    std::string writeDir, estimatesDir, summary;
    separation::BlockSettings blocks;
    blocks.threads = 1;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= argc)
                    throw std::invalid_argument(arg + " needs a value");
                return argv[++i];
            };
            if (arg == "--algorithms") {
                algorithms.clear();
                std::string list = value();
                std::size_t start = 0;
                while (start <= list.size()) {
                    const auto comma = std::min(list.find(',', start), list.size());
                    algorithms.push_back(separation::algorithmFromName(list.substr(start, comma - start)));
                    start = comma + 1;
                }
            } else if (arg == "--summary") {
                summary = value();
            } else if (arg == "--no-baselines") {
                baselines = false;
            } else if (arg == "--oracle-pitch") {
                oraclePitch = true;
            } else if (arg == "--melody-diagnosis") {
                melodyDiagnosis = true;
            } else if (arg == "--drum-bands") {
                drumBands = true;
            } else if (arg == "--true-low-drums") {
                const std::string text = value();
                std::size_t used = 0;
                try {
                    trueLowDrumsHz = std::stod(text, &used);
                } catch (const std::exception&) {
                    used = 0;
                }
                if (used == 0 || used != text.size() || !(trueLowDrumsHz > 0.0) || !std::isfinite(trueLowDrumsHz))
                    throw std::invalid_argument("--true-low-drums needs a frequency in Hz above 0");
            } else if (arg == "--per-song") {
                perSong = true;
            } else if (arg == "--songs") {
                maxSongs = std::stoul(value());
            } else if (arg == "--block-seconds") {
                const double seconds = std::stod(value());
                blocks.blockSeconds = seconds > 0.0 ? seconds : 1e9;
            } else if (arg == "--threads") {
                blocks.threads = std::stoi(value());
            } else if (arg == "--write") {
                writeDir = value();
            } else if (arg == "--estimates") {
                estimatesDir = value();
            } else if (!arg.empty() && arg[0] != '-' && corpus.empty()) {
                corpus = arg;
            } else {
                throw std::invalid_argument("unknown argument " + arg);
            }
        }
        if (corpus.empty())
            throw std::invalid_argument("no corpus folder given");
    } catch (const std::exception& e) {
        std::fprintf(stderr,
                     "varnu-separation-eval: %s\nusage: varnu-separation-eval CORPUS [--algorithms LIST] "
                     "[--no-baselines] [--songs N] [--write DIR] [--estimates DIR] [--per-song] [--oracle-pitch] "
                     "[--melody-diagnosis] [--true-low-drums HZ] [--drum-bands] [--block-seconds S] [--threads N] "
                     "[--summary NAME]\n",
                     e.what());
        return 2;
    }

    try {
        std::vector<fs::path> folders;
        for (const auto& entry : fs::directory_iterator(corpus))
            if (entry.is_directory() && fs::exists(entry.path() / "mix.wav"))
                folders.push_back(entry.path());
        std::sort(folders.begin(), folders.end());
        if (folders.size() > maxSongs)
            folders.resize(maxSongs);
        if (folders.empty())
            throw std::runtime_error("no songs (folders with mix.wav) in " + corpus);

        std::vector<std::array<double, 6>> diagnosis;
        std::map<std::string, DrumBands> bands;
        std::map<std::string, std::vector<Row>> rows;
        std::map<std::string, double> cpu, wall;
        double audioSeconds = 0;
        std::vector<std::string> order;
        if (baselines)
            order = {"mix (baseline)", "ideal ratio mask"};
        if (oraclePitch)
            order.push_back("generic-hq, true pitch");
        char trueLowLabel[64];
        std::snprintf(trueLowLabel, sizeof trueLowLabel, "advanced, true <%g Hz", trueLowDrumsHz);
        if (trueLowDrumsHz > 0.0)
            order.push_back(trueLowLabel);
        for (auto a : algorithms)
            order.push_back(separation::algorithmName(a));

        for (const auto& folder : folders) {
            Song song;
            song.name = folder.filename().string();
            song.mix = separation::tools::readWav((folder / "mix.wav").string());
            song.vocals = separation::tools::readWav((folder / "vocals.wav").string());
            song.drums = separation::tools::readWav((folder / "drums.wav").string());
            song.music = separation::tools::readWav((folder / "music.wav").string());
            audioSeconds += song.mix.frameCount() / song.mix.sampleRate;
            const bool voiceless = separation::tools::voiceless(song.vocals, song.mix);
            const DrumBandReference reference = drumBands ? drumBandReference(song) : DrumBandReference{};
            auto score = [&](const std::string& label, const Audio& v, const Audio& d, const Audio& m) {
                Row r{sdr(song.vocals, v), sdr(song.drums, d), sdr(song.music, m)};
                if (voiceless) {
                    r.hasVocals = false;
                    r.hasLeakage = true;
                    // Floored at -60 dB: below that nothing is heard, and a song whose vocals are
                    // exactly silent would otherwise outweigh all the others in the mean.
                    r.leakage = std::max(-60.0, 10.0 * std::log10((energy(v) + 1e-9) / (energy(song.mix) + 1e-9)));
                }
                rows[label].push_back(r);
                if (perSong)
                    printRow(song.name + " " + label, r);
                if (drumBands)
                    addDrumBands(reference, d, bands[label]);
            };
            if (baselines) {
                score("mix (baseline)", song.mix, song.mix, song.mix);
                auto irm = idealRatioMask(song);
                score("ideal ratio mask", irm[0], irm[1], irm[2]);
            }
            if (oraclePitch) {
                // Generic HQ's stages with the pitch track of the true vocals: what better melody
                // tracking could give.
                const Audio drumless = separation::removeDrums(song.mix);
                const Audio vocals =
                    separation::extractVocals(song.mix, drumless, separation::trackPitch(song.vocals, false));
                score("generic-hq, true pitch", vocals, minus(song.mix, drumless), minus(drumless, vocals));
            }
            if (trueLowDrumsHz > 0.0) {
                const Audio rest = minus(song.mix, song.drums);
                const separation::Stems stems =
                    separation::detail::separateAdvancedWithTrueLowDrums(song.mix, song.drums, rest, trueLowDrumsHz);
                score(trueLowLabel, stems.vocals, minus(song.mix, stems.drumless), minus(stems.drumless, stems.vocals));
            }
            if (melodyDiagnosis)
                diagnoseMelody(song, diagnosis);
            for (auto algorithm : algorithms) {
                const std::string label = separation::algorithmName(algorithm);
                if (!estimatesDir.empty()) {
                    // Tracks separated elsewhere (the command-line program): scored, not made.
                    const fs::path in = fs::path(estimatesDir) / label / song.name;
                    score(label, separation::tools::readWav((in / "vocals.wav").string()),
                          separation::tools::readWav((in / "drums.wav").string()),
                          separation::tools::readWav((in / "music.wav").string()));
                    continue;
                }
                const double c0 = cpuSeconds();
                const auto w0 = std::chrono::steady_clock::now();
                separation::Stems stems = separation::separate(song.mix, algorithm, {}, blocks);
                cpu[label] += cpuSeconds() - c0;
                wall[label] += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
                const Audio drums = minus(song.mix, stems.drumless);
                const Audio music = minus(stems.drumless, stems.vocals);
                score(label, stems.vocals, drums, music);
                if (!writeDir.empty()) {
                    const fs::path out = fs::path(writeDir) / label / song.name;
                    fs::create_directories(out);
                    separation::tools::writeWav((out / "vocals.wav").string(), stems.vocals);
                    separation::tools::writeWav((out / "drums.wav").string(), drums);
                    separation::tools::writeWav((out / "music.wav").string(), music);
                }
            }
            std::fflush(stdout);
        }

        if (!diagnosis.empty()) {
            std::array<double, 6> mean{};
            for (const auto& d : diagnosis)
                for (std::size_t i = 0; i < mean.size(); ++i)
                    mean[i] += d[i] / static_cast<double>(diagnosis.size());
            std::printf("\nAdvanced's vocals (dB) as tracked %.2f, misses from the truth %.2f, false alarms "
                        "silenced %.2f, gross errors from the truth %.2f, all from the truth %.2f, perfect voice "
                        "detector %.2f\n",
                        mean[0], mean[1], mean[2], mean[3], mean[4], mean[5]);
        }
        for (const auto& label : order)
            if (bands.count(label))
                printDrumBands(label, bands[label]);
        std::printf("\n%zu songs, %.0f s of audio, corpus %s\n\n", folders.size(), audioSeconds, corpus.c_str());
        std::printf("| %-22s | %7s | %7s | %7s | %8s | %s\n", "mean SDR (dB)", "vocals", "drums", "music", "leakage",
                    "speed (x real time, one core)");
        std::printf("|------------------------|---------|---------|---------|----------|------\n");
        for (const auto& label : order) {
            Row mean;
            std::size_t voiced = 0, voiceless = 0;
            for (const Row& r : rows[label]) {
                voiced += r.hasVocals;
                voiceless += r.hasLeakage;
            }
            for (const Row& r : rows[label]) {
                if (r.hasVocals)
                    mean.vocals += r.vocals / voiced;
                if (r.hasLeakage)
                    mean.leakage += r.leakage / voiceless;
                mean.drums += r.drums / rows[label].size();
                mean.music += r.music / rows[label].size();
            }
            mean.hasVocals = voiced > 0;
            mean.hasLeakage = voiceless > 0;
            if (!summary.empty())
                std::fprintf(stderr, "summary\t%s\t%s\t%s\t%.2f\t%.2f\t%s\t%zu\t%zu\t%.1f\n", summary.c_str(),
                             label.c_str(), mean.hasVocals ? std::to_string(mean.vocals).c_str() : "-", mean.drums,
                             mean.music, mean.hasLeakage ? std::to_string(mean.leakage).c_str() : "-", voiced,
                             voiceless, cpu.count(label) ? audioSeconds / cpu[label] : 0.0);
            std::string extra;
            if (cpu.count(label)) {
                char buffer[96];
                std::snprintf(buffer, sizeof buffer, " %.1fx (cpu %.2f s, wall %.2f s)", audioSeconds / cpu[label],
                              cpu[label], wall[label]);
                extra = buffer;
            }
            printRow(label, mean, extra);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "varnu-separation-eval: %s\n", e.what());
        return 1;
    }
    return 0;
}
