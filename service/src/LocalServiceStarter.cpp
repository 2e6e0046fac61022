/*
 * Starts the local service as a child process when an https loopback origin needs it, and ends it
 * again. ensureRunning() takes the port from the origin, tries a TCP connection, and only if
 * nobody answers forks the program and polls until the port opens. The member child holds the
 * process id while a started process is owned and is -1 once it has been reaped; stop() and the
 * destructor depend on that.
 */
#include "service/LocalServiceStarter.h"

#include "service/Http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace service {

LocalServiceStarter::~LocalServiceStarter() {
    stop();
}

// For a program in /opt/x/bin this gives /opt/x/lib/varnu-stems/varnu-local-service.
juce::File LocalServiceStarter::defaultProgram() {
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile)
        .getParentDirectory()
        .getSiblingFile("lib")
        .getChildFile("varnu-stems")
        .getChildFile("varnu-local-service");
}

// Returns 0 for any origin this class should not start a service for. A missing port becomes 443
// through originOf().
int LocalServiceStarter::loopbackPort(const juce::String& origin) {
    if (!origin.startsWithIgnoreCase("https://") || !http::isLoopbackUrl(origin))
        return 0;
    const juce::String normalised = http::originOf(origin);
    const int port = normalised.fromLastOccurrenceOf(":", false, false).getIntValue();
    return port > 0 && port < 65536 ? port : 0;
}

bool LocalServiceStarter::answers(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd entry{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof(error);
        connected =
            ::poll(&entry, 1, 300) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    ::close(fd);
    return connected;
}

// An empty result means that the port answers or the origin is not ours to serve; otherwise the
// text is an error message.
juce::String LocalServiceStarter::ensureRunning(const juce::String& origin, const juce::File& program,
                                                std::chrono::milliseconds timeout,
                                                const juce::StringArray& extraArguments) {
    const int port = loopbackPort(origin);
    if (port == 0 || answers(port))
        return {};
    // A child that is still recorded but does not answer is ended first, so its id is not lost.
    if (child > 0)
        stop();
    if (!program.existsAsFile())
        return "The local service is not installed: " + program.getFullPathName();

    std::vector<std::string> arguments{program.getFullPathName().toStdString(), "--port", std::to_string(port),
                                       "--quiet"};
    for (const auto& extra : extraArguments)
        arguments.push_back(extra.toStdString());
    // These pointers refer into arguments, so they are collected after its last push_back, which
    // could move the strings.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Taken before the fork so the child can notice a parent that died before prctl took effect.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        return "The local service could not be started.";
    if (pid == 0) {
        // It ends with the application even when the application is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(1);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    child = pid;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (answers(port))
            return {};
        int status = 0;
        // The exit has been collected here, so child is cleared to keep stop() from signalling an
        // id that may be reused.
        if (::waitpid(child, &status, WNOHANG) == child) {
            child = -1;
            return "The local service stopped at start (port " + juce::String(port) + " may be in use).";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stop();
    return "The local service does not answer on port " + juce::String(port) + ".";
}

// Allows about five seconds (50 waits of 100 ms) after SIGTERM before SIGKILL, and blocks the
// caller meanwhile.
void LocalServiceStarter::stop() {
    if (child <= 0)
        return;
    ::kill(child, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50; ++i) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR)) {
            child = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(child, SIGKILL);
    // Collects the killed process so that no zombie remains; a wait interrupted by a signal is
    // repeated.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    child = -1;
}

} // namespace service
