#include "project/ProjectFile.h"

#include <tessel/RegularFile.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

namespace projectfile {

namespace {

// Returns the position just after the first occurrence of marker at or after from, or the end.
const char* skipPast(const char* from, const char* end, const char* marker) {
    const size_t length = std::strlen(marker);
    for (const char* p = from; p + length <= end; ++p)
        if (std::memcmp(p, marker, length) == 0)
            return p + length;
    return end;
}

bool startsWith(const char* p, const char* end, const char* marker) {
    const size_t length = std::strlen(marker);
    return static_cast<size_t>(end - p) >= length && std::memcmp(p, marker, length) == 0;
}

} // namespace

bool isUtf8Text(const char* data, size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const unsigned char* const end = p + size;
    while (p < end) {
        const unsigned char lead = *p++;
        if (lead == 0)
            return false;
        if (lead < 0x80)
            continue;
        int extra;
        uint32_t value;
        if (lead >= 0xc2 && lead <= 0xdf) {
            extra = 1;
            value = lead & 0x1fu;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            extra = 2;
            value = lead & 0x0fu;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            extra = 3;
            value = lead & 0x07u;
        } else {
            return false;
        }
        if (end - p < extra)
            return false;
        for (int i = 0; i < extra; ++i, ++p) {
            if ((*p & 0xc0) != 0x80)
                return false;
            value = (value << 6) | (*p & 0x3fu);
        }
        // No overlong forms, no surrogates, nothing beyond U+10FFFF.
        if ((extra == 2 && value < 0x800) || (extra == 3 && value < 0x10000) || (value >= 0xd800 && value <= 0xdfff) ||
            value > 0x10ffff)
            return false;
    }
    return true;
}

bool hasProcessingInstruction(const juce::String& text) {
    auto rest = text.trimStart();
    if (rest.startsWith("<?xml")) {
        const int end = rest.indexOf("?>");
        if (end < 0)
            return true;
        rest = rest.substring(end + 2);
    }
    return rest.contains("<?");
}

namespace {

// Walks the tags of the text the way the guards below need them, outside comments, CDATA,
// processing instructions and declarations: `open(attributes, selfClosing)` for each opening tag
// (its attributes counted by their "=" outside quoted values, which never counts fewer than a
// parser reads), `close()` for each closing tag. Either returns false to stop the walk, which
// then returns false too.
template <class Open, class Close> bool walkTags(const juce::String& text, Open&& open, Close&& close) {
    const char* p = text.toRawUTF8();
    const char* const end = p + std::strlen(p);
    while (p < end) {
        p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
        if (p == nullptr)
            break;
        if (startsWith(p, end, "<!--")) {
            p = skipPast(p + 4, end, "-->");
        } else if (startsWith(p, end, "<![CDATA[")) {
            p = skipPast(p + 9, end, "]]>");
        } else if (startsWith(p, end, "<?")) {
            p = skipPast(p + 2, end, "?>");
        } else if (startsWith(p, end, "</")) {
            p = skipPast(p + 2, end, ">");
            if (!close())
                return false;
        } else if (startsWith(p, end, "<!")) {
            p = skipPast(p + 2, end, ">");
        } else {
            // An opening tag: find its end outside quoted attribute values.
            int attributes = 0;
            char quote = 0;
            char previous = 0;
            bool selfClosing = false;
            for (++p; p < end; ++p) {
                const char c = *p;
                if (quote != 0) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '=') {
                    ++attributes;
                } else if (c == '>') {
                    selfClosing = previous == '/';
                    ++p;
                    break;
                }
                previous = c;
            }
            if (!open(attributes, selfClosing))
                return false;
        }
    }
    return true;
}

// True when every hexadecimal character reference ("&#x") has one to eight hex digits and its ";".
// The parser steps one character past the first that is neither, and past the text's end when
// the text stops right there.
bool hexReferencesAreClosed(const juce::String& text) {
    const char* p = text.toRawUTF8();
    const char* const end = p + std::strlen(p);
    while ((p = std::strstr(p, "&#")) != nullptr) {
        p += 2;
        if (p == end || (*p != 'x' && *p != 'X'))
            continue;
        const char* digit = ++p;
        while (p < end && p - digit < 9 && std::isxdigit(static_cast<unsigned char>(*p)))
            ++p;
        if (p == digit || p - digit > 8 || p == end || *p != ';')
            return false;
    }
    return true;
}

} // namespace

int nestingDepth(const juce::String& text, int limit) {
    int depth = 0;
    int deepest = 0;
    walkTags(
        text,
        [&](int, bool selfClosing) {
            if (!selfClosing)
                deepest = std::max(deepest, ++depth);
            return deepest <= limit;
        },
        [&] {
            depth = std::max(0, depth - 1);
            return true;
        });
    return deepest;
}

bool withinElementLimits(const juce::String& text, int elementLimit, int attributeLimit) {
    int elements = 0;
    return walkTags(
        text, [&](int attributes, bool) { return ++elements <= elementLimit && attributes <= attributeLimit; },
        [] { return true; });
}

std::unique_ptr<juce::XmlElement> parse(const juce::String& original, juce::String& error) {
    // A byte-order mark is legal at the start of UTF-8 XML, and some editors write one; neither the
    // checks below nor the parser expect it before the declaration.
    constexpr juce::juce_wchar byteOrderMark = 0xfeff;
    const juce::String text = original.startsWithChar(byteOrderMark) ? original.substring(1) : original;
    // The parser assumes well-formed UTF-8; malformed sequences can make it loop for ever, and so
    // can a processing instruction followed by text inside an element.
    if (!isUtf8Text(text.toRawUTF8(), text.getNumBytesAsUTF8())) {
        error = TRANS("The project file is not UTF-8 text.");
        return nullptr;
    }
    if (text.containsIgnoreCase("<!DOCTYPE")) {
        error = TRANS("The project file contains a document type declaration, which project files never use.");
        return nullptr;
    }
    if (hasProcessingInstruction(text)) {
        error = TRANS("The project file contains a processing instruction, which project files never use.");
        return nullptr;
    }
    if (nestingDepth(text, maximumDepth) > maximumDepth) {
        error = TRANS("The project file is nested too deeply.");
        return nullptr;
    }
    // The parser checks each new attribute name against all earlier ones of its element, so a file
    // of distinct names costs time growing with their square: minutes for a few megabytes; and it
    // reads past the text's end after a hexadecimal reference cut short there.
    if (!withinElementLimits(text, maximumElements, maximumAttributes) || !hexReferencesAreClosed(text)) {
        error = TRANS("The project file is not valid XML.");
        return nullptr;
    }
    // Parsed from text, the parser has no file to resolve outside references against.
    juce::XmlDocument document(text);
    auto root = document.getDocumentElement();
    if (root == nullptr) {
        error = document.getLastParseError();
        if (error.isEmpty())
            error = TRANS("The project file is not valid XML.");
        return nullptr;
    }
    if (!root->hasTagName(rootTag)) {
        error = TRANS("The file is not a VARNU STEMS project file.");
        return nullptr;
    }
    return root;
}

std::unique_ptr<juce::XmlElement> read(const juce::File& file, juce::String& error) {
    if (!file.exists()) {
        error = TRANS("The project file does not exist.");
        return nullptr;
    }
    // Read through one descriptor that is checked to be a regular file: a FIFO given as a project
    // would otherwise make the read wait for ever.
    std::string contents;
    std::error_code readError;
    if (!tessel::ReadRegularFile(file.getFullPathName().toStdString(), static_cast<size_t>(maximumSize), contents,
                                 readError)) {
        error = readError == std::errc::file_too_large ? TRANS("The project file is too large.")
                                                       : TRANS("The project file could not be read.");
        return nullptr;
    }
    const juce::MemoryBlock data(contents.data(), contents.size());
    // UTF-16 (with its byte order mark) is converted; anything else must be UTF-8 as it stands, with
    // no NUL byte cutting the text short.
    const auto* bytes = static_cast<const unsigned char*>(data.getData());
    const bool utf16 =
        data.getSize() >= 2 && ((bytes[0] == 0xff && bytes[1] == 0xfe) || (bytes[0] == 0xfe && bytes[1] == 0xff));
    if (!utf16 && !isUtf8Text(static_cast<const char*>(data.getData()), data.getSize())) {
        error = TRANS("The project file is not UTF-8 text.");
        return nullptr;
    }
    return parse(data.toString(), error);
}

bool write(const juce::XmlElement& root, const juce::File& file) {
    juce::XmlElement::TextFormat format;
    format.customEncoding = "UTF-8";
    format.newLineChars = "\r\n";
    format.lineWrapLength = 60;
    return root.writeTo(file, format);
}

} // namespace projectfile
