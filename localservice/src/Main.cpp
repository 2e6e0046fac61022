// varnu-local-service: the identity service, upload storage, separation API, update feed and
// analytics collector of VARNU STEMS in one HTTPS server on loopback.

#include "Analytics.h"
#include "Config.h"
#include "Constants.h"
#include "Identity.h"
#include "Jobs.h"
#include "Service.h"
#include "Storage.h"
#include "Tls.h"
#include "TlsServer.h"
#include "Util.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace localservice;

// Turns the command line into a Config, then builds and runs the whole service in one process
// until a signal or a lost port ends it. Options are parsed first, and serve then binds the port,
// locks the state folder of that port and creates storage, identity, jobs and analytics in the
// order in which they depend on each other. The main thread stays in the listening loop, while one
// helper thread does hourly cleanup and another waits for signals. These threads talk through a
// few atomics and one mutex-guarded flag, and shutdown undoes the start in a fixed order: janitor,
// jobs, description file, signal thread, lock.
constexpr const char* usage = "Usage: varnu-local-service [options]\n"
                              "\n"
                              "Serves the identity service, upload storage, separation API, update feed and analytics\n"
                              "collector of VARNU STEMS over HTTPS on 127.0.0.1.\n"
                              "\n"
                              "Options:\n"
                              "  --port N               port to listen on (default %d; 0 picks a free one)\n"
                              "  --data-dir DIR         data folder (default %s)\n"
                              "  --workers N            separations run at once (default %d)\n"
                              "  --max-jobs N           separations queued and running at most (default 16)\n"
                              "  --max-upload-mb N      largest upload in MiB (default 3072)\n"
                              "  --storage-quota-gb N   uploads and results together in GiB (default 20)\n"
                              "  --max-audio-minutes N  longest song, in minutes of stereo (default 120, 200 at most)\n"
                              "  --keep-days N          days that uploads and results are kept (default 30)\n"
                              "  --code-lifetime S      seconds a login code stays valid (default 60)\n"
                              "  --offer-version X.Y.Z  version the update feed offers (default the application's)\n"
                              "  --quiet                no request log on standard error\n"
                              "  --help, --version\n";

// Thrown for a bad command line only; main catches it apart from runtime failures and answers with
// exit status 2 instead of 1.
struct UsageError {
    std::string message;
};

// Both bounds are inclusive. from_chars skips no blanks and takes no plus sign, and the whole text
// must be consumed: "12x" stops at the x and is refused, as are an empty value and a number too
// big for long.
long parseNumber(const std::string& option, const std::string& text, long low, long high) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        throw UsageError{option + " needs a whole number from " + std::to_string(low) + " to " + std::to_string(high)};
    return value;
}

// Accepts digits separated by single dots, at most 32 characters: "2.3.0" and "7" pass, "2..3"
// fails at its second dot. Refusing a leading dot up front also keeps text[i - 1] within the
// string, since a dot can then only be met from index 1 on.
bool isVersion(const std::string& text) {
    if (text.empty() || text.size() > 32 || text.front() == '.' || text.back() == '.')
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!(c >= '0' && c <= '9') && !(c == '.' && text[i - 1] != '.'))
            return false;
    }
    return true;
}

// Half the cores, held between 1 and 4: 6 cores give 3 workers and 16 give 4. hardware_concurrency
// may return 0 when the count is unknown, and the lower bound turns that into 1.
int defaultWorkers() {
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores / 2, 1u, 4u));
}

// Starts from the defaults and overwrites them option by option, so the last of two equal options
// wins. --help and --version print and return at once through exitNow, leaving the arguments after
// them unread. Bad input leaves by UsageError.
Config parseOptions(int argc, char** argv, bool& exitNow) {
    Config config;
    config.port = defaultPort();
    config.dataDir = defaultDataDir();
    config.workers = defaultWorkers();
    exitNow = false;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        std::string value;
        bool hasValue = false;
        // Splits "--port=8080" into option and value at the first equals sign, so a value may
        // contain further ones: "--data-dir=/a=b" yields "/a=b". An empty value after the sign
        // still counts as given, and the option's own check then refuses it.
        if (const std::size_t equals = option.find('='); startsWith(option, "--") && equals != std::string::npos) {
            value = option.substr(equals + 1);
            option.resize(equals);
            hasValue = true;
        }
        // Yields the part after the equals sign or else consumes the next argument. It moves the
        // loop's own index, so it must be called exactly once per option that takes a value, and
        // not at all for a plain switch.
        const auto next = [&]() -> std::string {
            if (hasValue)
                return value;
            if (i + 1 >= argc)
                throw UsageError{option + " needs a value"};
            return argv[++i];
        };
        if (option == "--help" || option == "-h") {
            // The arguments must keep the order of the placeholders in the usage text: port,
            // folder, workers. The other defaults are written into that text by hand and have to
            // be changed there too.
            std::printf(usage, defaultPort(), defaultDataDir().c_str(), defaultWorkers());
            exitNow = true;
            return config;
        }
        if (option == "--version") {
            std::printf("varnu-local-service %s\n", serviceConstants().applicationVersion.c_str());
            exitNow = true;
            return config;
        }
        if (option == "--port") {
            config.port = static_cast<int>(parseNumber(option, next(), 0, 65535));
        } else if (option == "--data-dir") {
            const std::string dir = next();
            if (dir.empty())
                throw UsageError{"--data-dir needs a folder"};
            // Made absolute here, so the folder no longer depends on the working directory; the
            // normalising is purely textual and needs no existing path.
            config.dataDir = std::filesystem::absolute(dir).lexically_normal();
        } else if (option == "--workers") {
            config.workers = static_cast<int>(parseNumber(option, next(), 1, 64));
        } else if (option == "--max-jobs") {
            config.limits.maxPendingJobs = static_cast<std::size_t>(parseNumber(option, next(), 1, 10000));
        } else if (option == "--max-upload-mb") {
            // MiB to bytes, widened to 64 bits before the shift: 3072 becomes 3221225472, which
            // would not fit in 32 bits signed or a plain int. The upper limit of 1 << 20 gives
            // 2^40 bytes.
            config.limits.maxUploadBytes = static_cast<std::uint64_t>(parseNumber(option, next(), 1, 1 << 20)) << 20;
        } else if (option == "--storage-quota-gb") {
            // GiB to bytes in the same way; the largest accepted value gives 2^50, far inside the
            // 64-bit range.
            config.limits.storageQuotaBytes = static_cast<std::uint64_t>(parseNumber(option, next(), 1, 1 << 20)) << 30;
        } else if (option == "--max-audio-minutes") {
            config.limits.maxAudioMinutes = static_cast<double>(parseNumber(option, next(), 1, 200));
        } else if (option == "--keep-days") {
            config.limits.keepDays = static_cast<int>(parseNumber(option, next(), 1, 36500));
        } else if (option == "--code-lifetime") {
            config.limits.codeLifetime = std::chrono::seconds(parseNumber(option, next(), 1, 600));
        } else if (option == "--offer-version") {
            config.offerVersion = next();
            if (!isVersion(config.offerVersion))
                throw UsageError{"--offer-version needs a version such as 2.3.0"};
        } else if (option == "--quiet") {
            config.quiet = true;
        } else {
            throw UsageError{"unknown option " + option};
        }
    }
    return config;
}

// An exclusive lock on a file, held until the process ends (the kernel drops it on a crash).
int lockFile(const std::filesystem::path& path, bool wait) {
    // O_NOFOLLOW makes the open fail if the last path component is a symbolic link, and O_CLOEXEC
    // keeps the descriptor, and the lock with it, from passing to an executed program.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path.string());
    // With wait the call blocks until the holder lets go; without it a held lock gives -1 at once.
    // The lock belongs to the open descriptor, so the caller must keep that open for as long as it
    // needs the lock.
    if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Flushed per line, because standard output is fully buffered when it goes to a pipe or file and
// the messages would otherwise appear late.
void say(const std::string& line) {
    std::fprintf(stdout, "varnu-local-service: %s\n", line.c_str());
    std::fflush(stdout);
}

// Returns 0 after a requested stop and 1 when the port could not be regained; failures during
// start leave as exceptions for main to report. The config must outlive the call's objects, as
// Jobs, for one, keeps a reference to it.
int serve(Config& config) {
    // Signals are taken by one thread with sigwait, so no other thread is ever interrupted.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    // Must come before the first thread is created: new threads inherit the mask, and a thread
    // with these signals unblocked could take one and end the process without the orderly shutdown
    // below.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    ensurePrivateDirectory(config.dataDir);
    TlsFiles tls;
    IdentityKeys keys;
    {
        // Two instances starting at once (release and testing ports) make one identity.
        const int initLock = lockFile(config.dataDir / "init.lock", true);
        tls = ensureTlsFiles(config.dataDir / "tls");
        keys = ensureIdentityKeys(config.dataDir / "identity");
        ::close(initLock);
    }
    SSL_CTX* context = makeServerContext(tls);
    TlsServer server(context, ConnectionLimits{});
    SSL_CTX_free(context);

    // Port 0 is replaced by the port actually bound. This has to happen before the state folder is
    // chosen, because the folder is named after the port.
    if (config.port == 0) {
        config.port = server.bind_to_any_port("127.0.0.1");
        if (config.port <= 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
    } else if (!server.bind_to_port("127.0.0.1", config.port)) {
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(config.port) +
                                 " (is another service using the port?)");
    }
    applyServiceConstants(config);
    // Keys and certificate are shared by instances using the same data folder, while the state is
    // separate per port, so services on two ports can run side by side.
    config.stateDir = config.dataDir / "ports" / std::to_string(config.port);
    ensurePrivateDirectory(config.stateDir);
    // Taken without waiting and before storage or jobs touch the folder, so a second process fails
    // here instead of working on the same files.
    const int stateLock = lockFile(config.stateDir / "lock", false);
    if (stateLock < 0)
        throw std::runtime_error("another varnu-local-service uses " + config.stateDir.string());

    Storage storage(config);
    storage.open();
    storage.removeExpiredUploads();
    Identity identity(config, keys);
    Jobs jobs(config, storage);
    // The index is read before the server gets its handlers and before workers start, so requeued
    // jobs are in place and leftovers removed while nothing else uses the results.
    jobs.load();
    Analytics analytics(config);
    Service service(config, identity, storage, jobs, analytics);
    service.install(server);
    jobs.start();

    // Uploads and results past the retention period go once an hour, not only at start.
    std::mutex janitorMutex;
    std::condition_variable janitorWake;
    bool janitorStop = false;
    std::thread janitor([&] {
        std::unique_lock<std::mutex> lock(janitorMutex);
        // wait_for returns false when the hour passes without a stop, which runs one cleanup, and
        // true once janitorStop is set, which ends the thread.
        while (!janitorWake.wait_for(lock, std::chrono::hours(1), [&] { return janitorStop; })) {
            // Released during the cleanup so that shutdown can set the flag meanwhile. The
            // predicate is tested again before the next wait, so a stop set in that time is not
            // missed.
            lock.unlock();
            storage.removeExpiredUploads();
            jobs.prune();
            lock.lock();
        }
    });

    std::atomic<bool> shutdownRequested{false};
    std::atomic<bool> listening{false};
    std::atomic<bool> finished{false};
    // Handles a single signal and then ends. It has two ways out: it stops the listening loop
    // itself, or it sees finished when the main thread got to the end on its own.
    std::thread signalThread([&] {
        int received = 0;
        while (sigwait(&signals, &received) == 0) {
            if (finished)
                return;
            say(std::string("stopping (") +
                (received == SIGTERM  ? "SIGTERM"
                 : received == SIGINT ? "SIGINT"
                                      : "SIGHUP") +
                ")");
            // Set before the server is stopped, so that the main loop, on returning from
            // listen_after_bind, takes this for a shutdown and not for a failed socket.
            shutdownRequested = true;
            server.beginShutdown();
            // The listening loop may be about to start: stop it once it runs.
            while (!finished) {
                // listening turns true just before the loop is entered, hence the second test that
                // the server really runs. Until both hold, this polls every 20 ms, or gives up
                // once finished is set.
                if (listening && server.is_running()) {
                    server.stop();
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return;
        }
    });

    const nlohmann::json description = {{"origin", config.origin},
                                        {"port", config.port},
                                        {"pid", static_cast<long long>(::getpid())},
                                        {"certificate", tls.certificate.string()}};
    // Written only after the port is bound and the state lock held, so origin, port and pid
    // describe the instance that owns this folder.
    writeFileAtomically(config.stateDir / "service.json", description.dump(2) + "\n", 0600);
    say("certificate " + tls.certificate.string());
    say("listening on " + config.origin);

    int status = 0;
    while (!shutdownRequested) {
        listening = true;
        server.listen_after_bind();
        listening = false;
        if (shutdownRequested)
            break;
        // The listening socket failed (the library gives up on unusual accept errors): the
        // service stays up by listening again.
        say("the listening socket failed; listening again");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        bool bound = false;
        // Up to 50 tries 100 ms apart, about five seconds in all, cut short by a shutdown request.
        for (int attempt = 0; attempt < 50 && !bound && !shutdownRequested; ++attempt) {
            bound = server.bind_to_port("127.0.0.1", config.port);
            if (!bound)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // A shutdown that arrives while rebinding is not an error: the loop condition then ends
        // the loop with status still 0.
        if (!bound && !shutdownRequested) {
            say("cannot listen on the port again; stopping");
            status = 1;
            break;
        }
    }

    {
        // Changed under the mutex, so the flag cannot flip between the janitor's test of it and
        // its going to sleep, where the notification would be lost.
        const std::lock_guard<std::mutex> lock(janitorMutex);
        janitorStop = true;
    }
    janitorWake.notify_all();
    // Joined before jobs.stop, so prune no longer runs while the jobs are being cancelled and
    // saved. If a cleanup is under way, this waits for it.
    janitor.join();
    jobs.stop();
    std::error_code error;
    // The error_code form does not throw, so a file that is already gone cannot interrupt the rest
    // of the shutdown.
    std::filesystem::remove(config.stateDir / "service.json", error);
    // Has to precede the kill: the signal thread, once woken, tests it to tell this wake-up from a
    // real request. The mask blocks SIGTERM, so the signal is delivered to sigwait or stays
    // pending and does not end the process.
    finished = true;
    ::kill(::getpid(), SIGTERM); // wakes the signal thread if no signal came
    signalThread.join();
    ::close(stateLock);
    say("stopped");
    return status;
}

// A separation maps every large buffer on its own (see Jobs), tens of megabytes per block, and
// the kernel zeroes each page when it is first touched: with 4 KB pages that cost the service
// nearly as much CPU time as the separation's arithmetic. glibc's malloc asks for transparent
// huge pages for such mappings only when its tunables say so at start-up, so the service starts
// itself again once with that tunable added. A value the user set either way is left alone, and
// a failed restart carries on with ordinary pages.
void restartWithHugePages(char** argv) {
    // An empty result means there is nothing to add. The restarted process passes here again, so
    // it must get an empty result for the value set below, or it would restart without end.
    const std::optional<std::string> tunables = tunablesWithHugePages(std::getenv("GLIBC_TUNABLES"));
    if (!tunables || ::setenv("GLIBC_TUNABLES", tunables->c_str(), 1) != 0)
        return;
    ::execv("/proc/self/exe", argv);
}

} // namespace

// The restart comes first, before any thread, lock or file exists, as execv replaces the whole
// process image and runs main from the top with the same arguments. Exit status is 0 for a normal
// end, 1 for a failure while serving and 2 for a bad command line.
int main(int argc, char** argv) {
    restartWithHugePages(argv);
    Config config;
    try {
        bool exitNow = false;
        config = parseOptions(argc, argv, exitNow);
        if (exitNow)
            return 0;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "varnu-local-service: %s (see --help)\n", e.message.c_str());
        return 2;
    }
    try {
        return serve(config);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "varnu-local-service: %s\n", e.what());
        return 1;
    }
}
