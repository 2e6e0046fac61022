/*
 * Hands a web or mail address to the desktop's own opener. openAddress() first applies
 * isOpenableAddress(), then forks twice, so the caller waits only for a short-lived child while
 * the program runs on as an orphan.
 */
#include "platform/Launcher.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <vector>

namespace platform {

// The scheme is compared in lower case, so HTTPS: passes, while an address without a colon or with
// a control character is refused.
bool isOpenableAddress(std::string_view address) {
    const auto colon = address.find(':');
    if (colon == std::string_view::npos)
        return false;
    std::string scheme(address.substr(0, colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme != "https" && scheme != "http" && scheme != "mailto")
        return false;
    return std::none_of(address.begin(), address.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

bool openAddress(const std::string& address) {
    if (!isOpenableAddress(address))
        return false;
    // Prepared before forking: the child only calls async-signal-safe functions.
    const std::string program = "xdg-open";
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(address.c_str()), nullptr};
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // The grandchild runs xdg-open, so that nobody has to wait for the browser.
        if (::fork() == 0) {
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // True means that the intermediate child exited normally, not that the address was opened.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace platform
