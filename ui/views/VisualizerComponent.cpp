/*
 * Turns the project's position, zoom and song length into a drawn time view. projectChanged
 * refreshes the shared zoom, resizes the view, updates the container and ruler and starts or stops
 * the timer; each tick repaints the strip around the playhead, and paintOverChildren draws the
 * lines and turns the page. The ruler and container work from the one zoom object owned here, so
 * it must be current before either is told of a change.
 */
#include "ui/views/VisualizerComponent.h"

#include <cmath>

VisualizerComponent::VisualizerComponent(VarnuProject& p, int baseWidth)
    : ProjectView(p), zoom{baseWidth, 1.0f, 300.0f}, ruler(p, zoom), container(p, zoom) {
    setName("VisualizerComponent");
    addAndMakeVisible(ruler);
    addAndMakeVisible(container);
    ruler.addChangeListener(this);
}

VisualizerComponent::~VisualizerComponent() {
    ruler.removeChangeListener(this);
    // Rows the container has already deleted have become null here and are skipped.
    for (auto& row : heardRows)
        if (row != nullptr)
            row->removeChangeListener(this);
}

void VisualizerComponent::resized() {
    const int w = std::max(0, getWidth());
    const int h = std::max(0, getHeight());
    // The ruler takes its height first: 335 pixels give 35 and 300, while 20 give 20 and an empty
    // container.
    const int top = std::min(h, rulerHeight);
    ruler.setBounds(0, 0, w, top);
    container.setBounds(0, top, w, h - top);
}

// The container replaces its rows when another result loads, so this runs after each refresh: it
// registers with rows not yet in heardRows, then drops the entries whose row was deleted.
void VisualizerComponent::listenToRows() {
    for (int i = 0; i < container.getNumRows(); ++i) {
        Waveform* row = container.getRow(i);
        if (std::find(heardRows.begin(), heardRows.end(), row) != heardRows.end())
            continue;
        row->addChangeListener(this);
        heardRows.emplace_back(row);
    }
    heardRows.erase(std::remove(heardRows.begin(), heardRows.end(), nullptr), heardRows.end());
}

void VisualizerComponent::projectChanged() {
    const auto& transport = project.getTransport();
    const bool loaded = project.getMixer().getActiveTrackCount() > 0 && transport.getSampleRate() > 0.0;
    songLength = loaded ? transport.getLengthInSeconds() : 0.0;
    playheadTime = transport.getCurrentPosition();

    // The commands never zoom deeper than maxZoom; a deeper value would make the view wider than
    // any pixel count.
    const float newZoom =
        std::isfinite(project.zoomFactor) ? std::clamp(project.zoomFactor, 1.0f, ZoomController::maxZoom) : 1.0f;
    // Compared before zoom.zoom is overwritten below; a changed zoom centres the playhead even
    // when paging is off.
    const bool zoomChanged = newZoom != zoom.zoom;
    zoom.length = static_cast<float>(songLength);
    zoom.zoom = newZoom;
    setSize(zoom.getWidth(), getHeight());
    // The rows and the ruler hear the same message, in an order of their own: tell them the new
    // width and length now rather than after they have painted with the old.
    container.projectChanged();
    ruler.projectChanged();
    // After setSize, because the scroll limit is taken from the new width.
    scrollToPlayhead(zoomChanged);

    if (project.getPlayback().isPlaying()) {
        if (!isTimerRunning())
            startTimer(timerIntervalMs);
    } else {
        stopTimer();
    }
    listenToRows();
    sendChangeMessage();
    repaint();
}

void VisualizerComponent::changeListenerCallback(juce::ChangeBroadcaster* source) {
    if (source == &project) {
        projectChanged();
        return;
    }
    // The ruler or a row: the hover time moved.
    repaint();
}

void VisualizerComponent::timerCallback() {
    const float oldX = zoom.pixelForSeconds(playheadTime);
    playheadTime = project.getPosition();
    const float newX = zoom.pixelForSeconds(playheadTime);
    // The strip covers the old and new playhead plus the triangle's 10 pixels on each side: moving
    // from 100.4 to 101.2 repaints from 90 to 112.
    const int left = static_cast<int>(std::floor(std::min(oldX, newX))) - 10;
    const int right = static_cast<int>(std::ceil(std::max(oldX, newX))) + 10;
    repaint(juce::Rectangle<int>(left, 0, right - left, getHeight()).getIntersection(getLocalBounds()));
}

juce::Viewport* VisualizerComponent::findViewport() {
    if (viewport == nullptr)
        viewport = findParentComponentOfClass<juce::Viewport>();
    return viewport.getComponent();
}

void VisualizerComponent::scrollToPlayhead(bool force) {
    if (!force && (!project.getPlayback().isPlaying() || !project.pageScroll))
        return;
    juce::Viewport* view = findViewport();
    if (view == nullptr)
        return;
    int v = view->getViewPositionX();
    const int p = view->getViewWidth();
    // A viewport squeezed to nothing has no pages to turn (and stepping by nothing never ends).
    if (p <= 0)
        return;
    const auto f = static_cast<int>(zoom.pixelForSeconds(project.getPlayback().getPosition()));
    // Steps back, then on, by whole pages from the current position. With a 600-pixel page, the
    // view at 0 and the playhead at 1300, g goes 0, 600, 1200; when forced, it is 1300 - 300 =
    // 1000 instead.
    while (f < v)
        v -= p;
    int g = v;
    while (g + p < f)
        g += p;
    if (force)
        g = f - p / 2;
    view->setViewPosition(std::min(getWidth() - p, std::max(0, g)), view->getViewPositionY());
}

void VisualizerComponent::paintOverChildren(juce::Graphics& g) {
    scrollToPlayhead(false);
    const float top = static_cast<float>(container.getY());
    const float x = zoom.pixelForSeconds(playheadTime);
    g.setColour(juce::Colour(playheadColour));
    juce::Path triangle;
    triangle.addTriangle(x, top, x - 10.0f, top - 10.0f, x + 10.0f, top - 10.0f);
    g.fillPath(triangle);
    g.fillRect(juce::Rectangle<float>(x - 1.0f, top, 2.0f, static_cast<float>(container.getHeight())));

    const float h = static_cast<float>(getHeight());
    if (project.hoverPosition >= 0.0) {
        g.setColour(juce::Colour(hoverColour));
        // Rounded, not cut: the time came from the pixel under the mouse and goes back to it.
        g.drawVerticalLine(juce::roundToInt(zoom.pixelForSeconds(project.hoverPosition)), 0.0f, h);
    }
    // Equal edges, such as 5 and 5, or a negative edge count as no selection.
    if (project.selectionStart != project.selectionEnd && project.selectionStart >= 0.0f &&
        project.selectionEnd >= 0.0f) {
        g.setColour(juce::Colour(selectionLineColour));
        g.drawVerticalLine(static_cast<int>(zoom.pixelForSeconds(project.selectionStart)), 0.0f, h);
        g.drawVerticalLine(static_cast<int>(zoom.pixelForSeconds(project.selectionEnd)), 0.0f, h);
    }
}
