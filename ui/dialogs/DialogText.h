#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// A text shown in a dialog, made of pieces that are either the application's own (translated, and
// allowed to carry one link) or from outside (a service's or the identity service's error
// description, a conversion error, a file name). An outside piece never becomes a link: its link
// markup is taken apart when it is made, and a link must lie wholly inside own text.
class DialogText {
public:
    struct Piece {
        juce::String text;
        bool own = true;
    };

    DialogText() = default;

    // One of the application's own literals, looked up in the translations now. Placeholders are
    // replaced afterwards with replacing().
    static DialogText own(const juce::String& literal);
    // A text from outside, shown as it is apart from its link markup (see stripMarkup).
    static DialogText outside(const juce::String& text);

    // This text with every occurrence of placeholder in its own pieces (already translated)
    // replaced by value, which keeps its own kind.
    DialogText replacing(const juce::String& placeholder, const DialogText& value) const;
    DialogText operator+(const DialogText& other) const;

    bool isEmpty() const;
    const std::vector<Piece>& pieces() const { return parts; }
    // The whole text on its own: any link markup read as plain text (used where no link can be
    // shown, such as window titles and the framework's alert boxes).
    juce::String plainText() const;

    // What an outside text becomes: every complete link becomes "text (address)" and any tag left
    // over is removed, repeated until no tag is left.
    static juce::String stripMarkup(const juce::String& text);

private:
    std::vector<Piece> parts;
};

// A message as a dialog lays it out: text runs, at most one link, and line breaks.
struct MessagePiece {
    enum class Kind { text, link, lineBreak };
    Kind kind = Kind::text;
    juce::String text;
    juce::String address; // for a link only

    bool operator==(const MessagePiece&) const = default;
};

// How many characters of a message are shown: a service that answers with a whole web page as its
// error description would otherwise make a dialog taller than the screen (and its buttons
// unreachable); the cut text ends in "…".
inline constexpr int maxMessageCharacters = 400;
// How many line breaks are honoured; later ones are shown as spaces so that no text is lost.
inline constexpr int maxMessageLineBreaks = 5;

// Finds the link markup <LINK>address</LINK><MESSAGE>link text</MESSAGE> in the own pieces of a
// message with plain string search. Rules:
// - the first complete markup that lies on one line, wholly inside own text, and whose address is
//   an https, http or mailto address becomes the link;
// - any other complete markup on one line inside own text (a second link, or another scheme) is
//   shown as plain "link text (address)" so that nothing the user might need is hidden;
// - markup that is not complete, or that spans a line break, is shown literally;
// - line breaks (\n, \r\n, \r) separate lines; the message is capped as said above.
// The caps can be lifted for places that lay long texts out themselves (the framework's alert box).
std::vector<MessagePiece> parseMessage(const DialogText& message, int maxCharacters = maxMessageCharacters,
                                       int maxLineBreaks = maxMessageLineBreaks);
