#include "ui/dialogs/DialogText.h"

#include "platform/Launcher.h"

#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace {

// The markup is found with plain searches on the UTF-8 bytes: its tags are ASCII, and ASCII bytes
// never occur inside a multi-byte UTF-8 sequence, so a match never splits a character.
constexpr std::string_view openLink = "<LINK>";
constexpr std::string_view middle = "</LINK><MESSAGE>";
constexpr std::string_view closeMessage = "</MESSAGE>";
constexpr std::string_view tags[] = {"<LINK>", "</LINK>", "<MESSAGE>", "</MESSAGE>"};

// An outside text longer than this is cut before its markup is taken apart: nothing past it
// could be shown anyway, and it bounds the work on a hostile text.
constexpr int maxOutsideCharacters = 4 * maxMessageCharacters;

const juce::String ellipsis = juce::String::fromUTF8("\xe2\x80\xa6");

struct Construct {
    size_t start = 0, end = 0; // the whole markup, [start, end)
    std::string address, text;
};

// Finds complete markups from left to right. The last "<LINK>" before a "</LINK><MESSAGE>" opens
// it (so "<LINK>a<LINK>b</LINK>..." links b and shows "<LINK>a" literally). The closing tags found
// are remembered, so a text full of unfinished markup is still read in one pass, not once per tag.
class ConstructFinder {
public:
    explicit ConstructFinder(const std::string& text) : s(text) {}

    bool next(size_t pos, Construct& found) {
        const size_t first = s.find(openLink, pos);
        if (first == std::string::npos)
            return false;
        if (mid == std::string::npos || mid < first + openLink.size()) {
            mid = s.find(middle, first + openLink.size());
            if (mid == std::string::npos)
                return false;
        }
        if (close == std::string::npos || close < mid + middle.size()) {
            close = s.find(closeMessage, mid + middle.size());
            if (close == std::string::npos)
                return false;
        }
        found.start = s.rfind(openLink, mid - openLink.size());
        found.end = close + closeMessage.size();
        found.address = s.substr(found.start + openLink.size(), mid - found.start - openLink.size());
        found.text = s.substr(mid + middle.size(), close - mid - middle.size());
        return true;
    }

private:
    const std::string& s;
    size_t mid = std::string::npos, close = std::string::npos;
};

// A markup that does not become the link still shows what it points at.
std::string demoted(const Construct& c) {
    if (c.text.empty() || c.text == c.address)
        return c.address.empty() ? c.text : c.address;
    if (c.address.empty())
        return c.text;
    return c.text + " (" + c.address + ")";
}

bool hasTag(const std::string& s) {
    for (auto tag : tags)
        if (s.find(tag) != std::string::npos)
            return true;
    return false;
}

juce::String fromUtf8(const std::string& s) {
    return juce::String::fromUTF8(s.data(), static_cast<int>(s.size()));
}

} // namespace

DialogText DialogText::own(const juce::String& literal) {
    DialogText result;
    result.parts.push_back({juce::translate(literal), true});
    return result;
}

DialogText DialogText::outside(const juce::String& text) {
    DialogText result;
    juce::String kept = text;
    if (kept.length() > maxOutsideCharacters)
        kept = kept.substring(0, maxOutsideCharacters) + ellipsis;
    result.parts.push_back({stripMarkup(kept), false});
    return result;
}

juce::String DialogText::stripMarkup(const juce::String& text) {
    std::string s = text.toStdString();
    // Each round makes the text shorter, so this ends; a round can expose a tag made of the
    // pieces around a removed one ("<LI<LINK>NK>"), hence the rounds.
    while (hasTag(s)) {
        std::string next;
        size_t pos = 0;
        Construct c;
        ConstructFinder finder(s);
        while (finder.next(pos, c)) {
            next.append(s, pos, c.start - pos);
            next += demoted(c);
            pos = c.end;
        }
        next.append(s, pos, std::string::npos);
        for (auto tag : tags)
            for (size_t at = next.find(tag); at != std::string::npos; at = next.find(tag, at))
                next.erase(at, tag.size());
        s = std::move(next);
    }
    return fromUtf8(s);
}

DialogText DialogText::replacing(const juce::String& placeholder, const DialogText& value) const {
    if (placeholder.isEmpty())
        return *this;
    DialogText result;
    for (const auto& part : parts) {
        if (!part.own) {
            result.parts.push_back(part);
            continue;
        }
        juce::String rest = part.text;
        for (int at = rest.indexOf(placeholder); at >= 0; at = rest.indexOf(placeholder)) {
            result.parts.push_back({rest.substring(0, at), true});
            for (const auto& inserted : value.parts)
                result.parts.push_back(inserted);
            rest = rest.substring(at + placeholder.length());
        }
        result.parts.push_back({rest, true});
    }
    return result;
}

DialogText DialogText::operator+(const DialogText& other) const {
    DialogText result = *this;
    result.parts.insert(result.parts.end(), other.parts.begin(), other.parts.end());
    return result;
}

bool DialogText::isEmpty() const {
    for (const auto& part : parts)
        if (part.text.isNotEmpty())
            return false;
    return true;
}

juce::String DialogText::plainText() const {
    juce::String result;
    for (const auto& piece : parseMessage(*this, std::numeric_limits<int>::max(), std::numeric_limits<int>::max())) {
        switch (piece.kind) {
        case MessagePiece::Kind::text:
            result += piece.text;
            break;
        case MessagePiece::Kind::link:
            result += piece.text + " (" + piece.address + ")";
            break;
        case MessagePiece::Kind::lineBreak:
            result += "\n";
            break;
        }
    }
    return result;
}

namespace {

// Collects the message's pieces, merging neighbouring text, splitting text at line breaks and
// applying the caps.
class PieceCollector {
public:
    PieceCollector(int maxCharacters, int maxLineBreaks) : charactersLeft(maxCharacters), breaksLeft(maxLineBreaks) {}

    void addText(const std::string& utf8) {
        const juce::String text = fromUtf8(utf8);
        auto p = text.getCharPointer();
        while (!full && !p.isEmpty()) {
            const juce::juce_wchar c = p.getAndAdvance();
            if (c == '\r' || c == '\n') {
                if (c == '\r' && *p == '\n')
                    ++p;
                if (breaksLeft > 0) {
                    --breaksLeft;
                    flush();
                    pieces.push_back({MessagePiece::Kind::lineBreak, {}, {}});
                    continue;
                }
                appendCharacter(' ');
                continue;
            }
            appendCharacter(c);
        }
    }

    void addLink(const std::string& address, const std::string& text) {
        if (full)
            return;
        const juce::String shown = fromUtf8(text.empty() ? address : text);
        if (shown.length() > charactersLeft) {
            cut();
            return;
        }
        charactersLeft -= shown.length();
        flush();
        pieces.push_back({MessagePiece::Kind::link, shown, fromUtf8(address)});
    }

    std::vector<MessagePiece> finish() {
        flush();
        return std::move(pieces);
    }

private:
    void appendCharacter(juce::juce_wchar c) {
        if (charactersLeft == 0) {
            cut();
            return;
        }
        --charactersLeft;
        pending += juce::String::charToString(c);
    }

    void cut() {
        pending += ellipsis;
        full = true;
    }

    void flush() {
        if (pending.isEmpty())
            return;
        pieces.push_back({MessagePiece::Kind::text, pending, {}});
        pending.clear();
    }

    std::vector<MessagePiece> pieces;
    juce::String pending;
    int charactersLeft, breaksLeft;
    bool full = false;
};

} // namespace

std::vector<MessagePiece> parseMessage(const DialogText& message, int maxCharacters, int maxLineBreaks) {
    std::string s;
    std::vector<std::pair<size_t, size_t>> outsideRanges;
    for (const auto& part : message.pieces()) {
        const size_t start = s.size();
        s += part.text.toStdString();
        if (!part.own)
            outsideRanges.emplace_back(start, s.size());
    }
    auto touchesOutside = [&](size_t start, size_t end) {
        for (const auto& [a, b] : outsideRanges)
            if (a < end && start < b)
                return true;
        return false;
    };

    PieceCollector collector(maxCharacters, maxLineBreaks);
    bool linkTaken = false;
    size_t shownUpTo = 0, searchFrom = 0;
    Construct c;
    ConstructFinder finder(s);
    while (finder.next(searchFrom, c)) {
        const bool acrossLines =
            std::string_view(s).substr(c.start, c.end - c.start).find_first_of("\r\n") != std::string_view::npos;
        if (acrossLines || touchesOutside(c.start, c.end)) {
            // Not markup: shown literally. A later "<LINK>" may still start a real one.
            searchFrom = c.start + openLink.size();
            continue;
        }
        std::string before = s.substr(shownUpTo, c.start - shownUpTo);
        if (!linkTaken && platform::isOpenableAddress(c.address)) {
            collector.addText(before);
            collector.addLink(c.address, c.text);
            linkTaken = true;
        } else {
            collector.addText(before + demoted(c));
        }
        shownUpTo = searchFrom = c.end;
    }
    collector.addText(s.substr(shownUpTo));
    return collector.finish();
}
