/*
 * Registers an executable in a user's data directory as the handler of two MIME types, and turns a
 * launch argument back into a file path. registerForUser() builds the desktop entry and the MIME
 * package as text, compares both with the disk, and when either differs writes it and runs the
 * tools that refresh the desktop's databases. The files have to be in place before the tools run.
 * argumentToPath() serves the receiving end, where the entry's %u may deliver a file: URL.
 */
#include "platform/DesktopIntegration.h"

#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace platform::desktop {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, which the callers see as differing text and
// so as a file to write.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes through a temporary file and a rename, so a reader never sees half a file.
bool writeIfChanged(const fs::path& path, const std::string& text, std::string& error) {
    std::error_code ec;
    if (fs::exists(path, ec) && readAll(path) == text)
        return true;
    // A failure here surfaces below: without the directory the temporary file cannot be opened,
    // and the flush check reports it.
    fs::create_directories(path.parent_path(), ec);
    const fs::path temporary = path.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            error = "cannot write " + temporary.string();
            return false;
        }
    }
    fs::rename(temporary, path, ec);
    if (ec) {
        error = "cannot write " + path.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// Runs a registration tool found on PATH and waits for it; a missing tool is not an error.
void runTool(std::vector<std::string> arguments) {
    // The pointers lead into the strings of `arguments`, taken by value, so they stay writable and
    // alive through the spawn.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The wait reaps the child; its exit status is ignored.
    if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// Escaping takes two passes in this order, because the second must also double the backslashes
// added by the first. For /opt/a b$c the first pass gives "/opt/a b\$c" and the second "/opt/a
// b\\$c"; 50% becomes "50%%". An empty argument becomes a pair of quotes, so it still counts as an
// argument.
std::string quoteExecArgument(const std::string& argument) {
    // Reserved characters of the Exec key; an argument holding any of them is quoted.
    const std::string reserved = " \t\n\"'\\><~|&;$*?#()`=%";
    const bool plain = !argument.empty() && argument.find_first_of(reserved) == std::string::npos;
    std::string quoted;
    if (plain) {
        quoted = argument;
    } else {
        quoted = "\"";
        for (char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        quoted += '"';
    }
    // Then the entry's own string syntax: a backslash is written twice, and "%" is a field code
    // unless doubled.
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '%')
            escaped += "%%";
        else
            escaped += c;
    }
    return escaped;
}

std::string entryText(const std::string& executable) {
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=VARNU STEMS\n"
                       "Comment=Split a song into vocals, drums and music\n"
                       "Categories=AudioVideo;Audio;\n"
                       "Terminal=false\n"
                       // The package installs it in the icon theme; a build run from its tree
                       // has none, and the desktop shows its generic icon.
                       "Icon=varnu-stems\n";
    // The %u is added after quoting, since quoteExecArgument() would double its percent sign and
    // stop it from being a field code.
    text += "Exec=" + quoteExecArgument(executable) + " %u\n";
    text += std::string("MimeType=") + schemeType + ";" + projectType + ";\n";
    return text;
}

std::string mimeInfoText() {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                       "  <mime-type type=\"") +
           projectType +
           "\">\n"
           "    <comment>VARNU STEMS project</comment>\n"
           "    <sub-class-of type=\"application/xml\"/>\n"
           "    <glob pattern=\"*.varnu\"/>\n"
           "  </mime-type>\n"
           "</mime-info>\n";
}

// A relative or empty XDG_DATA_HOME is ignored just like an unset one.
std::string defaultDataHome() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/')
        return data;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local/share";
}

std::string registerForUser(const std::string& executable, const std::string& dataHome) {
    const fs::path applications = fs::path(dataHome) / "applications";
    const fs::path mime = fs::path(dataHome) / "mime";
    const fs::path entry = applications / entryName;
    const fs::path mimePackage = mime / "packages" / "varnu-stems.xml";
    // When both files are current the tools are not run either. An executable at a new path
    // changes the Exec line and so triggers a new registration.
    const bool entryCurrent = fs::exists(entry) && readAll(entry) == entryText(executable);
    const bool mimeCurrent = fs::exists(mimePackage) && readAll(mimePackage) == mimeInfoText();
    if (entryCurrent && mimeCurrent)
        return {};
    std::string error;
    if (!writeIfChanged(entry, entryText(executable), error) || !writeIfChanged(mimePackage, mimeInfoText(), error))
        return error;
    runTool({"update-mime-database", mime.string()});
    runTool({"update-desktop-database", applications.string()});
    runTool({"xdg-mime", "default", entryName, schemeType, projectType});
    return {};
}

// An argument without a file: prefix, matched in either letter case, is returned as it stands,
// percent signs included. nullopt means a file: URL with a foreign host, no absolute path or a
// malformed escape.
std::optional<std::string> argumentToPath(const std::string& argument) {
    const std::string scheme = "file:";
    if (argument.size() < scheme.size() || strncasecmp(argument.c_str(), scheme.c_str(), scheme.size()) != 0)
        return argument;
    std::string rest = argument.substr(scheme.size());
    if (rest.rfind("//", 0) == 0) {
        const auto slash = rest.find('/', 2);
        const std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        if (!host.empty() && host != "localhost")
            return std::nullopt;
        rest = slash == std::string::npos ? std::string() : rest.substr(slash);
    }
    if (rest.empty() || rest[0] != '/')
        return std::nullopt;
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '?' || rest[i] == '#')
            break;
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        // Both digits must lie inside the string, so a trailing %4 is refused. %20 gives 2 * 16 +
        // 0 = 32, a space; %00 is refused because a null byte would end the path early in C calls.
        const int high = i + 2 < rest.size() ? hexValue(rest[i + 1]) : -1;
        const int low = i + 2 < rest.size() ? hexValue(rest[i + 2]) : -1;
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            return std::nullopt;
        path += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return path;
}

} // namespace platform::desktop
