#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

// Shared by every loadFromXml and createXml call of one load or save.
struct PersistenceContext {
    // Loading: read from the root element before any child. Saving: the version written.
    int32_t fileVersion = 1;
    // Messages collected while loading; a load succeeds when this is empty at the end.
    juce::StringArray errors;
};

// A record kept in the project file.
class XmlPersistent {
public:
    virtual ~XmlPersistent() = default;
    virtual void loadFromXml(const juce::XmlElement& element, PersistenceContext& context) = 0;
    // A new element that the caller owns, or null when the record has nothing to write.
    virtual std::unique_ptr<juce::XmlElement> createXml(PersistenceContext& context) const = 0;
};

// Attribute readers for project files. Numbers that are absent, unreadable or not finite read as
// the default; integers beyond the 32-bit range are limited to it.
namespace projectxml {
int32_t readInt(const juce::XmlElement& element, const char* name, int32_t defaultValue);
double readDouble(const juce::XmlElement& element, const char* name, double defaultValue);
float readFloat(const juce::XmlElement& element, const char* name, float defaultValue);
bool readBool(const juce::XmlElement& element, const char* name, bool defaultValue);

// The shortest decimal text that reads back to the same value.
juce::String formatNumber(float value);
juce::String formatNumber(double value);
} // namespace projectxml
