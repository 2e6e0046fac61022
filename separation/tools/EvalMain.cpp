// varnu-separation-eval: runs the separation engine directly on every song of a corpus made by
// scripts/make-corpus and prints the global SDR of each track (vocals, drums = mix - drum-less,
// music = drum-less - vocals), their mean, and the engine's speed, next to two baselines: the mix
// itself as every estimate, and the ideal ratio mask computed from the true stems.
//
//   varnu-separation-eval CORPUS [--algorithms advanced,generic-hq,automatic-hq] [--no-baselines]
//                                [--songs N] [--write DIR] [--per-song]

#include "Stft.h"
#include "WavFile.h"
#include "separation/Separation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using separation::Audio;

namespace {

struct Song {
    std::string name;
    Audio mix, vocals, drums, music;
};

double sdr(const Audio& reference, const Audio& estimate) {
    double signal = 0.0, error = 0.0;
    for (std::size_t c = 0; c < reference.channelCount(); ++c) {
        for (std::size_t i = 0; i < reference.frameCount(); ++i) {
            const double s = reference.channels[c][i];
            const double e = i < estimate.frameCount() ? estimate.channels[c][i] : 0.0;
            signal += s * s;
            error += (s - e) * (s - e);
        }
    }
    return 10.0 * std::log10((signal + 1e-7) / (error + 1e-7));
}

Audio minus(const Audio& a, const Audio& b) {
    Audio out = a;
    for (std::size_t c = 0; c < out.channelCount(); ++c)
        for (std::size_t i = 0; i < out.frameCount(); ++i)
            out.channels[c][i] -= b.channels[c][i];
    return out;
}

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
    std::vector<std::vector<separation::detail::Complex>> spec(3, std::vector<separation::detail::Complex>(cells));
    std::vector<separation::detail::Complex> mix(cells), frame(stft.bins());
    for (std::size_t c = 0; c < song.mix.channelCount(); ++c) {
        for (int j = 0; j < 3; ++j)
            stft.analyse(stems[j]->channels[c].data(), n, spec[j].data(), 0, frames);
        stft.analyse(song.mix.channels[c].data(), n, mix.data(), 0, frames);
        for (int j = 0; j < 3; ++j) {
            for (int t = 0; t < frames; ++t) {
                for (int k = 0; k < stft.bins(); ++k) {
                    const std::size_t i = static_cast<std::size_t>(t) * stft.bins() + k;
                    const float total = std::norm(spec[0][i]) + std::norm(spec[1][i]) + std::norm(spec[2][i]);
                    frame[k] = total > 0.0f ? mix[i] * (std::norm(spec[j][i]) / total) : 0.0f;
                }
                stft.synthesiseFrame(frame.data(), t, n, out[j].channels[c].data());
            }
        }
    }
    return out;
}

double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

struct Row {
    double vocals = 0, drums = 0, music = 0;
};

void printRow(const std::string& label, const Row& r, const std::string& extra = "") {
    std::printf("| %-22s | %7.2f | %7.2f | %7.2f |%s\n", label.c_str(), r.vocals, r.drums, r.music, extra.c_str());
}

} // namespace

int main(int argc, char** argv) {
    std::string corpus;
    std::vector<separation::Algorithm> algorithms = {separation::Algorithm::advanced, separation::Algorithm::genericHq,
                                                     separation::Algorithm::automaticHq};
    bool baselines = true, perSong = false;
    std::size_t maxSongs = 1000;
    std::string writeDir;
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
            } else if (arg == "--no-baselines") {
                baselines = false;
            } else if (arg == "--per-song") {
                perSong = true;
            } else if (arg == "--songs") {
                maxSongs = std::stoul(value());
            } else if (arg == "--write") {
                writeDir = value();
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
                     "[--no-baselines] [--songs N] [--write DIR] [--per-song]\n",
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

        std::map<std::string, std::vector<Row>> rows;
        std::map<std::string, double> cpu, wall;
        double audioSeconds = 0;
        std::vector<std::string> order;
        if (baselines)
            order = {"mix (baseline)", "ideal ratio mask"};
        if (std::getenv("SEP_ORACLE_PITCH"))
            order.push_back("oracle-pitch generic");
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
            auto score = [&](const std::string& label, const Audio& v, const Audio& d, const Audio& m) {
                Row r{sdr(song.vocals, v), sdr(song.drums, d), sdr(song.music, m)};
                rows[label].push_back(r);
                if (perSong)
                    printRow(song.name + " " + label, r);
            };
            if (baselines) {
                score("mix (baseline)", song.mix, song.mix, song.mix);
                auto irm = idealRatioMask(song);
                score("ideal ratio mask", irm[0], irm[1], irm[2]);
            }
            if (std::getenv("SEP_PITCH_DIAG")) {
                const auto ref = separation::trackPitch(song.vocals, false);
                const auto est =
                    separation::trackPitch(separation::removeDrums(song.mix), std::getenv("SEP_VAD") != nullptr);
                if (std::getenv("SEP_DUMP"))
                    for (std::size_t i = 0; i < ref.frequencies.size() && i < est.frequencies.size(); ++i)
                        std::printf("dump %s %zu %.1f %.1f %.2f\n", song.name.c_str(), i, ref.frequencies[i],
                                    est.frequencies[i], est.confidences[i]);
                int refVoiced = 0, hit = 0, octave = 0, missed = 0, falseAlarm = 0, unvoicedRef = 0;
                for (std::size_t i = 0; i < ref.frequencies.size() && i < est.frequencies.size(); ++i) {
                    const float r = ref.frequencies[i], e = est.frequencies[i];
                    if (r > 0) {
                        ++refVoiced;
                        if (e <= 0) {
                            ++missed;
                            continue;
                        }
                        const float cents = 1200.0f * std::log2(e / r);
                        if (std::abs(cents) < 50)
                            ++hit;
                        else if (std::abs(std::abs(cents) - 1200) < 50)
                            ++octave;
                    } else {
                        ++unvoicedRef;
                        if (e > 0)
                            ++falseAlarm;
                    }
                }
                std::printf(
                    "%s pitch: voiced %d hit %.2f octave %.2f missed %.2f other %.2f | false alarm %.2f of %d\n",
                    song.name.c_str(), refVoiced, hit / double(refVoiced), octave / double(refVoiced),
                    missed / double(refVoiced), 1.0 - (hit + octave + missed) / double(refVoiced),
                    falseAlarm / double(std::max(1, unvoicedRef)), unvoicedRef);
            }
            if (std::getenv("SEP_ORACLE_PITCH")) {
                const Audio drumless = separation::removeDrums(song.mix);
                const auto pitch = separation::trackPitch(song.vocals, false);
                score("oracle-pitch generic", separation::extractVocals(song.mix, drumless, pitch),
                      minus(song.mix, drumless), minus(drumless, separation::extractVocals(song.mix, drumless, pitch)));
            }
            for (auto algorithm : algorithms) {
                const std::string label = separation::algorithmName(algorithm);
                const double c0 = threadSeconds();
                const auto w0 = std::chrono::steady_clock::now();
                separation::Stems stems = separation::separate(song.mix, algorithm);
                cpu[label] += threadSeconds() - c0;
                wall[label] += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
                const Audio drums = minus(song.mix, stems.drumless);
                const Audio music = minus(stems.drumless, stems.vocals);
                score(label, stems.vocals, drums, music);
                if (std::getenv("SEP_DRUMDIAG")) {
                    auto dot = [](const Audio& x, const Audio& y) {
                        double r = 0;
                        for (std::size_t c = 0; c < x.channelCount(); ++c)
                            for (std::size_t i = 0; i < x.frameCount(); ++i)
                                r += double(x.channels[c][i]) * y.channels[c][i];
                        return r;
                    };
                    const Audio e = minus(drums, song.drums);
                    const double dd = dot(song.drums, song.drums);
                    std::printf("drumdiag %s err/d %.3f  e.v/dd %.3f e.m/dd %.3f e.d/dd %.3f | v/dd %.1f m/dd %.1f\n",
                                song.name.c_str(), dot(e, e) / dd, dot(e, song.vocals) / dd, dot(e, song.music) / dd,
                                dot(e, song.drums) / dd, dot(song.vocals, song.vocals) / dd,
                                dot(song.music, song.music) / dd);
                }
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

        std::printf("\n%zu songs, %.0f s of audio, corpus %s\n\n", folders.size(), audioSeconds, corpus.c_str());
        std::printf("| %-22s | %7s | %7s | %7s | %s\n", "mean SDR (dB)", "vocals", "drums", "music",
                    "speed (x real time, one core)");
        std::printf("|------------------------|---------|---------|---------|------\n");
        for (const auto& label : order) {
            Row mean;
            for (const Row& r : rows[label]) {
                mean.vocals += r.vocals / rows[label].size();
                mean.drums += r.drums / rows[label].size();
                mean.music += r.music / rows[label].size();
            }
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
