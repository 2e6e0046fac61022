// The package's desktop entry and project file type against what the application registers for
// the user: the user's registration shadows the system's, so the two must describe the same
// program, file type and address scheme.

#include <platform/DesktopIntegration.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string readPackaged(const std::string& name) {
    std::ifstream in(std::string(VARNU_PACKAGING_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The value of a key of a desktop entry's main group, or "" when it has none.
std::string entryValue(const std::string& entry, const std::string& key) {
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    return {};
}

std::set<std::string> listValue(const std::string& value) {
    std::set<std::string> items;
    std::istringstream parts(value);
    for (std::string item; std::getline(parts, item, ';');)
        if (!item.empty())
            items.insert(item);
    return items;
}

TEST(PackagedDesktopFiles, TheFileTypeIsTheOneTheApplicationRegisters) {
    EXPECT_EQ(readPackaged("varnu-stems.xml"), platform::desktop::mimeInfoText());
}

TEST(PackagedDesktopFiles, TheEntryAgreesWithTheUsersEntry) {
    const std::string packaged = readPackaged("varnu-stems.desktop");
    const std::string user = platform::desktop::entryText("/usr/bin/varnu-stems");
    ASSERT_FALSE(packaged.empty());
    EXPECT_EQ(std::string("varnu-stems.desktop"), platform::desktop::entryName) << "the packaged entry's file name";
    for (const char* key : {"Type", "Name", "Comment", "Terminal", "Icon"})
        EXPECT_EQ(entryValue(packaged, key), entryValue(user, key)) << key;
    for (const char* key : {"MimeType", "Categories"})
        EXPECT_EQ(listValue(entryValue(packaged, key)), listValue(entryValue(user, key))) << key;
    EXPECT_EQ(listValue(entryValue(packaged, "MimeType")),
              (std::set<std::string>{platform::desktop::projectType, platform::desktop::schemeType}));
    // Both start the program with the addresses or files handed over.
    EXPECT_EQ(entryValue(packaged, "Exec"), "varnu-stems %U");
    EXPECT_EQ(entryValue(user, "Exec").rfind("/usr/bin/varnu-stems %", 0), 0u) << entryValue(user, "Exec");
}

} // namespace
