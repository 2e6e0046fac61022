/*
 * Renders the separated tracks of a project, and their mix, to WAV files. exportWav builds one
 * ExportRenderer from the current algorithm's track files, gives it the levels, mutes and optional
 * selection, and then calls writeTrack for each requested file. writeTrack sets the mutes and
 * picks a file name, renderTo opens the writer and turns the range into samples, and render pulls
 * blocks from the mixer. All files share that one mixer, so its mutes and read position are set
 * anew for each of them.
 */
#include "project/ExportRenderer.h"
#include "project/UsageEvents.h"
#include "project/VarnuProject.h"

#include "WavFiles.h"

#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------------------------------------
// ExportRenderer

ExportRenderer::ExportRenderer(const juce::File& vocals, const juce::File& drums, const juce::File& music) {
    mixer.loadTracks(vocals, drums, music);
    // Stays true only if all the tracks load; otherwise writeTrack and renderTo refuse to run.
    ready = true;
    for (int i = 0; i < TrackMixer::kNumTracks; ++i) {
        Track& track = mixer.getTrack(i);
        ready = ready && track.isLoaded();
        // A track's gain stage starts by fading in (for playback); an export starts at full level.
        track.getGainControl().setFadeState(FadeState::Playing);
    }
}

// Kinds 0 to 2 are also the mixer's track indexes. An unknown kind gives an empty string, which
// writeTrack takes as a reason to fail.
juce::String ExportRenderer::kindSuffix(int kind) {
    switch (kind) {
    case 0:
        return "vocal";
    case 1:
        return "drums";
    case 2:
        return "music";
    case mixKind:
        return "mix";
    default:
        return {};
    }
}

// Never picks an existing file: if Song_mix.wav is taken, it tries Song_mix (2).wav, then Song_mix
// (3).wav, and so on.
juce::File ExportRenderer::firstFreeFile(const juce::File& target, const juce::String& name) {
    juce::File file = target.getChildFile(name + ".wav");
    for (int number = 2; file.exists(); ++number)
        file = target.getChildFile(name + " (" + juce::String(number) + ").wav");
    return file;
}

bool ExportRenderer::writeTrack(int kind) {
    const juce::String suffix = kindSuffix(kind);
    if (!ready || suffix.isEmpty())
        return false;

    // In the order of the mixer's track indexes: vocals, drums, music.
    const bool mutes[TrackMixer::kNumTracks] = {vocalsMuted, drumsMuted, musicMuted};
    for (int i = 0; i < TrackMixer::kNumTracks; ++i) {
        Track& track = mixer.getTrack(i);
        // The mix follows the project's mutes. A single track ignores them: kind 1 mutes tracks 0
        // and 2 and unmutes track 1, so muted drums still export with sound.
        track.setMuted(kind == mixKind ? mutes[i] : i != kind);
    }

    juce::String name = baseName + "_" + suffix;
    if (usesRange())
        name += "_selection";
    // Stored before rendering, so lastFile names the attempted file even when the render fails.
    lastFile = firstFreeFile(folder, name);
    return renderTo(lastFile);
}

bool ExportRenderer::renderTo(const juce::File& file) {
    if (!ready)
        return false;
    // The drums track sets the sample rate, channel count and bit depth of every file, the mix
    // included.
    juce::AudioFormatReader* format = mixer.getTrack(1).getReader();
    if (format == nullptr)
        return false;
    const double rate = format->sampleRate;
    // More than two channels become stereo, and a bit depth other than the four below, such as 20,
    // becomes 32.
    const int outputChannels = std::clamp(static_cast<int>(format->numChannels), 1, 2);
    int bits = static_cast<int>(format->bitsPerSample);
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        bits = 32;

    juce::FileOutputStream* stream = nullptr;
    auto writer = wavfiles::createWriter(file, rate, outputChannels, bits, stream);
    if (writer == nullptr)
        return false;

    const juce::int64 total = mixer.getTotalLength();
    juce::int64 start = 0;
    juce::int64 length = total;
    if (usesRange()) {
        // Clamped to the song in double before any conversion: a range past its end would
        // otherwise render silence, and a huge one overflow the integer.
        const auto sampleAt = [rate, total](float seconds) {
            const double position = static_cast<double>(seconds) * rate;
            // Written as a negated comparison so that NaN, like zero and negative times, gives
            // sample 0.
            if (!(position > 0.0))
                return juce::int64{0};
            return position >= static_cast<double>(total) ? total : static_cast<juce::int64>(position);
        };
        start = sampleAt(rangeStart);
        // A negative start counts as 0 here too, so a range from -1 to 2 seconds lasts two
        // seconds, not three.
        const double from = std::max(static_cast<double>(rangeStart), 0.0);
        const double span = (static_cast<double>(rangeEnd) - from) * rate;
        // The span is cut to what is left of the song. With 441000 samples at 44100, a range from
        // 8 to 12 seconds starts at 352800 and spans 176400, but only 88200 remain. An end before
        // the start gives length 0.
        length =
            span < static_cast<double>(total - start) ? static_cast<juce::int64>(std::max(span, 0.0)) : total - start;
    }
    const bool written = render(*writer, outputChannels, start, length);
    return wavfiles::finish(std::move(writer), stream, file, written);
}

bool ExportRenderer::render(juce::AudioFormatWriter& writer, int outputChannels, juce::int64 start,
                            juce::int64 length) {
    // The separation balance's filter builds up over its first window after a seek: a range that
    // starts inside the song is rendered from a little earlier, so that its first samples come out
    // as they sound in the whole song.
    const juce::int64 preroll = std::min<juce::int64>(start, kPreroll);
    mixer.setNextReadPosition(start - preroll);
    mixer.prepareToPlay(renderBlockSize, writer.getSampleRate());
    juce::AudioBuffer<float> stereo(2, renderBlockSize);
    juce::AudioBuffer<float> mono(1, renderBlockSize);
    // These blocks are rendered only to advance the mixer and its filter; their samples are
    // overwritten, never written to the file.
    for (juce::int64 done = 0; done < preroll;) {
        const int n = static_cast<int>(std::min<juce::int64>(renderBlockSize, preroll - done));
        juce::AudioSourceChannelInfo info(&stereo, 0, n);
        info.clearActiveBufferRegion();
        mixer.getNextAudioBlock(info);
        done += n;
    }
    bool ok = true;
    for (juce::int64 done = 0; ok && done < length;) {
        const int n = static_cast<int>(std::min<juce::int64>(renderBlockSize, length - done));
        juce::AudioSourceChannelInfo info(&stereo, 0, n);
        // The buffer is reused, so it is cleared to keep samples of the previous block out of this
        // one.
        info.clearActiveBufferRegion();
        mixer.getNextAudioBlock(info);
        // The mixer always renders stereo here; a mono file gets the average of both sides, so 0.8
        // and 0.4 become 0.6, and two sides within full scale cannot exceed it.
        if (outputChannels == 1) {
            const float* left = stereo.getReadPointer(0);
            const float* right = stereo.getReadPointer(1);
            float* out = mono.getWritePointer(0);
            for (int i = 0; i < n; ++i)
                out[i] = (left[i] + right[i]) * 0.5f;
            ok = writer.writeFromAudioSampleBuffer(mono, 0, n);
        } else {
            ok = writer.writeFromAudioSampleBuffer(stereo, 0, n);
        }
        done += n;
    }
    // Reached after a failed write as well, since the loop ends instead of returning.
    mixer.releaseResources();
    return ok;
}

// ---------------------------------------------------------------------------------------------
// VarnuProject: WAV export

namespace {

const char* flag(bool value) {
    return value ? "true" : "false";
}

} // namespace

// Forms the start of each exported name: a temporary project whose source is Song.wav gives Song,
// and so Song_vocal.wav.
juce::String VarnuProject::getExportBaseName() const {
    if (isTemporary())
        return getSourceFile().getFileNameWithoutExtension();
    return projectFolder.getFileName();
}

bool VarnuProject::canExportSelection() const {
    return selectionStart < selectionEnd;
}

VarnuProject::WavExportOptions VarnuProject::getInitialExportOptions() const {
    WavExportOptions options;
    const Algorithm* current = getAlgorithm(currentAlgorithm);
    // A missing algorithm or track counts as not muted, so its box starts out selected.
    const auto muted = [current](TrackKind kind) {
        const TrackModel* track = current != nullptr ? current->getTrack(kind) : nullptr;
        return track != nullptr && track->muted;
    };
    options.drums = !muted(TrackKind::drums);
    options.music = !muted(TrackKind::music);
    options.vocals = !muted(TrackKind::vocals);
    options.mix = true;
    options.selectionOnly = canExportSelection() && selectionEnd > selectionStart;
    return options;
}

bool VarnuProject::exportWav(const juce::File& folder, const WavExportOptions& options) {
    return exportWav(folder, options.drums, options.music, options.vocals, options.mix, options.selectionOnly);
}

bool VarnuProject::exportWav(const juce::File& folder, bool drums, bool music, bool vocals, bool mix,
                             bool selectionOnly) {
    const Algorithm* current = getAlgorithm(currentAlgorithm);
    // Only a separation result has the three track files needed, so the unseparated source is
    // refused.
    if (current == nullptr || current->type == AlgorithmType::source)
        return false;

    ExportRenderer renderer(getTrackFile(currentAlgorithm, TrackKind::vocals),
                            getTrackFile(currentAlgorithm, TrackKind::drums),
                            getTrackFile(currentAlgorithm, TrackKind::music));
    // A result whose files cannot all be read (the drums file gives the format of every file)
    // would export silence or nothing in their place.
    if (!renderer.isReady() || folder.createDirectory().failed())
        return false;
    renderer.folder = folder;
    renderer.baseName = getExportBaseName();

    // Kept per track, by toInt(kind), because both the renderer's mutes and the usage label below
    // need it.
    struct TrackState {
        bool muted = false;
        bool gainOff = false;
    };
    TrackState states[TrackMixer::kNumTracks];
    for (TrackKind kind : {TrackKind::drums, TrackKind::music, TrackKind::vocals}) {
        const TrackModel* model = current->getTrack(kind);
        // A track without a model gets gain 0 and centre pan, so it renders as silence.
        const float gain = model != nullptr ? model->gain : 0.0f;
        const float pan = model != nullptr ? model->pan : 0.5f;
        const float balance = model != nullptr ? model->balance : 0.0f;
        const int index = toInt(kind);
        // Set as unmuted because writeTrack decides the mutes for each file.
        renderer.getMixer().getTrack(index).setLevels(gain, pan, false);
        renderer.getMixer().setTrackBalance(index, balance);
        states[index] = {model != nullptr && model->muted, gain == 0.0f};
    }
    renderer.drumsMuted = states[toInt(TrackKind::drums)].muted;
    renderer.musicMuted = states[toInt(TrackKind::music)].muted;
    renderer.vocalsMuted = states[toInt(TrackKind::vocals)].muted;
    if (selectionOnly) {
        renderer.rangeStart = selectionStart;
        renderer.rangeEnd = selectionEnd;
    }

    // Every requested file is attempted, so one that fails does not cost the others.
    bool allWritten = true;
    // writeTrack stands to the left of &&, so it runs even after an earlier failure; with the
    // operands swapped, short-circuiting would skip the remaining files.
    if (drums)
        allWritten = renderer.writeTrack(toInt(TrackKind::drums)) && allWritten;
    if (music)
        allWritten = renderer.writeTrack(toInt(TrackKind::music)) && allWritten;
    if (vocals)
        allWritten = renderer.writeTrack(toInt(TrackKind::vocals)) && allWritten;
    if (mix)
        allWritten = renderer.writeTrack(ExportRenderer::mixKind) && allWritten;

    const TrackState& d = states[toInt(TrackKind::drums)];
    const TrackState& m = states[toInt(TrackKind::music)];
    const TrackState& v = states[toInt(TrackKind::vocals)];
    juce::String label;
    // The exported flags say what was requested, not what was written, and the mutes are the
    // project's own, not those set for single files.
    label << "{drumsExported:" << flag(drums) << ", drumsMuted:" << flag(d.muted)
          << ", isDrumsGainOff:" << flag(d.gainOff) << "}, {musicExported:" << flag(music)
          << ", musicMuted:" << flag(m.muted) << ", isMusicGainOff:" << flag(m.gainOff)
          << "}, {vocalsExported:" << flag(vocals) << ", vocalsMuted:" << flag(v.muted)
          << ", vocalsGain:" << flag(v.gainOff) << "}, mixExported:" << flag(mix)
          << ", selection:" << flag(selectionOnly);
    juce::StringPairArray parameters;
    parameters.set("label", label);
    // Logged even if some files failed; the early returns above log nothing.
    logUsageEvent("exported_track", parameters, usageevents::kUserAction);

    return allWritten;
}
