#include "ui/snapshots/Snapshots.h"

#include "ui/views/VarnuComponent.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace snapshots {
namespace {

// A short silent stereo WAV file, enough for the mixer to load it as a track.
bool writeSilence(const juce::File& file) {
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), 44100.0, 2, 16, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    juce::AudioBuffer<float> silence(2, 4410);
    silence.clear();
    return writer->writeFromAudioSampleBuffer(silence, 0, silence.getNumSamples());
}

// The project view as its tab shows it once its project has broadcast a change (the tabs make it
// broadcast when it comes to the front), with a separated result loaded when asked. The project
// lives in its own temporary folder, which goes with it.
std::unique_ptr<juce::Component> projectView(bool separated, int width) {
    auto view = std::make_unique<VarnuComponent>();
    auto& project = view->getProject();
    if (separated) {
        const auto type = AlgorithmType::advanced;
        project.setAlgorithm(type, std::make_unique<Algorithm>(type));
        for (const auto kind : {TrackKind::vocals, TrackKind::drums, TrackKind::music})
            writeSilence(project.getTrackFile(type, kind));
        project.selectAlgorithm(type);
    }
    project.sendSynchronousChangeMessage();
    if (width != view->getWidth())
        view->setSize(width, view->getHeight());
    return view;
}

} // namespace

Catalogue viewSnapshots() {
    return {
        {"project-view-empty", [] { return projectView(false, VarnuComponent::viewWidth); }},
        {"project-view-separated", [] { return projectView(true, VarnuComponent::viewWidth); }},
        {"project-view-narrow", [] { return projectView(false, 400); }},
    };
}

} // namespace snapshots
