#pragma once

#include "ui/views/ProjectView.h"
#include "ui/views/TrackHeader.h"

#include <memory>
#include <vector>

// The track headers, one per waveform row: vocals, drums and music from the top while a separated
// result is loaded, else the one header of the song. The column artwork is drawn over their left
// part.
class TrackContainer : public ProjectView {
public:
    static constexpr int headerHeight = 100;
    static constexpr int columnWidth = 150;

    explicit TrackContainer(VarnuProject& project);

    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;
    void projectChanged() override;

    int getNumHeaders() const { return static_cast<int>(headers.size()); }
    TrackHeader& getHeader(int index) { return *headers[static_cast<size_t>(index)]; }

private:
    bool separated() const;

    std::vector<std::unique_ptr<TrackHeader>> headers;
    juce::Image singleColumn, threeColumns;

    JUCE_DECLARE_NON_COPYABLE(TrackContainer)
};
