#include "separation/Separation.h"

#include "Analysis.h"
#include "Bass.h"
#include "Diagnosis.h"
#include "JointSeparation.h"
#include "LowBand.h"
#include "MidBand.h"
#include "Pitch.h"
#include "Stft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <tuple>

namespace {

using separation::Algorithm;
using separation::Audio;

constexpr double rate = 44100.0;
constexpr Algorithm allAlgorithms[] = {Algorithm::advanced, Algorithm::genericHq, Algorithm::automaticHq};

Audio silence(std::size_t channels, std::size_t frames, double sampleRate = rate) {
    Audio a;
    a.sampleRate = sampleRate;
    a.channels.assign(channels, std::vector<float>(frames, 0.0f));
    return a;
}

// A harmonic tone with a 1/h spectrum; the pitch may wobble (vibrato) around `hz`.
std::vector<float> harmonicTone(std::size_t frames, double hz, double vibratoCents, int harmonics = 12,
                                double amplitude = 0.1) {
    std::vector<float> out(frames);
    double phase = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = i / rate;
        const double f = hz * std::exp2(vibratoCents / 1200.0 * std::sin(2 * M_PI * 5.5 * t));
        phase += 2 * M_PI * f / rate;
        double v = 0.0;
        for (int h = 1; h <= harmonics && h * f < rate / 2; ++h)
            v += std::sin(h * phase) / h;
        out[i] = static_cast<float>(amplitude * v);
    }
    return out;
}

// Short noise bursts (a drum-like click every 250 ms), seeded.
std::vector<float> clicks(std::size_t frames, double amplitude = 0.5) {
    std::vector<float> out(frames, 0.0f);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const auto period = static_cast<std::size_t>(0.25 * rate);
    for (std::size_t start = period / 2; start < frames; start += period)
        for (std::size_t i = 0; i < 400 && start + i < frames; ++i)
            out[start + i] = static_cast<float>(amplitude * std::exp(-static_cast<double>(i) / 80.0) * noise(random));
    return out;
}

// Pitched drum hits struck every `period` seconds from `first` on, each `length` seconds long: a
// sine whose pitch falls from `hz` + `glide` to `hz` within a few `glideSeconds`, dying away with
// `decay`, plus a click of seeded noise for the attack.
struct Hits {
    double period, first, length;
    double hz, glide, glideSeconds;
    double amplitude, decay;
    double click;
    int clickSamples;
    double clickDecaySamples;
    unsigned seed;
};

std::vector<float> pitchedHits(std::size_t frames, const Hits& h) {
    std::vector<float> out(frames, 0.0f);
    std::mt19937 random(h.seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const auto period = static_cast<std::size_t>(h.period * rate);
    const auto length = static_cast<std::size_t>(h.length * rate);
    for (auto start = static_cast<std::size_t>(h.first * rate); start < frames; start += period) {
        double phase = 0.0;
        for (std::size_t i = 0; i < length && start + i < frames; ++i) {
            const double t = i / rate;
            phase += 2 * M_PI * (h.hz + h.glide * std::exp(-t / h.glideSeconds)) / rate;
            const double attack =
                static_cast<int>(i) < h.clickSamples
                    ? h.click * std::exp(-static_cast<double>(i) / h.clickDecaySamples) * noise(random)
                    : 0.0;
            out[start + i] = static_cast<float>(h.amplitude * std::exp(-t / h.decay) * std::sin(phase) + attack);
        }
    }
    return out;
}

// The share of `reference` that `estimate` holds, by projection, over samples [from, to).
double heldShare(const Audio& estimate, const Audio& reference, std::size_t from = 0,
                 std::size_t to = std::numeric_limits<std::size_t>::max()) {
    double held = 0.0, whole = 0.0;
    for (std::size_t c = 0; c < reference.channelCount(); ++c)
        for (std::size_t i = from; i < std::min(to, reference.frameCount()); ++i) {
            held += double(estimate.channels[c][i]) * reference.channels[c][i];
            whole += double(reference.channels[c][i]) * reference.channels[c][i];
        }
    return whole > 0.0 ? held / whole : 0.0;
}

double energy(const Audio& a) {
    double e = 0.0;
    for (const auto& c : a.channels)
        for (float v : c)
            e += double(v) * v;
    return e;
}

double errorEnergy(const Audio& a, const Audio& b) {
    double e = 0.0;
    for (std::size_t c = 0; c < a.channelCount(); ++c)
        for (std::size_t i = 0; i < a.frameCount(); ++i)
            e += std::pow(double(a.channels[c][i]) - b.channels[c][i], 2);
    return e;
}

double correlation(const Audio& a, const Audio& b) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t c = 0; c < a.channelCount(); ++c)
        for (std::size_t i = 0; i < a.frameCount(); ++i) {
            ab += double(a.channels[c][i]) * b.channels[c][i];
            aa += double(a.channels[c][i]) * a.channels[c][i];
            bb += double(b.channels[c][i]) * b.channels[c][i];
        }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

Audio sum(const Audio& a, const Audio& b) {
    Audio out = a;
    for (std::size_t c = 0; c < out.channelCount(); ++c)
        for (std::size_t i = 0; i < out.frameCount(); ++i)
            out.channels[c][i] += b.channels[c][i];
    return out;
}

// The drums a separation gives: the song less its drum-less mix.
Audio drumsOf(const Audio& song, const separation::Stems& stems) {
    Audio out = song;
    for (std::size_t c = 0; c < out.channelCount(); ++c)
        for (std::size_t i = 0; i < out.frameCount(); ++i)
            out.channels[c][i] -= stems.drumless.channels[c][i];
    return out;
}

// An algorithm's drums hold more than `least` of `kept` (from sample `from` on) and less than
// `most` of `left`, each by projection.
void expectDrumsHold(Algorithm algorithm, const Audio& song, const Audio& kept, double least, const Audio& left,
                     double most, std::size_t from = 0) {
    SCOPED_TRACE(separation::algorithmName(algorithm));
    const Audio estimate = drumsOf(song, separation::separate(song, algorithm));
    EXPECT_GT(heldShare(estimate, kept, from), least);
    EXPECT_LT(heldShare(estimate, left), most);
}

bool allFinite(const Audio& a) {
    for (const auto& c : a.channels)
        for (float v : c)
            if (!std::isfinite(v))
                return false;
    return true;
}

// Places a mono signal in the stereo field (pan 0 = left, 0.5 = centre, 1 = right).
Audio panned(const std::vector<float>& mono, double pan) {
    Audio a = silence(2, mono.size());
    const float left = static_cast<float>(std::cos(pan * M_PI / 2)),
                right = static_cast<float>(std::sin(pan * M_PI / 2));
    for (std::size_t i = 0; i < mono.size(); ++i) {
        a.channels[0][i] = left * mono[i];
        a.channels[1][i] = right * mono[i];
    }
    return a;
}

struct VoiceScene {
    Audio voice, accompaniment, drums, song;
};

// A centred voice-like tone with vibrato and a rest, a chord spread to the sides, and clicks.
VoiceScene voiceScene(double seconds = 3.0) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> voice = harmonicTone(frames, 330.0, 40.0, 20, 0.15);
    for (std::size_t i = frames * 3 / 8; i < frames * 5 / 8; ++i)
        voice[i] = 0.0f; // a rest
    VoiceScene s;
    s.voice = panned(voice, 0.5);
    s.accompaniment = sum(panned(harmonicTone(frames, 196.0, 0.0, 12, 0.08), 0.15),
                          panned(harmonicTone(frames, 261.6, 0.0, 12, 0.08), 0.85));
    s.drums = panned(clicks(frames, 0.3), 0.45);
    s.song = sum(sum(s.voice, s.accompaniment), s.drums);
    return s;
}

TEST(Separation, DrumlessMixKeepsTheToneAndLosesTheClicks) {
    const std::size_t frames = static_cast<std::size_t>(2.0 * rate);
    const Audio tone = panned(harmonicTone(frames, 220.0, 0.0), 0.5);
    const Audio drums = panned(clicks(frames), 0.5);
    const Audio song = sum(tone, drums);
    for (Algorithm algorithm : allAlgorithms) {
        SCOPED_TRACE(separation::algorithmName(algorithm));
        const auto stems = separation::separate(song, algorithm);
        // What is left of the clicks in the drum-less mix, plus what the tone lost, is small
        // next to the clicks themselves.
        EXPECT_LT(errorEnergy(stems.drumless, tone), 0.25 * energy(drums));
        EXPECT_GT(correlation(stems.drumless, tone), 0.95);
    }
    const Audio drumless = separation::removeDrums(song);
    EXPECT_LT(errorEnergy(drumless, tone), 0.25 * energy(drums));
}

// A tom (a pitched hit that rings for a quarter of a second) struck again and again under a held
// chord: its ringing is as smooth along time as the chord, so only its recurrence tells it apart.
TEST(Separation, RecurringTomGoesWithTheDrums) {
    const auto frames = static_cast<std::size_t>(4.0 * rate);
    // Struck every 0.375 s from 0.125 s, ringing at 140 Hz after a glide from 200 Hz.
    const std::vector<float> toms =
        pitchedHits(frames, Hits{0.375, 0.125, 0.375, 140.0, 60.0, 0.02, 0.5, 0.08, 0.4, 300, 60.0, 5});
    const Audio drums = panned(toms, 0.5);
    const Audio chord = sum(panned(harmonicTone(frames, 196.0, 0.0, 12, 0.08), 0.3),
                            panned(harmonicTone(frames, 246.9, 0.0, 12, 0.08), 0.7));
    const Audio song = sum(drums, chord);
    // The drum removal alone (Advanced's vocals may claim the tom's gliding pitch as well): the
    // medians by themselves leave about half of the tom's energy behind as error. The low band's
    // network, trained before its corpora held tom grooves, gave the tom's body to the music
    // (correlation 0.85); now 0.96, with 0.06 of the tom's energy as error.
    const Audio drumless = separation::removeDrums(song);
    EXPECT_LT(errorEnergy(drumless, chord), 0.3 * energy(drums));
    EXPECT_GT(correlation(drumless, chord), 0.9);
}

// A crash cymbal rings for seconds above 4 kHz, as steady along time as the chord held under it,
// so the median along time takes its decay for a held note; only its attack looks like a hit.
TEST(Separation, CrashCymbalsDecayGoesWithTheDrums) {
    const auto frames = static_cast<std::size_t>(4.0 * rate);
    std::vector<float> crash(frames, 0.0f);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    // Noise differenced twice (mostly above 4 kHz), struck at 0.25 s, dying away over 1.5 s.
    const auto hit = static_cast<std::size_t>(0.25 * rate);
    float previous = 0.0f, slope = 0.0f;
    for (std::size_t i = hit; i < frames; ++i) {
        const float white = noise(random);
        const float once = white - previous;
        previous = white;
        const float twice = once - slope;
        slope = once;
        crash[i] = static_cast<float>(0.15 * std::exp(-static_cast<double>(i - hit) / rate / 1.5) * twice);
    }
    const Audio drums = panned(crash, 0.5);
    const Audio chord = sum(panned(harmonicTone(frames, 330.0, 0.0, 20, 0.08), 0.4),
                            panned(harmonicTone(frames, 440.0, 0.0, 20, 0.08), 0.6));
    const Audio song = sum(drums, chord);
    // The share of the decay, from 0.5 s after the hit on, that the drums hold: 0.24 when the
    // drums' evidence faded as fast at the top as at the bottom, now 0.87 (all three algorithms).
    const auto from = hit + static_cast<std::size_t>(0.5 * rate);
    for (Algorithm algorithm : allAlgorithms)
        expectDrumsHold(algorithm, song, drums, 0.7, chord, 0.05, from);
}

// Plucked chord notes that die away within 0.2 s, struck every 0.25 s, over clicks: the long
// median along time hardly sees them as held, so above the bass's octaves the drum split took
// half of them for hits.
TEST(Separation, ShortPluckedNotesLeanToTheMusic) {
    const auto frames = static_cast<std::size_t>(4.0 * rate);
    std::vector<float> plucks(frames, 0.0f);
    const std::vector<float> a = harmonicTone(frames, 523.3, 0.0, 16, 0.08);
    const std::vector<float> b = harmonicTone(frames, 659.3, 0.0, 16, 0.08);
    // From 0.1 s on, each note 0.2 s long with 5 ms ramps, dying away over 60 ms.
    const auto period = static_cast<std::size_t>(0.25 * rate), length = static_cast<std::size_t>(0.2 * rate);
    const auto ramp = static_cast<std::size_t>(0.005 * rate);
    for (auto start = static_cast<std::size_t>(0.1 * rate); start + length < frames; start += period)
        for (std::size_t i = 0; i < length; ++i) {
            const double gain =
                std::min({1.0, double(i) / ramp, double(length - i) / ramp}) * std::exp(-double(i) / rate / 0.06);
            plucks[start + i] = static_cast<float>(gain * (a[start + i] + b[start + i]));
        }
    const Audio music = panned(plucks, 0.4);
    const Audio drums = panned(clicks(frames, 0.3), 0.6);
    const Audio song = sum(music, drums);
    // The share of the notes the drums hold: 0.47 when the harmonic part's median along time was
    // 0.4 s at every frequency, now 0.34, while the drums keep 93 % of the clicks (95 % before).
    for (Algorithm algorithm : allAlgorithms)
        expectDrumsHold(algorithm, song, drums, 0.85, music, 0.4);
}

// Kicks on a held bass note: the kick's body is as smooth along time as the bass and sits at the
// same frequencies, but it comes on at once where the bass was already sounding.
struct KicksOnAHeldBass {
    Audio drums, bass, song;
};

KicksOnAHeldBass kicksOnAHeldBass(double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    // Struck every 0.5 s from 0.125 s, a body at 55 Hz after a quick fall from 95 Hz.
    const std::vector<float> kicks =
        pitchedHits(frames, Hits{0.5, 0.125, 0.25, 55.0, 40.0, 0.015, 0.6, 0.12, 0.3, 200, 40.0, 3});
    KicksOnAHeldBass scene{panned(kicks, 0.5), panned(harmonicTone(frames, 73.4, 0.0, 10, 0.12), 0.5), {}};
    scene.song = sum(scene.drums, scene.bass);
    return scene;
}

TEST(Separation, KickBodiesOnAHeldBassGoWithTheDrums) {
    const auto [drums, bass, song] = kicksOnAHeldBass(4.0);
    // The least share of the kicks (by projection) the drums must hold, and the most of the bass.
    // Only the first few tens of milliseconds of each body stand out from the bass; before they
    // did, the drums held 5 % of the kicks (Generic HQ's stereo drum removal 13 %), then 15 %
    // (26 %), and 30 % with 10 % of the bass before the low band's network. With it, 65 % of the
    // kicks and 21 % of the bass in all three: in this bare scene it takes more of both, while on
    // the rendered songs it takes less of the bass than the rules did (see separation/QUALITY.md).
    for (Algorithm algorithm : allAlgorithms)
        expectDrumsHold(algorithm, song, drums, 0.5, bass, 0.3);
}

// The evaluator's measure of what a perfect model of the lowest octaves would give: with the true
// stems below 200 Hz the drums hold about 90 % of the kicks of the scene above (15 % from the song
// alone), and stems that do not fit the song are refused rather than read past their end.
TEST(Separation, TrueLowBandModelsGiveTheKicksToTheDrums) {
    const auto [drums, bass, song] = kicksOnAHeldBass(2.0);
    const std::size_t frames = song.frameCount();
    const auto stems = separation::detail::separateAdvancedWithTrueLowDrums(song, drums, bass, 200.0);
    const Audio estimate = drumsOf(song, stems);
    EXPECT_GT(heldShare(estimate, drums), 0.8);

    Audio shorter = bass;
    for (auto& channel : shorter.channels)
        channel.resize(frames / 2);
    EXPECT_THROW(separation::detail::separateAdvancedWithTrueLowDrums(song, drums, shorter, 200.0),
                 std::invalid_argument);
}

TEST(Separation, VocalsFollowTheVoiceAndNotTheAccompaniment) {
    const VoiceScene s = voiceScene();
    for (Algorithm algorithm : allAlgorithms) {
        SCOPED_TRACE(separation::algorithmName(algorithm));
        const auto stems = separation::separate(s.song, algorithm);
        EXPECT_GT(correlation(stems.vocals, s.voice), 0.8);
        // Better than handing back the song: the vocal error is well below the voice's energy.
        EXPECT_LT(errorEnergy(stems.vocals, s.voice), 0.35 * energy(s.voice));
        EXPECT_LT(std::abs(correlation(stems.vocals, s.accompaniment)), 0.3);
    }
}

TEST(Separation, AutomaticHqIsSilentWhereNoVoiceSings) {
    const VoiceScene s = voiceScene();
    const auto stems = separation::separate(s.song, Algorithm::automaticHq);
    const std::size_t frames = s.song.frameCount();
    // Inside the rest, after the voice's release.
    double rest = 0.0;
    for (const auto& c : stems.vocals.channels)
        for (std::size_t i = frames * 3 / 8 + static_cast<std::size_t>(0.4 * rate); i < frames * 5 / 8 - 4096; ++i)
            rest += double(c[i]) * c[i];
    EXPECT_EQ(rest, 0.0);
    EXPECT_GT(correlation(stems.vocals, s.voice), 0.8);
}

// Tom hits whose pitch bends down by up to 40 % as they ring out, `every` seconds apart: voiced
// for a moment, but falling all the way and dying away, unlike a sung note.
std::vector<float> glidingToms(std::size_t frames, double from, double every, double amplitude = 0.4) {
    std::vector<float> out(frames, 0.0f);
    const auto period = static_cast<std::size_t>(every * rate);
    for (std::size_t start = 0; start < frames; start += period) {
        double phase = 0.0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(0.6 * rate) && start + i < frames; ++i) {
            const double t = i / rate;
            const double f = from * (0.6 + 0.4 * std::exp(-t / 0.15));
            phase += 2 * M_PI * f / rate;
            out[start + i] +=
                static_cast<float>(amplitude * std::exp(-t / 0.2) *
                                   (std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.25 * std::sin(3 * phase)));
        }
    }
    return out;
}

// The voice detector refuses a tom's ring, whose pitch sinks all the way as it dies away, and marks
// its frames `sinking` so that the voice's network leaves them to the drums; a sung note is neither
// refused nor marked.
std::vector<separation::detail::MelodyFrame> detectedMelody(const std::vector<float>& mono, double& hopSeconds) {
    Audio audio;
    audio.sampleRate = rate;
    audio.channels = {mono};
    const separation::Progress none;
    separation::detail::ProgressState state{&none};
    const separation::detail::Analysis a =
        separation::detail::analyse(audio, separation::detail::Span(state, 0.0, 1.0));
    hopSeconds = a.stft->hop() / a.sampleRate;
    separation::detail::MelodySettings settings;
    settings.detectVoice = true;
    return separation::detail::trackMelody(a.magnitude, a.frames, a.bins, a.sampleRate, a.size(), settings,
                                           [](double) {});
}

TEST(VoiceDetector, MarksTheRingOfSinkingTomsAndNotASungNote) {
    const auto frames = static_cast<std::size_t>(3.0 * rate);
    double hop = 0.0;
    {
        const auto melody = detectedMelody(glidingToms(frames, 240.0, 0.6), hop);
        int marked = 0, ringing = 0, voiced = 0;
        for (std::size_t t = 0; t < melody.size(); ++t) {
            voiced += melody[t].frequency > 0.0f;
            // The first 0.2 s of every hit, where it rings loudest.
            const bool loud = std::fmod(t * hop, 0.6) < 0.2;
            ringing += loud;
            marked += loud && melody[t].sinking;
        }
        EXPECT_EQ(voiced, 0);
        EXPECT_GT(marked, ringing / 2);
    }
    {
        const auto melody = detectedMelody(harmonicTone(frames, 330.0, 40.0, 12, 0.15), hop);
        int voiced = 0, sinking = 0;
        for (const separation::detail::MelodyFrame& f : melody) {
            voiced += f.frequency > 0.0f;
            sinking += f.sinking;
        }
        EXPECT_GT(voiced, static_cast<int>(melody.size()) * 3 / 4);
        EXPECT_EQ(sinking, 0);
    }
}

// A sung phrase, then a fill of gliding toms over a chord. Generic HQ is left out: its pitch
// stage has no voice detector by design and follows whatever is most salient.
TEST(Separation, VocalsLeaveGlidingTomsToTheDrums) {
    const std::size_t frames = static_cast<std::size_t>(4.0 * rate);
    const std::size_t sung = static_cast<std::size_t>(1.5 * rate), fillFrom = static_cast<std::size_t>(2.2 * rate);
    std::vector<float> voice = harmonicTone(frames, 330.0, 40.0, 20, 0.15);
    std::fill(voice.begin() + static_cast<std::ptrdiff_t>(sung), voice.end(), 0.0f);
    std::vector<float> toms(frames, 0.0f);
    const std::vector<float> fill = glidingToms(frames - fillFrom, 240.0, 0.6);
    std::copy(fill.begin(), fill.end(), toms.begin() + static_cast<std::ptrdiff_t>(fillFrom));
    const Audio song =
        sum(sum(panned(voice, 0.5), panned(toms, 0.45)), panned(harmonicTone(frames, 196.0, 0.0, 12, 0.05), 0.2));
    double tomEnergy = 0.0;
    for (std::size_t i = fillFrom; i < frames; ++i)
        tomEnergy += 2.0 * 0.5 * double(toms[i]) * toms[i];
    for (Algorithm algorithm : {Algorithm::advanced, Algorithm::automaticHq}) {
        SCOPED_TRACE(separation::algorithmName(algorithm));
        const auto stems = separation::separate(song, algorithm);
        double claimed = 0.0;
        for (const auto& c : stems.vocals.channels)
            for (std::size_t i = fillFrom; i < frames; ++i)
                claimed += double(c[i]) * c[i];
        EXPECT_LT(claimed, 0.1 * tomEnergy);
    }
}

// A sung note that rings on in the room after the singer has moved to the next one, over a
// chord spread to the sides: the ringing is the voice's, at harmonics that the new note's lobes
// do not reach, and it belongs with the vocals rather than the music.
TEST(Separation, VocalsKeepTheVoicesReverberation) {
    const auto frames = static_cast<std::size_t>(3.0 * rate);
    const auto change = static_cast<std::size_t>(1.2 * rate);
    const std::vector<float> first = harmonicTone(frames, 392.0, 40.0, 12, 0.15);
    const std::vector<float> second = harmonicTone(frames, 330.0, 40.0, 12, 0.15);
    std::vector<float> sung(frames, 0.0f), ringing(frames, 0.0f);
    for (std::size_t i = 0; i < frames; ++i) {
        if (i < change)
            sung[i] = first[i];
        else if (i < 2 * change)
            sung[i] = second[i];
        if (i >= change)
            ringing[i] = static_cast<float>(first[i] * std::exp(-static_cast<double>(i - change) / rate / 0.25));
    }
    const Audio voice = sum(panned(sung, 0.5), panned(ringing, 0.5));
    const Audio chord = sum(panned(harmonicTone(frames, 110.0, 0.0, 12, 0.06), 0.1),
                            panned(harmonicTone(frames, 146.8, 0.0, 12, 0.06), 0.9));
    const Audio song = sum(voice, chord);
    // How much of the ringing, once the next note has begun, the vocals hold (by projection).
    const auto from = change + static_cast<std::size_t>(0.1 * rate), to = 2 * change;
    for (Algorithm algorithm : allAlgorithms) {
        SCOPED_TRACE(separation::algorithmName(algorithm));
        const auto stems = separation::separate(song, algorithm);
        // Without the voice's reverberation in its model: about 6 %.
        EXPECT_GT(heldShare(stems.vocals, panned(ringing, 0.5), from, to), 0.2);
    }
}

// A held organ-like note on the voice's sixth harmonic (and its partials on the twelfth, ...): the
// voice's lobes cover them whenever the voice is in tune, but the vibrato swings the lobes off
// them now and then, and the note belongs to the music.
TEST(Separation, VocalsLeaveTheAccompanimentUnderTheVoicesHarmonics) {
    const auto frames = static_cast<std::size_t>(3.0 * rate);
    const Audio voice = panned(harmonicTone(frames, 220.0, 50.0, 12, 0.15), 0.5);
    const std::vector<float> held = harmonicTone(frames, 1320.0, 0.0, 4, 0.05);
    const Audio organ = panned(held, 0.2);
    const Audio song = sum(voice, organ);
    for (Algorithm algorithm : allAlgorithms) {
        SCOPED_TRACE(separation::algorithmName(algorithm));
        const auto stems = separation::separate(song, algorithm);
        // When the voice took the whole mixture under its lobes: about 70 %.
        EXPECT_LT(heldShare(stems.vocals, organ), 0.5);
        EXPECT_GT(correlation(stems.vocals, voice), 0.9);
    }
}

// A dry centred voice moving between two notes over a keyboard note held hard left, an octave
// above the lower one: the voice shares bins with the keyboard only on that note, and the stereo
// filter must not hand the voice's own harmonics to the keyboard.
TEST(Separation, VocalsKeepTheirHarmonicsBesideASidePannedNote) {
    const auto frames = static_cast<std::size_t>(4.0 * rate);
    const std::vector<float> low = harmonicTone(frames, 220.0, 40.0, 12, 0.15);
    const std::vector<float> high = harmonicTone(frames, 261.6, 40.0, 12, 0.15);
    std::vector<float> sung(frames);
    const auto note = static_cast<std::size_t>(0.5 * rate);
    for (std::size_t i = 0; i < frames; ++i)
        sung[i] = (i / note) % 2 == 0 ? low[i] : high[i];
    const Audio voice = panned(sung, 0.5);
    const Audio keyboard = panned(harmonicTone(frames, 440.0, 0.0, 8, 0.06), 0.0);
    const Audio song = sum(voice, keyboard);
    for (Algorithm algorithm : allAlgorithms) {
        SCOPED_TRACE(separation::algorithmName(algorithm));
        const auto stems = separation::separate(song, algorithm);
        // When the keyboard's image was learnt from every cell the music's model held, the voice's
        // own leakage between its lobes made that image the voice's, and Advanced's vocals lost
        // half of the voice (correlation 0.80).
        EXPECT_GT(correlation(stems.vocals, voice), 0.9);
        EXPECT_LT(errorEnergy(stems.vocals, voice), 0.2 * energy(voice));
    }
}

TEST(Separation, PitchTrackFollowsTheMelody) {
    const std::size_t frames = static_cast<std::size_t>(2.0 * rate);
    Audio song = panned(harmonicTone(frames, 300.0, 0.0, 12, 0.2), 0.5);
    song = sum(song, panned(harmonicTone(frames, 98.0, 0.0, 8, 0.05), 0.3)); // a quieter bass
    const auto track = separation::trackPitch(song, false);
    ASSERT_GT(track.hopSeconds, 0.0);
    EXPECT_NEAR(track.frequencies.size() * track.hopSeconds, 2.0, 0.05);
    int close = 0;
    for (float f : track.frequencies)
        close += std::abs(f - 300.0f) < 3.0f;
    EXPECT_GT(close, 0.9 * track.frequencies.size());
}

// A low voice whose power sits in its first two harmonics, with vibrato, over a quieter chord: the
// track follows the sung pitch within a few cents, not to the nearest semitone or frequency bin
// (at 207 Hz a bin is a good part of a semitone, and a fundamental a few bins wide is easily read
// flat or pulled to a bin centre).
TEST(Separation, PitchTrackFollowsAVoiceStrongInItsFundamental) {
    const std::size_t frames = static_cast<std::size_t>(2.0 * rate);
    const double hz = 207.0, vibrato = 30.0;
    Audio song = panned(harmonicTone(frames, hz, vibrato, 2, 0.2), 0.5);
    song = sum(song, panned(harmonicTone(frames, 261.6, 0.0, 12, 0.04), 0.2));
    song = sum(song, panned(harmonicTone(frames, 329.6, 0.0, 12, 0.04), 0.8));
    const auto track = separation::trackPitch(song, false);
    double errors = 0.0;
    int voiced = 0, close = 0;
    // Away from the edges, where the analysis window reaches past the song.
    for (std::size_t i = 8; i + 8 < track.frequencies.size(); ++i) {
        const double t = i * track.hopSeconds;
        const double truth = hz * std::exp2(vibrato / 1200.0 * std::sin(2 * M_PI * 5.5 * t));
        if (track.frequencies[i] <= 0.0f)
            continue;
        const double cents = std::abs(1200.0 * std::log2(track.frequencies[i] / truth));
        ++voiced;
        close += cents < 50.0;
        errors += std::min(cents, 100.0);
    }
    EXPECT_GT(voiced, 0.9 * (track.frequencies.size() - 16));
    EXPECT_GT(close, 0.95 * voiced);
    EXPECT_LT(errors / std::max(voiced, 1), 15.0);
}

// A soft sung note with vibrato (three partials) beside a steady keyboard note: the voice's
// partials all bend together, the keyboard's stay put, and the track takes the voice even where
// the keyboard's harmonic sum is higher.
TEST(Separation, PitchTrackPrefersPartialsThatMoveTogether) {
    const std::size_t frames = static_cast<std::size_t>(2.0 * rate);
    const double voiceHz = 494.0, keyboardHz = 370.0;
    // A voice this soft lost to the keyboard throughout when only the partials' height counted.
    Audio song = panned(harmonicTone(frames, voiceHz, 40.0, 3, 0.083), 0.5);
    song = sum(song, panned(harmonicTone(frames, keyboardHz, 0.0, 12, 0.1), 0.5));
    const auto track = separation::trackPitch(song, false);
    int onVoice = 0, onKeyboard = 0;
    for (float f : track.frequencies) {
        if (f <= 0.0f)
            continue;
        onVoice += std::abs(1200.0 * std::log2(f / voiceHz)) < 80.0;
        onKeyboard += std::abs(1200.0 * std::log2(f / keyboardHz)) < 80.0;
    }
    EXPECT_GT(onVoice, 0.8 * track.frequencies.size());
    EXPECT_LT(onKeyboard, 0.15 * track.frequencies.size());
}

TEST(Separation, GenericHqEqualsItsThreeStages) {
    const VoiceScene s = voiceScene(1.5);
    const auto whole = separation::separate(s.song, Algorithm::genericHq);
    const Audio drumless = separation::removeDrums(s.song);
    // The pitch track goes through its text form, as it does between the service's requests.
    const auto pitch =
        separation::parsePitchTrack(separation::formatPitchTrack(separation::trackPitch(drumless, false)));
    const Audio vocals = separation::extractVocals(s.song, drumless, pitch);
    EXPECT_EQ(whole.drumless.channels, drumless.channels);
    EXPECT_LT(errorEnergy(whole.vocals, vocals), 1e-6 * energy(vocals));
}

// Shapes: every algorithm keeps the input's length, channel count and sample rate, for mono and
// stereo, for silence (which stays silent and finite) and for input shorter than one frame.
TEST(Separation, OutputShapeSilenceAndShortInput) {
    struct Case {
        std::size_t channels, frames;
        double sampleRate;
        bool silent;
    };
    const Case cases[] = {{2, 30000, 44100, false}, {1, 30000, 44100, false}, {2, 20000, 48000, true},
                          {1, 100, 22050, false},   {2, 1, 8000, false},      {2, 0, 44100, false}};
    for (const Case& c : cases) {
        Audio song = silence(c.channels, c.frames, c.sampleRate);
        if (!c.silent) {
            const auto tone = harmonicTone(c.frames, 220.0, 0.0);
            const auto noise = clicks(c.frames);
            for (auto& channel : song.channels)
                for (std::size_t i = 0; i < c.frames; ++i)
                    channel[i] = tone[i] + noise[i];
        }
        for (Algorithm algorithm : allAlgorithms) {
            SCOPED_TRACE(std::string(separation::algorithmName(algorithm)) + " channels " + std::to_string(c.channels) +
                         " frames " + std::to_string(c.frames));
            const auto stems = separation::separate(song, algorithm);
            for (const Audio* out : {&stems.vocals, &stems.drumless}) {
                EXPECT_EQ(out->sampleRate, c.sampleRate);
                ASSERT_EQ(out->channelCount(), c.channels);
                for (const auto& channel : out->channels)
                    EXPECT_EQ(channel.size(), c.frames);
                EXPECT_TRUE(allFinite(*out));
                if (c.silent) {
                    EXPECT_EQ(energy(*out), 0.0);
                }
            }
        }
    }
}

TEST(Separation, ProgressRisesToOneAndCancelStopsPromptly) {
    const VoiceScene s = voiceScene(2.0);
    for (Algorithm algorithm : allAlgorithms) {
        SCOPED_TRACE(separation::algorithmName(algorithm));
        std::vector<double> seen;
        separation::separate(s.song, algorithm, [&](double f) {
            seen.push_back(f);
            return true;
        });
        // Progress arrives during the work, not only at its ends. How many reports reach the caller
        // depends on when its thread wakes (the blocks' reports in between are summed into one),
        // so only a few are asked for: a loaded machine gave ten where an idle one gives dozens.
        const auto during = std::count_if(seen.begin(), seen.end(), [](double f) { return f > 0.0 && f < 1.0; });
        ASSERT_GE(during, 3);
        EXPECT_EQ(seen.front(), 0.0);
        EXPECT_EQ(seen.back(), 1.0);
        for (std::size_t i = 1; i < seen.size(); ++i)
            EXPECT_GE(seen[i], seen[i - 1]);

        // Cancel half-way: the call throws and asks nothing more after the refusal.
        int callsAfterCancel = 0;
        bool cancelled = false;
        EXPECT_THROW(separation::separate(s.song, algorithm,
                                          [&](double f) {
                                              if (cancelled)
                                                  ++callsAfterCancel;
                                              cancelled = cancelled || f >= 0.5;
                                              return !cancelled;
                                          }),
                     separation::Cancelled);
        EXPECT_EQ(callsAfterCancel, 0);
    }
    EXPECT_THROW(separation::removeDrums(s.song, [](double) { return false; }), separation::Cancelled);
    EXPECT_THROW(separation::trackPitch(s.song, true, [](double) { return false; }), separation::Cancelled);
}

TEST(Separation, SameInputGivesTheSameOutputBitForBit) {
    const VoiceScene s = voiceScene(1.5);
    for (Algorithm algorithm : allAlgorithms) {
        const auto first = separation::separate(s.song, algorithm);
        const auto second = separation::separate(s.song, algorithm);
        EXPECT_EQ(first.vocals.channels, second.vocals.channels) << separation::algorithmName(algorithm);
        EXPECT_EQ(first.drumless.channels, second.drumless.channels) << separation::algorithmName(algorithm);
    }
}

TEST(Separation, RejectsInvalidInputWithAClearError) {
    Audio threeChannels = silence(3, 100);
    Audio noChannels = silence(0, 0);
    Audio uneven = silence(2, 100);
    uneven.channels[1].resize(99);
    Audio badRate = silence(2, 100, 1000.0);
    Audio notFinite = silence(2, 100);
    notFinite.channels[1][50] = std::numeric_limits<float>::quiet_NaN();
    Audio infinite = silence(1, 100);
    infinite.channels[0][0] = std::numeric_limits<float>::infinity();
    for (const Audio* bad : {&threeChannels, &noChannels, &uneven, &badRate, &notFinite, &infinite}) {
        EXPECT_THROW(separation::separate(*bad, Algorithm::advanced), std::invalid_argument);
        EXPECT_THROW(separation::removeDrums(*bad), std::invalid_argument);
        EXPECT_THROW(separation::trackPitch(*bad, false), std::invalid_argument);
    }
    const Audio song = silence(2, 1000);
    EXPECT_THROW(separation::extractVocals(song, silence(1, 1000), {}), std::invalid_argument);
    EXPECT_THROW(separation::extractVocals(song, silence(2, 1000, 48000.0), {}), std::invalid_argument);
    // A shorter drum-less mix counts as silent after its end.
    EXPECT_EQ(separation::extractVocals(song, silence(2, 10), {}).frameCount(), 1000u);
}

TEST(Separation, AlgorithmNames) {
    for (Algorithm algorithm : allAlgorithms)
        EXPECT_EQ(separation::algorithmFromName(separation::algorithmName(algorithm)), algorithm);
    EXPECT_THROW(separation::algorithmFromName("Advanced"), std::invalid_argument);
    EXPECT_THROW(separation::algorithmFromName(""), std::invalid_argument);
}

// What the drum split's models are trained on, below 300 Hz and from there to 4 kHz: each cell's
// target is the share of the mixture that gives the true drums there, so it is 1 where the song is
// all drums and 0 where it holds none, and each cell weighs by the mixture's power over the drums'
// whole energy (the upper band's sampled cells weighed up by how seldom they are kept). A fault
// here would train a model on wrong answers without any other sign.
TEST(Separation, DrumBandTrainingRowsHoldTheDrumsShare) {
    const auto [drums, bass, song] = kicksOnAHeldBass(2.0);
    const Audio quiet = silence(2, song.frameCount());
    struct Band {
        const char* name;
        std::function<separation::detail::LowBandRows(const Audio&, const Audio&)> rows;
        int features;
        double bothLow, bothHigh; // the mean target's bounds where kicks and bass sound together
    };
    const Band bands[] = {
        {"below 300 Hz", [](const Audio& m, const Audio& d) { return separation::detail::lowBandTrainingRows(m, d); },
         separation::detail::lowBandFeatureCount, 0.2, 0.8},
        // Up there the bass's partials hold most of the power, the kicks' clicks a little.
        {"300 Hz to 4 kHz",
         [](const Audio& m, const Audio& d) { return separation::detail::midBandTrainingRows(m, d, 7); },
         separation::detail::midBandFeatureCount, 0.005, 0.2}};
    struct Case {
        const char* name;
        Audio mix, drums;
        double target; // every cell's, or -1 for "between 0 and 1"
    };
    const Case cases[] = {
        {"all drums", drums, drums, 1.0}, {"no drums", bass, quiet, 0.0}, {"both", song, drums, -1.0}};
    for (const auto& band : bands)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(band.name) + ", " + c.name);
            const auto rows = band.rows(c.mix, c.drums);
            if (c.target == 0.0 && rows.targets.empty())
                continue; // without drums no cell weighs anything, and the upper band keeps none
            ASSERT_FALSE(rows.targets.empty());
            ASSERT_EQ(rows.features.size(), rows.targets.size() * static_cast<std::size_t>(band.features));
            ASSERT_EQ(rows.weights.size(), rows.targets.size());
            double weighted = 0.0, weight = 0.0;
            for (std::size_t r = 0; r < rows.targets.size(); ++r) {
                ASSERT_GE(rows.targets[r], 0.0f);
                ASSERT_LE(rows.targets[r], 1.0f);
                ASSERT_TRUE(std::isfinite(rows.weights[r]) && rows.weights[r] >= 0.0f);
                weighted += rows.weights[r] * rows.targets[r];
                weight += rows.weights[r];
            }
            if (c.target >= 0.0) {
                EXPECT_NEAR(weighted / std::max(weight, 1e-30), c.target, 1e-3);
            } else {
                EXPECT_GT(weighted / weight, band.bothLow);
                EXPECT_LT(weighted / weight, band.bothHigh);
            }
            for (float f : rows.features)
                ASSERT_TRUE(std::isfinite(f));
        }
    Audio shorter = drums;
    for (auto& channel : shorter.channels)
        channel.resize(song.frameCount() / 2);
    for (const auto& band : bands)
        EXPECT_THROW(band.rows(song, shorter), std::invalid_argument) << band.name;
}

// Kicks on a moving bass line of plucked notes: each note's attack comes on at once too, and the
// bodies land both between the notes and on them, so only where the level rises (between the bass's
// partials more than on them) tells the kick's body from the note.
TEST(Separation, KickBodiesOnAMovingBassLineGoWithTheDrums) {
    const auto frames = static_cast<std::size_t>(4.0 * rate);
    // Struck every 0.375 s from 0.125 s, a body at 55 Hz after a quick fall from 95 Hz.
    const std::vector<float> kicks =
        pitchedHits(frames, Hits{0.375, 0.125, 0.25, 55.0, 40.0, 0.015, 0.6, 0.12, 0.3, 200, 40.0, 3});
    // A note every half second, dying away over the note, partials falling as 1/h.
    const double notes[] = {73.4, 98.0, 82.4, 110.0};
    std::vector<float> line(frames, 0.0f);
    const auto noteLength = static_cast<std::size_t>(0.5 * rate);
    for (std::size_t start = 0, n = 0; start < frames; start += noteLength, ++n) {
        const double hz = notes[n % 4];
        for (std::size_t i = 0; i < noteLength && start + i < frames; ++i) {
            const double t = i / rate;
            double v = 0.0;
            for (int h = 1; h <= 10; ++h)
                v += std::sin(2 * M_PI * h * hz * t) / h;
            line[start + i] = static_cast<float>(0.15 * std::exp(-t / 0.4) * std::min(1.0, t / 0.005) * v);
        }
    }
    const Audio drums = panned(kicks, 0.5);
    const Audio bass = panned(line, 0.5);
    const Audio song = sum(drums, bass);

    // The bass line is followed through the kicks: within half a semitone of the note sounding,
    // away from the note changes, in 85 % of the frames (the kicks' bodies under the lowest
    // candidates' partials pulled the track down an octave or two in most of them).
    {
        separation::detail::Stft stft(2048);
        const int count = stft.frameCount(frames);
        std::vector<separation::detail::Complex> spectrum(static_cast<std::size_t>(count) * stft.bins());
        std::vector<float> mono(frames);
        for (std::size_t i = 0; i < frames; ++i)
            mono[i] = song.channels[0][i] + song.channels[1][i];
        stft.analyse(mono.data(), frames, spectrum.data(), 0, count);
        std::vector<float> magnitude(spectrum.size());
        for (std::size_t i = 0; i < spectrum.size(); ++i)
            magnitude[i] = std::abs(spectrum[i]);
        const std::vector<float> f0 = separation::detail::trackBass(magnitude, count, stft.bins(), rate, 2048);
        int judged = 0, followed = 0;
        for (int t = 0; t < count; ++t) {
            const double time = t * stft.hop() / rate;
            const double inNote = std::fmod(time, 0.5);
            if (inNote < 0.06 || inNote > 0.44 || time > 3.9)
                continue;
            ++judged;
            const double hz = notes[static_cast<std::size_t>(time / 0.5) % 4];
            if (f0[static_cast<std::size_t>(t)] > 0.0f &&
                std::abs(12.0 * std::log2(f0[static_cast<std::size_t>(t)] / hz)) < 0.5)
                ++followed;
        }
        EXPECT_GT(followed, 0.8 * judged);
    }

    // The least share of the kicks (by projection) the drums hold, and the most of the bass line:
    // before the lowest bins were judged apart, 21 % and 8 % (Generic HQ's stereo drum removal
    // 30 % and 12 %), then 31 % and 8 % (41 % and 13 %). The voice detector takes this plucked line
    // for a voice, and since the voice's model leaves out the drums' and the music's power under
    // its lobes the vocals hold 54 % of the line rather than 66 %; of what they give back, the
    // drums get a part: 49 % of the kicks and 15 % of the line (41 % and 13 %). The low band's
    // network gives the drums 73 % of the kicks and 23 % of the line (67 % and 21 %): more of both
    // in this bare scene, as in the one above.
    const std::tuple<Algorithm, double, double> cases[] = {
        {Algorithm::advanced, 0.6, 0.3}, {Algorithm::genericHq, 0.55, 0.3}, {Algorithm::automaticHq, 0.6, 0.3}};
    for (const auto& [algorithm, least, most] : cases)
        expectDrumsHold(algorithm, song, drums, least, bass, most);
}

// A sung note over an organ note held on its third harmonic, then the next note a tone higher,
// whose lobes leave the organ alone, while the organ holds on: the voice's reverberation rings
// on from what the voice sang, not from the organ's power that shared its lobes, and the held
// note under the next one belongs to the music. The organ sits where the voice does, so the
// stereo image cannot tell them apart.
TEST(Separation, VoicesReverberationLeavesAHeldNoteUnderItsLobesToTheMusic) {
    const auto frames = static_cast<std::size_t>(3.0 * rate);
    const auto change = static_cast<std::size_t>(1.2 * rate);
    const std::vector<float> first = harmonicTone(frames, 220.0, 40.0, 12, 0.15);
    const std::vector<float> second = harmonicTone(frames, 247.0, 40.0, 12, 0.15);
    std::vector<float> sung(frames, 0.0f);
    for (std::size_t i = 0; i < 2 * change; ++i)
        sung[i] = i < change ? first[i] : second[i];
    const Audio voice = panned(sung, 0.5);
    const Audio organ = panned(harmonicTone(frames, 660.0, 0.0, 4, 0.1), 0.5);
    const Audio song = sum(voice, organ);
    const auto from = change + static_cast<std::size_t>(0.05 * rate), to = 2 * change;
    for (Algorithm algorithm : allAlgorithms) {
        SCOPED_TRACE(separation::algorithmName(algorithm));
        const auto stems = separation::separate(song, algorithm);
        // When the tail rang on from the whole of the lobes' power: 0.26 in Advanced.
        EXPECT_LT(heldShare(stems.vocals, organ, from, to), 0.21);
        EXPECT_GT(correlation(stems.vocals, voice), 0.8);
    }
}

TEST(PitchTrackText, RoundTripsAndRejectsMalformedText) {
    separation::PitchTrack track;
    track.hopSeconds = 512.0 / 44100.0;
    track.frequencies = {0.0f, 220.5f, 221.25f, 0.0f};
    track.confidences = {0.0f, 0.75f, 0.5f, 0.0f};
    const auto back = separation::parsePitchTrack(separation::formatPitchTrack(track));
    EXPECT_NEAR(back.hopSeconds, track.hopSeconds, 1e-9);
    ASSERT_EQ(back.frequencies.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(back.frequencies[i], track.frequencies[i], 1e-3);
        EXPECT_NEAR(back.confidences[i], track.confidences[i], 1e-3);
    }
    const char* malformed[] = {
        "",
        "hello\n",
        "varnu-pitch 1\n",                              // no time step
        "varnu-pitch 1 0\n",                            // zero time step
        "varnu-pitch 1 0.01\n0 100\n",                  // missing confidence
        "varnu-pitch 1 0.01\n0 100 0.5 7\n",            // extra field
        "varnu-pitch 1 0.01\n0 -5 0.5\n",               // negative frequency
        "varnu-pitch 1 0.01\n0 100 2\n",                // confidence out of range
        "varnu-pitch 1 0.01\n0 nan 0.5\n",              // not a number
        "varnu-pitch 1 0.01\n0 100 0.5\n0.5 100 0.5\n", // out of order
        "varnu-pitch 1 0.01\n0 100x 0.5\n",             // trailing junk
    };
    for (const char* text : malformed)
        EXPECT_THROW(separation::parsePitchTrack(text), std::invalid_argument) << text;
    EXPECT_EQ(separation::parsePitchTrack("varnu-pitch 1 0.01\r\n0 100 0.5\r\n\n").frequencies.size(), 1u);
}

} // namespace

// A lead line of short syllables, five a second, on a narrow pitch range (steps of a semitone or
// two, no vibrato), over a chord spread to the sides. As a rapped voice, every syllable starts with
// a burst of noise (a consonant), its pitch falls a little, and its harmonics follow a vowel's two
// formants, which glide from one vowel to the next; as an instrument, the same notes are played at
// a steady pitch with a fixed spectrum (a synth lead) and no noise.
struct LeadScene {
    Audio lead, song;
};

LeadScene syllabicLead(bool spoken, double seconds = 4.0) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> lead(frames, 0.0f);
    const double formants[][2] = {{800, 1200}, {300, 2300}, {350, 800}, {500, 1800}, {500, 900}};
    const double steps[] = {0, 2, 1, -1, 0, 3, 1, 2, -1, 0};
    std::mt19937 noise(11);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    const double syllable = 0.2, voiced = 0.15, consonant = 0.03;
    double phase = 0.0;
    for (int s = 0; s * syllable + syllable <= seconds - 0.4; ++s) {
        const auto start = static_cast<std::size_t>((0.2 + s * syllable) * rate);
        const double hz = 180.0 * std::exp2(steps[s % 10] / 12.0);
        const double* from = formants[s % 5];
        const double* to = formants[(s * 3 + 1) % 5];
        if (spoken)
            for (std::size_t i = 0; i < static_cast<std::size_t>(consonant * rate); ++i)
                lead[start + i] += static_cast<float>(0.05 * (uniform(noise) - 0.5 * uniform(noise)));
        const auto begin = start + static_cast<std::size_t>(consonant * rate);
        const auto length = static_cast<std::size_t>(voiced * rate);
        for (std::size_t i = 0; i < length; ++i) {
            const double x = static_cast<double>(i) / length;
            const double f = spoken ? hz * std::exp2(-40.0 * x / 1200.0) : hz;
            phase += 2 * M_PI * f / rate;
            const double f1 = from[0] + (to[0] - from[0]) * x, f2 = from[1] + (to[1] - from[1]) * x;
            const double envelope = std::min({1.0, 8.0 * x, 8.0 * (1.0 - x)});
            double v = 0.0;
            for (int h = 1; h * f < 5000.0; ++h) {
                double weight = 1.0 / h;
                if (spoken) {
                    const double a = (h * f - f1) / 120.0, b = (h * f - f2) / 160.0;
                    weight = (0.3 + 2.0 * std::exp(-0.5 * a * a) + 1.5 * std::exp(-0.5 * b * b)) / h;
                }
                v += weight * std::sin(h * phase);
            }
            lead[begin + i] += static_cast<float>(0.12 * envelope * v);
        }
    }
    LeadScene s;
    s.lead = panned(lead, 0.5);
    // Bring both kinds of lead to the same level, so that only their kind tells them apart.
    const double scale = std::sqrt(0.02 * frames / std::max(energy(s.lead), 1e-12));
    for (auto& channel : s.lead.channels)
        for (float& x : channel)
            x = static_cast<float>(x * scale);
    const Audio chord = sum(panned(harmonicTone(frames, 130.8, 0.0, 12, 0.04), 0.2),
                            panned(harmonicTone(frames, 196.0, 0.0, 12, 0.04), 0.8));
    s.song = sum(s.lead, chord);
    return s;
}

// A rapped lead is a voice although it never holds a note, and goes to the vocals; the same line
// played by an instrument does not. Generic HQ is left out: its pitch stage has no voice detector.
TEST(Separation, RappedLeadGoesToTheVocalsAndAnInstrumentsLineDoesNot) {
    const LeadScene rapped = syllabicLead(true), played = syllabicLead(false);
    for (Algorithm algorithm : {Algorithm::advanced, Algorithm::automaticHq}) {
        SCOPED_TRACE(separation::algorithmName(algorithm));
        const auto rap = separation::separate(rapped.song, algorithm);
        EXPECT_GT(correlation(rap.vocals, rapped.lead), 0.8);
        const auto synth = separation::separate(played.song, algorithm);
        EXPECT_LT(energy(synth.vocals), 0.1 * energy(played.lead));
    }
}

// Over a drum track, the rapped line's consonants and short syllables go to the vocals and not to
// the drums (the rules alone: 5.2 dB of vocals here, their voice model being only the lobes of the
// syllables the tracker follows; 6.9 dB with the voice's network), while the same line played by
// an instrument still stays out of them (the network alone gave it 16 % of the line's energy).
TEST(Separation, RappedLineOverDrumsGoesToTheVocalsAndAPlayedOneDoesNot) {
    const Audio drums = panned(clicks(static_cast<std::size_t>(6.0 * rate), 0.3), 0.5);
    const LeadScene rapped = syllabicLead(true, 6.0), played = syllabicLead(false, 6.0);
    const auto rap = separation::separate(sum(rapped.song, drums), Algorithm::advanced);
    EXPECT_GT(10.0 * std::log10(energy(rapped.lead) / errorEnergy(rap.vocals, rapped.lead)), 6.5);
    const auto synth = separation::separate(sum(played.song, drums), Algorithm::advanced);
    EXPECT_LT(energy(synth.vocals), 0.1 * energy(played.lead));
}

// Where the melody's detector misses a spoken line altogether (as it misses most spoken syllables),
// the voice's network is its only witness: the shares it gives with some doubt still reach the
// vocals where it hears the line plainly (5.36 dB here; 4.97 when only shares past 0.4 counted, as
// they still do in voiced frames).
TEST(Separation, ASpokenLineTheDetectorMissesStillReachesTheVocals) {
    const LeadScene rapped = syllabicLead(true, 6.0);
    separation::detail::JointHooks hooks;
    hooks.adjustMelody = [](std::vector<separation::detail::MelodyFrame>& melody) {
        std::fill(melody.begin(), melody.end(), separation::detail::MelodyFrame{});
    };
    const separation::Stems stems = separation::detail::withProgress(
        {}, [&](separation::detail::Span span) { return separateJointly(rapped.song, false, span, hooks); });
    const double vocals = 10.0 * std::log10(energy(rapped.lead) / errorEnergy(stems.vocals, rapped.lead));
    EXPECT_GT(vocals, 5.2);
}

// The trainer sets the voice's model's level through the shares it gives, before the rules use
// them: there, the same spoken line with the model silenced leaves the vocals all but empty, and
// with its shares raised they hold more of the line than as it ships.
TEST(Separation, TheVoiceModelsSharesReachTheRulesThroughTheirHook) {
    const LeadScene rapped = syllabicLead(true, 6.0);
    const auto vocalsWith = [&](std::function<void(std::vector<float>&)> adjust) {
        separation::detail::JointHooks hooks;
        hooks.adjustMelody = [](std::vector<separation::detail::MelodyFrame>& melody) {
            std::fill(melody.begin(), melody.end(), separation::detail::MelodyFrame{});
        };
        hooks.adjustVoiceShares = std::move(adjust);
        return separation::detail::withProgress(
                   {}, [&](separation::detail::Span span) { return separateJointly(rapped.song, false, span, hooks); })
            .vocals;
    };
    const double shipped = energy(vocalsWith({}));
    const double silenced =
        energy(vocalsWith([](std::vector<float>& shares) { std::fill(shares.begin(), shares.end(), 0.0f); }));
    const double raised = energy(vocalsWith([](std::vector<float>& shares) {
        for (float& q : shares)
            q = std::sqrt(q);
    }));
    EXPECT_LT(silenced, 0.05 * shipped);
    EXPECT_GT(raised, 1.1 * shipped);
}
