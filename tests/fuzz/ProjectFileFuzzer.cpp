// libFuzzer entry: any bytes as a project file. The project loads them from a folder that holds a
// real source file and a real separated result (so that loading reaches the engine), beside a WAV
// file outside the folder that a traversal would reach. Besides crashes and sanitizer reports, the
// run stops on a broken promise: a track file outside the project folder, or a file the project
// wrote itself that does not load back cleanly and unchanged.
#include <project/VarnuProject.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

juce::File root;
juce::File songFolder;

void writeWav(const juce::File& file, float value) {
    file.getParentDirectory().createDirectory();
    juce::AudioBuffer<float> buffer(2, 2048);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(c, i, value);
    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), 44100.0, 2, 16, {}, 0));
    if (writer == nullptr)
        std::abort();
    stream.release();
    writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
}

void fail(const char* what, const juce::String& detail) {
    std::fprintf(stderr, "project fuzzer: %s: %s\n", what, detail.toRawUTF8());
    std::abort();
}

void checkFilesStayInside(const VarnuProject& project) {
    for (int type = -1; type <= 7; ++type)
        for (int kind = -1; kind <= 5; ++kind) {
            const juce::File file = project.getTrackFile(toAlgorithmType(type), toTrackKind(kind));
            if (file != juce::File() && !file.isAChildOf(project.getProjectFolder()))
                fail("track file outside the project folder", file.getFullPathName());
        }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Settings and temporary project folders live in a private folder of this run.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/varnu-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    root = juce::File(juce::String::fromUTF8(pattern.c_str()));
    ::setenv("XDG_CONFIG_HOME", root.getChildFile("config").getFullPathName().toRawUTF8(), 1);
    root.getChildFile("tmp").createDirectory();
    ::setenv("TMPDIR", root.getChildFile("tmp").getFullPathName().toRawUTF8(), 1);

    songFolder = root.getChildFile("Song");
    writeWav(songFolder.getChildFile("Resources/source.wav"), 0.25f);
    for (const char* name : {"vocals.wav", "drums.wav", "music.wav"})
        writeWav(songFolder.getChildFile("Resources/Automatic HQ").getChildFile(name), 0.1f);
    writeWav(root.getChildFile("outside.wav"), 0.5f);
    std::atexit([] { root.deleteRecursively(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static juce::SharedResourcePointer<SettingsStore> keepSettingsOpen;
    const juce::File file = songFolder.getChildFile("Song.varnu");
    if (!file.replaceWithData(data, size))
        std::abort();

    VarnuProject project;
    PersistenceContext context;
    const bool loaded = project.load(file, context);
    if (loaded != context.errors.isEmpty())
        fail("load result disagrees with its errors", context.errors.joinIntoString(" | "));
    checkFilesStayInside(project);
    if (context.errors.contains("The project file could not be read."))
        fail("a written file could not be read", file.getFullPathName());

    // Whatever was read, what the project writes must load back without errors and unchanged.
    if (project.getProjectFolder() == songFolder) {
        if (!project.save())
            fail("save failed", file.getFullPathName());
        VarnuProject again;
        PersistenceContext second;
        if (!again.load(file, second))
            fail("own file does not load", second.errors.joinIntoString(" | "));
        checkFilesStayInside(again);
        if (again.masterGain != project.masterGain || again.currentAlgorithm != project.currentAlgorithm ||
            again.sourceSoloed != project.sourceSoloed)
            fail("round trip changed the project", file.loadFileAsString());
        for (int type = 0; type < kAlgorithmSlots; ++type) {
            const Algorithm* a = project.getAlgorithm(toAlgorithmType(type));
            const Algorithm* b = again.getAlgorithm(toAlgorithmType(type));
            if ((a == nullptr) != (b == nullptr))
                fail("round trip lost a result", juce::String(type));
            if (a == nullptr)
                continue;
            if (a->name != b->name || a->mixUrl != b->mixUrl || a->feedbackId != b->feedbackId)
                fail("round trip changed a result", juce::String(type));
            for (int t = 0; t < a->getNumTracks(); ++t) {
                const TrackModel& x = *a->tracks[static_cast<size_t>(t)];
                const TrackModel& y = *b->tracks[static_cast<size_t>(t)];
                if (x.fileName != y.fileName || x.fileUrl != y.fileUrl || x.gain != y.gain || x.pan != y.pan ||
                    x.balance != y.balance || x.muted != y.muted || x.quality != y.quality)
                    fail("round trip changed a track", juce::String(type) + "/" + juce::String(t));
            }
        }
    }
    return 0;
}
