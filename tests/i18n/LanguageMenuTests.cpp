/*
 * Opens a main window and checks that its menu bar, command names and tabs follow the language in
 * the settings, and that a choice in the Options menu is stored and ticked. Each test prepares the
 * stored language before openWindow(), since the first window must already come up in it. The
 * translation in force and the LANGUAGE variable belong to the whole process, so the fixture's
 * teardown resets both.
 */
#include "AppTestSupport.h"
#include "TestEnvironment.h"
#include "UiTestSupport.h"

#include "app/MainWindow.h"

#include <service/TokenStore.h>
#include <settings/SettingsKeys.h>
#include <ui/dialogs/ScriptedDialogRunner.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

juce::String nameOf(MainWindow& window, int commandId) {
    juce::ApplicationCommandInfo info(commandId);
    window.getCommandInfo(commandId, info);
    return info.shortName;
}

// The ticked item of the Options menu's Language submenu, 0 when none is.
int tickedLanguage(MainWindow& window) {
    // Index 2 is the menu's place in the bar, which holds in any language; its name is read from
    // the bar because it is translated too.
    const juce::PopupMenu options = window.getMenuForIndex(2, window.getMenuBarNames()[2]);
    // The true makes the iterator enter submenus. Ticked items with ids outside the language range
    // are passed over.
    for (juce::PopupMenu::MenuItemIterator it(options, true); it.next();)
        if (it.getItem().itemID >= MainWindow::english && it.getItem().itemID <= MainWindow::japanese &&
            it.getItem().isTicked)
            return it.getItem().itemID;
    return 0;
}

class LanguageMenu : public apptest::WindowTest<> {
protected:
    // The base teardown runs first; the process-wide mappings and variable are dropped after it,
    // or the next test would start in this one's language.
    void TearDown() override {
        WindowTest::TearDown();
        juce::LocalisedStrings::setCurrentMappings(nullptr);
        unsetenv("LANGUAGE");
    }
};

TEST_F(LanguageMenu, ChoosingALanguageRebuildsTheWindowInIt) {
    settings().setValue(settings::language, MainWindow::english);
    openWindow();
    ASSERT_EQ(window->getMenuBarNames()[0], "File");

    struct Row {
        int item;
        const char* file;
        const char* newProject;
        const char* tab; // the new content's tab, made in the new language
    };
    const Row rows[] = {
        {MainWindow::french, "Fichier", "Nouveau", "Sans titre"},
        {MainWindow::spanish, "Archivo", "Nuevo", "Sin t\xc3\xadtulo"},
        {MainWindow::japanese, "\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab", "\xe6\x96\xb0\xe8\xa6\x8f",
         "\xe7\x84\xa1\xe9\xa1\x8c"},
        {MainWindow::english, "File", "New", "Untitled"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.item);
        window->menuItemSelected(row.item, 2);
        // Painting and posted work run only while messages are pumped, so the checks wait for 50
        // ms of them.
        window->getMenuBarComponent()->repaint();
        testenv::pumpMessages(50);
        EXPECT_EQ(window->getMenuBarNames()[0], juce::String::fromUTF8(row.file));
        EXPECT_EQ(nameOf(*window, commands::newProject), juce::String::fromUTF8(row.newProject));
        EXPECT_EQ(window->getTabs().getTabNames()[0], juce::String::fromUTF8(row.tab));
        EXPECT_EQ(tickedLanguage(*window), row.item);
        EXPECT_EQ(window->getLanguageSelection().current, row.item);
        EXPECT_EQ(settings().getIntValue(settings::language), row.item);
    }
    EXPECT_EQ(window->getContentComponent(), &window->getMainComponent());
}

TEST_F(LanguageMenu, TheStoredLanguageTranslatesTheFirstWindowAndGoesWithIt) {
    settings().setValue(settings::language, MainWindow::french);
    openWindow();
    EXPECT_EQ(window->getMenuBarNames()[0], "Fichier");
    EXPECT_EQ(window->getTabs().getTabNames()[0], "Sans titre");
    // Destroying the window must also take its mappings away: TRANS then returns its own key.
    window.reset();
    EXPECT_EQ(TRANS("File"), "File");
}

TEST_F(LanguageMenu, AnUnknownStoredLanguageIsEnglishWithNoTickAndIsKept) {
    settings().setValue(settings::language, 1004);
    openWindow();
    EXPECT_EQ(window->getMenuBarNames()[0], "File");
    EXPECT_EQ(tickedLanguage(*window), 0);
    EXPECT_EQ(settings().getIntValue(settings::language), 1004);
}

TEST_F(LanguageMenu, TheFirstStartFollowsTheSystemsLanguage) {
    settings().removeValue(settings::language);
    // It has to be set before the window opens, and the language found is then written to the
    // settings.
    setenv("LANGUAGE", "es", 1);
    openWindow();
    EXPECT_EQ(window->getMenuBarNames()[0], "Archivo");
    EXPECT_EQ(settings().getIntValue(settings::language), MainWindow::spanish);
}

} // namespace
