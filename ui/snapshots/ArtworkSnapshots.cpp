/*
 * Paints the application's pictures into plain components for snapshots, either as a captioned
 * table or arranged as in the interface. The table works out its cells once, in the constructor,
 * and painting walks the stored result; the arranged scene paints each group at fixed coordinates
 * relative to that group's corner. No real view takes part: button states, meter levels and the
 * slider geometry are set by hand here, so a layout changed in a view has to be changed here too.
 * The catalogue at the end pairs each snapshot name with a function that builds a new component.
 */
#include "ui/look/Artwork.h"
#include "ui/look/Fonts.h"
#include "ui/snapshots/Snapshots.h"

#include <algorithm>
#include <vector>

namespace snapshots {
namespace {

using artwork::Picture;

// Separate constants, not read from the looks: light has the value of the window background in
// VarnuLookAndFeel::lightScheme(), and outline that of the one in
// ComboBoxLookAndFeel::darkScheme().
const juce::Colour dark(0xff1e1e1e);
const juce::Colour light(0xffefefef);
const juce::Colour outline(0xff3f3f3f);

// The dialogs show the logo and the conversion icon on their light background; everything else
// sits on the dark project view.
juce::Colour backgroundFor(Picture picture) {
    return picture == Picture::logo || picture == Picture::conversionIcon ? light : dark;
}

void label(juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area) {
    g.setColour(juce::Colour(0xffd3d3d3));
    g.setFont(fonts::arialFont(11.0f));
    g.drawText(text, area, juce::Justification::topLeft, true);
}

// Stretched, as the views draw them, at the graphics context's current opacity.
void draw(juce::Graphics& g, Picture picture, juce::Rectangle<float> area) {
    g.drawImage(artwork::image(picture), area, juce::RectanglePlacement::stretchToFit);
}

// Every picture of the table, or those small enough to enlarge, each on its own background with
// its file name and size, laid out in rows.
class PictureSheet : public juce::Component {
public:
    // Picks the entries first, then flows their cells from left to right into rows. The two meter
    // pictures are kept whatever their size. The component's height follows from the layout, so it
    // is set last.
    PictureSheet(int scale, int largestSide) : scale(scale) {
        for (const auto& entry : artwork::pictureTable)
            if (std::max(entry.width, entry.height) <= largestSide || entry.picture == Picture::meterLit ||
                entry.picture == Picture::meterUnlit)
                shown.push_back(entry);
        int x = margin, y = margin, rowHeight = 0;
        for (const auto& entry : shown) {
            // A cell is at least 190 wide to leave room for its caption, and 16 higher than its
            // padded picture for the same reason. A 30 x 30 picture at scale 3 takes 190 x 118 (90
            // + 12 + 16), and six cells of the minimum width fit in a row.
            const int w = std::max(entry.width * scale + 2 * pad, 190);
            const int h = entry.height * scale + 2 * pad + 16;
            // Starts a new row below the tallest cell of the current one. A cell too wide even for
            // an empty row is still placed at the margin and runs past the right edge.
            if (x + w > width - margin) {
                x = margin;
                y += rowHeight + gap;
                rowHeight = 0;
            }
            places.push_back({x, y, w, h});
            x += w + gap;
            rowHeight = std::max(rowHeight, h);
        }
        // The last row's height has not been added to y yet, so it is added here. With no entries
        // the sheet is just its two margins, 24 high.
        setSize(width, y + rowHeight + margin);
    }

    void paint(juce::Graphics& g) override {
        g.fillAll(juce::Colour(0xff2a2a2a));
        // Low quality means nearest-neighbour sampling in JUCE, so enlarged pixels keep hard edges
        // and can be inspected one by one.
        g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const auto& entry = shown[i];
            const auto place = places[i];
            g.setColour(backgroundFor(entry.picture));
            // Stops short of the cell's bottom 16 pixels, which are left to the caption. The
            // caption may also run on into the gap beside the cell.
            g.fillRect(place.withHeight(entry.height * scale + 2 * pad));
            draw(g, entry.picture,
                 juce::Rectangle<int>(place.getX() + pad, place.getY() + pad, entry.width * scale, entry.height * scale)
                     .toFloat());
            label(g,
                  juce::String(entry.fileName) + "  " + juce::String(entry.width) + " x " + juce::String(entry.height),
                  {place.getX(), place.getBottom() - 14, place.getWidth() + gap, 14});
        }
    }

private:
    static constexpr int width = 1240, margin = 12, gap = 12, pad = 6;
    int scale;
    // Parallel lists: places[i] is the cell of shown[i]. Both are filled in the constructor and
    // must stay the same length, because paint uses one index for both.
    std::vector<artwork::PictureInfo> shown;
    std::vector<juce::Rectangle<int>> places;
};

// The pictures where the views will put them, at the sizes they are drawn there: the dialogs'
// logo, the transport strip, one and three track headers, a meter, the master slider and the
// separation options with every face state.
class PicturesInPlace : public juce::Component {
public:
    // Large enough for the lowest group, which ends at 290 + 335 = 625, and the one reaching
    // furthest right, which ends at 460 + 590 = 1050.
    PicturesInPlace() { setSize(1060, 640); }

    void paint(juce::Graphics& g) override {
        g.fillAll(juce::Colour(0xff2a2a2a));
        paintDialog(g, {12, 12, 300, 110});
        // The heights are the transport strip of 35 plus 100 for each header: 135 for one and 335
        // for three. paintColumn takes its number of rows from the flag, not from this height, so
        // the two have to agree.
        paintColumn(g, {12, 140, 424, 135}, false);
        paintColumn(g, {12, 290, 424, 335}, true);
        paintMaster(g, {460, 12, 185, 165});
        paintOptions(g, {460, 200, 484, 165});
        paintFaceStates(g, {460, 380, 590, 120});
    }

private:
    static void paintDialog(juce::Graphics& g, juce::Rectangle<int> area) {
        g.setColour(light);
        g.fillRect(area);
        // Trimming the left and top moves the corner inwards, and withSize then keeps that corner
        // while setting the drawn size.
        draw(g, Picture::logo, area.withTrimmedLeft(14).withTrimmedTop(14).withSize(64, 64).toFloat());
        draw(g, Picture::conversionIcon, area.withTrimmedLeft(100).withTrimmedTop(14).withSize(64, 64).toFloat());
        g.setColour(juce::Colours::black);
        g.setFont(fonts::arialFont(12.0f));
        g.drawText("logo and conversion icon at 64 x 64", area.withTrimmedTop(84).withTrimmedLeft(14),
                   juce::Justification::topLeft);
    }

    // The bounds are relative to the origin, so callers can write a button's position within its
    // strip or header.
    static void button(juce::Graphics& g, Picture picture, juce::Point<int> origin, juce::Rectangle<int> bounds) {
        draw(g, picture, bounds.translated(origin.x, origin.y).toFloat());
    }

    // The header column: the transport strip on top, then one header (the song alone) or three.
    static void paintColumn(juce::Graphics& g, juce::Rectangle<int> area, bool three) {
        g.setColour(dark);
        g.fillRect(area);
        // The flag chooses the states as well as the number of rows: a single empty header goes
        // with disabled buttons, three headers with play and loop switched on.
        const auto o = area.getPosition();
        draw(g, Picture::headerLogo, juce::Rectangle<int>(7, 8, 174, 18).translated(o.x, o.y).toFloat());
        g.setColour(juce::Colours::white);
        g.setFont(fonts::arialFont(22.0f));
        g.drawText("00:03.01", juce::Rectangle<int>(193, 5, 100, 24).translated(o.x, o.y),
                   juce::Justification::centred);
        button(g, three ? Picture::returnNormal : Picture::returnDisabled, o, {303, 6, 35, 22});
        button(g, three ? Picture::playOn : Picture::playDisabled, o, {340, 6, 35, 22});
        button(g, three ? Picture::loopOn : Picture::loopDisabled, o, {377, 6, 35, 22});
        g.setColour(outline);
        g.drawRect(area.withHeight(35));

        const char* names[] = {"VOCALS", "DRUMS", "MUSIC"};
        const int rows = three ? 3 : 1;
        for (int i = 0; i < rows; ++i) {
            // Each header's own origin: the third one, for instance, starts 35 + 200 = 235 below
            // the top of the column. The positions used in the rest of the loop are relative to
            // it.
            const juce::Point<int> row(o.x, o.y + 35 + i * 100);
            const juce::Rectangle<int> header(row.x, row.y, area.getWidth(), 100);
            g.setColour(outline);
            g.drawRect(header);
            if (!three) {
                button(g, Picture::songEmpty, row, {26, 34, 122, 32});
            } else if (i == 1) {
                button(g, Picture::songDrumsNormal, row, {26, 34, 122, 32});
            }
            if (three) {
                g.setColour(juce::Colours::white);
                g.setFont(fonts::arialFont(14.0f, juce::Font::bold));
                g.drawText(names[i], juce::Rectangle<int>(172, 42, 82, 16).translated(row.x, row.y),
                           juce::Justification::centredLeft);
            }
            // The three rows are lit to 0.3, 0.6 and 0.9 of the width, so one snapshot shows
            // several levels; the single header's meter stays dark.
            paintMeter(g, juce::Rectangle<int>(254, 33, 150, 24).translated(row.x, row.y),
                       three ? 0.3f + 0.3f * i : 0.0f);
            // With three headers the first has solo on and the last has mute on, and the remaining
            // buttons are in their normal state, so both states of each button can be compared.
            const Picture solo = !three ? Picture::soloDisabled : (i == 0 ? artwork::soloOn(0) : Picture::soloNormal);
            const Picture mute = !three ? Picture::muteDisabled : (i == 2 ? Picture::muteOn : Picture::muteNormal);
            button(g, solo, row, {341, 58, 30, 30});
            button(g, mute, row, {374, 58, 30, 30});
        }
        const int columnHeight = rows * 100;
        // Painted after the headers so that it lies over the left 150 pixels of their frames and
        // over the song buttons; painted earlier, they would cover it.
        draw(g, three ? Picture::columnThree : Picture::columnSingle,
             juce::Rectangle<int>(o.x, o.y + 35, 150, columnHeight).toFloat());
    }

    // Both bars of a meter, lit up to the given fraction of its width.
    static void paintMeter(juce::Graphics& g, juce::Rectangle<int> area, float lit) {
        // Two bars of 6 pixels with one pixel between them.
        for (const int top : {0, 7}) {
            const auto bar = juce::Rectangle<int>(area.getX(), area.getY() + top, area.getWidth(), 6);
            draw(g, Picture::meterUnlit, bar.toFloat());
            // The lit picture is drawn at full size and clipped, not squeezed, so its pattern
            // lines up with the unlit one beneath: a fraction of 0.3 of 150 pixels shows the first
            // 45. The saved state ends with each pass; without it the second bar's unlit picture
            // would be clipped as well.
            juce::Graphics::ScopedSaveState save(g);
            g.reduceClipRegion(bar.withWidth(juce::roundToInt(lit * (float)area.getWidth())));
            draw(g, Picture::meterLit, bar.toFloat());
        }
        g.setColour(outline);
        g.setFont(fonts::arialFont(11.0f, juce::Font::bold));
        g.drawText("0", area.withTrimmedTop(13), juce::Justification::bottomRight);
    }

    // The master panel: the slider drawn as its look draws it, and the master meter.
    static void paintMaster(juce::Graphics& g, juce::Rectangle<int> area) {
        g.setColour(dark);
        g.fillRect(area);
        g.setColour(outline);
        g.drawRect(area);
        const auto slider = juce::Rectangle<int>(area.getX() + 12, area.getY() + 40, artwork::masterSlider.width,
                                                 artwork::masterSlider.height);
        // Has to equal SliderLookAndFeel::getSliderThumbRadius, since it sets the inset of the
        // track and with it the range the thumb travels.
        const int radius = 14;
        const auto track = slider.reduced(radius, 0);
        artwork::drawable(Picture::masterTrack)
            ->drawWithin(g, track.toFloat(), juce::RectanglePlacement::centred, 1.0f);
        const int offset = artwork::masterSlider.thumbOffset;
        // Draws three thumbs on one track, at both ends and in between, with the arithmetic of
        // SliderLookAndFeel::thumbArea moved to the slider's corner. At the captioned width of 160
        // the track is 132 wide and starts at x 486, so 0.62 gives position 567.84 and a thumb
        // area starting at x 560.
        for (const float proportion : {0.0f, 0.62f, 1.0f}) {
            const float position = (float)track.getX() + proportion * (float)track.getWidth();
            const juce::Rectangle<float> thumb((float)(int)(position - 7.0f), (float)(slider.getY() + offset),
                                               (float)(16 - offset), (float)slider.getHeight());
            artwork::drawable(Picture::masterThumb)->drawWithin(g, thumb, juce::RectanglePlacement::centred, 1.0f);
        }
        paintMeter(g, {area.getX() + 17, area.getY() + 90, 150, 24}, 0.9f);
        label(g, "master slider 160 x 24, thumbs at 0, 0.62, 1", area.withTrimmedTop(140).withTrimmedLeft(6));
    }

    // The separation options as a running "Advanced" separation shows them.
    static void paintOptions(juce::Graphics& g, juce::Rectangle<int> area) {
        g.setColour(dark);
        g.fillRect(area);
        g.setColour(outline);
        g.drawRect(area);
        const auto o = area.getPosition();
        g.setColour(juce::Colour(0xffd3d3d3));
        g.setFont(fonts::arialFont(20.0f));
        g.drawText("Separation Options", juce::Rectangle<int>(15, 15, 230, 30).translated(o.x, o.y),
                   juce::Justification::centredLeft);
        // The first face is in state 1, which is drawn faded, as in paintFaceStates. The opacity
        // belongs to the graphics context and has to be raised again, or the next two faces would
        // fade too.
        g.setOpacity(0.5f);
        draw(g, artwork::algorithmFace(5, 1), juce::Rectangle<int>(15, 50, 140, 30).translated(o.x, o.y).toFloat());
        g.setOpacity(1.0f);
        draw(g, artwork::algorithmFace(4, 2), juce::Rectangle<int>(170, 50, 140, 30).translated(o.x, o.y).toFloat());
        draw(g, artwork::algorithmFace(2, 0), juce::Rectangle<int>(325, 50, 140, 30).translated(o.x, o.y).toFloat());
        g.setColour(outline);
        g.fillRoundedRectangle(juce::Rectangle<float>(15, 140, 370, 3).translated((float)o.x, (float)o.y), 2.0f);
        g.setColour(juce::Colours::white);
        // The filled part is 148 of 370 pixels, a progress of 40 percent.
        g.fillRoundedRectangle(juce::Rectangle<float>(15, 140, 148, 3).translated((float)o.x, (float)o.y), 2.0f);
        draw(g, artwork::cancelCross(1), juce::Rectangle<int>(435, 125, 30, 30).translated(o.x, o.y).toFloat());
    }

    // Every face in its four states at the button's size, and both cancel crosses.
    static void paintFaceStates(juce::Graphics& g, juce::Rectangle<int> area) {
        g.setColour(dark);
        g.fillRect(area);
        // The same three type numbers that paintOptions passes to algorithmFace, one row for each,
        // with the state rising from left to right.
        const int types[] = {5, 4, 2};
        for (int row = 0; row < 3; ++row)
            for (int state = 0; state < 4; ++state) {
                const auto place =
                    juce::Rectangle<int>(area.getX() + 10 + state * 145, area.getY() + 8 + row * 36, 140, 30);
                // Set for each face because the previous one may have left the other value.
                g.setOpacity(state == 1 ? 0.5f : 1.0f);
                draw(g, artwork::algorithmFace(types[row], state), place.toFloat());
            }
        // Leaves the context opaque for the crosses whatever the loop set last. Each cross is 30
        // wide and starts 55 in, which centres it under a face of 140.
        g.setOpacity(1.0f);
        for (int state = 0; state < 4; ++state)
            draw(g, artwork::cancelCross(state),
                 juce::Rectangle<int>(area.getX() + 10 + state * 145 + 55, area.getY() + 8 + 3 * 36, 30, 30).toFloat());
    }
};

} // namespace

// Nothing is built until an entry's function is called, and each call makes a fresh component. The
// first sheet shows pictures at their own size with a side limit of 100000; the second enlarges
// three times those whose longer side is at most 64, plus the two meter pictures.
Catalogue artworkSnapshots() {
    return {
        {"artwork-all", [] { return std::make_unique<PictureSheet>(1, 100000); }},
        {"artwork-small-x3", [] { return std::make_unique<PictureSheet>(3, 64); }},
        {"artwork-in-place", [] { return std::make_unique<PicturesInPlace>(); }},
    };
}

} // namespace snapshots
