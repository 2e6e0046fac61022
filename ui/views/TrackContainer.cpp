#include "ui/views/TrackContainer.h"

#include "ui/look/Artwork.h"

#include <engine/TrackMixer.h>

TrackContainer::TrackContainer(VarnuProject& p)
    : ProjectView(p), singleColumn(artwork::image(artwork::Picture::columnSingle)),
      threeColumns(artwork::image(artwork::Picture::columnThree)) {
    setName("TrackContainer");
    setOpaque(true);
    projectChanged();
}

bool TrackContainer::separated() const {
    return project.getMixer().getActiveTrackCount() == TrackMixer::kNumTracks;
}

void TrackContainer::projectChanged() {
    const size_t wanted = separated() ? 3 : 1;
    if (headers.size() == wanted)
        return;
    // Rebuilt only when the number of rows changes: a new result of the same shape is shown by
    // the headers' own refresh.
    headers.clear();
    if (wanted == 3) {
        for (auto kind : {TrackKind::vocals, TrackKind::drums, TrackKind::music})
            headers.push_back(std::make_unique<TrackHeader>(project, kind));
    } else {
        headers.push_back(std::make_unique<TrackHeader>(project, TrackKind::source));
    }
    for (auto& header : headers)
        addAndMakeVisible(*header);
    // The height comes from the view's layout, which grows with the number of rows.
    resized();
    repaint();
}

void TrackContainer::resized() {
    for (size_t i = 0; i < headers.size(); ++i)
        headers[i]->setBounds(0, static_cast<int>(i) * headerHeight, getWidth(), headerHeight);
}

void TrackContainer::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(0xff1e1e1e));
    g.setColour(juce::Colour(0xff3f3f3f));
    g.drawRect(getLocalBounds(), 1);
}

void TrackContainer::paintOverChildren(juce::Graphics& g) {
    const auto& column = separated() ? threeColumns : singleColumn;
    if (column.isValid())
        g.drawImage(column, juce::Rectangle<int>(0, 0, std::min(getWidth(), columnWidth), getHeight()).toFloat(),
                    juce::RectanglePlacement::stretchToFit);
}
