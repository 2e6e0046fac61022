#include "project/VarnuProject.h"
#include "project/WavCombiner.h"

#include "WavFiles.h"

#include <tessel/RegularFile.h>
#include <tessel/tessel.h>

#include <system_error>
#include <vector>

namespace {

// What an import attempt has written into "Resources", so that a failure leaves nothing of it
// behind. The files the user imports are never among them, even when they lie in "Resources".
class ImportLeftovers {
public:
    ImportLeftovers(const juce::File& resourcesFolder, bool folderIsNew, juce::Array<juce::File> inputFiles)
        : resources(resourcesFolder), removeFolder(folderIsNew), inputs(std::move(inputFiles)) {}

    void add(const juce::File& file) { written.addIfNotAlreadyThere(file); }

    void removeAll() {
        for (const auto& file : written)
            if (!inputs.contains(file) && file.existsAsFile())
                file.deleteFile();
        written.clear();
        // Removing a directory fails unless it is empty, so only a folder this import made and
        // left empty goes.
        if (removeFolder)
            resources.deleteFile();
    }

private:
    juce::File resources;
    bool removeFolder;
    juce::Array<juce::File> inputs;
    juce::Array<juce::File> written;
};

bool isPreSplitName(const juce::String& lowerName) {
    return lowerName.endsWith(".l.wav") || lowerName.endsWith(".r.wav");
}

// The sibling of a pre-split file: Song.R.wav for Song.L.wav, mix.l.wav for mix.r.wav.
juce::File preSplitSibling(const juce::File& file, bool& fileIsLeft) {
    const juce::String stem = file.getFileNameWithoutExtension();
    const juce::String extension = file.getFileExtension();
    fileIsLeft = file.getFileName().toLowerCase().endsWith(".l.wav");
    const bool upper = stem.endsWithChar(fileIsLeft ? 'L' : 'R');
    const juce::String suffix = fileIsLeft ? (upper ? ".R" : ".r") : (upper ? ".L" : ".l");
    return file.getSiblingFile(stem.dropLastCharacters(2) + suffix + extension);
}

// The name of the song's WAV file in "Resources". A name the project file would refuse to read
// back (such as one starting with "~") falls back to the default.
juce::String sourceNameFor(const juce::String& stem) {
    const juce::String name = stem + ".wav";
    return stem.isNotEmpty() && isSafeFileName(name) ? name : getDefaultFileName(TrackKind::source);
}

// Joins two mono WAV files into one stereo WAV file; an empty string on success.
juce::String mergePreSplit(const juce::File& leftFile, const juce::File& rightFile, const juce::File& destination) {
    auto left = wavfiles::openComplete(leftFile);
    if (left == nullptr)
        return TRANS("Unable to import file 'ZZZ'").replace("ZZZ", leftFile.getFileName());
    auto right = wavfiles::openComplete(rightFile);
    if (right == nullptr)
        return TRANS("Unable to import file 'ZZZ'").replace("ZZZ", rightFile.getFileName());
    if (left->sampleRate != right->sampleRate || left->bitsPerSample != right->bitsPerSample ||
        left->lengthInSamples != right->lengthInSamples || left->numChannels != 1 || right->numChannels != 1 ||
        left->usesFloatingPointData != right->usesFloatingPointData)
        return TRANS("Files to be merged must have the same length and bit-depth");

    const double rate = left->sampleRate;
    const int bits = static_cast<int>(left->bitsPerSample);
    const juce::int64 length = left->lengthInSamples;
    WavCombiner combiner(std::move(left), std::move(right));

    juce::FileOutputStream* stream = nullptr;
    auto writer = wavfiles::createWriter(destination, rate, 2, bits, stream);
    const juce::String failure =
        TRANS("Unable to create merged .WAV file ZZZZ").replace("ZZZZ", destination.getFileName());
    if (writer == nullptr)
        return failure;

    constexpr int kBlock = 2048;
    combiner.prepareToPlay(kBlock, rate);
    bool ok = true;
    for (juce::int64 done = 0; ok && done < length; done += kBlock)
        ok = writer->writeFromAudioSource(combiner, static_cast<int>(std::min<juce::int64>(kBlock, length - done)),
                                          kBlock);
    combiner.releaseResources();
    if (!wavfiles::finish(std::move(writer), stream, destination, ok))
        return failure;
    return {};
}

// Copies the user's file into "Resources" under a name of its own, reading it as a regular file
// only (a FIFO or device is refused, never waited on). Everything after this reads the copy, so
// the user's path is opened exactly once. The empty string on success.
juce::String stageCopy(const juce::File& input, const juce::File& copy) {
    std::error_code error;
    if (tessel::CopyRegularFile(input.getFullPathName().toStdString(), copy.getFullPathName().toStdString(), error))
        return {};
    return TRANS("Error importing file") + " " + input.getFileName() + ": " +
           juce::String::fromUTF8(error.message().c_str());
}

} // namespace

juce::String VarnuProject::importSourceFile(const juce::File& file) {
    if (playback.hasTracks())
        return TRANS("This project cannot import");

    const juce::File resources = projectFolder.getChildFile(resourcesFolderName);
    const bool resourcesIsNew = !resources.isDirectory();
    if (const juce::Result created = resources.createDirectory(); created.failed())
        return created.getErrorMessage();

    // The record of an earlier result in slot 0 comes back if this import fails.
    std::unique_ptr<Algorithm> previous = std::move(algorithms[static_cast<size_t>(toInt(AlgorithmType::source))]);
    auto record = std::make_unique<Algorithm>(AlgorithmType::source);
    TrackModel* sourceTrack = record->getTrack(TrackKind::source);
    sourceTrack->fileName = sourceNameFor(file.getFileNameWithoutExtension());
    setAlgorithm(AlgorithmType::source, std::move(record));
    juce::File destination = getSourceFile();

    const juce::String lowerName = file.getFileName().toLowerCase();
    juce::Array<juce::File> inputs{file};
    bool fileIsLeft = true;
    const juce::File sibling = isPreSplitName(lowerName) ? preSplitSibling(file, fileIsLeft) : juce::File();
    if (sibling != juce::File())
        inputs.add(sibling);
    ImportLeftovers leftovers(resources, resourcesIsNew, inputs);

    const auto fail = [&](const juce::String& message) {
        leftovers.removeAll();
        setAlgorithm(AlgorithmType::source, std::move(previous));
        return message;
    };

    // The input and its sibling are first copied into "Resources" (with their own extension, which
    // the converter takes as a hint); only the copies are read from then on.
    const auto stagingFor = [&resources](const juce::File& input, const juce::String& tag) {
        return resources.getNonexistentChildFile(".import-" + tag, input.getFileExtension(), false);
    };
    const juce::File staged = stagingFor(file, "song");
    leftovers.add(staged);
    if (const juce::String copyError = stageCopy(file, staged); copyError.isNotEmpty())
        return fail(copyError);
    struct Unstage {
        juce::Array<juce::File> files;
        ~Unstage() {
            for (const auto& f : files)
                f.deleteFile();
        }
    } unstage{{staged}};

    // Anything but a WAV file the tracks can play whole goes through the converter: other formats,
    // and WAV files that are cut short, carry no size, or hold an encoding the player cannot read.
    const bool isWav = file.getFileExtension().toLowerCase() == ".wav";
    const bool convert = !isWav || (sibling == juce::File() && wavfiles::openComplete(staged) == nullptr);

    if (convert) {
        tessel::File song;
        std::error_code error;
        song.Open(staged.getFullPathName().toStdString(), error);
        if (error)
            return fail(TRANS("Error importing file") + " " + file.getFileName() + ": " +
                        juce::String::fromUTF8(error.message().c_str()));
        const juce::File converted = resources.getChildFile(getDefaultFileName(TrackKind::source));
        leftovers.add(converted);
        song.Export(converted.getFullPathName().toStdString(), tessel::Format::Wav, error);
        if (error)
            return fail(TRANS("Error exporting file") + " " + converted.getFullPathName() + ": " +
                        juce::String::fromUTF8(error.message().c_str()));
        leftovers.add(destination);
        converted.moveFileTo(destination);
    } else if (sibling == juce::File()) {
        leftovers.add(destination);
        if (!staged.moveFileTo(destination))
            return fail(TRANS("Unable to import file 'ZZZ'").replace("ZZZ", file.getFileName()));
    } else {
        if (!sibling.exists())
            return fail(TRANS("Sibling pre-split .WAV file not found."));
        const juce::File stagedSibling = stagingFor(sibling, "sibling");
        leftovers.add(stagedSibling);
        unstage.files.add(stagedSibling);
        if (const juce::String copyError = stageCopy(sibling, stagedSibling); copyError.isNotEmpty())
            return fail(copyError);
        sourceTrack->fileName = sourceNameFor(file.getFileNameWithoutExtension().dropLastCharacters(2));
        destination = getSourceFile();
        leftovers.add(destination);
        const juce::String merged = fileIsLeft ? mergePreSplit(staged, stagedSibling, destination)
                                               : mergePreSplit(stagedSibling, staged, destination);
        if (merged.isNotEmpty())
            return fail(merged.replace(staged.getFileName(), file.getFileName())
                            .replace(stagedSibling.getFileName(), sibling.getFileName()));
    }

    if (wavfiles::openComplete(destination) == nullptr)
        return fail(TRANS("Unable to import file 'ZZZ'").replace("ZZZ", file.getFileName()));

    previous.reset();
    // A project that holds no tracks has nothing selected that could count as the source already.
    currentAlgorithm = AlgorithmType::none;
    selectAlgorithm(AlgorithmType::source);
    applySourceSampleRate();
    if (autoSeparate)
        startSeparation(toAlgorithmType(autoAlgorithm));
    markModified();
    return {};
}
