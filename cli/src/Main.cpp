// varnu-stems-cli: separates a song into vocals, drums and music with the separation service, saves
// the project and exports its tracks, without the desktop application.
#include <service/Auth0.h>
#include <service/Http.h>
#include <service/ProgressMessage.h>
#include <service/Separator.h>
#include <service/ServiceConfig.h>
#include <service/TokenStore.h>

#include <project/Algorithm.h>
#include <project/AlgorithmTable.h>
#include <project/BalancePresets.h>
#include <project/ProjectFile.h>
#include <project/ProjectServices.h>
#include <project/StemExport.h>
#include <project/VarnuProject.h>
#include <settings/SettingsKeys.h>
#include <settings/SettingsStore.h>

#include <tessel/RegularFile.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int exitOk = 0;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

const char* const usageText =
    "usage:\n"
    "  varnu-stems-cli separate SONG [--algorithm advanced|generic-hq|automatic-hq] [--out DIR]\n"
    "                                [--wav] [--stem] [--preset default|drum-track|backing-track|a-cappella]\n"
    "  varnu-stems-cli export PROJECT --wav DIR [--tracks vocals,drums,music,mix]\n"
    "                                [--selection START END] [--preset NAME]\n"
    "  varnu-stems-cli stem PROJECT -o FILE\n"
    "  varnu-stems-cli info PROJECT\n"
    "options for every command: --server URL  (the separation service, default the built-in one)\n"
    "  --  ends the options: what follows is a file name even when it starts with \"-\"\n";

struct UsageError {
    juce::String message;
};
struct Failure {
    juce::String message;
};

std::atomic<bool> interrupted{false};

extern "C" void onInterrupt(int) {
    interrupted = true;
}

// Ctrl-C, SIGTERM and a closed terminal (SIGHUP) all cancel the same way: the run notices, stops
// and removes what it made. Without SA_RESTART a wait in a system call ends early as well.
void installInterruptHandlers() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (const int number : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(number, &action, nullptr);
    // Output into a closed pipe (`... | head`) is a failed write, not the end of the program in
    // the middle of a run.
    ::signal(SIGPIPE, SIG_IGN);
}

// Whether the bytes are text a file name can be handled as: paths are carried as Unicode text,
// and bytes that are not UTF-8 would name another file, or none, once converted.
bool isUtf8(const char* text) {
    return projectfile::isUtf8Text(text, std::strlen(text));
}

// An argument that is not UTF-8, with its other bytes shown as \xNN, for the message.
juce::String printable(const char* text) {
    juce::String shown;
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
        shown << (*p >= 0x20 && *p < 0x7f ? juce::String::charToString(static_cast<juce::juce_wchar>(*p))
                                          : "\\x" + juce::String::toHexString(static_cast<int>(*p)).paddedLeft('0', 2));
    return shown;
}

// Arguments after the command: positional ones and "--name value" options. After "--" every
// argument is positional.
class Arguments {
public:
    Arguments(int argc, char** argv, int first) {
        bool optionsEnded = false;
        for (int i = first; i < argc; ++i) {
            if (!isUtf8(argv[i]))
                throw Failure{"the name " + printable(argv[i]) +
                              " is not UTF-8 text, which this program cannot handle; rename the file"};
            const juce::String item = juce::String::fromUTF8(argv[i]);
            if (!optionsEnded && item == "--")
                optionsEnded = true;
            else
                (optionsEnded ? positional : items).add(item);
        }
    }

    // Removes a flag; true when it was there.
    bool flag(const juce::String& name) {
        const int index = items.indexOf(name);
        if (index < 0)
            return false;
        items.remove(index);
        return true;
    }

    // Removes an option with `count` values; empty when absent.
    std::optional<juce::StringArray> option(const juce::String& name, int count = 1) {
        const int index = items.indexOf(name);
        if (index < 0)
            return std::nullopt;
        if (index + count >= items.size())
            throw UsageError{name + " needs " + juce::String(count) + (count == 1 ? " value" : " values")};
        juce::StringArray values;
        for (int i = 1; i <= count; ++i)
            values.add(items[index + i]);
        items.removeRange(index, count + 1);
        if (items.contains(name))
            throw UsageError{name + " is given twice"};
        return values;
    }

    // The one positional argument left; anything else is a usage error.
    juce::String single(const char* what) {
        for (const auto& item : items)
            if (item.startsWith("-") && item != "-")
                throw UsageError{"unknown option " + item};
        juce::StringArray all(items);
        all.addArray(positional);
        if (all.size() != 1)
            throw UsageError{all.isEmpty() ? juce::String("missing ") + what : "unexpected argument " + all[1]};
        return all[0];
    }

private:
    juce::StringArray items;
    juce::StringArray positional;
};

// A path as given, against the working folder when relative. The working folder's own name must be
// UTF-8 as well for that.
juce::File resolvePath(const juce::String& path) {
    if (juce::File::isAbsolutePath(path))
        return juce::File(path);
    char* here = ::getcwd(nullptr, 0);
    const bool usable = here != nullptr && isUtf8(here);
    const juce::String shown = here != nullptr ? printable(here) : juce::String("?");
    std::free(here);
    if (!usable)
        throw Failure{"the working folder " + shown +
                      " is not named in UTF-8 text, which this program cannot handle; give an absolute path"};
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

// Refuses a path that is not a regular file, without opening anything that could make the
// program wait (a FIFO waits for a writer, a device for data).
void requireRegularFile(const juce::File& file, const juce::String& what) {
    std::error_code error;
    const int fd = tessel::OpenRegularFile(file.getFullPathName().toStdString(), error);
    if (fd < 0)
        throw Failure{"cannot read the " + what + " " + file.getFullPathName() + ": " +
                      juce::String::fromUTF8(error.message().c_str())};
    ::close(fd);
}

// "a, b or c" of the command-line names in a table.
template <class Table> juce::String nameList(const Table& table) {
    juce::StringArray names;
    for (const auto& row : table)
        names.add(row.commandLineName);
    const juce::String last = names[names.size() - 1];
    names.remove(names.size() - 1);
    return names.joinIntoString(", ") + " or " + last;
}

AlgorithmType parseAlgorithm(const juce::String& name) {
    if (const AlgorithmInfo* info = findAlgorithmByCommandLineName(name.toStdString()))
        return info->type;
    throw UsageError{"unknown algorithm " + name + " (" + nameList(separationAlgorithms) + ")"};
}

using Preset = BalancePreset;

const Preset* parsePreset(const std::optional<juce::StringArray>& value) {
    if (!value)
        return nullptr;
    if (const Preset* preset = findBalancePresetByCommandLineName((*value)[0].toStdString()))
        return preset;
    throw UsageError{"unknown preset " + (*value)[0] + " (" + nameList(balancePresets) + ")"};
}

void applyPreset(VarnuProject& project, const Preset& preset) {
    if (!project.applyBalancePreset(preset))
        throw Failure{"the project has no separated result to apply a preset to"};
}

// "--server": every address of this run goes to that origin. Held in memory only, so that neither a
// crash nor a kill can leave the choice in the settings for the desktop application to start on.
// So is the token of that service's login: the user's stored token is never touched.
class ServerChoice {
public:
    explicit ServerChoice(const std::optional<juce::StringArray>& server) {
        if (!server)
            return;
        origin = (*server)[0].trimCharactersAtEnd("/");
        if (!origin.startsWith("https://"))
            throw UsageError{"--server needs an https address"};
    }
    ~ServerChoice() {
        if (active)
            service::setServerOverride({});
    }
    ServerChoice(const ServerChoice&) = delete;
    ServerChoice& operator=(const ServerChoice&) = delete;

    void apply() {
        if (origin.isEmpty() || active)
            return;
        // That service's token stays in this process: the user's own stored token is neither sent
        // there nor replaced, whichever way the run ends.
        service::tokenstore::keepInMemoryOnly();
        service::setServerOverride(origin);
        active = true;
    }
    bool given() const { return origin.isNotEmpty(); }
    // Whether a token was issued by this run's identity service, so that it may be sent there.
    bool issued(const juce::String& token) const {
        const juce::var claims = Auth0::decodeTokenClaims(token);
        return claims.getDynamicObject() != nullptr &&
               claims["iss"].toString().trimCharactersAtEnd("/") == service::identityUrl();
    }

private:
    juce::String origin;
    bool active = false;
};

void pump(int milliseconds) {
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

// One line from standard input, waiting at most until the deadline; nothing when the input ends
// or the time is up (`timedOut` tells which). Reads the descriptor directly so that nothing sits in
// a stream's buffer while poll() waits.
std::optional<std::string> readLineUntil(std::chrono::steady_clock::time_point deadline, bool& timedOut) {
    static std::string pending;
    timedOut = false;
    for (;;) {
        if (const auto end = pending.find('\n'); end != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || interrupted.load()) {
            timedOut = !interrupted.load();
            return std::nullopt;
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, static_cast<int>(std::min<long long>(left.count(), 250)));
        if (ready < 0 && errno != EINTR)
            return std::nullopt;
        if (ready <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (pending.empty())
                return std::nullopt;
            std::string line;
            line.swap(pending);
            return line;
        }
        // An address is short; a flood on standard input is not one.
        if (pending.size() + static_cast<size_t>(n) > 64 * 1024)
            pending.clear();
        pending.append(buffer, static_cast<size_t>(n));
    }
}

// Starts a login (new verifier and "state") without opening a browser; gives its address.
juce::String startLogin(Auth0& auth) {
    juce::String authorizeUrl;
    auth.setBrowserOpener([&](const juce::String& url) {
        authorizeUrl = url;
        return true;
    });
    auth.login();
    return authorizeUrl.isNotEmpty() ? authorizeUrl : auth.buildAuthorizeUrl();
}

// Another identity service: the user logs in in a browser, which at the end is sent on to the
// application's "varnustems" address. This program cannot receive that address itself, so the
// user pastes it here; only the answer to this login (its one-time "state") is taken.
void logInThroughBrowser(Auth0& auth) {
    const juce::String authorizeUrl = startLogin(auth);
    std::cout << "Log in to the separation service: open this address in a browser,\n  " << authorizeUrl
              << "\nthen paste here the address the browser is sent to at the end (it begins with " << auth.redirectUri
              << "):" << std::endl;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    for (;;) {
        bool timedOut = false;
        const auto line = readLineUntil(deadline, timedOut);
        if (!line) {
            if (interrupted.load())
                throw Failure{"login cancelled"};
            throw Failure{timedOut ? juce::String("not logged in: no address came back within 10 minutes")
                                   : juce::String("not logged in: no address was given")};
        }
        const juce::String text = juce::String::fromUTF8(line->c_str()).trim();
        if (text.isEmpty())
            continue;
        try {
            auth.handleCallback(text);
        } catch (const Auth0::Error& error) {
            throw Failure{"login failed: " + error.description};
        }
        if (auth.state.isEmpty()) {
            if (auth.getStoredToken().isEmpty())
                throw Failure{"login failed: no access token"};
            return;
        }
        std::cout << "That is not the address this login ends at; paste the one that begins with " << auth.redirectUri
                  << "." << std::endl;
    }
}

// Makes sure the service client has an access token. With an identity service on loopback (the
// local service) the authorisation request is sent here and its redirect handed to the client;
// elsewhere a stored, unexpired token is used, or the user logs in in a browser.
void logIn(Auth0& auth, const juce::String& identityBase, const ServerChoice& server) {
    const juce::String stored = auth.getStoredToken();
    // A token of another identity service is never sent to the server chosen for this run.
    const bool fromThisIdentity = !server.given() || server.issued(stored);
    if (stored.isNotEmpty() && fromThisIdentity && Auth0::isUsableAt(stored, juce::Time::currentTimeMillis() + 60000)) {
        auth.useAccessToken(stored);
        return;
    }
    auth.domain = identityBase;
    if (!service::http::isLoopbackUrl(identityBase)) {
        logInThroughBrowser(auth);
        return;
    }
    const juce::String authorizeUrl = startLogin(auth);
    service::http::Request request;
    request.url = authorizeUrl;
    request.maxRedirects = 0;
    request.timeoutMs = 10000;
    juce::String callback;
    {
        service::http::Connection connection(std::move(request));
        if (!connection.open())
            throw Failure{"the separation service does not answer at " + identityBase};
        callback = connection.getHeader("location");
        if (connection.getStatus() != 302 || callback.isEmpty())
            throw Failure{"login refused by " + identityBase + " (status " + juce::String(connection.getStatus()) +
                          ")"};
    }
    try {
        auth.handleCallback(callback);
    } catch (const Auth0::Error& error) {
        throw Failure{"login failed: " + error.description};
    }
    if (auth.getStoredToken().isEmpty())
        throw Failure{"login failed: no access token"};
}

// Shows the job's progress texts: a bar on a terminal, one line per new text otherwise.
class ProgressPrinter : public juce::ActionListener {
public:
    ProgressPrinter() : terminal(::isatty(STDOUT_FILENO) == 1) {}

    void actionListenerCallback(const juce::String& text) override {
        const ProgressMessage message = ProgressMessage::decode(text);
        last = message.message;
        if (terminal) {
            const int percent = juce::jlimit(0, 100, message.progress);
            const int filled = percent * 30 / 100;
            juce::String bar = "\r[" + juce::String::repeatedString("#", filled) +
                               juce::String::repeatedString(" ", 30 - filled) + "] " +
                               juce::String(percent).paddedLeft(' ', 3) + "% " + message.message;
            const int width = bar.length();
            if (width < lastWidth)
                bar << juce::String::repeatedString(" ", lastWidth - width);
            lastWidth = width;
            std::cout << bar << std::flush;
        } else {
            // In a log, one line per new text and per tenth of the way.
            const int step = juce::jlimit(0, 100, message.progress) / 10;
            if (message.message == lastLine && step == lastProgress)
                return;
            std::cout << message.message;
            if (message.progress > 0)
                std::cout << " (" << juce::jlimit(0, 100, message.progress) << "%)";
            std::cout << std::endl;
            lastLine = message.message;
            lastProgress = step;
        }
    }

    void finish() {
        if (terminal && lastWidth > 0)
            std::cout << std::endl;
        lastWidth = 0;
    }

    juce::String last;

private:
    const bool terminal;
    juce::String lastLine;
    int lastProgress = -1;
    int lastWidth = 0;
};

// What every project of this run is given; main builds it.
struct RunContext {
    Auth0& auth;
    ProjectServices services;
};

std::unique_ptr<VarnuProject> openProject(const juce::String& path, const RunContext& context) {
    juce::File file = resolvePath(path);
    if (file.isDirectory())
        file = file.getChildFile(file.getFileName() + VarnuProject::projectFileExtension);
    if (!file.exists())
        throw Failure{"no project file at " + file.getFullPathName()};
    requireRegularFile(file, "project file");
    auto project = std::make_unique<VarnuProject>(file, context.services);
    PersistenceContext persistence;
    if (!project->load(file, persistence))
        throw Failure{"cannot open " + file.getFullPathName() + ": " + persistence.errors.joinIntoString("; ")};
    if (project->currentAlgorithm != AlgorithmType::none)
        project->selectAlgorithm(project->currentAlgorithm);
    return project;
}

bool hasSeparatedResult(const VarnuProject& project) {
    return project.currentAlgorithm != AlgorithmType::none && project.currentAlgorithm != AlgorithmType::source &&
           project.getAlgorithm(project.currentAlgorithm) != nullptr;
}

void exportStemFile(VarnuProject& project, const juce::File& output) {
    if (!hasSeparatedResult(project))
        throw Failure{"the project has no separated result to export"};
    StemExportRequest request;
    if (!exportProjectStems(project, output, request))
        throw Failure{"stem export failed: " +
                      (request.errorText.isNotEmpty() ? request.errorText : juce::String("Error when exporting."))};
    std::cout << "Stem file: " << output.getFullPathName() << std::endl;
}

void exportWavFiles(VarnuProject& project, const juce::File& folder, const VarnuProject::WavExportOptions& options) {
    if (!hasSeparatedResult(project))
        throw Failure{"the project has no separated result to export"};
    if (!folder.isDirectory() && !folder.createDirectory())
        throw Failure{"cannot create the folder " + folder.getFullPathName()};
    if (!project.exportWav(folder, options))
        throw Failure{"WAV export into " + folder.getFullPathName() + " failed"};
    std::cout << "WAV files in " << folder.getFullPathName() << std::endl;
}

// -------------------------------------------------------------------------------------------------

int separate(Arguments& args, const RunContext& context) {
    const auto algorithmName = args.option("--algorithm");
    const AlgorithmType type = algorithmName ? parseAlgorithm((*algorithmName)[0]) : AlgorithmType::advanced;
    const auto out = args.option("--out");
    const bool wav = args.flag("--wav");
    const bool stem = args.flag("--stem");
    const Preset* preset = parsePreset(args.option("--preset"));
    const auto server = args.option("--server");
    const juce::String songPath = args.single("SONG");

    const juce::File song = resolvePath(songPath);
    if (!song.exists())
        throw Failure{"no song file at " + song.getFullPathName()};
    requireRegularFile(song, "song");
    const juce::String name = song.getFileNameWithoutExtension();
    const juce::File outDir = resolvePath(out ? (*out)[0] : juce::String("."));
    const juce::File folder = outDir.getChildFile(name);
    const juce::File projectFile = folder.getChildFile(name + VarnuProject::projectFileExtension);
    if (folder.exists() &&
        !(folder.isDirectory() && folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*") == 0))
        throw Failure{"the project folder " + folder.getFullPathName() + " already exists; choose another --out"};

    ServerChoice serverChoice(server);
    serverChoice.apply();
    const juce::String identityBase = service::identityUrl();

    // The folder is made here and removed again unless the run succeeds, so a failed or cancelled
    // run leaves no half-written project behind.
    const bool madeFolder = !folder.exists();
    if (!folder.createDirectory())
        throw Failure{"cannot create the folder " + folder.getFullPathName()};
    struct FolderGuard {
        juce::File folder;
        bool keep = false;
        bool made = false;
        ~FolderGuard() {
            if (!keep && made)
                folder.deleteRecursively();
            else if (!keep)
                for (const auto& child : folder.findChildFiles(juce::File::findFilesAndDirectories, false))
                    child.deleteRecursively();
        }
    } guard{folder, false, madeFolder};

    Auth0& auth = context.auth;
    auth.domain = identityBase;

    auto project = std::make_unique<VarnuProject>(projectFile, context.services);
    // The separation starts below, after the login, with the algorithm asked for.
    project->autoSeparate = false;
    const juce::String importError = project->importSourceFile(song);
    if (importError.isNotEmpty())
        throw Failure{importError};
    std::cout << "Imported " << song.getFullPathName() << std::endl;

    if (interrupted)
        throw Failure{"cancelled"};
    logIn(auth, identityBase, serverChoice);
    if (interrupted)
        throw Failure{"cancelled"};

    SeparationJob* job = project->getSeparationJob();
    if (job == nullptr)
        throw Failure{"no separation job available"};
    ProgressPrinter printer;
    job->addActionListener(&printer);
    struct ListenerGuard {
        SeparationJob* job;
        ProgressPrinter* printer;
        ~ListenerGuard() { job->removeActionListener(printer); }
    } listenerGuard{job, &printer};

    const auto started = std::chrono::steady_clock::now();
    project->startSeparation(type);
    if (!job->isRunning() && project->pendingAlgorithm != AlgorithmType::none)
        throw Failure{"not logged in to the separation service"};
    bool cancelled = false;
    while (job->isRunning()) {
        if (interrupted && !cancelled) {
            cancelled = true;
            printer.finish();
            std::cout << "Cancelling..." << std::endl;
            // Waits for the job's thread to end; the folder guard then removes every track.
            job->cancel();
        }
        pump(50);
    }
    pump(200);
    printer.finish();
    if (cancelled || interrupted)
        throw Failure{"separation cancelled"};
    if (project->getAlgorithmState(type) != AlgorithmState::currentResult &&
        project->getAlgorithmState(type) != AlgorithmState::resultAvailable)
        throw Failure{"separation failed: " + (printer.last.isNotEmpty() ? printer.last : job->getLastMessage())};
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << getDisplayName(type) << " separation took " << juce::String(seconds, 1) << " s" << std::endl;
    if (project->currentAlgorithm != type)
        project->selectAlgorithm(type);

    if (preset != nullptr)
        applyPreset(*project, *preset);
    if (!project->save())
        throw Failure{"cannot write the project file " + project->getProjectFile().getFullPathName()};
    guard.keep = true;
    std::cout << "Project: " << project->getProjectFile().getFullPathName() << std::endl;
    std::cout << "Tracks: " << project->getTrackFile(type, TrackKind::vocals).getParentDirectory().getFullPathName()
              << std::endl;

    if (wav)
        exportWavFiles(*project, folder, project->getInitialExportOptions());
    if (stem)
        exportStemFile(*project, folder.getChildFile(stemexport::defaultFileName(*project) + ".stem.mp4"));
    return exitOk;
}

int exportCommand(Arguments& args, const RunContext& context) {
    const auto wav = args.option("--wav");
    if (!wav)
        throw UsageError{"export needs --wav DIR"};
    const auto tracks = args.option("--tracks");
    const auto selection = args.option("--selection", 2);
    const Preset* preset = parsePreset(args.option("--preset"));
    const auto server = args.option("--server");
    const juce::String path = args.single("PROJECT");

    // Without --tracks, the export dialog's choice: every unmuted track and the mix.
    std::optional<VarnuProject::WavExportOptions> chosen;
    if (tracks) {
        VarnuProject::WavExportOptions& options = chosen.emplace();
        options = {false, false, false, false, false};
        for (const auto& item : juce::StringArray::fromTokens((*tracks)[0], ",", "")) {
            const juce::String t = item.trim();
            if (t == "vocals")
                options.vocals = true;
            else if (t == "drums")
                options.drums = true;
            else if (t == "music")
                options.music = true;
            else if (t == "mix")
                options.mix = true;
            else
                throw UsageError{"unknown track " + t + " (vocals, drums, music or mix)"};
        }
    }
    double start = 0.0, end = 0.0;
    if (selection) {
        // A decimal number of seconds, whole and finite; "nan", "inf" or "1e999" are not seconds.
        const auto seconds = [](const juce::String& text) {
            const std::string bytes = text.trim().toStdString();
            char* rest = nullptr;
            const double value = bytes.empty() ? NAN : std::strtod(bytes.c_str(), &rest);
            if (rest == nullptr || *rest != '\0' || !std::isfinite(value) ||
                bytes.find_first_not_of("0123456789.+-eE") != std::string::npos)
                throw UsageError{"--selection needs START and END in seconds"};
            return value;
        };
        start = seconds((*selection)[0]);
        end = seconds((*selection)[1]);
        if (!(end > start))
            throw UsageError{"--selection needs END after START"};
    }

    ServerChoice serverChoice(server);
    serverChoice.apply();
    auto project = openProject(path, context);
    if (preset != nullptr)
        applyPreset(*project, *preset);
    VarnuProject::WavExportOptions options = chosen ? *chosen : project->getInitialExportOptions();
    options.selectionOnly = false;
    if (selection) {
        // Clamped to the song; what is left of it must not be empty.
        const double rate = project->getMixer().getTrack(1).getSampleRate();
        const double duration = rate > 0.0 ? static_cast<double>(project->getMixer().getTotalLength()) / rate : 0.0;
        const double from = std::clamp(start, 0.0, duration);
        const double to = std::clamp(end, 0.0, duration);
        if (!(to > from))
            throw Failure{"the selection " + juce::String(start) + " - " + juce::String(end) +
                          " s lies outside the song (" + juce::String(duration, 2) + " s long)"};
        project->hasSelection = true;
        project->selectionStart = static_cast<float>(from);
        project->selectionEnd = static_cast<float>(to);
        options.selectionOnly = true;
    }
    exportWavFiles(*project, resolvePath((*wav)[0]), options);
    return exitOk;
}

int stemCommand(Arguments& args, const RunContext& context) {
    const auto output = args.option("-o");
    if (!output)
        throw UsageError{"stem needs -o FILE"};
    const juce::String path = args.single("PROJECT");
    juce::File file = resolvePath((*output)[0]);
    // The stem tool gives a name without an extension its own; named here, what is printed is
    // the file written.
    if (std::filesystem::path(file.getFileName().toStdString()).extension().empty())
        file = file.getSiblingFile(file.getFileName() + ".stem.mp4");
    auto project = openProject(path, context);
    exportStemFile(*project, file);
    return exitOk;
}

int infoCommand(Arguments& args, const RunContext& context) {
    const juce::String path = args.single("PROJECT");
    auto project = openProject(path, context);
    std::cout << "Project: " << project->getProjectFile().getFullPathName() << "\n";
    std::cout << "Source: " << project->getSourceFile().getFullPathName() << "\n";
    std::cout << "Current result: "
              << (project->currentAlgorithm == AlgorithmType::none ? juce::String("none")
                                                                   : getDisplayName(project->currentAlgorithm))
              << "\n";
    std::cout << "Master gain: " << project->masterGain << "\n";
    if (project->hasSelection)
        std::cout << "Selection: " << project->selectionStart << " - " << project->selectionEnd << " s\n";
    for (const AlgorithmType type : {AlgorithmType::advanced, AlgorithmType::genericHQ, AlgorithmType::automaticHQ}) {
        const Algorithm* result = project->getAlgorithm(type);
        if (result == nullptr)
            continue;
        std::cout << getDisplayName(type) << ":\n";
        for (const TrackKind kind : {TrackKind::vocals, TrackKind::drums, TrackKind::music}) {
            const TrackModel* track = result->getTrack(kind);
            if (track == nullptr)
                continue;
            const juce::File file = project->getTrackFile(type, kind);
            std::cout << "  " << getDefaultFileName(kind).upToFirstOccurrenceOf(".", false, false).paddedRight(' ', 7)
                      << " " << (file.existsAsFile() ? file.getFullPathName() : juce::String("(missing)")) << "  gain "
                      << track->gain << "  pan " << track->pan << "  balance " << track->balance
                      << (track->muted ? "  muted" : "") << "\n";
        }
    }
    std::cout << std::flush;
    return exitOk;
}

int run(int argc, char** argv, const RunContext& context) {
    if (argc < 2)
        throw UsageError{"missing command"};
    const juce::String command = juce::String::fromUTF8(argv[1]);
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << usageText;
        return exitOk;
    }
    Arguments args(argc, argv, 2);
    if (command == "separate")
        return separate(args, context);
    if (command == "export")
        return exportCommand(args, context);
    if (command == "stem")
        return stemCommand(args, context);
    if (command == "info")
        return infoCommand(args, context);
    throw UsageError{"unknown command " + command};
}

} // namespace

int main(int argc, char** argv) {
    installInterruptHandlers();
    int code = exitOk;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        // The login outlives every project of the run; "separate" points it at the run's identity
        // service before it is used.
        Auth0 auth;
        RunContext context{auth, {}};
        context.services.makeSeparationJob = Separator::factory(&auth);
        context.services.login = &auth;
        try {
            code = run(argc, argv, context);
        } catch (const UsageError& error) {
            std::cerr << "varnu-stems-cli: " << error.message << "\n" << usageText;
            code = exitUsage;
        } catch (const Failure& error) {
            std::cerr << "varnu-stems-cli: " << error.message << std::endl;
            code = exitFailure;
        } catch (const std::exception& error) {
            std::cerr << "varnu-stems-cli: " << error.what() << std::endl;
            code = exitFailure;
        }
    }
    return code;
}
