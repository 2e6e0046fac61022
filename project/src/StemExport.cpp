/*
 * Packs a separated result into one stem file by running an external command-line tool.
 * exportProjectStems() collects the track files, writes a silent fourth stem beside the output and
 * fills the request; exportStems() then provides the metadata file, runs the tool, waits for it
 * and cleans up. A failure comes back as false, with its text in the request. The calls block
 * until the tool has ended, so a caller that has to stay responsive needs another thread for them.
 */
#include "project/StemExport.h"

#include "project/ExportRenderer.h"
#include "project/UsageEvents.h"
#include "project/VarnuProject.h"

#include "WavFiles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// The logger cuts an existing log down to this many bytes when it opens it; what an export adds
// comes on top.
constexpr juce::int64 kLogLimit = 1048576;

// An unset, empty or relative XDG_STATE_HOME is passed over in favour of ~/.local/state, since a
// relative path would depend on the current directory.
juce::File userStateFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return juce::File(juce::String::fromUTF8(state));
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".local/state");
}

// A new folder only this user can enter, so that nobody can swap the metadata file between our
// writing it and the tool reading it.
juce::File makePrivateFolder(const juce::File& parent) {
    parent.createDirectory();
    // mkdtemp() replaces the X characters in place, so the string has to be a writable copy, and
    // it holds the real name afterwards.
    std::string pattern = parent.getChildFile("varnu-stems-XXXXXX").getFullPathName().toStdString();
    if (::mkdtemp(pattern.data()) == nullptr)
        return {};
    return juce::File(juce::String::fromUTF8(pattern.c_str()));
}

juce::String now() {
    return juce::Time::getCurrentTime().toString(true, true);
}

// "failed" means that no process was started. "exited" covers every started one, including those
// ended by a signal or lost while waiting, and the exit code tells them apart.
enum class Launch { failed, exited };

// Starts the program with the argument list (no shell), its input and outputs on /dev/null, and
// waits for it. The exit code of a program ended by a signal is 128 + the signal's number.
Launch runTool(const juce::StringArray& arguments, int& exitCode) {
    // The strings own the text that argv points into. All of them are added before the first
    // pointer is taken, because growth of the vector would move them and leave earlier pointers
    // dangling.
    std::vector<std::string> strings;
    for (const auto& argument : arguments)
        strings.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back(s.data());
    // The argument list has to end with a null pointer, as for main().
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return Launch::failed;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The actions run in the order they are added: stdout is on /dev/null by now, so stderr
    // follows it there.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    // posix_spawn() takes argv[0] as a path and does not search PATH, hence the full path of the
    // tool as first argument.
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return Launch::failed;

    int status = 0;
    // A signal that arrives in this process can interrupt the wait, which is then simply repeated.
    // Any other error leaves the outcome unknown, and the -1 makes the caller count it as a failed
    // export.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) {
            exitCode = -1;
            return Launch::exited;
        }
    if (WIFEXITED(status))
        exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        exitCode = 128 + WTERMSIG(status);
    else
        exitCode = -1;
    return Launch::exited;
}

// For the input "/a/drums.wav" this removes "/a/drums.m4a". Empty and relative names are skipped,
// as they name no definite file.
void deleteToolLeftover(const juce::String& input) {
    if (!juce::File::isAbsolutePath(input))
        return;
    const juce::File leftover = juce::File(input).withFileExtension(".m4a");
    if (leftover.existsAsFile())
        leftover.deleteFile();
}

} // namespace

// ---------------------------------------------------------------------------------------------

StemExportLocations StemExportLocations::standard() {
    StemExportLocations locations;
    // The tool is found relative to the program: for /opt/app/bin/program the two parent steps
    // lead to /opt/app, and the lib path goes on from there.
    locations.tool = stemexport::currentExecutable().getParentDirectory().getParentDirectory().getChildFile(
        "lib/varnu-stems/ni-stems/ni-stem");
    locations.temporaryFolder = juce::File::getSpecialLocation(juce::File::tempDirectory);
    locations.logFile = userStateFolder().getChildFile("VARNU_STEMS").getChildFile("VARNU_STEMS_LOG.txt");
    return locations;
}

namespace stemexport {

// The text is joined on the first call and kept until the program ends, so the returned reference
// stays valid. Each line ends in CR LF, the last one too. The stem names stand in the order in
// which exportStems() passes the files; a change to one needs the same change to the other.
const juce::String& metadataText() {
    static const juce::String text = [] {
        const char* const lines[] = {
            "{",
            "    \"version\": 1,",
            "    \"mastering_dsp\": {",
            "        \"compressor\": {",
            "            \"enabled\": true,",
            "            \"input_gain\": 0.5,",
            "            \"output_gain\": 0.5,",
            "            \"threshold\": 0,",
            "            \"dry_wet\": 50,",
            "            \"attack\": 0.003,",
            "            \"release\": 0.3,",
            "            \"ratio\": 3,",
            "            \"hp_cutoff\": 300",
            "        },",
            "        \"limiter\": {",
            "            \"enabled\": true,",
            "            \"threshold\": 0.0,",
            "            \"ceiling\": -0.35,",
            "            \"release\": 0.05",
            "        }",
            "    },",
            "    \"stems\": [",
            "        {",
            "            \"name\": \"Vocals\",",
            "            \"color\": \"#fd4a4a\"",
            "        },",
            "        {",
            "            \"name\": \"Drums\",",
            "            \"color\": \"#ffff00\"",
            "        },",
            "        {",
            "            \"name\": \"Music\",",
            "            \"color\": \"#ad65ff\"",
            "        },",
            "        {",
            "            \"name\": \"Empty\",",
            "            \"color\": \"#00e8e8\"",
            "        }",
            "    ]",
            "}",
        };
        juce::String joined;
        for (const char* line : lines)
            joined << line << "\r\n";
        return joined;
    }();
    return text;
}

juce::File currentExecutable() {
    char buffer[PATH_MAX];
    // readlink() adds no terminating zero; the byte held back here leaves room for it.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length > 0) {
        buffer[length] = '\0';
        return juce::File(juce::String::fromUTF8(buffer));
    }
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile);
}

// A project in /music/Song gives "Song_STEMS". A temporary folder has a generated name that would
// mean nothing to the user, so "Untitled" stands in for it.
juce::String defaultFileName(const VarnuProject& project) {
    return (project.isTemporary() ? juce::String("Untitled") : project.getProjectFolder().getFileName()) + "_STEMS";
}

// For /m/Song.mp4 this is /m/Song.wav if that name is free, otherwise a free name built from
// "Song_silent". An existing file is not chosen, which matters because exportProjectStems()
// deletes the silent file afterwards. The first comparison covers an output that itself ends in
// .wav.
juce::File silentFileFor(const juce::File& output) {
    const juce::File beside = output.withFileExtension(".wav");
    if (beside != output && !beside.exists())
        return beside;
    return ExportRenderer::firstFreeFile(output.getParentDirectory(), output.getFileNameWithoutExtension() + "_silent");
}

// The fourth stem is the result played with every gain at 0: silence, in the drums file's format
// and as long as the vocals (the length playback and the exports go by). Written as such: rendering
// it through the separation balance cost as much as an export of the whole song.
bool writeSilentStem(const juce::File& vocals, const juce::File& drums, const juce::File& music,
                     const juce::File& output) {
    const auto vocalsReader = wavfiles::openComplete(vocals);
    const auto format = wavfiles::openComplete(drums);
    // The music file is opened just to check it: nothing of it is used, but without it the export
    // could not succeed.
    if (vocalsReader == nullptr || format == nullptr || wavfiles::openComplete(music) == nullptr)
        return false;
    // The writer gets one or two channels and one of four bit depths; any other depth in the drums
    // file, such as 20, becomes 32.
    const int channels = std::clamp(static_cast<int>(format->numChannels), 1, 2);
    int bits = static_cast<int>(format->bitsPerSample);
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        bits = 32;
    juce::FileOutputStream* stream = nullptr;
    auto writer = wavfiles::createWriter(output, format->sampleRate, channels, bits, stream);
    if (writer == nullptr)
        return false;
    juce::AudioBuffer<float> zeros(channels, 1 << 15);
    zeros.clear();
    bool written = true;
    // Writes blocks of 32768 samples and a shorter last one: 70000 samples go out as 32768, 32768
    // and 4464. A failed write ends the loop, and an empty vocals file gives no blocks at all.
    for (juce::int64 left = vocalsReader->lengthInSamples; left > 0 && written; left -= zeros.getNumSamples())
        written = writer->writeFromAudioSampleBuffer(
            zeros, 0, static_cast<int>(std::min<juce::int64>(left, zeros.getNumSamples())));
    return wavfiles::finish(std::move(writer), stream, output, written);
}

} // namespace stemexport

// Runs one export from checks to cleanup. The log is opened first so that the early failures are
// recorded too, and the error text of an earlier run is cleared before anything can fail.
bool exportStems(StemExportRequest& request, const juce::String& output, const StemExportLocations& locations) {
    // The log's folder holds the paths of the user's songs: private to the user.
    locations.logFile.getParentDirectory().getParentDirectory().createDirectory();
    ::mkdir(locations.logFile.getParentDirectory().getFullPathName().toRawUTF8(), 0700);
    juce::FileLogger log(locations.logFile, "Welcome", kLogLimit);
    request.errorText.clear();
    // Returns false so that a failing check can report and leave in one statement.
    const auto failWith = [&](const juce::String& text) {
        request.errorText = text;
        log.logMessage(text);
        return false;
    };

    if (!locations.tool.existsAsFile())
        return failWith("ni-stems EXPORTER NOT FOUND, should be at " + locations.tool.getFullPathName());

    const juce::File folder = makePrivateFolder(locations.temporaryFolder);
    const juce::File metadata = folder != juce::File()
                                    ? folder.getChildFile(stemexport::metadataFileName)
                                    : locations.temporaryFolder.getChildFile(stemexport::metadataFileName);
    const juce::String& text = stemexport::metadataText();
    if (folder != juce::File())
        metadata.replaceWithData(text.toRawUTF8(), text.getNumBytesAsUTF8());
    if (!metadata.existsAsFile()) {
        if (folder != juce::File())
            folder.deleteRecursively();
        return failWith("metadata file NOT FOUND, should be at " + metadata.getFullPathName());
    }

    // The four files after "-s" are positional: vocals, drums, music, silence, matching the stems
    // in metadataText().
    const juce::StringArray arguments{locations.tool.getFullPathName(),
                                      "create",
                                      "-s",
                                      request.vocalsFile,
                                      request.drumsFile,
                                      request.musicFile,
                                      request.silentFile,
                                      "-x",
                                      request.sourceFile,
                                      "-m",
                                      metadata.getFullPathName(),
                                      "-o",
                                      output};
    log.logMessage("EXPORTING STEMS TO " + output);
    log.logMessage("Export started at " + now());
    // The joined line is for reading the log. The tool receives the list itself, so spaces in file
    // names need no quoting.
    log.logMessage("CMDLINE = " + arguments.joinIntoString(" "));

    bool result = false;
    int exitCode = 0;
    if (runTool(arguments, exitCode) == Launch::failed) {
        failWith("Error launching ni-stems command line.");
    } else if (exitCode != 0) {
        failWith("Error exporting = " + juce::String(exitCode));
    } else {
        log.logMessage("Exported ok at " + now());
        result = true;
    }

    // Runs after success and failure alike, since a tool that stopped halfway may have left files
    // as well.
    for (const auto* input : {&request.vocalsFile, &request.drumsFile, &request.musicFile})
        deleteToolLeftover(*input);
    metadata.deleteFile();
    if (folder != juce::File())
        folder.deleteRecursively();
    return result;
}

// Exports the current result. The request is reset first, so no path of an earlier export survives
// an early return. The source is refused because it has a single track and no stems.
bool exportProjectStems(VarnuProject& project, const juce::File& output, StemExportRequest& request,
                        const StemExportLocations& locations) {
    const AlgorithmType type = project.currentAlgorithm;
    request = {};
    if (project.getAlgorithm(type) == nullptr || type == AlgorithmType::source) {
        request.errorText = "No separated result to export.";
        return false;
    }
    const juce::File vocals = project.getTrackFile(type, TrackKind::vocals);
    const juce::File drums = project.getTrackFile(type, TrackKind::drums);
    const juce::File music = project.getTrackFile(type, TrackKind::music);

    const juce::File silent = stemexport::silentFileFor(output);
    if (!stemexport::writeSilentStem(vocals, drums, music, silent)) {
        request.errorText = "Unable to write the silent stem file " + silent.getFullPathName();
        return false;
    }

    request.vocalsFile = vocals.getFullPathName();
    request.musicFile = music.getFullPathName();
    request.drumsFile = drums.getFullPathName();
    request.silentFile = silent.getFullPathName();
    request.sourceFile = project.getSourceFile().getFullPathName();
    const bool result = exportStems(request, output.getFullPathName(), locations);
    // The silent file is needed just while the tool runs and goes whatever the outcome was.
    silent.deleteFile();

    // Logged for each run that got as far as exportStems(), failed ones included; the two early
    // returns log nothing.
    project.logUsageEvent("export_to_stem_file", {}, usageevents::kUserAction);
    return result;
}
