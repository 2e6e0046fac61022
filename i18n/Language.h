#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <span>
#include <string>

// The interface's languages. English is the program's own text; every other language is a
// translation file compiled into the program, installed as the framework's one global set of
// mappings so that every TRANS lookup from then on finds it.
namespace i18n {

inline constexpr int english = 1000;
inline constexpr int spanish = 1001;
inline constexpr int french = 1002;
inline constexpr int japanese = 1003;

struct Language {
    int id;                  // also the Language menu's item id
    const char* englishName; // what the analytics call the language
    const char* menuName;    // UTF-8, shown untranslated in every language
    const char* fileName;    // the compiled-in translation file, null for English
};

std::span<const Language> languages();
// Null for an id outside the table.
const Language* findLanguage(int id);
// The UTF-8 text of a language's translation file; empty for English and unknown ids.
juce::String translationFile(int id);

// The language the system asks for, from the values of LANGUAGE, LC_MESSAGES and LANG: the first
// that is set decides (LANGUAGE is a colon-separated list, its first known language wins); "C",
// "POSIX" and languages without a translation give English.
int systemLanguage(const std::string& languageVariable, const std::string& lcMessages, const std::string& lang);
// The same, read from this process's environment.
int systemLanguage();

} // namespace i18n

// The chosen language, owned by the main window for the whole run.
class LanguageSelection {
public:
    LanguageSelection();
    // The mappings it installed go with it: the framework's set is global, and a later window (or
    // test) starts from English.
    ~LanguageSelection();
    LanguageSelection(const LanguageSelection&) = delete;
    LanguageSelection& operator=(const LanguageSelection&) = delete;

    int current = i18n::english;
    // The Language menu's item names in table order.
    juce::StringArray menuNames;
};

// Installs the mappings of language `id` (none for English or an id outside the table), then makes
// it the selection's current language and stores it in "language", as given, even when unknown.
void applyLanguage(int id, LanguageSelection& selection, juce::PropertiesFile& settings);
