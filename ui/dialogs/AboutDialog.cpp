/*
 * Builds a fixed 300 by 250 dialog: the constructor turns a table of text rows into centred
 * labels, and paint() draws the background and logo behind them.
 */
#include "ui/dialogs/AboutDialog.h"

#include "ui/dialogs/DialogLayout.h"
#include "ui/look/Artwork.h"
#include "ui/look/Fonts.h"

AboutDialog::AboutDialog() : logo(artwork::logo()) {
    struct Line {
        juce::String text;
        juce::Font font;
        int y, height;
    };
    // Needs at least as many rows as lines has elements, since the loop below runs over lines.
    const Line rows[] = {
        {TRANS("VARNU STEMS"), fonts::arialFont(18.0f, juce::Font::bold), 104, 24},
        {TRANS("Version X.Y.Z").replace("X.Y.Z", version), fonts::arialFont(13.0f), 135, 14},
        {TRANS(rightsNotice).replace("(c)", juce::String::fromUTF8("\xc2\xa9")), fonts::arialFont(12.0f), 170, 14},
        {TRANS("This software uses libraries from the FFmpeg project"), fonts::arialFont(12.0f), 185, 14},
        {TRANS("under the LGPLv2.1. Source code is available at"), fonts::arialFont(12.0f), 200, 14},
        {TRANS(sourceAddress), fonts::arialFont(12.0f), 215, 14},
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        lines[i] = dialoglayout::makeLabel(rows[i].text, rows[i].font, juce::Justification::centred);
        lines[i]->setBounds(0, rows[i].y, 300, rows[i].height);
        addAndMakeVisible(*lines[i]);
    }
    setSize(300, 250);
}

void AboutDialog::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(0xffefefef));
    // The logo is centred by its numbers: 118 + 64 / 2 = 150, half the width.
    dialoglayout::drawLogo(g, logo.get(), {118, 25, 64, 64});
}
