/*
 * Builds and stacks the waveform rows for the project's current result, or shows a hint and takes
 * clicks and dropped files while there are none. projectChanged rebuilds the rows when the
 * algorithm or track count differs from what is shown, and resized places them. Imports are not
 * done here but passed on, as a command or an action message.
 */
#include "ui/views/WaveformContainer.h"

#include "ui/look/Fonts.h"

#include <engine/TrackMixer.h>

WaveformContainer::WaveformContainer(VarnuProject& p, const ZoomController& z) : ProjectView(p), zoom(z) {
    setName("WaveformContainer");
    formats.registerBasicFormats();
    hint = std::make_unique<juce::Label>("hint", TRANS("Drag and drop an audio file or click here to import."));
    hint->setFont(fonts::arialFont(20.0f, juce::Font::bold));
    hint->setJustificationType(juce::Justification::centred);
    hint->setColour(juce::Label::textColourId, juce::Colour(hintColour));
    // Clicks on the text are clicks on the empty area.
    hint->setInterceptsMouseClicks(false, false);
    addAndMakeVisible(*hint);
}

WaveformContainer::~WaveformContainer() {
    // The rows' readers use the format manager; they go first.
    rows.clear();
}

Waveform* WaveformContainer::getRow(int index) const {
    return juce::isPositiveAndBelow(index, getNumRows()) ? rows[static_cast<size_t>(index)].get() : nullptr;
}

void WaveformContainer::projectChanged() {
    const int loaded = project.getMixer().getActiveTrackCount();
    // Rows that already show this result are kept, which saves reading their files again; an empty
    // mixer leaves things as they are too.
    if (loaded <= 0 || (project.currentAlgorithm == shownAlgorithm && getNumRows() == loaded))
        return;
    shownAlgorithm = project.currentAlgorithm;
    rows.clear();
    const int n = loaded == TrackMixer::kNumTracks ? TrackMixer::kNumTracks : 1;
    const juce::uint32 colours[] = {vocalsColour, drumsColour, musicColour};
    for (int i = 0; i < n; ++i) {
        // Unless the song alone is shown, row i stands for the track kind with value i, so the
        // order of TrackKind has to match the order of colours.
        const TrackKind kind = shownAlgorithm == AlgorithmType::source ? TrackKind::source : static_cast<TrackKind>(i);
        auto row = std::make_unique<Waveform>(project, zoom, formats, kind, juce::Colour(colours[i]),
                                              project.getTrackFile(shownAlgorithm, kind));
        addAndMakeVisible(*row);
        rows.push_back(std::move(row));
    }
    hint.reset();
    // setSize() calls resized() only when the size changes. One row replaced by another keeps the
    // height of 100, so the new row would get no bounds without the explicit call.
    setSize(getWidth(), n * rowHeight);
    resized();
}

void WaveformContainer::resized() {
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i]->setBounds(0, static_cast<int>(i) * rowHeight, getWidth(), rowHeight);
    if (hint != nullptr)
        hint->setBounds(getLocalBounds());
}

void WaveformContainer::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(backgroundColour));
    g.setColour(juce::Colour(outlineColour));
    g.drawRect(getLocalBounds(), 1);
}

void WaveformContainer::mouseUp(const juce::MouseEvent&) {
    // Asynchronous: the command runs after this mouse handler has returned.
    commands->invokeDirectly(importFileCommand, true);
}

bool WaveformContainer::isInterestedInFileDrag(const juce::StringArray& files) {
    if (project.getMixer().getActiveTrackCount() > 0 || files.size() != 1)
        return false;
    const auto extension = juce::File(files[0]).getFileExtension();
    return extension.isNotEmpty() &&
           juce::StringArray::fromTokens(".wav;.mp3;.aif;.aiff;.aifc;.m4a;.flac", ";", "").contains(extension, false);
}

void WaveformContainer::filesDropped(const juce::StringArray& files, int, int) {
    if (!files.isEmpty())
        dropImport->sendActionMessage(files[0]);
}

bool WaveformContainer::waitForWaveforms(int timeoutMs) {
    bool ready = true;
    // The wait comes first in the test, so each row is waited for even after one has failed. The
    // timeout applies per row: three rows at 1000 ms may take 3000.
    for (auto& row : rows)
        ready = row->getLoader().waitUntilReady(timeoutMs) && ready;
    return ready;
}
