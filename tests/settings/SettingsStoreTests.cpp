/*
 * Checks where the settings live on disk, which defaults apply while a key is absent, and that the
 * folder and file stay private to their owner. The fixture points XDG_CONFIG_HOME at a folder
 * named after the running test before the body starts. A test then reaches the store through a
 * juce::SharedResourcePointer, which builds the shared object with the first pointer and destroys
 * it with the last. Calling closeFiles and then getUserSettings again forces values through the
 * file, where a plain read would only show what is in memory.
 */
#include "TestEnvironment.h"

#include <settings/SettingsKeys.h>
#include <settings/SettingsStore.h>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <optional>
#include <sys/stat.h>

namespace {

// Sets an environment variable for one scope and puts the old value back afterwards.
class ScopedEnvironment {
public:
    // Only the pointer to the name is kept, so the name must outlive this object; the tests pass
    // literals. The value may belong to a temporary, because setenv copies it. A null value
    // removes the variable for the scope.
    ScopedEnvironment(const char* name, const char* value) : variable(name) {
        // Copied at once, since a later setenv or unsetenv may invalidate the text getenv
        // returned. An empty optional records that the variable was unset.
        if (const char* old = std::getenv(name))
            previous = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Instances can nest: the innermost ends first and puts back what the one around it had set.
    ~ScopedEnvironment() {
        if (previous)
            ::setenv(variable, previous->c_str(), 1);
        else
            ::unsetenv(variable);
    }

private:
    const char* variable;
    std::optional<std::string> previous;
};

// Gives the permission bits alone, with the file type masked off. The failure value -1 equals no
// mode, so a missing file cannot pass a comparison with 0600 or 0700.
int modeOf(const juce::File& file) {
    struct stat info {};
    if (::stat(file.getFullPathName().toRawUTF8(), &info) != 0)
        return -1;
    return static_cast<int>(info.st_mode & 0777);
}

class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name keeps tests of this fixture from reading each other's files.
        home = testenv::configHome().getChildFile(::testing::UnitTest::GetInstance()->current_test_info()->name());
        environment.emplace("XDG_CONFIG_HOME", home.getFullPathName().toRawUTF8());
    }

    juce::File folder() const { return home.getChildFile("VarnuStems"); }
    juce::File file() const { return folder().getChildFile("VARNU STEMS 2.settings"); }

    juce::File home;
    // Optional because the value is known only in SetUp. It is destroyed with the fixture, after
    // the body's store pointer has gone, so a save on closing still happens while the variable is
    // set.
    std::optional<ScopedEnvironment> environment;
};

TEST_F(SettingsStoreTest, FileLiesInTheXdgConfigFolder) {
    juce::SharedResourcePointer<SettingsStore> store;
    // The static path and the path of the opened file are checked separately, since code may ask
    // for the location without opening the store.
    EXPECT_EQ(SettingsStore::getSettingsFile(), file());
    EXPECT_EQ(store->getUserSettings()->getFile(), file());
    // Opening creates the private folder but writes nothing until something changes.
    EXPECT_TRUE(folder().isDirectory());
    EXPECT_FALSE(file().exists());
}

TEST_F(SettingsStoreTest, WithoutAnAbsoluteXdgConfigFolderTheFileIsInHomeConfig) {
    const juce::File fakeHome = testenv::root().getChildFile("home");
    // HOME is replaced as well, so the fallback resolves inside the test folder and not in the
    // real home of whoever runs the tests.
    const ScopedEnvironment homeVariable("HOME", fakeHome.getFullPathName().toRawUTF8());
    const juce::File expected = fakeHome.getChildFile(".config/VarnuStems/VARNU STEMS 2.settings");
    // The cast lets the list deduce const char* for its elements; a bare nullptr would have a type
    // of its own. A relative path must be ignored just like an unset variable.
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative/config"}) {
        const ScopedEnvironment configVariable("XDG_CONFIG_HOME", value);
        EXPECT_EQ(SettingsStore::getSettingsFile(), expected) << (value != nullptr ? value : "(unset)");
    }
}

TEST_F(SettingsStoreTest, EveryKeyReadsItsDefaultWhileAbsent) {
    juce::SharedResourcePointer<SettingsStore> store;
    juce::PropertiesFile& s = *store->getUserSettings();
    // The key names and defaults as the settings table gives them.
    const struct {
        // Key is the constant the program uses and name is the text expected in the file. Stored
        // values are found only under their exact key, so renaming a constant's text,
        // "wavform_click_mutes" included, would orphan what users have saved.
        const char* key;
        const char* name;
        // The constant is compared with a literal in the next field, so a changed default fails
        // here even though the constant still agrees with itself.
        bool codeDefault;
        bool expected;
    } booleans[] = {
        {settings::autoSeparate, "auto_separate", settings::defaults::autoSeparate, true},
        {settings::pageScroll, "page_scroll", settings::defaults::pageScroll, false},
        {settings::serverChoice, "server_choice", settings::defaults::serverChoice, false},
        {settings::returnOnStop, "return_on_stop", settings::defaults::returnOnStop, false},
        {settings::importConfirm, "import_confirm", settings::defaults::importConfirm, true},
        {settings::tooltipsEnabled, "tooltips_enabled", settings::defaults::tooltipsEnabled, false},
        {settings::showRebalanceWarning, "show_rebalance_warning", settings::defaults::showRebalanceWarning, true},
        {settings::waveformClickMutes, "wavform_click_mutes", settings::defaults::waveformClickMutes, true},
        {settings::analyticsTesting, "analytics_testing", settings::defaults::analyticsTesting, false},
        {settings::testMode, "test_mode", settings::defaults::testMode, false},
    };
    for (const auto& b : booleans) {
        EXPECT_STREQ(b.key, b.name);
        EXPECT_EQ(s.getBoolValue(b.key, b.codeDefault), b.expected) << b.name;
    }
    EXPECT_EQ(settings::readAutoAlgorithm(s), 5);
    EXPECT_EQ(s.getIntValue(settings::language, settings::defaults::language), 1000);
    EXPECT_EQ(s.getValue(settings::recentFiles), "");
    EXPECT_EQ(s.getValue(settings::lastAccessToken), "");
    // An absent XML value comes back as a null pointer, which callers have to test before use.
    EXPECT_EQ(s.getXmlValue(settings::audioDevice), nullptr);
    EXPECT_EQ(s.getXmlValue(settings::userShortcuts), nullptr);
    // Absent differs from false: only absence makes the start-up ask for consent.
    EXPECT_FALSE(s.containsKey(settings::enableAnalytics));
    // Reading a default writes nothing.
    EXPECT_FALSE(s.needsToBeSaved());
}

TEST_F(SettingsStoreTest, FolderAndFileStayPrivate) {
    ASSERT_TRUE(folder().createDirectory());
    // Set explicitly because the mode of a new folder depends on the umask. Starting from 0755
    // shows that opening the store tightens a folder that already exists.
    ASSERT_EQ(::chmod(folder().getFullPathName().toRawUTF8(), 0755), 0);
    {
        // This inner scope holds the only pointer to the store, so its end destroys the store and
        // triggers the closing save checked below.
        juce::SharedResourcePointer<SettingsStore> store;
        juce::PropertiesFile& s = *store->getUserSettings();
        EXPECT_EQ(modeOf(folder()), 0700);
        s.setValue(settings::lastAccessToken, "secret-token");
        ASSERT_TRUE(store->saveIfNeeded());
        EXPECT_EQ(modeOf(file()), 0600);
        // Every save writes a new file; the closing save keeps it private as well.
        s.setValue(settings::lastAccessToken, "another-token");
    }
    EXPECT_EQ(modeOf(file()), 0600);
    EXPECT_TRUE(file().loadFileAsString().contains("another-token"));
}

TEST_F(SettingsStoreTest, ValuesSurviveReopeningAndRemovedKeysStayRemoved) {
    juce::SharedResourcePointer<SettingsStore> store;
    {
        // The reference is confined to a block because closeFiles discards the object behind it;
        // the next block has to fetch a new one.
        juce::PropertiesFile& s = *store->getUserSettings();
        s.setValue(settings::autoSeparate, false);
        s.setValue(settings::language, 1003);
        s.setValue(settings::recentFiles, "/a/one.varnu\n/b/two.varnu");
        s.setValue(settings::enableAnalytics, true);
        juce::XmlElement device("DEVICESETUP");
        device.setAttribute("deviceType", "ALSA");
        // The element is turned into text when it is set, so a local one is enough.
        s.setValue(settings::audioDevice, &device);
    }
    // No saveIfNeeded comes first, so closing itself has to write the pending changes.
    store->closeFiles();
    {
        juce::PropertiesFile& s = *store->getUserSettings();
        // The fallback is the opposite of the stored value, so only a value really read from the
        // file passes.
        EXPECT_FALSE(s.getBoolValue(settings::autoSeparate, true));
        EXPECT_EQ(s.getIntValue(settings::language), 1003);
        EXPECT_EQ(s.getValue(settings::recentFiles), "/a/one.varnu\n/b/two.varnu");
        auto device = s.getXmlValue(settings::audioDevice);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->getStringAttribute("deviceType"), "ALSA");
        s.removeValue(settings::enableAnalytics);
        EXPECT_FALSE(s.containsKey(settings::enableAnalytics));
    }
    store->closeFiles();
    EXPECT_FALSE(store->getUserSettings()->containsKey(settings::enableAnalytics));
}

TEST_F(SettingsStoreTest, AnUnreadableFileGivesTheDefaultsAndIsReplacedOnSave) {
    ASSERT_TRUE(folder().createDirectory());
    // The text names a real key with the value 0, while that key's default is true; picking
    // settings out of the damaged text would therefore show.
    ASSERT_TRUE(file().replaceWithText("auto_separate = 0; this is not a settings file <"));
    juce::SharedResourcePointer<SettingsStore> store;
    juce::PropertiesFile& s = *store->getUserSettings();
    EXPECT_TRUE(s.getBoolValue(settings::autoSeparate, settings::defaults::autoSeparate));
    s.setValue(settings::pageScroll, true);
    ASSERT_TRUE(store->saveIfNeeded());
    store->closeFiles();
    // The fallback false equals the default, so true can come only from the file that was just
    // written.
    EXPECT_TRUE(store->getUserSettings()->getBoolValue(settings::pageScroll, false));
}

TEST_F(SettingsStoreTest, AutoAlgorithmOfAnUnassignedTypeIsRepairedInTheFile) {
    // Types 1 and 3 are read as 5 and the repair is stored; 2, 4 and 5 pass unchanged. An absent
    // key also reads as 5 but must leave the settings unmodified.
    const struct {
        std::optional<int> stored;
        int read;
        bool rewritten;
    } cases[] = {{1, 5, true}, {3, 5, true}, {2, 2, false}, {4, 4, false}, {5, 5, false}, {std::nullopt, 5, false}};
    for (const auto& c : cases) {
        const juce::String label = c.stored ? juce::String(*c.stored) : juce::String("absent");
        // The cases share one folder, so the file of the previous case has to go first, or
        // "absent" would find a stored value.
        file().deleteFile();
        {
            juce::SharedResourcePointer<SettingsStore> store;
            if (c.stored) {
                store->getUserSettings()->setValue(settings::autoAlgorithm, *c.stored);
                ASSERT_TRUE(store->saveIfNeeded());
            }
            // Reopening clears the unsaved state left by setValue. For a stored 3, the fresh read
            // returns 5 and needsToBeSaved then turns true because of the repair alone.
            store->closeFiles();
            juce::PropertiesFile& s = *store->getUserSettings();
            EXPECT_EQ(settings::readAutoAlgorithm(s), c.read) << label;
            EXPECT_EQ(s.needsToBeSaved(), c.rewritten) << label;
            store->closeFiles();
        }
        if (c.rewritten) {
            // Checked in the raw text, because reading through readAutoAlgorithm would give 5 even
            // if the file still held the old type.
            EXPECT_TRUE(file().loadFileAsString().contains("name=\"auto_algorithm\" val=\"5\"")) << label;
        }
    }
}

TEST_F(SettingsStoreTest, TargetServerIsHonouredWithServerChoiceOrTestMode) {
    juce::SharedResourcePointer<SettingsStore> store;
    juce::PropertiesFile& s = *store->getUserSettings();
    const struct {
        std::optional<bool> serverChoice, testMode;
        bool expected;
    } cases[] = {{std::nullopt, std::nullopt, false},
                 {false, false, false},
                 {true, false, true},
                 {false, true, true},
                 {true, true, true},
                 {std::nullopt, true, true}};
    for (const auto& c : cases) {
        // Both keys are removed first, so that an empty optional means absent and not a value left
        // by the previous case.
        s.removeValue(settings::serverChoice);
        s.removeValue(settings::testMode);
        if (c.serverChoice)
            s.setValue(settings::serverChoice, *c.serverChoice);
        if (c.testMode)
            s.setValue(settings::testMode, *c.testMode);
        EXPECT_EQ(settings::useTargetServer(s), c.expected)
            << c.serverChoice.value_or(false) << " " << c.testMode.value_or(false);
    }
}

} // namespace
