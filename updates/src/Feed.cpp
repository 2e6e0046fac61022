/*
 * Turns the text of an update feed into a decision and an installer URL into a file name.
 * checkFeed finds the entry for one system, validates its attributes and only then compares
 * versions with Version::parse. The result starts as error and each failed test returns it
 * unchanged, so an outcome other than error means that the tests passed. proposedFileName works on
 * text alone.
 */
#include "updates/Feed.h"

namespace updates {
namespace {

constexpr const char* rootTag = "varnu_stems_update";
constexpr const char* fallbackFileName = "varnu-stems-update";
constexpr int maxFileNameLength = 200;

// Either letter case passes; checkFeed stores the lower-case form, because Updater compares it as
// text with a lower-case digest.
bool isSha256Hex(const juce::String& text) {
    return text.length() == 64 && text.containsOnly("0123456789abcdefABCDEF");
}

} // namespace

FeedCheck checkFeed(const juce::String& feedText, const juce::String& runningVersion, const juce::String& entryName) {
    FeedCheck check;
    const std::unique_ptr<juce::XmlElement> root = juce::parseXML(feedText);
    if (root == nullptr || !root->getTagName().equalsIgnoreCase(rootTag))
        return check;
    const juce::XmlElement* entry = nullptr;
    // The first matching child wins, whatever its letter case; later duplicates are not looked at.
    for (auto* child : root->getChildIterator())
        if (child->getTagName().equalsIgnoreCase(entryName)) {
            entry = child;
            break;
        }
    if (entry == nullptr)
        return check;
    const juce::String version = entry->getStringAttribute("version");
    const juce::String url = entry->getStringAttribute("url");
    if (version.isEmpty() || url.isEmpty())
        return check;
    // The address is handed to the download and its last segment to the save dialog: only a
    // secure transfer from a named host is taken.
    if (!url.startsWithIgnoreCase("https://") || url.length() <= 8)
        return check;
    // Without the attribute the entry is still accepted and the hash stays empty. An attribute
    // that is present but blank is an error, since its length is 0, not 64.
    if (entry->hasAttribute("sha256")) {
        const juce::String sha = entry->getStringAttribute("sha256").trim();
        if (!isSha256Hex(sha))
            return check;
        check.sha256 = sha.toLowerCase();
    }
    check.offered = Version::parse(version, url);
    check.outcome =
        Version::parse(runningVersion) < check.offered ? FeedCheck::Outcome::update : FeedCheck::Outcome::upToDate;
    return check;
}

juce::String proposedFileName(const juce::String& installerUrl) {
    const juce::String path =
        installerUrl.upToFirstOccurrenceOf("?", false, false).upToFirstOccurrenceOf("#", false, false);
    const juce::String segment = path.fromLastOccurrenceOf("/", false, false);
    juce::String name;
    for (auto p = segment.getCharPointer(); !p.isEmpty(); ++p) {
        const juce::juce_wchar c = *p;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        name += plain ? juce::String::charToString(c) : juce::String("_");
    }
    // A leading dot would hide the file, and "." or ".." would name a folder.
    while (name.startsWithChar('.'))
        name = name.substring(1);
    name = name.substring(0, maxFileNameLength);
    return name.isEmpty() ? juce::String(fallbackFileName) : name;
}

} // namespace updates
