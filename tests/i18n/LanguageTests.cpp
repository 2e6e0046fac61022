/*
 * Checks how the language is picked from the environment, how applying one changes the texts, the
 * selection and the stored setting, and whether the translation files are complete enough to load.
 * The first test passes plain strings to systemLanguage and touches no shared state. The others
 * use a fixture, as applying a language changes JUCE's process-wide mappings and the settings.
 */
#include "TestEnvironment.h"

#include <i18n/Language.h>
#include <settings/SettingsKeys.h>
#include <settings/SettingsStore.h>

#include <gtest/gtest.h>

namespace {

juce::String utf8(const char* text) {
    return juce::String::fromUTF8(text);
}

TEST(SystemLanguage, TheFirstVariableThatIsSetDecides) {
    struct Row {
        const char* language;
        const char* lcMessages;
        const char* lang;
        int expected;
    };
    // An empty string counts as not set. LANGUAGE may be a list: "de:fr:es" gives French, as
    // German has no translation and French comes next, while "en_US:fr" stops at English. A lone
    // "de" gives English even with a French LANG, because a variable that is set ends the search.
    const Row rows[] = {
        {"", "", "", i18n::english},
        {"", "", "C.UTF-8", i18n::english},
        {"", "", "POSIX", i18n::english},
        {"", "", "fr_FR.UTF-8", i18n::french},
        {"", "", "es_MX", i18n::spanish},
        {"", "", "ja_JP.UTF-8", i18n::japanese},
        {"", "", "de_DE.UTF-8", i18n::english},
        {"", "", "fr_CA.ISO-8859-1@euro", i18n::french},
        {"", "ja_JP.UTF-8", "fr_FR.UTF-8", i18n::japanese},
        {"", "en_GB.UTF-8", "fr_FR.UTF-8", i18n::english},
        {"es", "ja_JP.UTF-8", "fr_FR.UTF-8", i18n::spanish},
        {"de:fr:es", "", "en_US.UTF-8", i18n::french},
        {"en_US:fr", "", "ja_JP.UTF-8", i18n::english},
        {"de", "", "fr_FR.UTF-8", i18n::english},
        {"FR_be", "", "", i18n::french},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(juce::String("LANGUAGE=") + row.language + " LC_MESSAGES=" + row.lcMessages + " LANG=" + row.lang);
        EXPECT_EQ(i18n::systemLanguage(row.language, row.lcMessages, row.lang), row.expected);
    }
}

class Languages : public ::testing::Test {
protected:
    // Mappings and settings outlast the fixture object, so both are emptied for the next test.
    void TearDown() override {
        juce::LocalisedStrings::setCurrentMappings(nullptr);
        settings().clear();
    }
    juce::PropertiesFile& settings() { return *store->getUserSettings(); }

    juce::SharedResourcePointer<SettingsStore> store;
    LanguageSelection selection;
};

TEST_F(Languages, EachLanguageShowsItsOwnTextsAndIsStored) {
    struct Row {
        int id;
        const char* file;
        const char* untitled;
        const char* version;
    };
    const Row rows[] = {
        {i18n::french, "Fichier", "Sans titre", "Version X.Y.Z"},
        {i18n::spanish, "Archivo", "Sin t\xc3\xadtulo", "Versi\xc3\xb3n X.Y.Z"},
        {i18n::japanese, "\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab", "\xe7\x84\xa1\xe9\xa1\x8c",
         "\xe3\x83\x90\xe3\x83\xbc\xe3\x82\xb8\xe3\x83\xa7\xe3\x83\xb3 X.Y.Z"},
        // Back to English: no mappings at all.
        {i18n::english, "File", "Untitled", "Version X.Y.Z"},
        // An id outside the table is English, and kept as it was given.
        {1004, "File", "Untitled", "Version X.Y.Z"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        applyLanguage(row.id, selection, settings());
        EXPECT_EQ(TRANS("File"), utf8(row.file));
        EXPECT_EQ(TRANS("Untitled"), utf8(row.untitled));
        // The placeholder has to survive translation. A text that lost it would keep no "2.0.0"
        // after the replacement and differ from the expected one.
        EXPECT_EQ(TRANS("Version X.Y.Z").replace("X.Y.Z", "2.0.0"), utf8(row.version).replace("X.Y.Z", "2.0.0"));
        EXPECT_EQ(selection.current, row.id);
        EXPECT_EQ(settings().getIntValue(settings::language), row.id);
        // The menu's names never change with the language.
        juce::StringArray menuNames;
        menuNames.add("English");
        menuNames.add(utf8("Espa\xc3\xb1ol"));
        // The literal is split because a hex escape takes in all hex digits that follow: "\xa7ais"
        // would be read as \xa7a and then "is".
        menuNames.add(utf8("Fran\xc3\xa7"
                           "ais"));
        menuNames.add(utf8("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"));
        EXPECT_EQ(selection.menuNames, menuNames);
    }
    // The last row was the unknown id, so this shows that it leaves no mappings behind, just as
    // English does.
    EXPECT_EQ(juce::LocalisedStrings::getCurrentMappings(), nullptr);
}

// Case and surrounding spaces are part of the key, and a text without a translation comes back
// unchanged.
TEST_F(Languages, OnlyTheExactEnglishTextIsTranslated) {
    applyLanguage(i18n::french, selection, settings());
    EXPECT_EQ(TRANS("File"), "Fichier");
    EXPECT_EQ(TRANS("File "), "File ");
    EXPECT_EQ(TRANS(" File"), " File");
    EXPECT_EQ(TRANS("file"), "file");
    EXPECT_EQ(TRANS("A text no file has"), "A text no file has");
}

TEST_F(Languages, EveryFileIsCompiledInAndNamesItsLanguage) {
    EXPECT_TRUE(i18n::translationFile(i18n::english).isEmpty());
    EXPECT_TRUE(i18n::translationFile(1004).isEmpty());
    for (const auto& language : i18n::languages()) {
        // A language without a file name has no translation to load.
        if (language.fileName == nullptr)
            continue;
        SCOPED_TRACE(language.englishName);
        // The false keeps keys case-sensitive. The constructor also reads the language name and
        // country codes from the file's header, which the next checks need.
        const juce::LocalisedStrings strings(i18n::translationFile(language.id), false);
        EXPECT_TRUE(strings.getLanguageName().equalsIgnoreCase(language.englishName));
        EXPECT_FALSE(strings.getCountryCodes().isEmpty());
    }
}

} // namespace
