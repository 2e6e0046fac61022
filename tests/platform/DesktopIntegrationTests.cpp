/*
 * Checks how a program path is quoted for a desktop entry and how launch arguments turn into
 * paths, then registers the program into a temporary home and inspects the files that result. The
 * first two tests are tables of input and expected output. The third works with the real desktop
 * tools, and sets XDG_CONFIG_HOME and XDG_DATA_HOME before the first registration so that the
 * results land below that temporary home.
 */
#include <platform/DesktopIntegration.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace desktop = platform::desktop;
namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// search in the caller.
std::string readAll(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DesktopEntry, ExecArgumentsAreQuotedAsTheDesktopExpects) {
    // Two layers of escaping meet here: the backslash that protects a character inside the quotes
    // is itself doubled for the entry file. A quote in the path therefore gets two backslashes in
    // front, and a single backslash becomes four. A percent sign is doubled because a single one
    // starts a field code such as %u. The empty argument needs its quotes, or it would vanish from
    // the command line.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/varnu-stems", "/usr/bin/varnu-stems"},
        {"/opt/My Apps/varnu-stems", "\"/opt/My Apps/varnu-stems\""},
        {"/opt/a\"b/x", "\"/opt/a\\\\\"b/x\""},
        {"/opt/$(id)/x", "\"/opt/\\\\$(id)/x\""},
        {"/opt/`id`/x", "\"/opt/\\\\`id\\\\`/x\""},
        {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
        {"/opt/100%/x", "\"/opt/100%%/x\""},
        {"", "\"\""},
    };
    for (const auto& [argument, quoted] : cases)
        EXPECT_EQ(desktop::quoteExecArgument(argument), quoted) << argument;
}

TEST(DesktopEntry, FileArgumentsBecomePaths) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/home/u/Song.varnu", "/home/u/Song.varnu"},
        {"file:///home/u/My%20Song%C3%A9.varnu", "/home/u/My Song\xc3\xa9.varnu"},
        {"FILE://localhost/tmp/a.varnu", "/tmp/a.varnu"},
        {"file:/tmp/a.varnu", "/tmp/a.varnu"},
        {"file://elsewhere/tmp/a.varnu", std::nullopt},
        {"file:///tmp/a%00b", std::nullopt},
        {"file:///tmp/a%2", std::nullopt},
        {"file:relative", std::nullopt},
        {"varnustems://auth/callback?code=x", "varnustems://auth/callback?code=x"},
    };
    for (const auto& [argument, path] : cases)
        EXPECT_EQ(desktop::argumentToPath(argument), path) << argument;
}

// Registered into a private data and config home, with the real desktop tools: the entry passes the
// desktop's validator, project files get their type, the scheme its handler, and a second start
// with nothing changed writes nothing.
TEST(DesktopEntry, RegistrationForTheUser) {
    // mkdtemp writes the chosen name over the X characters, so it needs a string it can modify.
    std::string pattern = fs::temp_directory_path().string() + "/desktop-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path home = pattern;
    const fs::path dataHome = home / "data";
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    fs::create_directories(home / "config");

    // The space in the folder name forces the quoted form of Exec; the path used at the end has
    // none and must appear without quotes.
    const std::string executable = "/opt/VARNU STEMS/bin/varnu-stems";
    ASSERT_EQ(desktop::registerForUser(executable, dataHome.string()), "");
    const fs::path entry = dataHome / "applications" / desktop::entryName;
    ASSERT_TRUE(fs::exists(entry));
    EXPECT_NE(readAll(entry).find("Exec=\"/opt/VARNU STEMS/bin/varnu-stems\" %u\n"), std::string::npos);
    // The command runs through a shell, hence the single quotes around the path. A validator that
    // is not installed also gives a nonzero status and fails the check.
    EXPECT_EQ(std::system(("desktop-file-validate '" + entry.string() + "' >/dev/null 2>&1").c_str()), 0)
        << readAll(entry);
    EXPECT_NE(readAll(dataHome / "mime" / "globs2").find(":application/x-varnu-project:*.varnu"), std::string::npos);
    const std::string associations = readAll(home / "config" / "mimeapps.list");
    EXPECT_NE(associations.find("x-scheme-handler/varnustems=varnu-stems.desktop"), std::string::npos) << associations;

    // The unchanged modification time is the evidence that the second call left the entry alone;
    // another executable path must then rewrite it.
    const auto written = fs::last_write_time(entry);
    ASSERT_EQ(desktop::registerForUser(executable, dataHome.string()), "");
    EXPECT_EQ(fs::last_write_time(entry), written);
    ASSERT_EQ(desktop::registerForUser("/usr/bin/varnu-stems", dataHome.string()), "");
    EXPECT_NE(readAll(entry).find("Exec=/usr/bin/varnu-stems %u\n"), std::string::npos);
    fs::remove_all(home);
}

} // namespace
