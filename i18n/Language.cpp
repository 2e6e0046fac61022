/*
 * Picks, loads and installs the interface language. A constant table ties ids to names and
 * compiled-in translation files, and the system's locale variables are reduced to one of its ids.
 * Applying an id turns its file's text into the framework's global mappings and records the id in
 * the selection and the settings; the selection's destructor takes the mappings down again.
 */
#include "i18n/Language.h"

#include <settings/SettingsKeys.h>

#include <VarnuTranslations.h>

#include <array>
#include <cstdlib>

namespace i18n {
namespace {

// The French menu name is split in two literals because a hex escape takes every hex digit after
// it: joined, "\xa7" and the "a" of "ais" would read as one escape too large for a char.
const std::array<Language, 4> table{{
    {english, "English", "English", nullptr},
    {spanish, "Spanish", "Espa\xc3\xb1ol", "es.txt"},
    {french, "French",
     "Fran\xc3\xa7"
     "ais",
     "fr.txt"},
    {japanese, "Japanese", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "ja.txt"},
}};

// "fr_CA.UTF-8@euro" -> "fr".
juce::String languageCode(const juce::String& locale) {
    return locale.upToFirstOccurrenceOf("_", false, false)
        .upToFirstOccurrenceOf(".", false, false)
        .upToFirstOccurrenceOf("@", false, false)
        .trim()
        .toLowerCase();
}

// The id for a language code, or 0 when nothing known is named.
int idForCode(const juce::String& code) {
    if (code == "en")
        return english;
    if (code == "es")
        return spanish;
    if (code == "fr")
        return french;
    if (code == "ja")
        return japanese;
    return 0;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

} // namespace

std::span<const Language> languages() {
    return table;
}

const Language* findLanguage(int id) {
    for (const auto& language : table)
        if (language.id == id)
            return &language;
    return nullptr;
}

juce::String translationFile(int id) {
    const Language* language = findLanguage(id);
    if (language == nullptr || language->fileName == nullptr)
        return {};
    int size = 0;
    // The two generated arrays run in parallel: the original file name at i finds the resource
    // name at i, and looking that up also fills in the size.
    for (int i = 0; i < VarnuTranslations::namedResourceListSize; ++i)
        if (juce::String(VarnuTranslations::originalFilenames[i]) == language->fileName)
            if (const char* data = VarnuTranslations::getNamedResource(VarnuTranslations::namedResourceList[i], size))
                return juce::String::fromUTF8(data, size);
    return {};
}

int systemLanguage(const std::string& languageVariable, const std::string& lcMessages, const std::string& lang) {
    // The first variable that is set decides; a language we have no translation for is English
    // rather than the next variable's choice, as the user asked for that language and not another.
    if (!languageVariable.empty()) {
        // "de:fr_CA:es" gives French: "de" yields 0 and is passed over, "fr_CA" is cut to "fr",
        // and "es" is never reached.
        for (const auto& entry : juce::StringArray::fromTokens(juce::String(languageVariable), ":", ""))
            if (const int id = idForCode(languageCode(entry)); id != 0)
                return id;
        return english;
    }
    const int id = idForCode(languageCode(juce::String(!lcMessages.empty() ? lcMessages : lang)));
    return id != 0 ? id : english;
}

int systemLanguage() {
    return systemLanguage(environment("LANGUAGE"), environment("LC_MESSAGES"), environment("LANG"));
}

} // namespace i18n

LanguageSelection::LanguageSelection() {
    for (const auto& language : i18n::languages())
        menuNames.add(juce::String::fromUTF8(language.menuName));
}

LanguageSelection::~LanguageSelection() {
    // An unknown id in `current` also clears the mappings, which is harmless as none are installed
    // then.
    if (current != i18n::english)
        juce::LocalisedStrings::setCurrentMappings(nullptr);
}

// A null pointer puts the program's own English text back. The new set belongs to the framework
// once handed over, so it must not be deleted here.
void applyLanguage(int id, LanguageSelection& selection, juce::PropertiesFile& settings) {
    const juce::String file = i18n::translationFile(id);
    // The framework deletes the set it replaces, under its own lock.
    juce::LocalisedStrings::setCurrentMappings(file.isEmpty() ? nullptr : new juce::LocalisedStrings(file, false));
    selection.current = id;
    settings.setValue(settings::language, id);
}
