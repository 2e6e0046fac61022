#include "analytics/ClientId.h"

#include <sys/utsname.h>

namespace analytics {

juce::String hashIdentifiers(const juce::String& text) {
    // Unsigned arithmetic wraps where the signed one would be undefined; the bits are the same.
    std::uint64_t h = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
        h = h * 101u + static_cast<std::uint64_t>(static_cast<std::uint32_t>(p.getAndAdvance()));
    return juce::String::toHexString(static_cast<juce::int64>(h)).toLowerCase();
}

juce::String identifierText(const juce::StringArray& deviceIdentifiers, const juce::File& machineIdFile) {
    const juce::String joined = deviceIdentifiers.joinIntoString(":");
    if (joined.isNotEmpty())
        return joined;
    return machineIdFile.loadFileAsString().trim();
}

juce::String analyticsUserId() {
    // The framework calls these identifiers unreliable, but they are what earlier versions sent:
    // another source would give every existing user a new id.
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")
    const juce::StringArray identifiers = juce::SystemStats::getDeviceIdentifiers();
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
    return hashIdentifiers(identifierText(identifiers, juce::File("/etc/machine-id")));
}

juce::String operatingSystemProperty() {
    utsname name{};
    if (::uname(&name) != 0)
        return "Linux";
    return "Linux " + juce::String::fromUTF8(name.release);
}

} // namespace analytics
