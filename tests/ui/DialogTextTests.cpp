/*
 * Checks how a dialog message is turned into the pieces that a dialog shows: texts, at most one
 * link, and line breaks. A message is built from own and outside texts, which can be joined or
 * filled into placeholders, and parseMessage then splits the result. Only markup that lies wholly
 * in own text may become a link. Most tests compare an expected list of pieces with the parsed one
 * through describe, which writes either list as a single string.
 */
#include "ui/dialogs/DialogText.h"

#include <gtest/gtest.h>

namespace {

using Kind = MessagePiece::Kind;

MessagePiece text(const char* t) {
    return {Kind::text, juce::String::fromUTF8(t), {}};
}
// Takes the shown text first and the address second, the reverse of their order in the markup.
MessagePiece link(const char* t, const char* address) {
    return {Kind::link, t, address};
}
MessagePiece lineBreak() {
    return {Kind::lineBreak, {}, {}};
}

// Brackets mark where each piece begins and ends, so "[a][b]" differs from "[ab]" and a text
// wrongly split in two is noticed. An address is written for links only; one left on a text piece
// would not show up in the comparison.
std::string describe(const std::vector<MessagePiece>& pieces) {
    juce::String out;
    for (const auto& p : pieces) {
        if (p.kind == Kind::lineBreak)
            out << "[break]";
        else if (p.kind == Kind::link)
            out << "[link " << p.text << " -> " << p.address << "]";
        else
            out << "[" << p.text << "]";
    }
    return out.toStdString();
}

TEST(DialogText, LinkMarkupInOwnTexts) {
    struct Row {
        const char* name;
        const char* message;
        std::vector<MessagePiece> expected;
    };
    // Markup that is refused as a link, by its scheme or because a link was already found, becomes
    // "text (address)" and merges with the text around it into one piece. A refused scheme does
    // not use up the single link: in the row that starts with a file address, the second markup
    // still becomes one. In the last row six breaks meet a cap of five, so the sixth turns into a
    // space and the final piece reads "6 7".
    const Row rows[] = {
        {"none", "Export Successful.", {text("Export Successful.")}},
        {"empty", "", {}},
        {"one",
         "Please visit <LINK>https://tolvane.com/help</LINK><MESSAGE>our page</MESSAGE> today",
         {text("Please visit "), link("our page", "https://tolvane.com/help"), text(" today")}},
        {"link alone",
         "<LINK>mailto:help@tolvane.com</LINK><MESSAGE>Write to us</MESSAGE>",
         {link("Write to us", "mailto:help@tolvane.com")}},
        // Only one link fits a dialog: the first; the others still show where they point.
        {"several",
         "See <LINK>https://a.example</LINK><MESSAGE>this</MESSAGE> or <LINK>https://b.example</LINK>"
         "<MESSAGE>that</MESSAGE>.",
         {text("See "), link("this", "https://a.example"), text(" or that (https://b.example).")}},
        {"another scheme is plain text",
         "Open <LINK>file:///etc/passwd</LINK><MESSAGE>this</MESSAGE> or <LINK>http://b.example</LINK>"
         "<MESSAGE>that</MESSAGE>",
         {text("Open this (file:///etc/passwd) or "), link("that", "http://b.example")}},
        {"javascript is plain text",
         "<LINK>javascript:alert(1)</LINK><MESSAGE>x</MESSAGE>",
         {text("x (javascript:alert(1))")}},
        {"empty link text shows the address",
         "Go to <LINK>https://a.example</LINK><MESSAGE></MESSAGE>",
         {text("Go to "), link("https://a.example", "https://a.example")}},
        {"missing </MESSAGE> is literal",
         "Visit <LINK>https://a.example</LINK><MESSAGE>us",
         {text("Visit <LINK>https://a.example</LINK><MESSAGE>us")}},
        {"missing <MESSAGE> is literal",
         "Visit <LINK>https://a.example</LINK>us</MESSAGE>",
         {text("Visit <LINK>https://a.example</LINK>us</MESSAGE>")}},
        {"lower-case tags are literal",
         "Visit <link>https://a.example</link><message>us</message>",
         {text("Visit <link>https://a.example</link><message>us</message>")}},
        {"nearest <LINK> opens it",
         "a <LINK>x <LINK>https://a.example</LINK><MESSAGE>t</MESSAGE>",
         {text("a <LINK>x "), link("t", "https://a.example")}},
        // A link must lie on one line; no text is lost across the break.
        {"line breaks kept",
         "First line\nSecond line\r\nThird\rFourth",
         {text("First line"), lineBreak(), text("Second line"), lineBreak(), text("Third"), lineBreak(),
          text("Fourth")}},
        {"link across a break is literal",
         "Visit <LINK>https://a.example</LINK><MESSAGE>our\npage</MESSAGE> now",
         {text("Visit <LINK>https://a.example</LINK><MESSAGE>our"), lineBreak(), text("page</MESSAGE> now")}},
        {"link on the second line",
         "Sorry.\nVisit <LINK>https://a.example</LINK><MESSAGE>us</MESSAGE>.",
         {text("Sorry."), lineBreak(), text("Visit "), link("us", "https://a.example"), text(".")}},
        {"broken first, good second",
         "<LINK>https://a.example</LINK><MESSAGE>a\n</MESSAGE> <LINK>https://b.example</LINK><MESSAGE>b</MESSAGE>",
         {text("<LINK>https://a.example</LINK><MESSAGE>a"), lineBreak(), text("</MESSAGE> "),
          link("b", "https://b.example")}},
        {"empty lines kept", "a\n\nb", {text("a"), lineBreak(), lineBreak(), text("b")}},
        {"more breaks than the cap become spaces",
         "1\n2\n3\n4\n5\n6\n7",
         {text("1"), lineBreak(), text("2"), lineBreak(), text("3"), lineBreak(), text("4"), lineBreak(), text("5"),
          lineBreak(), text("6 7")}},
    };
    for (const auto& row : rows) {
        // Every row is parsed as own text, since that is where markup may produce a link.
        const auto pieces = parseMessage(DialogText::own(juce::String::fromUTF8(row.message)));
        EXPECT_EQ(describe(pieces), describe(row.expected)) << row.name;
    }
}

TEST(DialogText, OutsideTextsNeverLink) {
    struct Row {
        const char* name;
        const char* outside;
        const char* shown;
    };
    // Complete markup keeps its address in parentheses, while stray tags simply vanish. In the
    // third row, taking <LINK> out of "<LI<LINK>NK>" leaves a new <LINK>, so removal has to go on
    // until no tag remains; what is left is the address followed directly by "x".
    const Row rows[] = {
        {"complete markup", "Visit <LINK>https://evil.example</LINK><MESSAGE>here</MESSAGE>!",
         "Visit here (https://evil.example)!"},
        {"stray tags", "a</MESSAGE>b<LINK>c", "abc"},
        // Removing a tag can join its neighbours into a new one: removed too.
        {"tags rebuilt by removal", "<LI<LINK>NK>https://e.example</LINK><MESSAGE>x</MESS</LINK>AGE>",
         "https://e.examplex"},
        {"no markup", "User is blocked", "User is blocked"},
    };
    for (const auto& row : rows) {
        const auto pieces = parseMessage(DialogText::outside(row.outside));
        // Whatever the outside text held, the result is expected to be one single text piece.
        EXPECT_EQ(describe(pieces), describe({text(row.shown)})) << row.name;
    }

    // Own text around an outside piece: the outside piece cannot complete markup that own text
    // opens, nor be a link's address.
    const auto wrapped = DialogText::own("Open <LINK>") + DialogText::outside("https://evil.example") +
                         DialogText::own("</LINK><MESSAGE>this</MESSAGE>");
    // The tags come from own text and so stay visible as typed; the address between them comes
    // from outside, so they do not form a link.
    EXPECT_EQ(describe(parseMessage(wrapped)), describe({text("Open <LINK>https://evil.example</LINK><MESSAGE>this"
                                                              "</MESSAGE>")}));
    // The outside half loses its complete </MESSAGE> tag and becomes "AGE>x". Joined to the own
    // half it reads as an opening <MESSAGE> with nothing to close it, so the whole text stays
    // literal.
    const auto halves =
        DialogText::own("Open <LINK>https://a.example</LINK><MESS") + DialogText::outside("AGE>x</MESSAGE>");
    EXPECT_EQ(describe(parseMessage(halves)), describe({text("Open <LINK>https://a.example</LINK><MESSAGE>x")}));
    // A placeholder filled with an outside text keeps the own text's link.
    const auto filled =
        DialogText::own("Unable to import file 'ZZZ'. See <LINK>https://a.example</LINK><MESSAGE>help</MESSAGE>")
            .replacing("ZZZ", DialogText::outside("<LINK>https://evil.example</LINK><MESSAGE>song</MESSAGE>.mp3"));
    // The filled-in name is flattened to "song (address).mp3", while the own markup behind it
    // still gives the link. Own and outside parts therefore have to stay distinguishable after a
    // replacement, up to the parsing.
    EXPECT_EQ(describe(parseMessage(filled)),
              describe({text("Unable to import file 'song (https://evil.example).mp3'. See "),
                        link("help", "https://a.example")}));
}

TEST(DialogText, LongMessagesAreCappedWithoutCrashing) {
    const juce::String ellipsis = juce::String::fromUTF8("\xe2\x80\xa6");
    // 100 KB of own text with a link at its start: the link stays, the rest is cut.
    std::string huge = "See <LINK>https://a.example</LINK><MESSAGE>this</MESSAGE> ";
    while (huge.size() < 100 * 1024)
        huge += "word ";
    auto pieces = parseMessage(DialogText::own(huge));
    // Fatal, because the checks below read three pieces by index.
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[1], link("this", "https://a.example"));
    // The cap counts the shown characters of all pieces together, the link's text included but not
    // its address. The extra one is the ellipsis put at the cut.
    EXPECT_EQ(pieces[0].text.length() + pieces[1].text.length() + pieces[2].text.length(), maxMessageCharacters + 1);
    EXPECT_TRUE(pieces[2].text.endsWith(ellipsis));

    // 100 KB of unfinished markup, line breaks and whole markups, own and outside.
    const char* units[] = {"<LINK>", "<LINK>https://a.example</LINK><MESSAGE>\n", "<LINK>x</LINK><MESSAGE>y</MESSAGE>",
                           "</LINK><MESSAGE>", "<LI<LINK>NK>"};
    // The second unit is 40 characters long, so repeating it up to 100 KB gives 2560 line breaks,
    // far beyond the cap. Each repeated unit is tried both as own and as outside text, because the
    // two are treated differently.
    for (const char* unit : units) {
        std::string hostile;
        while (hostile.size() < 100 * 1024)
            hostile += unit;
        for (const auto& message : {DialogText::own(hostile), DialogText::outside(hostile)}) {
            int shown = 0, breaks = 0;
            for (const auto& piece : parseMessage(message)) {
                shown += piece.text.length();
                breaks += piece.kind == Kind::lineBreak ? 1 : 0;
            }
            // An upper bound and not an exact length, since removed tags can leave much less text
            // than the cap; the extra character allows for the ellipsis.
            EXPECT_LE(shown, maxMessageCharacters + 1) << unit;
            EXPECT_LE(breaks, maxMessageLineBreaks) << unit;
        }
    }
}

TEST(DialogText, PlainTextForTitlesAndAlerts) {
    EXPECT_EQ(DialogText::own("Info").plainText(), "Info");
    // Plain text has no place for a link, so even the first valid one is written out as "text
    // (address)", while the line break stays a newline.
    EXPECT_EQ(DialogText::own("a <LINK>https://a.example</LINK><MESSAGE>b</MESSAGE>\nc").plainText(),
              "a b (https://a.example)\nc");
    // The alert box lays long texts out itself: no cap.
    const juce::String longMessage = juce::String::repeatedString("x", 2 * maxMessageCharacters);
    EXPECT_EQ(DialogText::own(longMessage).plainText(), longMessage);
    EXPECT_TRUE(DialogText().isEmpty());
    // Joining two empty texts of different origin must still count as empty.
    EXPECT_TRUE((DialogText::own("") + DialogText::outside("")).isEmpty());
}

} // namespace
