#include "project/ProjectFile.h"

#include <algorithm>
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

int nestingDepth(const juce::String& text, int limit) {
    const char* p = text.toRawUTF8();
    const char* const end = p + std::strlen(p);
    int depth = 0;
    int deepest = 0;
    while (p < end) {
        if (*p != '<') {
            ++p;
            continue;
        }
        if (startsWith(p, end, "<!--")) {
            p = skipPast(p + 4, end, "-->");
        } else if (startsWith(p, end, "<![CDATA[")) {
            p = skipPast(p + 9, end, "]]>");
        } else if (startsWith(p, end, "<?")) {
            p = skipPast(p + 2, end, "?>");
        } else if (startsWith(p, end, "<!")) {
            p = skipPast(p + 2, end, ">");
        } else if (startsWith(p, end, "</")) {
            depth = std::max(0, depth - 1);
            p = skipPast(p + 2, end, ">");
        } else {
            // An opening tag: find its end outside quoted attribute values.
            ++p;
            char quote = 0;
            char previous = 0;
            bool closed = false;
            for (; p < end; ++p) {
                const char c = *p;
                if (quote != 0) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    closed = previous == '/';
                    ++p;
                    break;
                }
                previous = c;
            }
            if (!closed) {
                deepest = std::max(deepest, ++depth);
                if (deepest > limit)
                    return deepest;
            }
        }
    }
    return deepest;
}

std::unique_ptr<juce::XmlElement> parse(const juce::String& text, juce::String& error) {
    if (text.containsIgnoreCase("<!DOCTYPE")) {
        error = TRANS("The project file contains a document type declaration, which project files never use.");
        return nullptr;
    }
    if (nestingDepth(text, maximumDepth) > maximumDepth) {
        error = TRANS("The project file is nested too deeply.");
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
    if (!file.existsAsFile()) {
        error = TRANS("The project file does not exist.");
        return nullptr;
    }
    if (file.getSize() > maximumSize) {
        error = TRANS("The project file is too large.");
        return nullptr;
    }
    juce::MemoryBlock data;
    if (!file.loadFileAsData(data)) {
        error = TRANS("The project file could not be read.");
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
