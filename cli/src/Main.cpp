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

#include "BatchDisplay.h"
#include "SongList.h"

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
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int exitOk = 0;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

const char* const usageText =
    "usage:\n"
    "  varnu-stems-cli separate SONG|FOLDER... [--algorithm advanced|generic-hq|automatic-hq] [--out DIR]\n"
    "                                [--wav] [--stem] [--preset default|drum-track|backing-track|a-cappella]\n"
    "                                [--jobs N]\n"
    "  varnu-stems-cli export PROJECT --wav DIR [--tracks vocals,drums,music,mix]\n"
    "                                [--selection START END] [--preset NAME]\n"
    "  varnu-stems-cli stem PROJECT -o FILE\n"
    "  varnu-stems-cli info PROJECT\n"
    "options for every command: --server URL  (the separation service, default the built-in one)\n"
    "  --  ends the options: what follows is a file name even when it starts with \"-\"\n"
    "separate takes several songs: a FOLDER stands for the audio files directly inside it, in name\n"
    "order (its subfolders are not searched). Up to N songs (--jobs, 1 to 8, default 3) separate at a\n"
    "time, each into its own project DIR/NAME/NAME.varnu; a song given twice is separated once, and\n"
    "songs of the same name get numbered projects (\"NAME (2)\"). A failed song does not stop the\n"
    "others. Exit code: 0 when every song succeeded, 1 when any failed or the run was cancelled,\n"
    "2 on wrong usage.\n";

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
        const juce::StringArray given = all(what);
        if (given.size() != 1)
            throw UsageError{"unexpected argument " + given[1]};
        return given[0];
    }

    // The positional arguments left, at least one; an option left is a usage error.
    juce::StringArray all(const char* what) {
        for (const auto& item : items)
            if (item.startsWith("-") && item != "-")
                throw UsageError{"unknown option " + item};
        juce::StringArray given(items);
        given.addArray(positional);
        if (given.isEmpty())
            throw UsageError{juce::String("missing ") + what};
        return given;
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

// Starts a login (new verifier and "state") without opening a browser; gives its address. The
// opener stays with the login after this returns: a job whose token is refused starts a login of
// its own later, which must find something alive to hand its address to, and no browser.
juce::String startLogin(Auth0& auth) {
    const auto authorizeUrl = std::make_shared<juce::String>();
    auth.setBrowserOpener([authorizeUrl](const juce::String& url) {
        *authorizeUrl = url;
        return true;
    });
    auth.login();
    return authorizeUrl->isNotEmpty() ? *authorizeUrl : auth.buildAuthorizeUrl();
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
// The token must stay usable for `neededMs` more.
void logIn(Auth0& auth, const juce::String& identityBase, const ServerChoice& server, juce::int64 neededMs = 60000) {
    const juce::String stored = auth.getStoredToken();
    // A token of another identity service is never sent to the server chosen for this run.
    const bool fromThisIdentity = !server.given() || server.issued(stored);
    if (stored.isNotEmpty() && fromThisIdentity &&
        Auth0::isUsableAt(stored, juce::Time::currentTimeMillis() + neededMs)) {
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

// Both give the line that tells where the files are; the caller prints it.
juce::String exportStemFile(VarnuProject& project, const juce::File& output) {
    if (!hasSeparatedResult(project))
        throw Failure{"the project has no separated result to export"};
    StemExportRequest request;
    if (!exportProjectStems(project, output, request))
        throw Failure{"stem export failed: " +
                      (request.errorText.isNotEmpty() ? request.errorText : juce::String("Error when exporting."))};
    return "Stem file: " + output.getFullPathName();
}

juce::String exportWavFiles(VarnuProject& project, const juce::File& folder,
                            const VarnuProject::WavExportOptions& options) {
    if (!hasSeparatedResult(project))
        throw Failure{"the project has no separated result to export"};
    if (!folder.isDirectory() && !folder.createDirectory())
        throw Failure{"cannot create the folder " + folder.getFullPathName()};
    if (!project.exportWav(folder, options))
        throw Failure{"WAV export into " + folder.getFullPathName() + " failed"};
    return "WAV files in " + folder.getFullPathName();
}

// -------------------------------------------------------------------------------------------------

struct SeparateOptions {
    AlgorithmType type = AlgorithmType::advanced;
    juce::File outDir;
    bool wav = false;
    bool stem = false;
    const Preset* preset = nullptr;
};

struct SongResult {
    bool ok = false;
    bool began = false;
    juce::String text; // "done" or what went wrong
    double seconds = 0.0;
};

// What a song tells along the way, whether the run is one song's or a batch's.
class SongReport {
public:
    enum class Detail { timing, project, tracks, files };

    virtual ~SongReport() = default;
    virtual void beginning(int song) = 0;
    virtual void imported(int song, const juce::File& file) = 0;
    // The job's progress text, encoded as a ProgressMessage.
    virtual void progress(int song, const juce::String& encoded) = 0;
    virtual void detail(int song, Detail kind, const juce::String& text) = 0;
    virtual void ended(int song, const SongResult& result) = 0;
    virtual void cancelling() = 0;
    // Before the login, which may ask something on the terminal.
    virtual void pause() {}
    virtual void refresh() {}
};

// A run of one song prints what it always printed: the job's progress, the project and its files;
// a failure is the run's one message.
class SingleSongReport : public SongReport {
public:
    void beginning(int) override {}
    void imported(int, const juce::File& file) override {
        std::cout << "Imported " << file.getFullPathName() << std::endl;
    }
    void progress(int, const juce::String& encoded) override { printer.actionListenerCallback(encoded); }
    void detail(int, Detail, const juce::String& text) override { std::cout << text << std::endl; }
    void ended(int, const SongResult&) override { printer.finish(); }
    void cancelling() override {
        printer.finish();
        std::cout << "Cancelling..." << std::endl;
    }
    void pause() override { printer.finish(); }

private:
    ProgressPrinter printer;
};

// Several songs: a line each while they run, a line that stays when each ends (with where its
// project is), the table at the end.
class BatchReport : public SongReport {
public:
    BatchReport(const std::vector<cli::Song>& songs, bool inPlace) : display(std::cout, inPlace, shownNames(songs)) {}

    void beginning(int song) override {
        display.setStatus(song, "Importing...", 0);
        display.refresh(true);
    }
    void imported(int song, const juce::File&) override { display.setStatus(song, "Imported", 0); }
    void progress(int song, const juce::String& encoded) override {
        const ProgressMessage message = ProgressMessage::decode(encoded);
        display.setStatus(song, message.message, message.progress);
    }
    void detail(int song, Detail kind, const juce::String& text) override {
        if (kind == Detail::project || kind == Detail::files)
            display.print(display.label(song) + ": " + text);
    }
    void ended(int song, const SongResult& result) override {
        display.remove(song);
        display.print(display.label(song) + ": " +
                      (result.ok ? "done (" + juce::String(result.seconds, 1) + " s)" : "failed: " + result.text));
    }
    void cancelling() override { display.print("Cancelling..."); }
    void pause() override { display.clear(); }
    void refresh() override { display.refresh(); }
    void close() { display.clear(); }

private:
    static juce::StringArray shownNames(const std::vector<cli::Song>& songs) {
        juce::StringArray names;
        for (const auto& song : songs)
            names.add(song.shown);
        return names;
    }

    cli::BatchDisplay display;
};

// The project folder of a song: made when the song begins and removed again unless the song
// succeeds, so that a failed or cancelled song leaves no half-written project behind. A folder
// that was there already (empty) is only emptied again.
struct FolderGuard {
    juce::File folder;
    bool keep = false;
    bool made = false;
    FolderGuard() = default;
    FolderGuard(const FolderGuard&) = delete;
    FolderGuard& operator=(const FolderGuard&) = delete;
    ~FolderGuard() {
        if (folder == juce::File() || keep)
            return;
        if (made)
            folder.deleteRecursively();
        else
            for (const auto& child : folder.findChildFiles(juce::File::findFilesAndDirectories, false))
                child.deleteRecursively();
    }
};

// One song from its import to its saved, exported project: its own project and separation job.
// Message thread.
class SongRun : private juce::ActionListener, private juce::ChangeListener {
public:
    SongRun(const cli::Song& songToRun, int songIndex, const SeparateOptions& runOptions, const RunContext& runContext,
            SongReport& songReport)
        : song(songToRun), index(songIndex), options(runOptions), context(runContext), report(songReport) {}

    // The listeners go first; then the project, whose job's thread is waited for; then the
    // guard removes what an unfinished song made.
    ~SongRun() override {
        if (job != nullptr) {
            job->removeActionListener(this);
            job->removeChangeListener(this);
        }
    }

    // Checks the song and its project folder, makes the folder and imports the song.
    void prepare() {
        if (song.problem.isNotEmpty())
            throw Failure{song.problem};
        if (!song.file.exists())
            throw Failure{"no song file at " + song.file.getFullPathName()};
        requireRegularFile(song.file, "song");
        const juce::File folder = options.outDir.getChildFile(song.projectName);
        if (folder.exists() &&
            !(folder.isDirectory() && folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*") == 0))
            throw Failure{"the project folder " + folder.getFullPathName() + " already exists; choose another --out"};
        guard.folder = folder;
        guard.made = !folder.exists();
        if (!folder.createDirectory())
            throw Failure{"cannot create the folder " + folder.getFullPathName()};

        project = std::make_unique<VarnuProject>(
            folder.getChildFile(song.projectName + VarnuProject::projectFileExtension), context.services);
        // The separation starts after the login, with the algorithm asked for.
        project->autoSeparate = false;
        const juce::String importError = project->importSourceFile(song.file);
        if (importError.isNotEmpty())
            throw Failure{importError};
        report.imported(index, song.file);
    }

    // Starts the separation; the login is done.
    void start() {
        job = project->getSeparationJob();
        if (job == nullptr)
            throw Failure{"no separation job available"};
        job->addActionListener(this);
        job->addChangeListener(this);
        started = std::chrono::steady_clock::now();
        project->startSeparation(options.type);
        if (!job->isRunning() && project->pendingAlgorithm != AlgorithmType::none)
            throw Failure{"not logged in to the separation service"};
    }

    // Whether the job's run has ended and the project has taken in what it produced.
    bool hasEnded() const { return ended->load(); }

    // Waits (a bounded time) for the job's thread to end.
    void cancel() {
        if (job != nullptr)
            job->cancel();
    }

    // After the end of the job: saves and exports what it produced, or throws what went wrong.
    void complete(bool cancelled) {
        if (cancelled)
            throw Failure{"separation cancelled"};
        const AlgorithmType type = options.type;
        if (project->getAlgorithmState(type) != AlgorithmState::currentResult &&
            project->getAlgorithmState(type) != AlgorithmState::resultAvailable)
            throw Failure{"separation failed: " + (lastMessage.isNotEmpty() ? lastMessage : job->getLastMessage())};
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        report.detail(index, SongReport::Detail::timing,
                      getDisplayName(type) + " separation took " + juce::String(seconds, 1) + " s");
        if (project->currentAlgorithm != type)
            project->selectAlgorithm(type);

        if (options.preset != nullptr)
            applyPreset(*project, *options.preset);
        if (!project->save())
            throw Failure{"cannot write the project file " + project->getProjectFile().getFullPathName()};
        guard.keep = true;
        report.detail(index, SongReport::Detail::project, "Project: " + project->getProjectFile().getFullPathName());
        report.detail(index, SongReport::Detail::tracks,
                      "Tracks: " +
                          project->getTrackFile(type, TrackKind::vocals).getParentDirectory().getFullPathName());

        const juce::File folder = guard.folder;
        if (options.wav)
            report.detail(index, SongReport::Detail::files,
                          exportWavFiles(*project, folder, project->getInitialExportOptions()));
        if (options.stem)
            report.detail(
                index, SongReport::Detail::files,
                exportStemFile(*project, folder.getChildFile(stemexport::defaultFileName(*project) + ".stem.mp4")));
    }

private:
    void actionListenerCallback(const juce::String& text) override {
        lastMessage = ProgressMessage::decode(text).message;
        report.progress(index, text);
    }

    // The project hears of the run's end from the same message and takes the result in then; what
    // is posted from here runs after that.
    void changeListenerCallback(juce::ChangeBroadcaster*) override {
        if (job->isRunning())
            return;
        juce::MessageManager::callAsync([flag = ended] { *flag = true; });
    }

    const cli::Song song;
    const int index;
    const SeparateOptions& options;
    const RunContext& context;
    SongReport& report;
    FolderGuard guard;
    std::unique_ptr<VarnuProject> project;
    SeparationJob* job = nullptr;
    juce::String lastMessage;
    std::chrono::steady_clock::time_point started{};
    // Shared with what is posted to the message queue, which may run after this song is gone.
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
};

// Runs the songs, up to `jobs` at a time, each to its end; a failed song does not stop the
// others. Ctrl-C, or a login that fails, stops the run: no further song begins, and the songs in
// work are cancelled and leave nothing behind.
std::vector<SongResult> runSongs(const std::vector<cli::Song>& songs, size_t jobs, const SeparateOptions& options,
                                 const RunContext& context, const ServerChoice& server, SongReport& report) {
    std::vector<SongResult> results(songs.size());
    std::vector<std::unique_ptr<SongRun>> runs(songs.size());
    std::vector<std::chrono::steady_clock::time_point> begun(songs.size());
    std::vector<size_t> working;
    size_t next = 0;
    juce::String stopReason;
    bool cancelSent = false;
    bool loggedIn = false;
    // What is left of the token when a song begins: one song's time at most, queue included, when
    // several share it; a single song asks what it always asked.
    const juce::int64 tokenMarginMs = songs.size() > 1 ? 15 * 60 * 1000 : 60 * 1000;
    const juce::String identityBase = service::identityUrl();
    context.auth.domain = identityBase;

    const auto end = [&](size_t song, bool ok, const juce::String& text) {
        SongResult& result = results[song];
        result.ok = ok;
        result.text = text;
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun[song]).count();
        // The project goes (its job's thread ended) before the report is told.
        runs[song].reset();
        report.ended(static_cast<int>(song), result);
    };

    for (;;) {
        if (interrupted && stopReason.isEmpty())
            stopReason = "separation cancelled";
        if (stopReason.isNotEmpty() && !cancelSent) {
            cancelSent = true;
            if (!working.empty()) {
                report.cancelling();
                for (const size_t song : working)
                    runs[song]->cancel();
            }
        }

        while (stopReason.isEmpty() && !interrupted && working.size() < jobs && next < songs.size()) {
            // A login takes the token away from the songs in work until it has its own, so a
            // token about to run out is renewed only when none is in work.
            const bool needsLogin = !loggedIn || !Auth0::isUsableAt(context.auth.getStoredToken(),
                                                                    juce::Time::currentTimeMillis() + tokenMarginMs);
            if (needsLogin && !working.empty())
                break;
            const size_t song = next++;
            begun[song] = std::chrono::steady_clock::now();
            results[song].began = true;
            runs[song] = std::make_unique<SongRun>(songs[song], static_cast<int>(song), options, context, report);
            report.beginning(static_cast<int>(song));
            try {
                runs[song]->prepare();
                if (interrupted)
                    throw Failure{"cancelled"};
            } catch (const Failure& failure) {
                end(song, false, failure.message);
                continue;
            }
            // Once for the run, and again only when its token is gone or about to run out.
            try {
                if (needsLogin) {
                    report.pause();
                    logIn(context.auth, identityBase, server, tokenMarginMs);
                    loggedIn = true;
                }
                if (interrupted)
                    throw Failure{"cancelled"};
            } catch (const Failure& failure) {
                stopReason = failure.message;
                end(song, false, failure.message);
                break;
            }
            try {
                runs[song]->start();
                working.push_back(song);
            } catch (const Failure& failure) {
                end(song, false, failure.message);
            }
        }

        for (auto it = working.begin(); it != working.end();) {
            const size_t song = *it;
            if (!runs[song]->hasEnded()) {
                ++it;
                continue;
            }
            it = working.erase(it);
            try {
                runs[song]->complete(cancelSent);
                end(song, true, "done");
            } catch (const Failure& failure) {
                end(song, false, failure.message);
            }
        }

        if (working.empty() && (next == songs.size() || stopReason.isNotEmpty()))
            break;
        report.refresh();
        pump(50);
    }
    for (size_t song = next; song < songs.size(); ++song)
        results[song].text = "not begun: " + stopReason;
    return results;
}

juce::String secondsText(const SongResult& result) {
    return result.began ? juce::String(result.seconds, 1) + " s" : juce::String("-");
}

int separate(Arguments& args, const RunContext& context) {
    SeparateOptions options;
    const auto algorithmName = args.option("--algorithm");
    options.type = algorithmName ? parseAlgorithm((*algorithmName)[0]) : AlgorithmType::advanced;
    const auto out = args.option("--out");
    options.wav = args.flag("--wav");
    options.stem = args.flag("--stem");
    options.preset = parsePreset(args.option("--preset"));
    const auto jobsOption = args.option("--jobs");
    size_t jobs = 3;
    if (jobsOption) {
        const juce::String text = (*jobsOption)[0].trim();
        if (!text.containsOnly("0123456789") || text.isEmpty() || text.length() > 2 || text.getIntValue() < 1 ||
            text.getIntValue() > 8)
            throw UsageError{"--jobs needs a number from 1 to 8"};
        jobs = static_cast<size_t>(text.getIntValue());
    }
    const auto server = args.option("--server");
    const juce::StringArray given = args.all("SONG");
    ServerChoice serverChoice(server);

    juce::Array<juce::File> files;
    for (const auto& path : given)
        files.add(resolvePath(path));
    juce::StringArray repeats;
    const std::vector<cli::Song> songs = cli::listSongs(files, given, repeats);
    for (const auto& repeat : repeats)
        std::cout << cli::printableLine(repeat) << std::endl;
    options.outDir = resolvePath(out ? (*out)[0] : juce::String("."));

    serverChoice.apply();
    if (songs.size() == 1) {
        SingleSongReport report;
        const SongResult result = runSongs(songs, 1, options, context, serverChoice, report).front();
        if (!result.ok)
            throw Failure{result.text};
        return exitOk;
    }

    // In place only where a terminal can take it; elsewhere (a log, a pipe) plain lines.
    const char* term = std::getenv("TERM");
    const bool inPlace = ::isatty(STDOUT_FILENO) == 1 && !(term != nullptr && std::strcmp(term, "dumb") == 0);
    std::vector<SongResult> results;
    {
        BatchReport report(songs, inPlace);
        results = runSongs(songs, std::min(jobs, songs.size()), options, context, serverChoice, report);
        report.close();
    }
    std::vector<cli::SummaryRow> rows;
    int failed = 0;
    for (size_t i = 0; i < songs.size(); ++i) {
        rows.push_back({songs[i].shown, results[i].text, secondsText(results[i])});
        failed += results[i].ok ? 0 : 1;
    }
    std::cout << "\n" << cli::summaryTable(rows) << std::flush;
    if (failed == 0)
        return exitOk;
    std::cerr << "varnu-stems-cli: "
              << (interrupted
                      ? juce::String("separation cancelled")
                      : juce::String(failed) + " of " + juce::String(static_cast<int>(songs.size())) + " songs failed")
              << std::endl;
    return exitFailure;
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
    std::cout << exportWavFiles(*project, resolvePath((*wav)[0]), options) << std::endl;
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
    std::cout << exportStemFile(*project, file) << std::endl;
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
