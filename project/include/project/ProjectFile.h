#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Reading and writing the project file: UTF-8 XML with the root element "varnu_stems".
namespace projectfile {

inline constexpr const char* rootTag = "varnu_stems";
// A real project file is a few kilobytes and three elements deep.
inline constexpr juce::int64 maximumSize = 8 * 1024 * 1024;
inline constexpr int maximumDepth = 64;
// It holds a root, at most six results and their few tracks, none with more than a dozen
// attributes; these bounds leave room for growth and keep the parser's work small.
inline constexpr int maximumElements = 4096;
inline constexpr int maximumAttributes = 64;

// The root element of a project file's text, or null with a message in error. Besides the XML
// parser's own errors this refuses what the parser would handle unsafely: malformed UTF-8 and
// processing instructions other than the leading declaration (either can make it loop for ever),
// a document type declaration (its entities can expand without bound or name
// other files), nesting deeper than maximumDepth (the parser recurses once per level), and more
// than maximumElements elements or maximumAttributes attributes on one element (the parser's work
// grows with the square of an element's attributes).
std::unique_ptr<juce::XmlElement> parse(const juce::String& text, juce::String& error);
// The same for a file, which must exist and be at most maximumSize bytes.
std::unique_ptr<juce::XmlElement> read(const juce::File& file, juce::String& error);
// Writes with the declaration naming encoding "UTF-8", CR LF line ends and tags wrapped at 60
// columns. The file is replaced as a whole.
bool write(const juce::XmlElement& root, const juce::File& file);

// Whether the bytes are well-formed UTF-8 without NUL characters.
bool isUtf8Text(const char* data, size_t size);

// Whether there is a "<?" anywhere but in the leading XML declaration.
bool hasProcessingInstruction(const juce::String& text);

// Whether the text has at most elementLimit elements and at most attributeLimit attributes on each,
// counted generously (never fewer than a parser finds).
bool withinElementLimits(const juce::String& text, int elementLimit, int attributeLimit);

// The deepest element nesting in an XML text, counted generously (never less than a parser finds),
// stopping once it exceeds limit.
int nestingDepth(const juce::String& text, int limit);

} // namespace projectfile
