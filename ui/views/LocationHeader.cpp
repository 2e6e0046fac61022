/*
 * Draws the time ruler from the shared zoom and the project's selection. chooseTicks() picks the
 * spacing whenever the project changes or the ruler is resized, and paint() only reads the result,
 * so a zoom change has to arrive by one of those two ways to alter the spacing. Painting goes from
 * back to front: background, selection, loop markers, then ticks and labels.
 */
#include "ui/views/LocationHeader.h"

#include "ui/look/Fonts.h"
#include "ui/widgets/TimeFormat.h"

#include <cmath>

LocationHeader::LocationHeader(VarnuProject& p, const ZoomController& z) : SeekableComponent(p, z) {
    setName("LocationHeader");
    chooseTicks();
}

void LocationHeader::projectChanged() {
    setEnabled(project.getMixer().getActiveTrackCount() > 0);
    chooseTicks();
    repaint();
}

void LocationHeader::resized() {
    chooseTicks();
    repaint();
}

// The tick table is asked for the time that 600 pixels cover, so spacing on screen doesn't depend
// on the ruler's width: 60 seconds over 1200 pixels is looked up as 30. Without a width the whole
// length is used, which avoids dividing by zero.
void LocationHeader::chooseTicks() {
    const int w = zoom.getWidth();
    const float shown = w > 0 ? zoom.length * 600.0f / static_cast<float>(w) : zoom.length;
    const auto row = rulerTicksFor(shown);
    tickInterval = row.tickInterval;
    shortTicks = row.shortTicks();
}

void LocationHeader::paint(juce::Graphics& g) {
    const int h = getHeight();
    g.fillAll(juce::Colour(backgroundColour));
    g.setColour(juce::Colour(outlineColour));
    g.drawRect(getLocalBounds(), 1);

    // A negative start or end means there is no selection.
    if (project.selectionStart >= 0.0f && project.selectionEnd >= 0.0f) {
        const int start = static_cast<int>(zoom.pixelForSeconds(project.selectionStart));
        const int end = static_cast<int>(zoom.pixelForSeconds(project.selectionEnd));
        const int width = std::max(0, end - start);
        g.setColour(juce::Colour(selectionColour));
        g.fillRect(start, 1, width, h - 2);
        if (project.looping) {
            // Repeat signs: a bar at each end, and two dots before the closing one.
            const int bar = std::min(4, width);
            // Measured back from the right edge so the closing bar stays inside the selection; one
            // 3 pixels wide gets bars of 3.
            const int rightBar = start + width - bar;
            const int m = std::max(h - 2, 0);
            g.setColour(juce::Colour(loopMarkerColour));
            g.fillRect(start, 1, bar, h - 2);
            g.fillRect(rightBar, 1, bar, h - 2);
            g.fillRect(rightBar - 6, m / 2 - 9, 4, 4);
            g.fillRect(rightBar - 6, m / 2 + 7, 4, 4);
        }
    }

    // Written as negations so that NaN is turned away as well as zero and negative values.
    if (!(zoom.length > 0.0f) || !(tickInterval > 0.0f))
        return;
    // Only the ticks whose label can reach into the clip: a deep zoom on a long song has thousands.
    const auto clip = g.getClipBounds();
    const double pixelsPerTick = zoom.pixelForSeconds(tickInterval);
    if (!(pixelsPerTick > 0.0))
        return;
    const int period = std::max(1, shortTicks + 1);
    // 30 is half a label's width. With the clip at 500 and 40 pixels per tick, 470 / 40 = 11.75,
    // so drawing starts at tick 11.
    const auto first = static_cast<juce::int64>(std::max(0.0, std::floor((clip.getX() - 30) / pixelsPerTick)));
    g.setColour(juce::Colour(tickColour));
    g.setFont(fonts::arialFont(12.0f, juce::Font::bold));
    for (juce::int64 i = first;; ++i) {
        const double t = static_cast<double>(i) * tickInterval;
        if (!(t < zoom.length))
            break;
        const float x = zoom.pixelForSeconds(t);
        if (x > static_cast<float>(clip.getRight() + 30))
            break;
        // With 4 short ticks the period is 5, so ticks 0, 5 and 10 are long. Tick 0 goes without a
        // label, which would be cut by the left edge.
        if (i % period == 0) {
            g.drawVerticalLine(static_cast<int>(x), 1.0f, 10.0f);
            if (i != 0)
                g.drawText(formatTime(t), juce::Rectangle<float>(x - 30.0f, 10.0f, 60.0f, 14.0f),
                           juce::Justification::centred, false);
        } else {
            g.drawVerticalLine(static_cast<int>(x), 1.0f, 5.0f);
        }
    }
}
