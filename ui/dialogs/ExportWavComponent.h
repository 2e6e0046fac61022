#pragma once

#include "ui/dialogs/DialogComponent.h"

#include <array>
#include <memory>

// The WAV export's choices: which tracks, the mix, and whether only the selection. 250 by 350,
// "Cancel" ends it with 0, "Export..." with 1. It takes the few values it starts from, not the
// project, so it can be shown and tested alone.
class ExportWavComponent : public DialogComponent, private juce::Button::Listener {
public:
    struct Start {
        bool vocalsMuted = false, drumsMuted = false, musicMuted = false; // the current result's tracks
        double selectionStart = 0.0, selectionEnd = 0.0;                  // seconds
    };
    struct Choices {
        bool drums = true, music = true, vocals = true, mix = true, selectionOnly = false;
        bool operator==(const Choices&) const = default;
    };

    explicit ExportWavComponent(const Start& start);
    ~ExportWavComponent() override;

    void paint(juce::Graphics& g) override;
    void mouseUp(const juce::MouseEvent& event) override;

    Choices choices() const;

    // Drums, Music, Vocals, Mix, Selection, Entire track.
    juce::ToggleButton& toggle(size_t index) { return *toggles.at(index); }

private:
    void buttonClicked(juce::Button* button) override;

    std::unique_ptr<juce::Label> sourcesLabel, durationLabel;
    std::array<std::unique_ptr<juce::ToggleButton>, 6> toggles;
    std::array<std::unique_ptr<juce::Label>, 6> toggleLabels;
    juce::TextButton cancelButton, exportButton;
};
