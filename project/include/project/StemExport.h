#pragma once

#include <juce_core/juce_core.h>

class VarnuProject;

// The stem-file export: packs the current separated result into one NI Stems file through the
// `ni-stem` tool. The tool is started with an argument list (never through a shell), and every run
// is written to the log "VARNU_STEMS_LOG.txt".

// The input files and the outcome of one stem export.
struct StemExportRequest {
    juce::String vocalsFile;
    juce::String musicFile;
    juce::String drumsFile;
    juce::String silentFile; // the fourth stem
    juce::String sourceFile; // the mix: the imported song
    juce::String errorText;  // empty, or why the export failed (shown untranslated)
};

// Where the export finds its tool, writes its metadata file and keeps its log.
struct StemExportLocations {
    juce::File tool;
    // Each export writes its metadata file into a fresh private folder made here, removed after.
    juce::File temporaryFolder;
    juce::File logFile;

    // The tool at lib/varnu-stems/ni-stems/ni-stem beside the running program's bin folder, the
    // system's temporary folder, and the log in $XDG_STATE_HOME/VARNU_STEMS (by default
    // ~/.local/state/VARNU_STEMS).
    static StemExportLocations standard();
};

namespace stemexport {

// The file name of the metadata file, and its fixed text (877 bytes, CR LF line ends).
inline constexpr const char* metadataFileName = "ni-stems.json";
const juce::String& metadataText();

// The running program's own file (from /proc, which does not depend on how it was started).
juce::File currentExecutable();

// The name the save chooser proposes: "Untitled_STEMS" for a temporary project, else the project
// folder's name followed by "_STEMS".
juce::String defaultFileName(const VarnuProject& project);

// Where the silent fourth stem is rendered: the output with the extension ".wav", unless that is
// the output itself or an existing file, which must survive the export; then a free name ending in
// "_silent" beside it.
juce::File silentFileFor(const juce::File& output);

// Writes the silent fourth stem: zeros in the drums file's format (rate, mono or stereo, bit
// depth), as long as the vocals. False when a track cannot be read or the file not written whole.
bool writeSilentStem(const juce::File& vocals, const juce::File& drums, const juce::File& music,
                     const juce::File& output);

} // namespace stemexport

// Runs the tool on the request's files and writes the stem file to `output`. True when the tool
// exited with code 0; otherwise false with request.errorText set (also written to the log).
bool exportStems(StemExportRequest& request, const juce::String& output,
                 const StemExportLocations& locations = StemExportLocations::standard());

// The whole export of the current separated result after the user has chosen `output`: writes the
// silent fourth stem beside it, fills the request, runs exportStems and deletes the silent file.
// The caller shows "Export Successful." or "Error when exporting." with request.errorText.
bool exportProjectStems(VarnuProject& project, const juce::File& output, StemExportRequest& request,
                        const StemExportLocations& locations = StemExportLocations::standard());
