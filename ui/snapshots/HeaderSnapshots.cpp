/*
 * Pictures the transport, track headers, master volume and meters. A Stage owns a real project
 * filled with constant-level WAV files and one view of it; the functions below show the view
 * first, then change the project, and finally call settle() so that the view hears of the changes.
 * For playing states they also render audio and tick the meters by hand, since no message loop
 * runs here. MeterPicture skips the project and paints from levels set directly.
 */
#include "ui/snapshots/Snapshots.h"

#include "ui/look/Artwork.h"
#include "ui/views/HeaderComponent.h"
#include "ui/views/MasterVolumeComponent.h"
#include "ui/views/MeterComponent.h"
#include "ui/views/TrackContainer.h"
#include "ui/views/TransportHeader.h"
#include "ui/widgets/MeterScale.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <limits>

namespace snapshots {
namespace {

constexpr double kRate = 8000.0;

// A stereo WAV file holding one value throughout.
void writeConstant(const juce::File& file, float value, double seconds) {
    file.getParentDirectory().createDirectory();
    // A JUCE output stream on an existing file appends to it, so an old file has to go first.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    if (stream == nullptr)
        return;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), kRate, 2, 16, {}, 0));
    // On failure the format has not taken the stream, so the unique_ptr still frees it.
    if (writer == nullptr)
        return;
    stream.release(); // the writer owns it now
    juce::AudioBuffer<float> buffer(2, static_cast<int>(seconds * kRate));
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill(buffer.getWritePointer(c), value, buffer.getNumSamples());
    // The writer's destructor, on return, completes the WAV header. The file is therefore readable
    // once this function ends.
    writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
}

// With nothing, the project gets no algorithm; song gives it the source file alone; separated
// gives it three track files under the advanced algorithm.
enum class Loaded { nothing, song, separated };

// A project of its own (in a temporary folder that goes with it) with the view under test as its
// only child, at the view's own size.
class Stage : public juce::Component {
public:
    // The files are written between setAlgorithm() and selectAlgorithm(), so they are in place
    // when the result is selected. The three default levels differ, which tells the tracks' meters
    // apart.
    explicit Stage(Loaded loaded, float vocals = 0.05f, float drums = 0.3f, float music = 0.7f) {
        if (loaded == Loaded::song) {
            project.setAlgorithm(AlgorithmType::source, std::make_unique<Algorithm>(AlgorithmType::source));
            writeConstant(project.getSourceFile(), 0.5f, 90.0);
            project.selectAlgorithm(AlgorithmType::source);
        } else if (loaded == Loaded::separated) {
            const auto type = AlgorithmType::advanced;
            project.setAlgorithm(type, std::make_unique<Algorithm>(type));
            writeConstant(project.getTrackFile(type, TrackKind::vocals), vocals, 90.0);
            writeConstant(project.getTrackFile(type, TrackKind::drums), drums, 90.0);
            writeConstant(project.getTrackFile(type, TrackKind::music), music, 90.0);
            project.selectAlgorithm(type);
        }
        // As if a device ran the project: the chain learns its rate, so positions can be set.
        project.prepareToPlay(512, kRate);
    }
    ~Stage() override {
        // The view refers to the project, so it goes before the project's resources are released.
        // Relying on member order would be too late, as members are destroyed only after this body
        // has run.
        view.reset();
        project.releaseResources();
    }

    // Builds a view from the project and any further arguments. The returned reference keeps the
    // concrete type, which the member does not, and stays valid until the next show() or the
    // Stage's end.
    template <typename View, typename... Args> View& show(int width, int height, Args&&... args) {
        auto made = std::make_unique<View>(project, std::forward<Args>(args)...);
        View& result = *made;
        view = std::move(made);
        addAndMakeVisible(*view);
        // Must follow the storing of the view: setSize() calls resized(), which passes the bounds
        // on only if there is a view.
        setSize(width, height);
        return result;
    }

    void resized() override {
        if (view != nullptr)
            view->setBounds(getLocalBounds());
    }

    // Lets the views hear what was changed, as the message loop would.
    void settle() {
        // Calls the listeners at once instead of queueing a message that nothing would deliver.
        // The second call runs them again on the state the first round left behind.
        project.sendSynchronousChangeMessage();
        project.sendSynchronousChangeMessage();
    }

    // Renders a few blocks as the device would, so that the meters have peaks to read.
    void render(int blocks = 8) {
        // Eight blocks of 512 frames make 4096 frames, about half a second at 8000 Hz. The project
        // must already be playing for the files to be heard in them.
        juce::AudioBuffer<float> buffer(2, 512);
        for (int i = 0; i < blocks; ++i) {
            buffer.clear();
            project.getNextAudioBlock(juce::AudioSourceChannelInfo(buffer));
        }
    }

    // Public so that the functions below can change it. Declared before the view, which holds on
    // to it.
    VarnuProject project;

private:
    std::unique_ptr<juce::Component> view;
};

// A meter's picture for given levels, without a project.
class MeterPicture : public juce::Component {
public:
    MeterPicture(float left, float right, bool latched, int width, int height)
        : unlit(artwork::image(artwork::Picture::meterUnlit)), lit(artwork::image(artwork::Picture::meterLit)) {
        // Every picture shows its levels first; release() follows only for those not latched.
        // "full" and "clip-released" share the levels 1.0 and 0.9, so they differ in this step
        // alone.
        state.show(left, right);
        if (!latched)
            state.release();
        setSize(width, height);
    }
    void paint(juce::Graphics& g) override { meter::paint(g, getWidth(), getHeight(), state, unlit, lit); }

private:
    meter::State state;
    juce::Image unlit, lit;
};

// Changes the project after the view exists, so the picture depends on the view following the
// change messages, not just on its first reading of the project.
std::unique_ptr<juce::Component> transport(Loaded loaded, bool playing, bool looping, double position) {
    auto stage = std::make_unique<Stage>(loaded);
    stage->show<TransportHeader>(424, 35);
    stage->project.looping = looping;
    stage->project.setPosition(position);
    if (playing)
        stage->project.play();
    stage->settle();
    return stage;
}

// Track headers after some mixing: each step changes the project as a user would.
using Mixing = std::function<void(VarnuProject&)>;
// An empty mix is skipped. The 300 or 100 pixel height follows the number of tracks loaded, three
// or one.
std::unique_ptr<juce::Component> tracks(Loaded loaded, const Mixing& mix = {}, bool playing = false) {
    auto stage = std::make_unique<Stage>(loaded);
    auto& container = stage->show<TrackContainer>(424, loaded == Loaded::separated ? 300 : 100);
    if (mix)
        mix(stage->project);
    // The order matters: play, let the views hear of it, render blocks to produce peaks, then call
    // each meter's timer callback, which would otherwise never fire before the picture is taken.
    if (playing) {
        stage->project.play();
        stage->settle();
        stage->render();
        for (int i = 0; i < container.getNumHeaders(); ++i)
            container.getHeader(i).getMeter().timerCallback();
    }
    stage->settle();
    return stage;
}

// The heights are those used in tracks(), 300 and 100, plus the 35 of the transport.
std::unique_ptr<juce::Component> header(Loaded loaded) {
    auto stage = std::make_unique<Stage>(loaded);
    stage->show<HeaderComponent>(424, loaded == Loaded::separated ? 335 : 135);
    stage->settle();
    return stage;
}

// Uses the single song in each case. The gain is set before any rendering, so the blocks the meter
// reads from are produced with it in force.
std::unique_ptr<juce::Component> master(float gain, bool playing) {
    auto stage = std::make_unique<Stage>(Loaded::song);
    auto& panel = stage->show<MasterVolumeComponent>(185, 165);
    stage->project.setMasterGain(gain);
    if (playing) {
        stage->project.play();
        stage->settle();
        stage->render();
        panel.getMeter().timerCallback();
    }
    stage->settle();
    return stage;
}

Catalogue headerSnapshots() {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    Catalogue c{
        {"header-transport-empty", [] { return transport(Loaded::nothing, false, false, 0.0); }},
        {"header-transport-stopped", [] { return transport(Loaded::song, false, false, 83.25); }},
        {"header-transport-playing", [] { return transport(Loaded::song, true, false, 3.01); }},
        {"header-transport-looping", [] { return transport(Loaded::song, false, true, 0.0); }},
        {"header-transport-playing-looping", [] { return transport(Loaded::song, true, true, 61.5); }},
        {"header-tracks-one-empty", [] { return tracks(Loaded::nothing); }},
        {"header-tracks-one-song", [] { return tracks(Loaded::song); }},
        {"header-tracks-one-song-soloed",
         [] { return tracks(Loaded::song, [](VarnuProject& p) { p.setSolo(TrackKind::source, true); }); }},
        {"header-tracks-one-song-muted",
         [] { return tracks(Loaded::song, [](VarnuProject& p) { p.setTrackMuted(TrackKind::source, true); }); }},
        {"header-tracks-three", [] { return tracks(Loaded::separated); }},
        {"header-tracks-three-vocals-soloed",
         [] { return tracks(Loaded::separated, [](VarnuProject& p) { p.setSolo(TrackKind::vocals, true); }); }},
        {"header-tracks-three-drums-muted-mixed",
         [] {
             return tracks(Loaded::separated, [](VarnuProject& p) {
                 p.setTrackMuted(TrackKind::drums, true);
                 p.setTrackGain(TrackKind::vocals, 2.0f);
                 p.setTrackPan(TrackKind::vocals, 0.0f);
                 p.setTrackGain(TrackKind::music, 0.25f);
                 p.setTrackPan(TrackKind::music, 1.0f);
             });
         }},
        {"header-tracks-three-playing",
         [] {
             return tracks(
                 Loaded::separated, [](VarnuProject& p) { p.setTrackGain(TrackKind::music, 2.0f); }, true);
         }},
        {"header-column-one", [] { return header(Loaded::song); }},
        {"header-column-three", [] { return header(Loaded::separated); }},
        {"header-master-default", [] { return master(1.0f, false); }},
        {"header-master-silent", [] { return master(0.0f, false); }},
        {"header-master-full-playing", [] { return master(2.0f, true); }},
    };
    // One row of meter input. The name becomes the middle of the picture's name.
    struct Level {
        const char* name;
        float left, right;
        bool latched;
    };
    // Linear levels: 0.001 is -60 dB, since 20 * log10(0.001) = -60, and 0.5 is about -6 dB. The
    // last row checks that painting copes with values that are not finite numbers.
    const Level levels[] = {
        {"silence", 0.0f, 0.0f, false}, {"minus-60db", 0.001f, 0.001f, false}, {"half", 0.5f, 0.25f, false},
        {"full", 1.0f, 0.9f, true},     {"clip-released", 1.0f, 0.9f, false},  {"nan-inf", nan, inf, true},
    };
    // Six levels at two widths give twelve pictures, such as "header-meter-half-150" and
    // "header-meter-half-132".
    for (const auto& level : levels)
        for (int width : {150, 132}) {
            const juce::String name = juce::String("header-meter-") + level.name + "-" + juce::String(width);
            // Copies the level, because the array is gone by the time the function is called.
            c.push_back({name, [level, width] {
                             return std::make_unique<MeterPicture>(level.left, level.right, level.latched, width, 24);
                         }});
        }
    return c;
}

// Hands over the catalogue during static initialisation, so main() need not name it.
const Registration registration{&headerSnapshots};

} // namespace
} // namespace snapshots
