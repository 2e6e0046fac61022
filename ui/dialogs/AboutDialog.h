#pragma once

#include "ui/dialogs/DialogComponent.h"

#include <array>
#include <memory>

// Who made the program and where the conversion libraries' source is. 300 by 250; no result.
class AboutDialog : public DialogComponent {
public:
    static constexpr const char* version = "2.2.1";
    static constexpr const char* rightsNotice = "(c) 2026 Tolvane";
    static constexpr const char* sourceAddress = "https://tolvane.com/opensource/tessel";

    AboutDialog();

    void paint(juce::Graphics& g) override;

    // The six lines, top to bottom.
    juce::Label& line(size_t index) { return *lines.at(index); }

private:
    std::array<std::unique_ptr<juce::Label>, 6> lines;
    std::unique_ptr<juce::Drawable> logo;
};
