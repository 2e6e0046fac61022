#include "separation/Separation.h"

#include "Analysis.h"
#include "Blocks.h"
#include "DrumSplit.h"
#include "JointSeparation.h"
#include "Pitch.h"
#include "VoiceBand.h"
#include "Wiener.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>

// The engine's pipeline: the song's analysis (Analysis), the drum split (DrumSplit), the lead
// melody (Pitch), the voice's model from the melody (below), and the Wiener filter (Wiener) that
// turns the sources' models into the stems. The diagnoses that swap a stage's result for what
// the true stems give are in Diagnosis.

namespace separation {

using detail::analyse;
using detail::Analysis;
using detail::BlockLayout;
using detail::DrumSplit;
using detail::layoutBlocks;
using detail::silentLike;
using detail::Span;
using detail::splitDrums;
using detail::validate;
using detail::wienerSynthesis;
using detail::withProgress;

namespace {

// ---------------------------------------------------------------------------------------------
// Time

int secondsToFrames(const Analysis& a, double seconds) {
    return static_cast<int>(std::lround(seconds * a.sampleRate / a.stft->hop()));
}

// Frame t of the analysis is centred on sample (t - 1) * hop.
double frameTime(const Analysis& a, int t) {
    return (t - 1) * static_cast<double>(a.stft->hop()) / a.sampleRate;
}

// ---------------------------------------------------------------------------------------------
// The voice's model, from the melody

// Voices ring on after the note (reverberation, release) and start a little before the tracker
// is sure: carry each voiced stretch's edge pitch a few frames further on both sides.
void extendVoicing(std::vector<detail::MelodyFrame>& melody, int before, int after) {
    const int frames = static_cast<int>(melody.size());
    std::vector<detail::MelodyFrame> out(melody);
    for (int t = 0; t < frames; ++t) {
        if (melody[t].frequency <= 0.0f)
            continue;
        if (t + 1 < frames && melody[t + 1].frequency <= 0.0f)
            for (int d = 1; d <= after && t + d < frames && melody[t + d].frequency <= 0.0f; ++d)
                if (out[t + d].frequency <= 0.0f)
                    out[t + d] = detail::MelodyFrame{melody[t].frequency, 0.0f};
        if (t > 0 && melody[t - 1].frequency <= 0.0f)
            for (int d = 1; d <= before && t - d >= 0 && melody[t - d].frequency <= 0.0f; ++d)
                out[t - d] = detail::MelodyFrame{melody[t].frequency, 0.0f};
    }
    melody = std::move(out);
}

// The root mean square of `other` (magnitudes) over the cells of the same bin within `reach` frames
// either side that the lobes leave alone, at the cells under the lobes (at most the mixture's
// level there); zero away from the lobes and where no such cell is near.
std::vector<float> levelBesideLobes(const std::vector<float>& lobes, const std::vector<float>& other, const Analysis& a,
                                    int reach) {
    constexpr float underLobe = 0.05f, besideLobe = 0.2f;
    std::vector<float> out(a.cells(), 0.0f);
    // Sums over the window of frames [t - reach, t + reach], slid along time row by row.
    std::vector<double> power(a.bins, 0.0), count(a.bins, 0.0);
    // Without a branch, so that the loop runs side by side: adding zero where a cell does not count
    // leaves each sum's value as it was.
    auto slide = [&](int t, double sign) {
        if (t < 0 || t >= a.frames)
            return;
        const std::size_t row = static_cast<std::size_t>(t) * a.bins;
        for (int k = 0; k < a.bins; ++k) {
            const double beside = lobes[row + k] < besideLobe ? sign : 0.0;
            power[k] += beside * double(other[row + k]) * other[row + k];
            count[k] += beside;
        }
    };
    for (int t = 0; t < reach; ++t)
        slide(t, 1.0);
    for (int t = 0; t < a.frames; ++t) {
        slide(t + reach, 1.0);
        slide(t - reach - 1, -1.0);
        const std::size_t row = static_cast<std::size_t>(t) * a.bins;
        for (int k = 0; k < a.bins; ++k)
            if (lobes[row + k] >= underLobe && count[k] > 0.5)
                out[row + k] =
                    std::min(a.magnitude[row + k], static_cast<float>(std::sqrt(std::max(0.0, power[k]) / count[k])));
    }
    return out;
}

// What the accompaniment plays under the voice's lobes. A held chord note at a voice's harmonic
// shows itself beside the voice: the vibrato moves the lobe off that bin now and then, and the
// note sounds on a moment before and after the sung one. Its level there, from the cells of the
// same bin within 80 ms that the lobes leave alone, stands for it under the lobe; without it the
// voice took the whole mixture there, chords and all. Held at most at the same bin's level over
// 2 s either side: the short window's level can be raised by a moment's onset or chord change
// beside the sung note, which then cost the voice that much of itself. The lesser of the two
// is a little low as an estimate of the level (1.3 × measured better, 1.6 alike).
std::vector<float> accompanimentUnderLobes(const std::vector<float>& lobes, const std::vector<float>& other,
                                           const Analysis& a) {
    std::vector<float> out = levelBesideLobes(lobes, other, a, std::max(1, secondsToFrames(a, 0.08)));
    const std::vector<float> longer = levelBesideLobes(lobes, other, a, std::max(1, secondsToFrames(a, 2.0)));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = std::min(a.magnitude[i], 1.3f * std::min(out[i], longer[i]));
    return out;
}

// The voice's power in a cell from its lobes' weight `c`, the mixture's magnitude `x` and the
// magnitudes the accompaniment (`under`) and the drums (`drums`, 0 where no drum model is at
// hand) hold there: its model leaves out twice the accompaniment's power and four times the
// drums', down to a tenth of the mixture's; what it sang itself, from which its reverberation
// rings on, leaves out four and eight times as much.
struct VoicePowers {
    float model, sung;
};

VoicePowers voicePowers(float c, float x, float under, float drums) {
    return {c * c * std::max(x * x - 2.0f * under * under - 4.0f * drums * drums, 0.1f * x * x),
            c * c * std::max(0.0f, x * x - 4.0f * under * under - 8.0f * drums * drums)};
}

// The voice's reverberation: every note rings on in the room at its own harmonics after the
// singer has moved to the next note or stopped, where the lobes of the new pitch (or none) no
// longer reach. Each cell's vocal power is carried on with an exponential decay and `share` of
// that tail joins the voice's model, so the filter can give the tail back to the vocals where the
// other parts are quiet; a loud held chord still outweighs it. The stereo filter, which also
// knows where the voice sits, takes a larger share (0.6, from a tail of the voice's own power
// without the accompaniment's and the drums'; 0.3 from the whole of the lobes' power) than the
// single-channel one (0.1, which has only the levels to go by and measured worse above it).
// The tail rings on from `sung` (powers, cell by cell: what the voice itself sang).
void addReverberation(std::vector<float>& power, const Analysis& a, float share, const std::vector<float>& sung) {
    constexpr double decaySeconds = 0.3; // of power: about 4 s to fall by 60 dB
    const auto carry = static_cast<float>(std::exp(-a.stft->hop() / a.sampleRate / decaySeconds));
    std::vector<float> tail(a.bins, 0.0f);
    for (int t = 0; t < a.frames; ++t) {
        float* row = power.data() + static_cast<std::size_t>(t) * a.bins;
        for (int k = 0; k < a.bins; ++k) {
            tail[k] = std::max(carry * tail[k], sung[static_cast<std::size_t>(t) * a.bins + k]);
            row[k] += share * tail[k];
        }
    }
}

// The voice's band from its learnt model. Its share q of a cell sets the voice's share of the
// cell in the filter; the drums keep their model and their share unless the network heard a voice
// in more than the rest of the cell (`heard`, at least q: a spoken line's consonants, which the
// drum split takes for hits), and the music takes the rest.
struct VoiceShareCell {
    float vocals, music;
};

VoiceShareCell voiceShareCell(float q, float heard, float vocals, float music, float drums) {
    const float total = std::max(vocals + music + drums, drums / std::max(1e-3f, 1.0f - heard));
    const float v = q * total;
    return {v, std::max(1e-4f * total, total - v - drums)};
}

// The network's share is generous in the cells it is unsure of (it learnt the squared error of the
// share, not that of the filtered tracks): a share of 0.4 or less counts as none, which
// measured better on every tuning family (0.1 to 0.6 tried).
constexpr float voiceShareFloor = 0.4f;
// A lower floor where the network's doubt costs the voice more than it saves the rest:
// - under the lobes of a sung note where the accompaniment's model is quiet (below a fifth of the
//   cell): the rules already see the voice there, and a steady sung tone beside a side-panned note
//   got shares of 0.2 to 0.25 and lost most of itself at 0.4;
// - in the frames between the detector's voiced ones, as far as the melody's gate below is open (a
//   voice found within reach, or heard plainly by the network): the syllables of spoken and rapped
//   lines, which the detector mostly misses, have the network as their only witness there. A line
//   that the detector follows and refuses keeps the floor of 0.4 (its gate is shut), and so does a
//   voiced frame beside the lobes, where a held organ note took 0.34 of itself into the vocals at 0.2.
constexpr float lowShareFloor = 0.2f;

// A share of the network's counted only past `floor`, scaled back to 0 to 1.
float pastFloor(float share, float floor) {
    return std::max(0.0f, share - floor) / (1.0f - floor);
}

// Frame by frame, the share of the band's power that the network gives the voice, counting each
// cell's share only past the floor, as the cells do.
std::vector<float> voicedBandShare(const Analysis& a, const detail::VoiceBandRange& band,
                                   const std::vector<float>& shares) {
    std::vector<float> voiced(static_cast<std::size_t>(a.frames), 0.0f);
    for (int t = 0; t < a.frames; ++t) {
        double power = 0.0, voice = 0.0;
        for (int k = band.first; k < band.last; ++k) {
            const float x = a.magnitude[static_cast<std::size_t>(t) * a.bins + k];
            const float share = shares[static_cast<std::size_t>(t) * band.count() + (k - band.first)];
            power += static_cast<double>(x) * x;
            voice += static_cast<double>(x) * x * pastFloor(share, voiceShareFloor);
        }
        voiced[static_cast<std::size_t>(t)] = power > 0.0 ? static_cast<float>(voice / power) : 0.0f;
    }
    return voiced;
}

// The network's evidence (`detail::voiceEvidence`) opens two gates. Its own shares count for
// nothing below 0.4 and fully from 0.55: an instrument's lead that it only half believes reached
// the vocals through its doubtful shares (the lowest thresholds that met −25 dB on voiceless songs;
// 0.5 to 0.65 cost a synthesiser's choir 0.8 dB on one song). And from 0.8 to 0.9 it overrules the
// melody's gate below: spoken syllables reach 0.85 to 0.95 where the detector hears no voice, a
// synthesiser's line of short steady notes that the network half believes 0.7 to 0.75.
constexpr float evidenceShut = 0.4f, evidenceOpen = 0.55f;
constexpr float evidenceOverrulesFrom = 0.8f, evidenceOverrules = 0.9f;

float ramp(float x, float from, float to) {
    return std::clamp((x - from) / (to - from), 0.0f, 1.0f);
}

// The network hears a voice in any lead line that comes and goes at the rate of syllables, an
// instrument's included; the melody's voice detector tells them apart by the pitch, where it
// follows the line at all (it misses most spoken syllables). Where it finds no voice within ±3 s
// the network's share of the vocals is halved: a played line stays out of them, and a spoken one,
// which the network alone finds, keeps half of its share (the rest goes to the music).
constexpr double voiceGateSeconds = 3.0;
constexpr double voiceGateVoiced = 0.1; // the fraction of voiced frames there that opens it fully
constexpr float voiceGateClosed = 0.5f;

// How far the melody's gate is open, frame by frame: 0 where the detector finds no voiced frame
// within reach, 1 from a tenth of the frames there voiced.
std::vector<float> voiceGateOpening(const Analysis& a, const std::vector<detail::MelodyFrame>& melody) {
    const int reach = secondsToFrames(a, voiceGateSeconds);
    std::vector<int> voiced(static_cast<std::size_t>(a.frames) + 1, 0);
    for (int t = 0; t < a.frames; ++t)
        voiced[static_cast<std::size_t>(t) + 1] =
            voiced[static_cast<std::size_t>(t)] + (melody[static_cast<std::size_t>(t)].frequency > 0.0f ? 1 : 0);
    std::vector<float> opening(static_cast<std::size_t>(a.frames));
    for (int t = 0; t < a.frames; ++t) {
        const int lo = std::max(0, t - reach), hi = std::min(a.frames, t + reach + 1);
        const double share =
            double(voiced[static_cast<std::size_t>(hi)] - voiced[static_cast<std::size_t>(lo)]) / (hi - lo);
        opening[static_cast<std::size_t>(t)] = static_cast<float>(std::min(1.0, share / voiceGateVoiced));
    }
    return opening;
}

void applyVoiceBand(const Analysis& a, const detail::VoiceBandInputs& in, std::vector<float>& vocals,
                    std::vector<float>& music, const detail::JointHooks& hooks) {
    const detail::VoiceBandRange band = detail::voiceBandRange(a.bins, a.sampleRate, a.size());
    std::vector<float> shares = detail::voiceBandShares(in);
    if (hooks.adjustVoiceShares)
        hooks.adjustVoiceShares(shares);
    // The melody's gate decides only between the voice and the music: a line the detector refuses
    // is not the drums' either, so the drums still leave the voice the share the network heard
    // (spoken lines' consonants, which the detector does not follow: espeak's drums 3.06 -> 3.66
    // dB, its music 9.72 -> 9.48).
    const std::vector<float> evidence =
        detail::voiceEvidence(voicedBandShare(a, band, shares), a.sampleRate / a.stft->hop());
    // The gate's opening, raised where the network's evidence overrules it, and the gate itself.
    std::vector<float> gateOpen = voiceGateOpening(a, *in.melody), gate(evidence.size()), opened(evidence.size()),
                       overruled(evidence.size());
    for (std::size_t t = 0; t < gate.size(); ++t) {
        opened[t] = ramp(evidence[t], evidenceShut, evidenceOpen);
        overruled[t] = ramp(evidence[t], evidenceOverrulesFrom, evidenceOverrules);
        gateOpen[t] += (1.0f - gateOpen[t]) * overruled[t];
        gate[t] = voiceGateClosed + (1.0f - voiceGateClosed) * gateOpen[t];
    }
    const std::vector<float>& drums = *in.drums;
    for (int t = 0; t < a.frames; ++t)
        for (int k = band.first; k < band.last; ++k) {
            const std::size_t i = static_cast<std::size_t>(t) * a.bins + k;
            const float share = shares[static_cast<std::size_t>(t) * band.count() + (k - band.first)];
            const auto f = static_cast<std::size_t>(t);
            const detail::MelodyFrame& frame = (*in.melody)[f];
            const bool voiced = frame.frequency > 0.0f;
            const bool underSungLobe = voiced && (*in.mask)[i] >= 0.3f;
            const bool accompanied = music[i] >= 0.2f * a.magnitude[i] * a.magnitude[i];
            const float floor = underSungLobe && !accompanied ? lowShareFloor
                                : voiced                      ? voiceShareFloor
                                                              : std::lerp(voiceShareFloor, lowShareFloor, gateOpen[f]);
            // A tom's ring, whose pitch sank all the way, is not the voice's whatever the network
            // hears in it (a falling syllable to a network that learnt spoken voices): the drums
            // keep their model there and the music takes the rest.
            // Where the network hears the voice plainly (the evidence that overrules the melody's
            // gate), the drums leave it the network's whole share, its floor faded out: the floor
            // is for the network's doubt about the vocals, and the consonants it half hears in a
            // spoken line are not the drums' either (espeak's drums 3.67 -> 3.94 dB).
            const float drumsFloor = floor * (1.0f - overruled[f]);
            float heard = frame.sinking ? 0.0f : opened[f] * pastFloor(share, drumsFloor);
            float q = frame.sinking ? 0.0f : gate[f] * opened[f] * pastFloor(share, floor);
            // Under the lobes of a sung note where the accompaniment holds a fifth of the cell or
            // more, the rules know better: they measured the accompaniment beside the lobes (where
            // the vibrato leaves its bins now and then); the network took a held note sharing a
            // sung harmonic for the voice.
            if (underSungLobe && accompanied) {
                const float total = vocals[i] + music[i] + drums[i];
                q = std::min(q, total > 0.0f ? vocals[i] / total : 0.0f);
                heard = q;
            }
            const VoiceShareCell cell = voiceShareCell(q, heard, vocals[i], music[i], drums[i]);
            vocals[i] = cell.vocals;
            music[i] = cell.music;
        }
}

// ---------------------------------------------------------------------------------------------
// Stems

Audio minus(const Audio& a, const Audio& b) {
    Audio out = a;
    for (std::size_t c = 0; c < out.channels.size(); ++c)
        for (std::size_t i = 0; i < out.channels[c].size(); ++i)
            out.channels[c][i] -= b.channels[c][i];
    return out;
}

// Silences the vocals wherever the melody has no voice, with short fades at the edges.
void gateToVoice(Audio& vocals, const Analysis& a, const std::vector<detail::MelodyFrame>& melody) {
    const std::size_t samples = vocals.frameCount();
    std::vector<float> gain(samples, 0.0f);
    const auto hop = static_cast<std::ptrdiff_t>(a.stft->hop());
    for (int t = 0; t < a.frames; ++t) {
        if (melody[t].frequency <= 0.0f)
            continue;
        // The frame's window reaches two hops either side of its centre.
        const std::ptrdiff_t centre = (t - 1) * hop;
        const std::ptrdiff_t first = std::max<std::ptrdiff_t>(0, centre - 2 * hop);
        const std::ptrdiff_t last = std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(samples), centre + 2 * hop);
        for (std::ptrdiff_t n = first; n < last; ++n)
            gain[n] = 1.0f;
    }
    // 10 ms linear fades instead of hard edges.
    const auto fade = std::max<std::size_t>(1, static_cast<std::size_t>(0.01 * vocals.sampleRate));
    std::vector<float> smooth(gain);
    float level = 0.0f;
    const float step = 1.0f / static_cast<float>(fade);
    for (std::size_t n = 0; n < samples; ++n) {
        level = gain[n] > level ? std::min(gain[n], level + step) : std::max(gain[n], level - step);
        smooth[n] = level;
    }
    level = 0.0f;
    for (std::size_t n = samples; n-- > 0;) {
        level = smooth[n] > level ? std::min(smooth[n], level + step) : std::max(smooth[n], level - step);
        smooth[n] = std::min(smooth[n], level);
    }
    for (auto& channel : vocals.channels)
        for (std::size_t n = 0; n < samples; ++n)
            channel[n] *= smooth[n];
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Algorithms

// "Advanced" and "Automatic HQ": one analysis, drums by HPSS, the melody tracked on the mixture,
// the voice's harmonics from the melody, then the three tracks refined together by the stereo
// Wiener filter. Automatic HQ also cuts the vocals to where a voice is detected.
Stems detail::separateJointly(const Audio& song, bool voiceOnly, Span span, const JointHooks& hooks) {
    const Analysis a = analyse(song, span.sub(0.0, 0.15));
    DrumSplit split = splitDrums(a, span.sub(0.15, 0.5));
    if (hooks.adjustDrums)
        hooks.adjustDrums(a, split, span.sub(0.5, 0.5));
    // The melody is tracked on the whole mixture (its harmonic part loses the voice's vibrato to
    // the percussive side), with the voice detector: stretches of steady instrument notes are left
    // to the music, which measured better than following them.
    detail::MelodySettings settings;
    settings.detectVoice = true;
    const Span pitchSpan = span.sub(0.5, 0.6);
    auto melody = detail::trackMelody(a.magnitude, a.frames, a.bins, a.sampleRate, a.size(), settings,
                                      [&](double f) { pitchSpan(f); });
    if (hooks.adjustMelody)
        hooks.adjustMelody(melody);
    // Automatic HQ keeps the vocals only where the voice was detected, with a short release.
    std::vector<detail::MelodyFrame> detected = melody;
    extendVoicing(detected, secondsToFrames(a, 0.035), secondsToFrames(a, 0.25));
    extendVoicing(melody, secondsToFrames(a, 0.035), secondsToFrames(a, 0.46));
    std::vector<float> vocals = detail::harmonicMask(melody, a.bins, a.sampleRate, a.size(), 10000.0f);
    // Source models: the voice takes the mixture under its harmonics (percussive or not), less what
    // the accompaniment plays there, and the music shares the rest with the drums. The drums keep
    // their model under the voice's lobes: a hi-hat or snare hit does not stop where the voice
    // sings, and the lobes reach 10 kHz, so taking it away there gave the drums' noise to the
    // vocals. In the filter the voice also yields to the music the cells that the music's stereo
    // image explains better than its own (a chord note panned to a side under a centred voice).
    std::vector<float>& music = split.harmonic;
    std::vector<float>& drums = split.drums;
    // The voice's reverberation rings on from what the voice itself sang: under its lobes less
    // four times what the accompaniment plays there (a tail that also carried on the chord notes
    // under the lobes gave them to the vocals after the voice had left them; 1 to 16 times
    // measured, 4 to 8 best), and less eight times the drums' model there: a cymbal or snare
    // under the lobes rang on in the vocals as the voice's tail (1, 4 or 16 times measured).
    // Kept in place of the accompaniment's levels once they are used. The voice's own model under
    // its lobes leaves out twice the accompaniment's power and four times the drums' (down to a
    // tenth of the mixture's): with the whole of it there the voice took a share of the hits and
    // chord notes it shared its lobes with (the drums alone at 1 or 8 times, or with the
    // accompaniment at 1 or 4 times, measured a little worse).
    std::vector<float> under = accompanimentUnderLobes(vocals, music, a);
    std::vector<float>& sung = under;
    const std::vector<float> mask = vocals;
    for (std::size_t i = 0; i < a.cells(); ++i) {
        const float c = vocals[i];
        const float x = a.magnitude[i];
        const float m = (1.0f - c) * music[i] + c * under[i];
        const float d = drums[i];
        const VoicePowers voice = voicePowers(c, x, under[i], d);
        vocals[i] = voice.model;
        sung[i] = voice.sung;
        music[i] = m * m;
        drums[i] = d * d;
    }
    addReverberation(vocals, a, 0.6f, sung);
    const detail::VoiceBandInputs voiceInputs{&a, &vocals, &drums, &music, &mask, &melody};
    if (hooks.voiceFeatures)
        detail::voiceBandFeatures(voiceInputs, hooks.voiceFeatures);
    else
        applyVoiceBand(a, voiceInputs, vocals, music, hooks);
    std::vector<Audio> signals =
        wienerSynthesis(a, {{&vocals, 2, 2.0}, {&drums, -1, 2.0}, {&music}}, 2, true, span.sub(0.6, 1.0));
    Stems stems;
    stems.vocals = std::move(signals[0]);
    if (voiceOnly)
        gateToVoice(stems.vocals, a, detected);
    stems.drumless = minus(song, signals[1]);
    return stems;
}

namespace {

// The drums and the rest by the stereo Wiener filter: a kit sits at its own place in the stereo
// field, which tells its hits from note onsets at the same frequencies a little better than the
// spectra alone.
Audio removeDrumsIn(const Audio& song, Span span) {
    const Analysis a = analyse(song, span.sub(0.0, 0.2));
    DrumSplit split = splitDrums(a, span.sub(0.2, 0.7));
    for (std::size_t i = 0; i < a.cells(); ++i) {
        split.harmonic[i] *= split.harmonic[i];
        split.drums[i] *= split.drums[i];
    }
    std::vector<Audio> drums =
        wienerSynthesis(a, {{&split.drums, -1, 2.0}, {&split.harmonic}}, 1, true, span.sub(0.7, 1.0));
    return minus(song, drums[0]);
}

PitchTrack trackPitchIn(const Audio& audio, bool detectVoice, Span span) {
    const Analysis a = analyse(audio, span.sub(0.0, 0.5));
    detail::MelodySettings settings;
    settings.detectVoice = detectVoice;
    const Span pitchSpan = span.sub(0.5, 1.0);
    const auto melody = detail::trackMelody(a.magnitude, a.frames, a.bins, a.sampleRate, a.size(), settings,
                                            [&](double f) { pitchSpan(f); });
    PitchTrack track;
    track.hopSeconds = a.stft->hop() / a.sampleRate;
    // Frame t is centred on (t - 1) hops: estimate i is frame i + 1.
    for (int t = 1; t < a.frames; ++t) {
        track.frequencies.push_back(melody[t].frequency);
        track.confidences.push_back(melody[t].confidence);
    }
    return track;
}

// `offsetSeconds`: where the song starts on the pitch track's time line (a block's start).
Audio extractVocalsIn(const Audio& song, const Audio& drumless, const PitchTrack& pitch, double offsetSeconds,
                      Span span) {
    // The drum-less mix, cut or padded to the song's length.
    Audio input = drumless;
    for (auto& channel : input.channels)
        channel.resize(song.frameCount(), 0.0f);
    const Analysis a = analyse(input, span.sub(0.0, 0.4));
    std::vector<detail::MelodyFrame> melody(a.frames);
    if (pitch.hopSeconds > 0.0) {
        for (int t = 0; t < a.frames; ++t) {
            const double index = std::round((offsetSeconds + frameTime(a, t)) / pitch.hopSeconds);
            if (index >= 0.0 && index < static_cast<double>(pitch.frequencies.size())) {
                const auto i = static_cast<std::size_t>(index);
                melody[t].frequency = std::max(0.0f, pitch.frequencies[i]);
                melody[t].confidence = i < pitch.confidences.size() ? pitch.confidences[i] : 0.0f;
            }
        }
    }
    extendVoicing(melody, secondsToFrames(a, 0.035), secondsToFrames(a, 0.46));
    std::vector<float> vocals = detail::harmonicMask(melody, a.bins, a.sampleRate, a.size(), 10000.0f);
    // The voice's model and its reverberation without the accompaniment under its lobes, as in
    // Advanced.
    std::vector<float> under = accompanimentUnderLobes(vocals, a.magnitude, a);
    std::vector<float>& sung = under;
    std::vector<float> rest(a.cells());
    for (std::size_t i = 0; i < a.cells(); ++i) {
        const float c = vocals[i];
        const float x = a.magnitude[i];
        const float r = x - c * x + c * under[i];
        const VoicePowers voice = voicePowers(c, x, under[i], 0.0f);
        vocals[i] = voice.model;
        sung[i] = voice.sung;
        rest[i] = r * r;
    }
    addReverberation(vocals, a, 0.1f, sung);
    std::vector<Audio> out = wienerSynthesis(a, {{&vocals}, {&rest}}, 1, false, span.sub(0.4, 1.0));
    return std::move(out[0]);
}

} // namespace

const char* algorithmName(Algorithm algorithm) noexcept {
    switch (algorithm) {
    case Algorithm::automaticHq:
        return "automatic-hq";
    case Algorithm::genericHq:
        return "generic-hq";
    case Algorithm::advanced:
        return "advanced";
    }
    return "advanced";
}

Algorithm algorithmFromName(std::string_view name) {
    for (Algorithm a : {Algorithm::advanced, Algorithm::genericHq, Algorithm::automaticHq})
        if (name == algorithmName(a))
            return a;
    throw std::invalid_argument("unknown separation algorithm \"" + std::string(name) +
                                "\" (use advanced, generic-hq or automatic-hq)");
}

// ---------------------------------------------------------------------------------------------
// In blocks

namespace {

class MemorySource : public AudioSource {
public:
    explicit MemorySource(const Audio& audio) : audio_(audio) {}
    double sampleRate() const override { return audio_.sampleRate; }
    std::size_t channelCount() const override { return audio_.channelCount(); }
    std::size_t frameCount() const override { return audio_.frameCount(); }
    void read(std::size_t first, std::size_t count, Audio& out) override {
        out.sampleRate = audio_.sampleRate;
        out.channels.resize(audio_.channelCount());
        for (std::size_t c = 0; c < out.channels.size(); ++c) {
            const auto from = audio_.channels[c].begin() + static_cast<std::ptrdiff_t>(first);
            out.channels[c].assign(from, from + static_cast<std::ptrdiff_t>(count));
        }
    }

private:
    const Audio& audio_;
};

class MemorySink : public AudioSink {
public:
    MemorySink(double sampleRate, std::size_t channels, std::size_t frames) {
        audio.sampleRate = sampleRate;
        audio.channels.resize(channels);
        for (auto& channel : audio.channels)
            channel.reserve(frames);
    }
    void write(const Audio& chunk) override {
        for (std::size_t c = 0; c < audio.channels.size(); ++c)
            audio.channels[c].insert(audio.channels[c].end(), chunk.channels[c].begin(), chunk.channels[c].end());
    }
    Audio audio;
};

// The source's shape against the input rules; its samples are checked block by block as they
// are read.
void validateShape(const AudioSource& source, const char* what) {
    Audio shape;
    shape.sampleRate = source.sampleRate();
    shape.channels.resize(source.channelCount());
    validate(shape, what);
}

// Reads the block's segment of one or more sources, one read at a time.
class Reader {
public:
    explicit Reader(const BlockLayout& layout) : layout_(layout) {}
    std::size_t begin(std::size_t i) const { return layout_.segmentBegin(i); }
    // Frames [segmentBegin(i), segmentEnd(i)) of `source`; silence where the source has ended.
    Audio segment(AudioSource& source, std::size_t i, const char* what) {
        const std::size_t begin = layout_.segmentBegin(i), end = layout_.segmentEnd(i);
        const std::size_t available = source.frameCount() > begin ? std::min(end, source.frameCount()) - begin : 0;
        Audio out;
        {
            const std::lock_guard lock(mutex_);
            source.read(begin, available, out);
        }
        for (auto& channel : out.channels)
            channel.resize(end - begin, 0.0f);
        out.sampleRate = source.sampleRate();
        validate(out, what);
        return out;
    }

private:
    const BlockLayout& layout_;
    std::mutex mutex_;
};

// Runs `perBlock(segment, span)` (giving one audio track per sink) over the blocks of `source` and
// streams the tracks into the sinks.
void runTracks(AudioSource& source, const std::vector<AudioSink*>& sinks, const BlockSettings& settings, Span span,
               const std::function<std::vector<Audio>(std::size_t, Reader&, Span)>& perBlock) {
    const BlockLayout layout = layoutBlocks(source.frameCount(), source.sampleRate(), settings);
    Reader reader(layout);
    std::vector<detail::Stitcher> stitchers;
    for (AudioSink* sink : sinks)
        stitchers.emplace_back(layout, *sink);
    detail::runBlocks(
        layout, source.channelCount(), settings, span,
        [&](std::size_t i, Span blockSpan) {
            detail::BlockResult result;
            result.tracks = perBlock(i, reader, blockSpan);
            return result;
        },
        [&](std::size_t i, detail::BlockResult& result) {
            for (std::size_t k = 0; k < stitchers.size(); ++k)
                stitchers[k].add(i, result.tracks[k]);
        });
}

void separateIn(AudioSource& song, Algorithm algorithm, AudioSink& vocals, AudioSink& drumless,
                const BlockSettings& settings, Span span) {
    if (algorithm == Algorithm::genericHq)
        throw std::invalid_argument("generic-hq runs as its three stages (drum removal, pitch, vocals)");
    runTracks(song, {&vocals, &drumless}, settings, span, [&](std::size_t i, Reader& reader, Span blockSpan) {
        const Audio segment = reader.segment(song, i, "song");
        Stems stems = detail::separateJointly(segment, algorithm == Algorithm::automaticHq, blockSpan);
        std::vector<Audio> tracks;
        tracks.push_back(std::move(stems.vocals));
        tracks.push_back(std::move(stems.drumless));
        return tracks;
    });
}

void removeDrumsIn(AudioSource& song, AudioSink& drumless, const BlockSettings& settings, Span span) {
    runTracks(song, {&drumless}, settings, span, [&](std::size_t i, Reader& reader, Span blockSpan) {
        std::vector<Audio> tracks;
        tracks.push_back(removeDrumsIn(reader.segment(song, i, "song"), blockSpan));
        return tracks;
    });
}

PitchTrack trackPitchIn(AudioSource& audio, bool detectVoice, const BlockSettings& settings, Span span) {
    const BlockLayout layout = layoutBlocks(audio.frameCount(), audio.sampleRate(), settings);
    Reader reader(layout);
    detail::PitchStitcher stitcher(layout, detail::stftSizeFor(audio.sampleRate()) / 4);
    detail::runBlocks(
        layout, audio.channelCount(), settings, span,
        [&](std::size_t i, Span blockSpan) {
            detail::BlockResult result;
            result.pitch = trackPitchIn(reader.segment(audio, i, "audio"), detectVoice, blockSpan);
            return result;
        },
        [&](std::size_t i, detail::BlockResult& result) { stitcher.add(i, result.pitch); });
    return stitcher.take();
}

void extractVocalsIn(AudioSource& song, AudioSource& drumless, const PitchTrack& pitch, AudioSink& vocals,
                     const BlockSettings& settings, Span span) {
    const double rate = song.sampleRate();
    runTracks(song, {&vocals}, settings, span, [&](std::size_t i, Reader& reader, Span blockSpan) {
        const Audio segment = reader.segment(song, i, "song");
        const Audio drumlessSegment = reader.segment(drumless, i, "drum-less mix");
        std::vector<Audio> tracks;
        tracks.push_back(
            extractVocalsIn(segment, drumlessSegment, pitch, static_cast<double>(reader.begin(i)) / rate, blockSpan));
        return tracks;
    });
}

PitchTrack emptyTrack(double sampleRate) {
    PitchTrack track;
    track.hopSeconds = detail::stftSizeFor(sampleRate) / 4 / sampleRate;
    return track;
}

} // namespace

Stems separate(const Audio& song, Algorithm algorithm, const Progress& progress, const BlockSettings& blocks) {
    validate(song, "song");
    if (algorithm == Algorithm::genericHq) {
        // Its three stages in a row, as the service runs them.
        return withProgress(progress, [&](Span all) {
            Stems stems;
            MemorySource source(song);
            MemorySink drumless(song.sampleRate, song.channelCount(), song.frameCount());
            removeDrumsIn(source, drumless, blocks, all.sub(0.0, 0.4));
            stems.drumless = std::move(drumless.audio);
            MemorySource drumlessSource(stems.drumless);
            const PitchTrack pitch = song.frameCount() == 0
                                         ? emptyTrack(song.sampleRate)
                                         : trackPitchIn(drumlessSource, false, blocks, all.sub(0.4, 0.65));
            MemorySink vocals(song.sampleRate, song.channelCount(), song.frameCount());
            extractVocalsIn(source, drumlessSource, pitch, vocals, blocks, all.sub(0.65, 1.0));
            stems.vocals = std::move(vocals.audio);
            return stems;
        });
    }
    return withProgress(progress, [&](Span all) {
        MemorySource source(song);
        MemorySink vocals(song.sampleRate, song.channelCount(), song.frameCount());
        MemorySink drumless(song.sampleRate, song.channelCount(), song.frameCount());
        separateIn(source, algorithm, vocals, drumless, blocks, all);
        return Stems{std::move(vocals.audio), std::move(drumless.audio)};
    });
}

Audio removeDrums(const Audio& song, const Progress& progress, const BlockSettings& blocks) {
    validate(song, "song");
    return withProgress(progress, [&](Span all) {
        MemorySource source(song);
        MemorySink drumless(song.sampleRate, song.channelCount(), song.frameCount());
        removeDrumsIn(source, drumless, blocks, all);
        return std::move(drumless.audio);
    });
}

PitchTrack trackPitch(const Audio& audio, bool detectVoice, const Progress& progress, const BlockSettings& blocks) {
    validate(audio, "audio");
    return withProgress(progress, [&](Span all) {
        if (audio.frameCount() == 0)
            return emptyTrack(audio.sampleRate);
        MemorySource source(audio);
        return trackPitchIn(source, detectVoice, blocks, all);
    });
}

Audio extractVocals(const Audio& song, const Audio& drumless, const PitchTrack& pitch, const Progress& progress,
                    const BlockSettings& blocks) {
    validate(song, "song");
    validate(drumless, "drum-less mix");
    if (drumless.channelCount() != song.channelCount() || drumless.sampleRate != song.sampleRate)
        throw std::invalid_argument("drum-less mix: needs the song's sample rate and channel count");
    return withProgress(progress, [&](Span all) {
        MemorySource songSource(song), drumlessSource(drumless);
        MemorySink vocals(song.sampleRate, song.channelCount(), song.frameCount());
        extractVocalsIn(songSource, drumlessSource, pitch, vocals, blocks, all);
        return std::move(vocals.audio);
    });
}

void separate(AudioSource& song, Algorithm algorithm, AudioSink& vocals, AudioSink& drumless, const Progress& progress,
              const BlockSettings& blocks) {
    validateShape(song, "song");
    withProgress(progress, [&](Span all) {
        separateIn(song, algorithm, vocals, drumless, blocks, all);
        return 0;
    });
}

void removeDrums(AudioSource& song, AudioSink& drumless, const Progress& progress, const BlockSettings& blocks) {
    validateShape(song, "song");
    withProgress(progress, [&](Span all) {
        removeDrumsIn(song, drumless, blocks, all);
        return 0;
    });
}

PitchTrack trackPitch(AudioSource& audio, bool detectVoice, const Progress& progress, const BlockSettings& blocks) {
    validateShape(audio, "audio");
    return withProgress(progress, [&](Span all) {
        if (audio.frameCount() == 0)
            return emptyTrack(audio.sampleRate());
        return trackPitchIn(audio, detectVoice, blocks, all);
    });
}

void extractVocals(AudioSource& song, AudioSource& drumless, const PitchTrack& pitch, AudioSink& vocals,
                   const Progress& progress, const BlockSettings& blocks) {
    validateShape(song, "song");
    validateShape(drumless, "drum-less mix");
    if (drumless.channelCount() != song.channelCount() || drumless.sampleRate() != song.sampleRate())
        throw std::invalid_argument("drum-less mix: needs the song's sample rate and channel count");
    withProgress(progress, [&](Span all) {
        extractVocalsIn(song, drumless, pitch, vocals, blocks, all);
        return 0;
    });
}

} // namespace separation
