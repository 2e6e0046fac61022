#pragma once

#include "ui/views/DropImportUpdater.h"
#include "ui/views/ProjectView.h"
#include "ui/views/Waveform.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

// The waveform rows of the loaded result, one per track, 100 pixels each. While the project is
// empty it invites the user to drop a song on it or click it to choose one.
class WaveformContainer : public ProjectView, public juce::FileDragAndDropTarget {
public:
    static constexpr int rowHeight = 100;
    static constexpr juce::uint32 backgroundColour = 0xff000000;
    static constexpr juce::uint32 outlineColour = 0xff3f3f3f;
    static constexpr juce::uint32 hintColour = 0xff3c7684;
    static constexpr juce::uint32 vocalsColour = 0xff2db9e4;
    static constexpr juce::uint32 drumsColour = 0xffff8911;
    static constexpr juce::uint32 musicColour = 0xffbd3efc;
    // The main window's "Import File..." command.
    static constexpr juce::CommandID importFileCommand = 0x30003;

    WaveformContainer(VarnuProject& project, const ZoomController& zoom);
    ~WaveformContainer() override;

    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void projectChanged() override;
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    int getNumRows() const { return static_cast<int>(rows.size()); }
    Waveform* getRow(int index) const;
    // The invitation to drop a song, while there is one.
    juce::Label* getHint() const { return hint.get(); }
    // Waits until every row's waveform is read, for callers without a running message loop.
    bool waitForWaveforms(int timeoutMs);

private:
    const ZoomController& zoom;
    juce::AudioFormatManager formats;
    std::vector<std::unique_ptr<Waveform>> rows;
    std::unique_ptr<juce::Label> hint;
    AlgorithmType shownAlgorithm = AlgorithmType::none;
    juce::SharedResourcePointer<DropImportUpdater> dropImport;
    juce::SharedResourcePointer<juce::ApplicationCommandManager> commands;
};
