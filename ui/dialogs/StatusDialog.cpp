/*
 * Builds the whole dialog in the constructor, from top to bottom: the title is measured first, the
 * message flows below it, and the height both add beyond one line each moves the buttons down and
 * enlarges the window. A click on either button ends the dialog through finish().
 */
#include "ui/dialogs/StatusDialog.h"

#include "ui/dialogs/DialogLayout.h"
#include "ui/look/Artwork.h"
#include "ui/look/Fonts.h"

namespace {
constexpr int textLeft = 100;
constexpr int textWidth = 472; // up to the title's right edge
constexpr int rowHeight = 24;
constexpr int titleLineHeight = 20;
constexpr int maxTitleLines = 3;
constexpr int maxTitleCharacters = 200;
const juce::Colour buttonColour(0xffb0b0b0);
} // namespace

StatusDialog::StatusDialog(const DialogText& titleText, const DialogText& message, const juce::String& mainButtonText,
                           bool withCancel)
    : main("Continue"), cancel(TRANS("Cancel")), logo(artwork::logo()) {
    // Each carriage return or newline becomes one space, so the title wraps by its width alone.
    juce::String shownTitle = titleText.plainText().replaceCharacters("\r\n", "  ");
    if (shownTitle.length() > maxTitleCharacters)
        shownTitle = shownTitle.substring(0, maxTitleCharacters) + juce::String::fromUTF8("\xe2\x80\xa6");
    const juce::Font titleFont = fonts::arialFont(16.0f, juce::Font::bold);
    title = dialoglayout::makeLabel(shownTitle, titleFont);
    const int titleLines = juce::jmin(maxTitleLines, dialoglayout::lineCount(shownTitle, titleFont, textWidth));
    // One line keeps the full 24 pixels; two lines take 40 and three take 60.
    const int titleHeight = titleLines == 1 ? rowHeight : titleLines * titleLineHeight;
    title->setBounds(textLeft, 25, textWidth, titleHeight);
    addAndMakeVisible(*title);

    const int extraTitle = titleHeight - rowHeight;
    const int messageRows = layOutMessage(parseMessage(message), 56 + extraTitle);
    // A two-line title adds 16 and three message rows add 48: the buttons move from 96 to 160 and
    // the height becomes 214.
    const int grown = extraTitle + (messageRows - 1) * rowHeight;

    main.setButtonText(TRANS(mainButtonText));
    dialoglayout::styleButton(main, buttonColour);
    main.setBounds(465, 96 + grown, 100, 24);
    main.addListener(this);
    addAndMakeVisible(main);

    dialoglayout::styleButton(cancel, buttonColour);
    cancel.setBounds(325, 96 + grown, 100, 24);
    cancel.addListener(this);
    addChildComponent(cancel);
    cancel.setVisible(withCancel);

    setSize(600, 150 + grown);
}

StatusDialog::~StatusDialog() {
    main.removeListener(this);
    cancel.removeListener(this);
}

// Returns the number of rows used, 1 even for an empty message, so the caller's growth starts at
// 0.
int StatusDialog::layOutMessage(const std::vector<MessagePiece>& pieces, int top) {
    const juce::Font font = fonts::arialFont(15.0f);
    int row = 0, x = 0;
    // Reads the current row and x but leaves advancing them to the code below. The raw pointer is
    // stored before the move empties part.
    auto place = [&](std::unique_ptr<juce::Component> part, int width, int rows) {
        part->setBounds(textLeft + x, top + row * rowHeight, width, rows * rowHeight);
        addAndMakeVisible(*part);
        messageParts.push_back(part.get());
        ownedParts.push_back(std::move(part));
    };
    for (const auto& piece : pieces) {
        if (piece.kind == MessagePiece::Kind::lineBreak) {
            ++row;
            x = 0;
            continue;
        }
        if (piece.kind == MessagePiece::Kind::link) {
            auto button = std::make_unique<LinkButton>(piece.text, piece.address, font);
            const int width = juce::jmin(textWidth, button->fittedWidth());
            // Without the x > 0 test, a full-width link at the start of a row could leave an empty
            // row above it.
            if (x > 0 && x + width > textWidth) {
                ++row;
                x = 0;
            }
            linkButton = button.get();
            place(std::move(button), width, 1);
            x += width;
            continue;
        }
        const int width = dialoglayout::textWidth(piece.text, font);
        // With x at 400, a piece 100 wide would end at 500, past 472, so it starts the next row.
        if (x > 0 && x + width > textWidth) {
            ++row;
            x = 0;
        }
        if (width <= textWidth) {
            place(dialoglayout::makeLabel(piece.text, font), width, 1);
            x += width;
            continue;
        }
        // Longer than a row: wrapped over as many rows as it needs, the last of them counted as
        // full, so that what follows starts a new row.
        const int rows = dialoglayout::lineCount(piece.text, font, textWidth);
        place(dialoglayout::makeLabel(piece.text, font, juce::Justification::topLeft), textWidth, rows);
        row += rows - 1;
        // Three rows of text starting in row 1 leave row at 3; a following piece wraps to row 4,
        // and a line break leads there too.
        x = textWidth;
    }
    return row + 1;
}

void StatusDialog::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(0xffefefef));
    dialoglayout::drawLogo(g, logo.get(), {26, 25, 64, 64});
}

void StatusDialog::buttonClicked(juce::Button* button) {
    finish(button == &main ? 1 : 0);
}
