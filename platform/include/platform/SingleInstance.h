#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One running application per user. The first launch holds an flock on a lock file in a private
// runtime folder for its whole run (the kernel drops it when the process dies, so there is never a
// stale lock) and listens on a Unix socket beside it; a later launch connects, hands over its
// arguments, waits for the acknowledgement and quits. When the lock turns out to be free (the
// first one crashed or quit meanwhile), the later launch takes over.
class SingleInstance {
public:
    enum class Role {
        primary,    // this process is the running instance: watch listeningSocket()
        handedOver, // the arguments reached the running instance: quit
        alone,      // no private folder or socket could be set up: run without hand-off (see error())
    };

    // The private folder: $XDG_RUNTIME_DIR/varnu-stems, or /tmp/varnu-stems-UID without that
    // variable. Created with mode 0700 and accepted only when it is a real directory (not a link)
    // owned by this user and closed to everyone else.
    static std::string defaultFolder();

    // Becomes the running instance or hands the arguments to it. While another process holds the
    // lock but does not answer yet (it is still starting), connecting is retried for `patience`.
    explicit SingleInstance(const std::vector<std::string>& arguments,
                            std::chrono::milliseconds patience = std::chrono::seconds(5),
                            const std::string& folder = defaultFolder());
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role role() const { return currentRole; }
    const std::string& error() const { return errorText; }

    // The listening socket of the primary instance (non-blocking), -1 otherwise.
    int listeningSocket() const { return listener; }

    // Accepts one waiting launch. Returns its arguments when it is this user's, well formed and
    // within the size caps; nothing otherwise (the connection is closed either way). Never blocks
    // for long: a peer gets a short time to send.
    std::optional<std::vector<std::string>> acceptHandOff();

    // Caps of one hand-off: a second launch's command line is small.
    static constexpr size_t maxArguments = 256;
    static constexpr size_t maxBytes = 64 * 1024;

private:
    bool becomePrimary(const std::string& folder);
    bool handOver(const std::string& folder, const std::vector<std::string>& arguments);

    Role currentRole = Role::alone;
    std::string errorText;
    int lockFile = -1;
    int listener = -1;
    std::string socketPath;
};

} // namespace platform
