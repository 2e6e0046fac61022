#pragma once

#include <optional>
#include <string>

// How the desktop learns that this application opens "varnustems:" addresses (the login callback)
// and project files: a desktop entry and a MIME type for "*.varnu", registered for the user.
namespace platform::desktop {

inline constexpr const char* entryName = "varnu-stems.desktop";
inline constexpr const char* schemeType = "x-scheme-handler/varnustems";
inline constexpr const char* projectType = "application/x-varnu-project";

// One argument of a desktop entry's Exec key, quoted as the Desktop Entry rules require when it
// holds anything but plain characters, and escaped for the entry's string syntax.
std::string quoteExecArgument(const std::string& argument);

// The desktop entry of the program at this path.
std::string entryText(const std::string& executable);

// The shared-mime-info description of project files.
std::string mimeInfoText();

// $XDG_DATA_HOME, or ~/.local/share.
std::string defaultDataHome();

// Writes the desktop entry and the MIME description under dataHome when they are missing or out of
// date (the program moved) and tells the desktop's databases. Returns an empty text on success,
// else what went wrong. Registration tools that are not installed are skipped.
std::string registerForUser(const std::string& executable, const std::string& dataHome = defaultDataHome());

// An argument handed over by the desktop as a path: "file:" URIs of this machine are decoded, other
// arguments are returned as they are; nothing for a "file:" URI of another host or a broken one.
std::optional<std::string> argumentToPath(const std::string& argument);

} // namespace platform::desktop
