/*
 * Launches the command-line program and judges it by exit code, printed text and the files it
 * leaves. The launchers differ in how they connect it: JUCE's process class, a pair of pipes for
 * prompts and signals, raw argument bytes with a time limit, or a pseudo-terminal. Tests in the
 * CliEndToEnd suite share one service process and an environment that its set-up prepares before a
 * program is spawned, because children copy the environment at their start. The other suites use
 * unreachable addresses or synthetic projects written straight to disk, so they need no service.
 * Small readers of the summary table, the screen and folders turn results into comparable values.
 */
#include "ServiceTestSupport.h"
#include "TestEnvironment.h"

#include <service/Http.h>
#include <service/ServiceConfig.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. It is handed to posix_spawn, so changes made with
// setenv in the tests reach the children.
extern char** environ;

// varnu-stems-cli as a user runs it: a separate process against the real local service, with its own
// settings, data and state folders.
namespace {

using namespace std::chrono_literals;

// What a run gave. The exit code stays -1 when the program could not be started, so a comparison
// with 0, 1 or 2 then fails instead of passing by accident.
struct Outcome {
    int exitCode = -1;
    juce::String output;
};

// Runs the program to its end; stdout and stderr together unless only stderr is asked for.
Outcome runCli(const juce::StringArray& arguments, bool errorsOnly = false) {
    // The command is a list and not one text, so paths with spaces, such as "no such song.mp3",
    // need no quoting.
    juce::StringArray command{VARNU_CLI_PROGRAM};
    command.addArray(arguments);
    juce::ChildProcess process;
    // With errorsOnly the normal output is not captured at all, which lets callers count the lines
    // of an error message without ordinary output between them.
    if (!process.start(command, errorsOnly ? juce::ChildProcess::wantStdErr
                                           : juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return {};
    Outcome outcome;
    // Reading goes on until the program closes its output and must come before the wait: a program
    // that fills an unread pipe would block and not end. The ten minutes below therefore bound
    // just the wait after the output has closed.
    outcome.output = process.readAllProcessOutput();
    process.waitForProcessToFinish(600000);
    outcome.exitCode = static_cast<int>(process.getExitCode());
    return outcome;
}

// The program with its standard input and output on pipes (stderr joins stdout), for what needs a
// conversation or a signal: the browser login and Ctrl-C.
class Interactive {
public:
    // Builds two pipes, gives the child one end of each as its standard streams and keeps the
    // other ends. If the pipes or the start fail, pid stays -1 and started() tells so; callers
    // check that before they use the object.
    explicit Interactive(const juce::StringArray& arguments) {
        int in[2], out[2];
        // O_CLOEXEC drops the original descriptors when the child starts the program, while the
        // copies made by dup2 stay open. Without it the child would hold a write end of its own
        // input, and closeInput() could not give it an end of file.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        // This vector owns the characters that argv points to. It must be complete before the
        // pointers are taken, since growing it may move the strings, and it must outlive the spawn
        // call.
        std::vector<std::string> texts{VARNU_CLI_PROGRAM};
        for (const auto& a : arguments)
            texts.push_back(a.toStdString());
        std::vector<char*> argv;
        for (auto& t : texts)
            argv.push_back(t.data());
        // The argument list has no count, so a null pointer has to mark its end.
        argv.push_back(nullptr);
        // posix_spawn reports failure by its return value, and pid must then not be relied on;
        // setting it to -1 keeps started() and the destructor right.
        if (::posix_spawn(&pid, VARNU_CLI_PROGRAM, &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // Our copies of the child's ends have been closed just above. If the write end of the
        // output stayed open here, read() would not report the end after the program has gone.
        input = in[1];
        output = out[0];
    }
    // A negative exitCode means that finish() has not collected the process, because an assertion
    // left the test early or the time ran out. It is then killed and waited for, so that neither a
    // running program nor a zombie outlives the test.
    ~Interactive() {
        if (pid > 0 && exitCode < 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        closeInput();
        if (output >= 0)
            ::close(output);
    }

    bool started() const { return pid > 0; }
    // Sends the text as it stands. No line end is added, so an answer to a prompt has to bring its
    // own "\n".
    void write(const juce::String& text) {
        const std::string bytes = text.toStdString();
        [[maybe_unused]] const auto n = ::write(input, bytes.data(), bytes.size());
    }
    // Gives the program an end of file on its standard input. Resetting the descriptor to -1 makes
    // repeated calls harmless: a test, finish() and the destructor may each call it, and a second
    // close could hit a descriptor reused elsewhere.
    void closeInput() {
        if (input >= 0)
            ::close(input);
        input = -1;
    }
    // Requires a started program. With pid at -1, kill() would address the processes this user may
    // signal instead of one child, so tests assert started() first.
    void signal(int number) { ::kill(pid, number); }

    // Reads until the output holds the text (true) or the program ends or the time is up (false).
    bool waitFor(const juce::String& text, std::chrono::milliseconds limit) {
        // One deadline on the steady clock covers the whole call, so output that trickles in does
        // not extend the limit and a change of the system time does not matter.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // The search covers what earlier calls have read too, so text that has already arrived
        // gives true at once without reading. Empty text counts as found.
        while (!text.isEmpty() && !seen.contains(text)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{output, POLLIN, 0};
            // A timeout and an interrupted poll are treated alike: the loop goes round and the
            // remaining time decides whether to go on.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(output, buffer, sizeof buffer);
            // Zero is the end of the output, which comes when the program has ended. The text was
            // looked for before this read, so it cannot be in what has been gathered.
            if (n <= 0)
                return false;
            seen += juce::String::fromUTF8(buffer, static_cast<int>(n));
        }
        return true;
    }

    // Waits for the end; gives the exit code (-1 after a signal or the time limit).
    int finish(std::chrono::milliseconds limit = std::chrono::minutes(5)) {
        // Looks for a text the program is not expected to print, which turns waitFor into a reader
        // of everything up to the end. That fills `seen` for the checks and keeps the program from
        // blocking on a full pipe.
        waitFor("\x01never", limit);
        // Comes after the reading, so a program still waiting at a prompt gets its end of file
        // only once the limit has passed. A test that wants it sooner calls closeInput() itself
        // before finish().
        closeInput();
        // A fresh deadline: reading and waiting may each take the limit, so the whole call can
        // last about twice as long.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        // With WNOHANG the result is 0 while the program still runs, which allows the time check
        // between two looks.
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            juce::Thread::sleep(20);
        }
        // An end by a signal is recorded as 128, whichever signal it was, while -1 is left for the
        // time limit. Tests use the difference: a program that handles a signal and exits by
        // itself gives its own code. The stored value also tells the destructor that there is
        // nothing left to kill.
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        return exitCode;
    }

    // What has been read so far from both output streams, in the order it arrived. It grows as
    // waitFor reads and is not shortened, so tests can cut addresses out of it and show it in
    // failure messages.
    juce::String seen;

private:
    // -1 stands for "no program"; a positive value is a child that has to be waited for once.
    pid_t pid = -1;
    int input = -1, output = -1;
    int exitCode = -1;
};

using servicetest::readWav;

// A song in 16 bits (stereo and 3.5 s unless asked): a voice-like tone with vibrato, a bass tone
// and noise bursts.
bool writeSong(const juce::File& file, double seconds = 3.5, int channels = 2) {
    constexpr double rate = 44100.0;
    // The product is cut to whole samples: 3.5 s give 154350. Tests compute expected lengths with
    // the same rate and the same cast.
    const int length = static_cast<int>(seconds * rate);
    juce::AudioBuffer<float> buffer(channels, length);
    // A fixed seed makes the noise repeatable, so two songs with equal length and channel count
    // hold the same samples.
    juce::Random random(11);
    for (int i = 0; i < length; ++i) {
        const double t = i / rate;
        // The inner sine swings the phase by 3 radians five times a second, which moves the pitch
        // by at most 3 x 5 = 15 Hz around 440 Hz.
        const double voice = 0.15 * std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * t +
                                             3.0 * std::sin(2.0 * juce::MathConstants<double>::pi * 5.0 * t));
        // A burst of 500 samples, about 11 ms, starts every 11025 samples, that is four times a
        // second. Its values lie within 0.125 either way, so with the voice at 0.15 and the bass
        // at 0.1 the sum stays below 0.375 and nothing clips in 16 bits.
        const float drum = (i % 11025) < 500 ? 0.25f * (random.nextFloat() - 0.5f) : 0.0f;
        for (int c = 0; c < channels; ++c) {
            // The channel number shifts the phase by one radian per channel, so left and right
            // differ and a mix-up or a reduction to mono would change the samples.
            const double bass = 0.1 * std::sin(2.0 * juce::MathConstants<double>::pi * 110.0 * t + c);
            buffer.setSample(c, i, static_cast<float>(voice + bass) + drum);
        }
    }
    // JUCE's output stream appends to an existing file, so a leftover from an earlier run has to
    // go first.
    file.deleteFile();
    juce::WavAudioFormat format;
    // The writer takes over the stream. It completes the WAV header when it is destroyed, which
    // happens as this function returns, so the file is whole once the caller has its answer.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(file.createOutputStream().release(), rate, static_cast<unsigned>(channels), 16, {}, 0));
    return writer != nullptr && writer->writeFromAudioSampleBuffer(buffer, 0, length);
}

using servicetest::reachable;

// The program run with arguments as raw bytes (file names need not be UTF-8) in a working folder,
// stdout and stderr together. Stopped with SIGKILL after the time limit: exitCode is then -1.
Outcome runRaw(const std::vector<std::string>& arguments, const std::string& folder = {},
               std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    int out[2];
    // As in Interactive, close-on-exec leaves the child just the copies made by dup2, so the pipe
    // ends when the program does.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    // The change of folder happens in the child before the program starts, so relative arguments
    // are resolved there and the test's own working folder stays as it is. A relative program path
    // would be looked up there too.
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // The strings are passed on byte for byte, with no conversion through juce::String that could
    // alter a name that is not valid UTF-8.
    std::vector<std::string> texts{VARNU_CLI_PROGRAM};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& t : texts)
        argv.push_back(t.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const bool started = ::posix_spawn(&pid, VARNU_CLI_PROGRAM, &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    Outcome outcome;
    if (!started) {
        ::close(out[0]);
        return outcome;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Collected as bytes and decoded once at the end, so a character whose bytes are split between
    // two reads stays whole.
    std::string text;
    int status = 0;
    bool ended = false;
    while (!ended) {
        pollfd p{out[0], POLLIN, 0};
        // The short wait lets the loop notice the program's end and the deadline even when nothing
        // is printed. Reading here, and not just after the end, keeps the pipe from filling up.
        if (::poll(&p, 1, 50) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n > 0)
                text.append(buffer, static_cast<size_t>(n));
        }
        // Just a return of pid means that the child has been collected; 0 means that it still
        // runs.
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!ended && std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ::close(out[0]);
            // What was printed before the limit is still handed back, so the failure message shows
            // how far the program came, while exitCode keeps its -1.
            outcome.output = juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
            return outcome;
        }
    }
    // The program may have written its last lines after the final read above. They wait in the
    // pipe, and since both write ends are closed by now, this loop comes to an end of file.
    for (;;) {
        char buffer[4096];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    outcome.output = juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
    // Follows the shell's convention: a program ended by SIGINT, number 2, gives 130. Unlike
    // Interactive::finish, the number of the signal is kept.
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

// A saved project as a separation leaves it, without the service: the song as the source and three
// "Advanced" tracks (each a third of it), `seconds` long at 44.1 kHz.
juce::File writeSeparatedProject(const juce::File& folder, double seconds) {
    // A failure at any step returns an empty File, which callers detect with existsAsFile().
    const juce::File resources = folder.getChildFile("Resources");
    if (!resources.getChildFile("Advanced").createDirectory())
        return {};
    if (!writeSong(resources.getChildFile("source.wav"), seconds))
        return {};
    // The tracks come from the same call as the source, with the same length and seed, so their
    // samples match it.
    for (const char* name : {"vocals.wav", "drums.wav", "music.wav"})
        if (!writeSong(resources.getChildFile("Advanced").getChildFile(name), seconds))
            return {};
    juce::String tracks;
    // The number in each pair becomes the track's type in the project: 0 for vocals, 1 for drums,
    // 2 for music. The source track below carries 4.
    for (const auto& [type, name] : {std::pair{0, "vocals.wav"}, std::pair{1, "drums.wav"}, std::pair{2, "music.wav"}})
        tracks << "<track type=\"" << type << "\" file_name=\"" << name
               << "\" gain=\"1\" pan=\"0.5\" muted=\"0\" balance=\"0\" quality=\"0\" file_url=\"\"/>";
    // The project file takes the name of its folder, as in Song/Song.varnu. Tests that give the
    // program a folder instead of a file rely on this.
    const juce::File file = folder.getChildFile(folder.getFileName() + ".varnu");
    // The root's algorithm="5" matches the type of the "Advanced" element, whose tracks are the
    // files written above. File names are relative, without the folder they lie in.
    const juce::String xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<varnu_stems file_version=\"1\" gain=\"1\" location=\"0\" algorithm=\"5\" soloed=\"0\">"
                             "<algorithm type=\"0\" name=\"Source\" mix_url=\"\" feedback_id=\"\">"
                             "<track type=\"4\" file_name=\"source.wav\" gain=\"1\" pan=\"0.5\" muted=\"0\" "
                             "balance=\"0\" quality=\"0\" file_url=\"\"/></algorithm>"
                             "<algorithm type=\"5\" name=\"Advanced\" mix_url=\"\" feedback_id=\"\">" +
                             tracks + "</algorithm></varnu_stems>\n";
    return file.replaceWithText(xml) ? file : juce::File();
}

// The path as UTF-8 bytes, for system calls and for runRaw, which take std::string and not
// juce::String.
std::string bytesOf(const juce::File& file) {
    return file.getFullPathName().toStdString();
}

int lineCount(const juce::String& text) {
    // Trimming first keeps the final line end from counting as one more line, so "message\n" is
    // one line.
    return juce::StringArray::fromLines(text.trim()).size();
}

// The rows of the table a run of several songs ends with, without its heading.
juce::StringArray summaryRows(const juce::String& output) {
    // The table is the last part that begins with this heading. Searching from the end skips an
    // earlier line that happens to start with the same word.
    juce::StringArray lines = juce::StringArray::fromLines(output.fromLastOccurrenceOf("\nSong ", false, false));
    // The cut falls inside the heading line, so the first entry is the rest of that heading and
    // not a song.
    lines.remove(0);
    lines.removeEmptyStrings();
    juce::StringArray rows;
    // Lines that begin with the program's own name are its messages, which would otherwise be
    // counted as songs.
    for (const auto& line : lines)
        if (!line.startsWith("varnu-stems-cli:"))
            rows.add(line);
    return rows;
}

// The row of one song (as the run names it) in that table, or empty.
juce::String summaryRow(const juce::String& output, const juce::String& song) {
    // The two spaces mark the end of the name's column. A name that merely begins another one,
    // such as "Tune" against "Tune.wav", therefore does not match.
    for (const auto& row : summaryRows(output))
        if (row.startsWith(song + "  "))
            return row;
    return {};
}

// The first character that is neither printable nor the end of a line, or 0 when there is none.
juce::juce_wchar firstControlCharacter(const juce::String& text) {
    for (const juce::juce_wchar c : text)
        if ((c < 0x20 && c != '\n') || (c >= 0x7f && c < 0xa0))
            return c;
    return 0;
}

// The program with its standard output and error on a terminal of 100 columns (a pseudo-terminal),
// in a working folder: everything it wrote there, control sequences and all.
Outcome runOnTerminal(const std::vector<std::string>& arguments, const std::string& folder) {
    Outcome outcome;
    // O_NOCTTY keeps the new terminal from becoming the controlling one of the test process. The
    // other side can be opened only after grantpt and unlockpt.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return outcome;
    // The size is set before the program starts, so it already finds 100 columns when it first
    // asks.
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 100;
    ::ioctl(master, TIOCSWINSZ, &size);
    // ptsname returns a buffer of the C library that a later call may overwrite, hence the copy.
    const std::string terminal = ::ptsname(master);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opening by name in the child gives it a real terminal as standard output, and standard error
    // becomes a copy of it. Standard input is not touched and stays the one of the tests.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<std::string> texts{VARNU_CLI_PROGRAM};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& t : texts)
        argv.push_back(t.data());
    argv.push_back(nullptr);
    // Keeps the terminal's other side open until the program has ended, so that reading never
    // runs into its end early.
    const int keep = ::open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    pid_t pid = -1;
    const bool started = ::posix_spawn(&pid, VARNU_CLI_PROGRAM, &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    std::string text;
    // Makes one wait and at most one read. It returns true just when bytes arrived, so it can
    // serve as the condition of a loop that reads until the terminal falls silent.
    const auto readAvailable = [&](int waitMs) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
        return n > 0;
    };
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (started && ::waitpid(pid, &status, WNOHANG) != pid) {
        readAvailable(50);
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    }
    // Collects what the terminal still holds after the program's end. As `keep` holds the other
    // side open there is no end of file to wait for; 100 ms without output ends the reading
    // instead.
    while (readAvailable(100)) {
    }
    // An end by a signal leaves the exit code at -1.
    if (started && WIFEXITED(status))
        outcome.exitCode = WEXITSTATUS(status);
    ::close(keep);
    ::close(master);
    outcome.output = juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
    return outcome;
}

// What a terminal shows after that output: the lines left on the screen, for the little a
// terminal needs to follow here (carriage return, line feed, cursor up, erase below).
juce::StringArray screenAfter(const juce::String& output) {
    using Line = std::basic_string<juce::juce_wchar>;
    // The model is a list of lines and a cursor at row and column. It starts with one empty line,
    // so lines[row] is valid from the start, and the steps below keep it so.
    std::vector<Line> lines(1);
    size_t row = 0, column = 0;
    const Line text = output.toUTF32().getAddress();
    for (size_t i = 0; i < text.size(); ++i) {
        const juce::juce_wchar c = text[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            // A new line is added only when the cursor stands on the last one. After a move up, a
            // line feed steps down over lines that already exist and leaves their text alone.
            if (++row == lines.size())
                lines.emplace_back();
            column = 0;
        } else if (c == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
            // Reads a sequence of the form ESC [ digits letter. `end` stops at the first character
            // that is not a digit, normally the letter that names the command.
            size_t end = i + 2;
            int count = 0;
            while (end < text.size() && text[end] >= '0' && text[end] <= '9')
                count = count * 10 + static_cast<int>(text[end++] - '0');
            // A missing number or 0 counts as 1, and the cursor stops at the top line. From row 3,
            // "ESC[2A" leads to row 1 and "ESC[9A" to row 0; without the limit the unsigned row
            // would wrap round.
            if (end < text.size() && text[end] == 'A')
                row -= std::min(row, static_cast<size_t>(std::max(count, 1)));
            else if (end < text.size() && text[end] == 'J') {
                // Keeps what stands left of the cursor and drops the rest of the line and the
                // lines below it. The smaller of the two sizes is taken so that a short line is
                // not lengthened.
                lines[row].resize(std::min(lines[row].size(), column));
                lines.resize(row + 1);
            }
            // Skips to the sequence's last character, which the loop's own step then passes.
            // Sequences with other letters are swallowed here without effect.
            i = end;
        } else {
            // The cursor can stand beyond the end of a line after a move up, so the gap is filled
            // with spaces before the character is set.
            if (lines[row].size() <= column)
                lines[row].resize(column + 1, ' ');
            // Writing replaces what was there, as on a screen. Lines are not wrapped at the
            // terminal's width, so a long path stays one entry and can be compared whole.
            lines[row][column++] = c;
        }
    }
    juce::StringArray screen;
    for (const auto& line : lines)
        screen.add(juce::String(juce::CharPointer_UTF32(line.c_str())));
    return screen;
}

// The names in a folder, sorted, as one text: "a, b".
juce::String childNames(const juce::File& folder) {
    // Sorting makes the result independent of the order in which the file system lists its
    // entries. Hidden entries are included, and a folder that does not exist gives the same empty
    // text as an empty one.
    juce::StringArray names;
    for (const auto& child : folder.findChildFiles(juce::File::findFilesAndDirectories, false))
        names.add(child.getFileName());
    names.sort(false);
    return names.joinIntoString(", ");
}

// The length of a WAV file in samples, -1 when there is no such file to read.
int samplesIn(const juce::File& file) {
    // -1 cannot equal an expected length, so a missing track shows up as a failed comparison.
    return file.existsAsFile() ? readWav(file).getNumSamples() : -1;
}

// Starts the local service once for the whole suite and holds it, with its address, in static
// functions that the set-up, the tests and the tear-down share. The set-up does not fail by
// itself; it leaves service() empty or set, and requireService() reports on that.
class CliEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // Data and state folders are moved below the test root before the service or the program
        // is started, since both inherit them from this process. Without a session bus address,
        // set aside above, the login token is looked for in the settings file.
        const juce::File root = testenv::root();
        ::setenv("XDG_DATA_HOME", root.getChildFile("data").getFullPathName().toRawUTF8(), 1);
        ::setenv("XDG_STATE_HOME", root.getChildFile("state").getFullPathName().toRawUTF8(), 1);
        root.getChildFile("data").createDirectory();
        root.getChildFile("state").createDirectory();
        api() = service::testingApiUrl;
        // Whatever already answers at the address is left alone. service() stays empty in that
        // case, just as when the program has not been built.
        const juce::File program(VARNU_LOCAL_SERVICE_PROGRAM);
        if (!program.existsAsFile() || reachable(api()))
            return;
        service() = std::make_unique<juce::ChildProcess>();
        // The port is what follows the last colon of the address, so the service listens where the
        // tests will look for it.
        const juce::String port = api().fromLastOccurrenceOf(":", false, false);
        // The final 0 asks JUCE to capture neither output stream. Nobody reads the service's
        // output here, and a captured pipe could fill up and stall it.
        if (!service()->start(juce::StringArray{program.getFullPathName(), "--port", port, "--data-dir",
                                                root.getChildFile("data/VarnuStems/local-service").getFullPathName(),
                                                "--workers", "1", "--quiet"},
                              0)) {
            service().reset();
            return;
        }
        // Asks ten times a second for up to a minute, and gives up early when the service has
        // already exited. Whether it answers in the end is left to requireService().
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!reachable(api()) && std::chrono::steady_clock::now() < deadline && service()->isRunning())
            juce::Thread::sleep(100);
    }

    static void TearDownTestSuite() {
        // Destroying a ChildProcess does not end the process it stands for, so the kill has to
        // come before the reset.
        if (service() != nullptr)
            service()->kill();
        service().reset();
    }

    void requireService() {
        // An empty service() is reported as a skip and a started service that does not answer as a
        // failure, so a broken start is not mistaken for a missing program.
        if (service() == nullptr)
            GTEST_SKIP() << "the local service is not built, or another one already listens at " << api();
        ASSERT_TRUE(reachable(api())) << "the local service did not start";
    }

    static std::unique_ptr<juce::ChildProcess>& service() {
        // A static inside the function is created at its first use and returned by reference, so
        // the set-up and the tear-down can fill and empty the same object.
        static std::unique_ptr<juce::ChildProcess> process;
        return process;
    }
    static juce::String& api() {
        static juce::String url;
        return url;
    }
};

// Pairs the word given to --algorithm with the name the result carries, both as the folder below
// Resources and as a heading in the output of `info`.
struct AlgorithmCase {
    const char* option;
    const char* folder;
};

// Follows a song through the whole path: separate it, check the saved tracks against the source,
// read the project with `info`, and then export from the project saved by the first round.
TEST_F(CliEndToEnd, SeparatesWithEachAlgorithmSavesExportsAndReopens) {
    requireService();
    const juce::File work = testenv::root().getChildFile("separate");
    ASSERT_TRUE(work.createDirectory());
    const juce::File song = work.getChildFile("Song.wav");
    ASSERT_TRUE(writeSong(song));
    // Read back from the file and not kept from the generator, so the comparison uses the same
    // 16-bit values that the program imports.
    const auto source = readWav(song);

    for (const AlgorithmCase c : {AlgorithmCase{"advanced", "Advanced"}, AlgorithmCase{"generic-hq", "Generic HQ"},
                                  AlgorithmCase{"automatic-hq", "Automatic HQ"}}) {
        SCOPED_TRACE(c.option);
        const juce::File out = work.getChildFile(c.option);
        const auto started = std::chrono::steady_clock::now();
        juce::StringArray arguments{"separate", song.getFullPathName(), "--algorithm", c.option,
                                    "--out",    out.getFullPathName(),  "--wav",       "--server",
                                    api()};
        // One round writes a stem file during the separation; the `stem` command is tried on its
        // own at the end.
        const bool stem = juce::String(c.option) == "advanced";
        if (stem)
            arguments.add("--stem");
        const Outcome result = runCli(arguments);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_EQ(result.exitCode, 0) << result.output;
        // The time goes into the test report for comparison and is not judged.
        RecordProperty(std::string("seconds_") + c.option, std::to_string(seconds));
        // Not on a terminal: plain progress lines, the last of the job being its end.
        EXPECT_TRUE(result.output.contains("Extraction completed.")) << result.output;
        EXPECT_FALSE(result.output.contains("\r"));

        const juce::File folder = out.getChildFile("Song");
        EXPECT_TRUE(folder.getChildFile("Song.varnu").existsAsFile());
        const juce::File tracks = folder.getChildFile("Resources").getChildFile(c.folder);
        const auto vocals = readWav(tracks.getChildFile("vocals.wav"));
        const auto drums = readWav(tracks.getChildFile("drums.wav"));
        const auto music = readWav(tracks.getChildFile("music.wav"));
        // Assertions and not expectations, because the loops below index the tracks with the
        // length of the source and would read past the end of a shorter one.
        ASSERT_EQ(vocals.getNumSamples(), source.getNumSamples());
        ASSERT_EQ(drums.getNumSamples(), source.getNumSamples());
        ASSERT_EQ(music.getNumSamples(), source.getNumSamples());
        // The three tracks add up to the song within one 16-bit step per sample, and the split is
        // real: no track is the song itself or silence.
        float worst = 0.0f;
        // Looks for the largest deviation of vocals + drums + music from the source over both
        // channels, so a single wrong sample is enough to fail.
        for (int ch = 0; ch < source.getNumChannels(); ++ch)
            for (int i = 0; i < source.getNumSamples(); ++i)
                worst = std::max(worst, std::abs(vocals.getSample(ch, i) + drums.getSample(ch, i) +
                                                 music.getSample(ch, i) - source.getSample(ch, i)));
        // One 16-bit step is 1/32768, about 0.00003. The additional 0.000001 allows for rounding
        // in the float sums.
        EXPECT_LE(worst, 1.0f / 32768.0f + 1e-6f);
        EXPECT_GT(drums.getRMSLevel(0, 0, drums.getNumSamples()), 1e-3f);
        EXPECT_GT(music.getRMSLevel(0, 0, music.getNumSamples()), 1e-3f);

        // --wav: the tracks and their mix beside the project file.
        for (const char* suffix : {"_vocal.wav", "_drums.wav", "_music.wav", "_mix.wav"})
            EXPECT_TRUE(folder.getChildFile(juce::String("Song") + suffix).existsAsFile()) << suffix;
        // --stem: the stem file beside them.
        if (stem) {
            // Found by its ending, and just one may be there.
            EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, false, "*.stem.mp4").size(), 1) << result.output;
        }

        const Outcome info = runCli({"info", folder.getChildFile("Song.varnu").getFullPathName()});
        EXPECT_EQ(info.exitCode, 0) << info.output;
        EXPECT_TRUE(info.output.contains(juce::String(c.folder) + ":")) << info.output;
        EXPECT_TRUE(info.output.contains("vocals")) << info.output;
    }

    // A second export of the saved project with a preset and a selection: only the asked tracks.
    const juce::File project = work.getChildFile("advanced/Song/Song.varnu");
    // Saved by the "advanced" round above, so this part depends on that round having passed.
    const juce::File exports = work.getChildFile("exports");
    const Outcome exported = runCli({"export", project.getFullPathName(), "--wav", exports.getFullPathName(),
                                     "--tracks", "drums,mix", "--selection", "0.5", "1.5", "--preset", "drum-track"});
    ASSERT_EQ(exported.exitCode, 0) << exported.output;
    // Two tracks were asked for, and "mix" counts as one of them. From 0.5 s to 1.5 s is one
    // second, hence 44100 samples, with 2 to spare for rounding at the edges.
    const auto written = exports.findChildFiles(juce::File::findFiles, false, "*.wav");
    EXPECT_EQ(written.size(), 2) << exported.output;
    for (const auto& file : written) {
        const auto audio = readWav(file);
        EXPECT_NEAR(audio.getNumSamples(), 44100, 2) << file.getFileName();
    }

    // The stem command writes an MP4 file where it is told to.
    const juce::File stemFile = work.getChildFile("exports/Song.stem.mp4");
    const Outcome stemmed = runCli({"stem", project.getFullPathName(), "-o", stemFile.getFullPathName()});
    ASSERT_EQ(stemmed.exitCode, 0) << stemmed.output;
    juce::MemoryBlock head;
    ASSERT_TRUE(stemFile.loadFileAsData(head));
    // Makes sure that more than a bare header was written, and that the bytes looked at next
    // exist.
    ASSERT_GT(head.getSize(), 4096u);
    // An MP4 file starts with a box of four bytes of length followed by four of type, so the type
    // "ftyp" stands at offset 4.
    EXPECT_EQ(juce::String(static_cast<const char*>(head.getData()) + 4, 4), "ftyp");
}

// Sends each signal to a separation that is under way and expects an orderly end with no project
// folder. Every round has an output folder named after the signal's number, so one round cannot
// hide what another left.
TEST_F(CliEndToEnd, CtrlCTermAndHangUpCancelTheSeparationAndLeaveNoProject) {
    requireService();
    const juce::File work = testenv::root().getChildFile("interrupt");
    ASSERT_TRUE(work.createDirectory());
    const juce::File song = work.getChildFile("Long.wav");
    // Thirty seconds of sound keep the job running long enough for the signal to arrive in the
    // middle of it.
    ASSERT_TRUE(writeSong(song, 30.0));
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(::strsignal(number));
        const juce::File out = work.getChildFile("out" + juce::String(number));
        Interactive cli({"separate", song.getFullPathName(), "--out", out.getFullPathName(), "--server", api()});
        ASSERT_TRUE(cli.started());
        // The job has been asked for and runs at the service.
        ASSERT_TRUE(cli.waitFor("Extracting vocals", std::chrono::minutes(2))) << cli.seen;
        cli.signal(number);
        // Exit code 1 shows that the program handled the signal and ended by itself; finish()
        // would give 128 if the signal had killed it.
        EXPECT_EQ(cli.finish(), 1) << cli.seen;
        EXPECT_TRUE(cli.seen.contains("separation cancelled")) << cli.seen;
        EXPECT_FALSE(out.getChildFile("Long").exists());
    }
}

// Uses a server given on the command line in two runs, one killed in the middle and one completed,
// and checks after both that the settings file neither names the server nor holds a different
// token.
TEST_F(CliEndToEnd, TheServerOptionReachesEveryAddressAndIsNeverSaved) {
    requireService();
    const juce::File work = testenv::root().getChildFile("server");
    ASSERT_TRUE(work.createDirectory());
    const juce::File song = work.getChildFile("Tune.wav");
    ASSERT_TRUE(writeSong(song, 20.0));
    // The same service under another name: uploads, login and API must all go there, since
    // nothing listens at the built-in storage address.
    const juce::String server = api().replace("localhost", "127.0.0.1");
    // If the address did not contain "localhost", the replacement would change nothing and the
    // test would prove nothing.
    ASSERT_NE(server, api());
    const juce::File settings = testenv::configHome().getChildFile("VarnuStems/VARNU STEMS 2.settings");
    const auto mentionsServer = [&settings] {
        const juce::String text = settings.loadFileAsString();
        return text.contains("target_server") || text.contains("server_choice");
    };
    // The user's own token (in the settings where no Secret Service answers, as here).
    const auto storedToken = [&settings] {
        // A missing file and a missing entry both give an empty text. Having no token before and
        // none afterwards therefore counts as unchanged.
        const auto xml = juce::parseXML(settings);
        const auto* value = xml != nullptr ? xml->getChildByAttribute("name", "last_access_token") : nullptr;
        return value != nullptr ? value->getStringAttribute("val") : juce::String();
    };
    // Taken before the first run, because earlier tests with the same settings may have left a
    // token there.
    const juce::String ownToken = storedToken();
    {
        Interactive cli({"separate", song.getFullPathName(), "--out", work.getChildFile("killed").getFullPathName(),
                         "--server", server});
        ASSERT_TRUE(cli.started());
        ASSERT_TRUE(cli.waitFor("Extracting vocals", std::chrono::minutes(2))) << cli.seen;
        // Longer than the settings file waits before it saves itself.
        juce::Thread::sleep(3500);
        // SIGKILL cannot be caught, so the program has no chance to tidy up. Whatever it had
        // written to the settings by now is what remains.
        cli.signal(SIGKILL);
        // Waits until the process has really gone, so the file is not read while it may still be
        // changing.
        cli.finish();
        EXPECT_FALSE(mentionsServer()) << settings.loadFileAsString();
        EXPECT_EQ(storedToken(), ownToken) << "a killed run left the other service's token behind";
    }
    const Outcome result = runCli(
        {"separate", song.getFullPathName(), "--out", work.getChildFile("done").getFullPathName(), "--server", server});
    // A run that ends normally may save its settings on the way out, which the killed run could
    // not show.
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_FALSE(mentionsServer()) << settings.loadFileAsString();
    EXPECT_EQ(storedToken(), ownToken);
}

// Plays the user's part in a browser login: takes the printed address, pastes back first a foreign
// answer and then the right one, and in a second run gives no answer. No local service is needed.
TEST_F(CliEndToEnd, AnotherIdentityServiceIsLoggedInThroughAnAddressPastedBack) {
    // A settings folder of its own, so that no token of the other tests is there to use.
    const juce::File work = testenv::root().getChildFile("browser-login");
    ASSERT_TRUE(work.getChildFile("config").createDirectory());
    const juce::String previousConfig = juce::SystemStats::getEnvironmentVariable("XDG_CONFIG_HOME", {});
    ::setenv("XDG_CONFIG_HOME", work.getChildFile("config").getFullPathName().toRawUTF8(), 1);
    // Puts the variable back in its destructor, so a failed assertion that leaves the test early
    // does not send later tests to this settings folder.
    struct Restore {
        juce::String value;
        ~Restore() { ::setenv("XDG_CONFIG_HOME", value.toRawUTF8(), 1); }
    } restore{previousConfig};

    const juce::File song = work.getChildFile("Tune.wav");
    ASSERT_TRUE(writeSong(song));
    const juce::File out = work.getChildFile("out");
    // The ending .invalid is reserved and does not resolve, so no real server is contacted.
    const juce::StringArray arguments{"separate", song.getFullPathName(), "--out", out.getFullPathName(),
                                      "--server", "https://login.invalid"};
    {
        Interactive cli(arguments);
        ASSERT_TRUE(cli.started());
        // This is the end of the prompt. Once it has arrived, the address printed before it is in
        // `seen` as well and can be cut out.
        ASSERT_TRUE(cli.waitFor("auth/callback):", std::chrono::minutes(1))) << cli.seen;
        const juce::String address = cli.seen.fromFirstOccurrenceOf("https://login.invalid/authorize?", true, false)
                                         .upToFirstOccurrenceOf("\n", false, false);
        EXPECT_TRUE(address.contains("code_challenge_method=S256")) << cli.seen;
        const juce::String state =
            address.fromFirstOccurrenceOf("&state=", false, false).upToFirstOccurrenceOf("&", false, false);
        // The foreign answer below carries a state of the same 43 characters, so it differs from
        // the right one by its content and not by its length.
        ASSERT_EQ(state.length(), 43) << cli.seen;

        // An answer to another login is not taken; this login's answer is (here a refusal).
        cli.write("varnustems://auth/callback?code=other&state=" + juce::String::repeatedString("x", 43) + "\n");
        // The refusal must leave the prompt open, since the right answer is written to the same
        // program next.
        ASSERT_TRUE(cli.waitFor("That is not the address", std::chrono::seconds(30))) << cli.seen;
        cli.write("varnustems://auth/callback?error=access_denied&error_description=Not%20allowed&state=" + state +
                  "\n");
        // The answer carries "Not%20allowed" and the message below reads "Not allowed", so the
        // description has to be decoded before it is shown.
        EXPECT_EQ(cli.finish(), 1) << cli.seen;
        EXPECT_TRUE(cli.seen.contains("login failed: Not allowed")) << cli.seen;
    }
    {
        // Nothing pasted: a clear message instead of waiting for ever.
        Interactive cli(arguments);
        ASSERT_TRUE(cli.started());
        // Ends the input before finish() starts to read. Otherwise the program would sit at its
        // prompt until the time limit.
        cli.closeInput();
        EXPECT_EQ(cli.finish(), 1) << cli.seen;
        EXPECT_TRUE(cli.seen.contains("no address was given")) << cli.seen;
    }
    EXPECT_FALSE(out.getChildFile("Tune").exists());
}

// Belongs to the suite but does not call requireService(), since it needs an address that does not
// answer.
TEST_F(CliEndToEnd, ARunThatCannotFinishLeavesNoProjectFolder) {
    // Nothing listens on this port: the login fails with one message and nothing is left behind.
    const juce::File work = testenv::root().getChildFile("unreachable");
    ASSERT_TRUE(work.createDirectory());
    const juce::File song = work.getChildFile("Tune.wav");
    ASSERT_TRUE(writeSong(song));
    const Outcome result = runCli({"separate", song.getFullPathName(), "--out",
                                   work.getChildFile("out").getFullPathName(), "--server", "https://localhost:9"},
                                  true);
    EXPECT_EQ(result.exitCode, 1) << result.output;
    // Just the error stream was captured, so this one line is the whole complaint, with no second
    // message for the same cause.
    EXPECT_EQ(juce::StringArray::fromLines(result.output.trim()).size(), 1) << result.output;
    EXPECT_FALSE(work.getChildFile("out/Tune").exists());
}

// Runs two good songs around a broken one and checks three things: the broken one fails in its own
// row, the good ones overlap in time, and their projects are complete.
TEST_F(CliEndToEnd, SeveralSongsSeparateSideBySideAndABrokenOneFailsAlone) {
    requireService();
    const juce::File work = testenv::root().getChildFile("several");
    ASSERT_TRUE(work.createDirectory());
    ASSERT_TRUE(writeSong(work.getChildFile("Alpha.wav"), 3.0));
    ASSERT_TRUE(writeSong(work.getChildFile("Beta.wav"), 2.0));
    // Not audio, and named with an escape character, which must reach no line of the output.
    const juce::String brokenName = juce::String("Not\x1b") + "Audio.wav";
    ASSERT_TRUE(work.getChildFile(brokenName).replaceWithText("not audio"));

    // Relative names from the working folder keep the rows short, so the table can be searched for
    // "Alpha.wav" itself.
    const Outcome result = runRaw({"separate", "Alpha.wav", brokenName.toStdString(), "Beta.wav", "--out", "out",
                                   "--server", api().toStdString()},
                                  bytesOf(work), std::chrono::minutes(5));
    // One failed song is enough for exit code 1, although the other two are done.
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_TRUE(result.output.contains("1 of 3 songs failed")) << result.output;
    // Not on a terminal: plain lines, and nothing that could move a cursor.
    EXPECT_EQ(firstControlCharacter(result.output), 0) << result.output;

    EXPECT_EQ(summaryRows(result.output).size(), 3) << result.output;
    EXPECT_TRUE(summaryRow(result.output, "Alpha.wav").contains("  done  ")) << result.output;
    EXPECT_TRUE(summaryRow(result.output, "Beta.wav").contains("  done  ")) << result.output;
    // The escape character appears as "?" in the program's output.
    EXPECT_TRUE(summaryRow(result.output, "Not?Audio.wav").contains("Error importing file")) << result.output;
    // The songs were in work together: the second good one had begun before the first ended.
    const int betaBegan = result.output.indexOf("Beta.wav: Extraction pending");
    ASSERT_GE(betaBegan, 0) << result.output;
    EXPECT_LT(betaBegan, result.output.indexOf("Alpha.wav: done")) << result.output;

    // Each good song has its own whole project; the broken one left nothing.
    const juce::File out = work.getChildFile("out");
    EXPECT_EQ(childNames(out), "Alpha, Beta");
    for (const auto& [name, seconds] : {std::pair{"Alpha", 3.0}, std::pair{"Beta", 2.0}}) {
        SCOPED_TRACE(name);
        const juce::File folder = out.getChildFile(name);
        EXPECT_TRUE(folder.getChildFile(juce::String(name) + ".varnu").existsAsFile());
        for (const char* track : {"vocals.wav", "drums.wav", "music.wav"})
            EXPECT_EQ(samplesIn(folder.getChildFile("Resources/Advanced").getChildFile(track)),
                      static_cast<int>(seconds * 44100.0))
                << track;
    }
}

// Covers how arguments become a list of songs and songs become project folders: a folder is
// expanded in name order, repeats are dropped, and equal names get folders of their own.
TEST_F(CliEndToEnd, AFolderStandsForItsSongsAndNoSongTakesAnothersProject) {
    requireService();
    const juce::File work = testenv::root().getChildFile("folders");
    const juce::File album = work.getChildFile("album");
    ASSERT_TRUE(album.getChildFile("sub").createDirectory());
    ASSERT_TRUE(work.getChildFile("elsewhere").createDirectory());
    // Written in the opposite order to the names, so the expected order cannot come from the order
    // of creation.
    ASSERT_TRUE(writeSong(album.getChildFile("02 Second.wav"), 3.0));
    ASSERT_TRUE(writeSong(album.getChildFile("01 First.wav"), 2.5));
    // A pre-split pair is one song, which its left half imports.
    ASSERT_TRUE(writeSong(album.getChildFile("Pair.L.wav"), 1.5, 1));
    ASSERT_TRUE(writeSong(album.getChildFile("Pair.R.wav"), 1.5, 1));
    // Not songs of the folder: a hidden file (not audio either, so taking it would fail the run),
    // a file of another kind, and a song in a subfolder.
    ASSERT_TRUE(album.getChildFile("._01 First.wav").replaceWithText("resource fork"));
    ASSERT_TRUE(album.getChildFile("notes.txt").replaceWithText("liner notes"));
    ASSERT_TRUE(writeSong(album.getChildFile("sub/Deep.wav"), 1.0));
    // Another song of the same name, and the first song again under another path.
    ASSERT_TRUE(writeSong(work.getChildFile("elsewhere/02 Second.wav"), 2.0));
    // The link's target is relative to the folder that holds the link, which is `work`, and so
    // leads to the song in the album.
    ASSERT_EQ(::symlink("album/01 First.wav", bytesOf(work.getChildFile("alias.wav")).c_str()), 0);

    // The album gives three songs and "elsewhere" a fourth. The last two arguments lead to "01
    // First.wav", which the album has already brought in, so four rows are expected.
    const Outcome result = runRaw({"separate", "album", "elsewhere/02 Second.wav", "alias.wav", "album/01 First.wav",
                                   "--out", "out", "--jobs", "2", "--server", api().toStdString()},
                                  bytesOf(work), std::chrono::minutes(5));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(firstControlCharacter(result.output), 0) << result.output;
    EXPECT_TRUE(result.output.contains("alias.wav is album/01 First.wav again")) << result.output;

    // The folder's songs in name order, then the next argument; the first song once.
    const juce::StringArray rows = summaryRows(result.output);
    // The size is asserted because the loop below reads four rows by index.
    ASSERT_EQ(rows.size(), 4) << result.output;
    const char* const order[] = {"album/01 First.wav", "album/02 Second.wav", "album/Pair.L.wav",
                                 "elsewhere/02 Second.wav"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(rows[i].startsWith(juce::String(order[i]) + "  ")) << rows[i];
        EXPECT_TRUE(rows[i].contains("  done  ")) << rows[i];
    }

    // The second "02 Second" has a numbered project of its own; each project holds its own song.
    const juce::File out = work.getChildFile("out");
    EXPECT_EQ(childNames(out), "01 First, 02 Second, 02 Second (2), Pair.L");
    // Each song has a length of its own, so the sample count shows which song a project holds: "02
    // Second" has 132300 samples and "02 Second (2)" has 88200.
    const struct {
        const char* project;
        double seconds;
    } projects[] = {{"01 First", 2.5}, {"02 Second", 3.0}, {"02 Second (2)", 2.0}, {"Pair.L", 1.5}};
    for (const auto& p : projects) {
        SCOPED_TRACE(p.project);
        const juce::File folder = out.getChildFile(p.project);
        EXPECT_TRUE(folder.getChildFile(juce::String(p.project) + ".varnu").existsAsFile());
        const juce::File vocals = folder.getChildFile("Resources/Advanced/vocals.wav");
        EXPECT_EQ(samplesIn(vocals), static_cast<int>(p.seconds * 44100.0));
        // The two halves of the pair are mono files, so two channels here show that they were
        // joined. A missing file gives 0 and fails.
        EXPECT_EQ(vocals.existsAsFile() ? readWav(vocals).getNumChannels() : 0, 2);
    }
}

// Interrupts a run with more songs than jobs, so that both songs in work and a waiting one are
// there when the signal comes.
TEST_F(CliEndToEnd, CtrlCStopsEverySongOfARun) {
    requireService();
    const juce::File work = testenv::root().getChildFile("interrupt-several");
    ASSERT_TRUE(work.createDirectory());
    juce::StringArray arguments{"separate"};
    for (const char* name : {"One.wav", "Two.wav", "Three.wav"}) {
        ASSERT_TRUE(writeSong(work.getChildFile(name), 30.0));
        arguments.add(work.getChildFile(name).getFullPathName());
    }
    const juce::File out = work.getChildFile("out");
    // With two jobs for three songs, "One" and "Two" are in work and "Three" still waits, which is
    // why its row is expected to say "not begun" and not "cancelled".
    arguments.addArray({"--out", out.getFullPathName(), "--jobs", "2", "--server", api()});
    Interactive cli(arguments);
    ASSERT_TRUE(cli.started());
    ASSERT_TRUE(cli.waitFor("Extracting vocals", std::chrono::minutes(2))) << cli.seen;
    // One signal to the process has to reach both running jobs and keep the third from starting.
    cli.signal(SIGINT);
    // It ends on its own, its jobs' threads joined, well before the time limit.
    EXPECT_EQ(cli.finish(std::chrono::seconds(60)), 1) << cli.seen;
    EXPECT_TRUE(cli.seen.contains("Cancelling...")) << cli.seen;
    // The songs were given by full path, and the table names them as they were given.
    EXPECT_TRUE(summaryRow(cli.seen, work.getChildFile("One.wav").getFullPathName()).contains("separation cancelled"))
        << cli.seen;
    EXPECT_TRUE(summaryRow(cli.seen, work.getChildFile("Two.wav").getFullPathName()).contains("separation cancelled"))
        << cli.seen;
    EXPECT_TRUE(summaryRow(cli.seen, work.getChildFile("Three.wav").getFullPathName()).contains("not begun"))
        << cli.seen;
    EXPECT_EQ(childNames(out), "") << cli.seen;
}

// Checks the raw output for control sequences first, then replays it through screenAfter() to see
// what a user would be left with.
TEST_F(CliEndToEnd, OnATerminalTheLinesOfSongsInWorkAreRewrittenAndGoAtTheEnd) {
    requireService();
    const juce::File work = testenv::root().getChildFile("terminal");
    ASSERT_TRUE(work.createDirectory());
    ASSERT_TRUE(writeSong(work.getChildFile("Left.wav"), 2.0));
    ASSERT_TRUE(writeSong(work.getChildFile("Right.wav"), 2.5));
    const Outcome result = runOnTerminal(
        {"separate", "Left.wav", "Right.wav", "--out", "out", "--server", api().toStdString()}, bytesOf(work));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Rewritten in place, not appended.
    EXPECT_TRUE(result.output.contains("\x1b[")) << result.output;
    EXPECT_FALSE(result.output.contains("Extracting vocals... (")) << result.output;

    // What stays on the screen: the songs' lasting lines and the table, no bar left over.
    const juce::StringArray screen = screenAfter(result.output);
    // Joined with line feeds, so the table reader that works on plain output can be used on the
    // screen too.
    const juce::String shown = screen.joinIntoString("\n");
    // Lasting lines also start with a bracket, as in "[1/2]". Just the bracket together with a
    // percent sign marks a progress bar.
    for (const auto& line : screen)
        EXPECT_FALSE(line.contains("[") && line.contains("%")) << shown;
    // Compares a whole line of the screen, so a remainder of an older, longer line behind the path
    // would fail here.
    EXPECT_TRUE(
        screen.contains("[1/2] Left.wav: Project: " + work.getChildFile("out/Left/Left.varnu").getFullPathName()))
        << shown;
    EXPECT_TRUE(summaryRow(shown, "Left.wav").contains("  done  ")) << shown;
    EXPECT_TRUE(summaryRow(shown, "Right.wav").contains("  done  ")) << shown;
}

// Tells two kinds of failure apart: songs that fail by themselves, where the run goes on to the
// next, and a failed login, which concerns the whole run. It stands outside the fixture, as it
// needs no service.
TEST(CliSeveralSongs, EverySongThatCannotBeginIsNamedInTheSummary) {
    const juce::File work = testenv::root().getChildFile("several-unreachable");
    ASSERT_TRUE(work.getChildFile("empty").createDirectory());
    ASSERT_TRUE(writeSong(work.getChildFile("Tune.wav"), 1.0));
    ASSERT_TRUE(writeSong(work.getChildFile("Other.wav"), 1.0));
    const std::string nowhere = "https://localhost:9";
    {
        // Each song fails by itself; the login is never needed.
        const Outcome result =
            runRaw({"separate", "missing.wav", "empty", "--out", "out", "--server", nowhere}, bytesOf(work));
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_TRUE(summaryRow(result.output, "missing.wav").contains("no song file at")) << result.output;
        EXPECT_TRUE(summaryRow(result.output, "empty").contains("no songs in the folder")) << result.output;
        EXPECT_TRUE(result.output.contains("2 of 2 songs failed")) << result.output;
    }
    {
        // A login that fails stops the run: the songs after the first do not begin.
        const Outcome result =
            runRaw({"separate", "Tune.wav", "Other.wav", "--out", "out", "--server", nowhere}, bytesOf(work));
        EXPECT_EQ(result.exitCode, 1) << result.output;
        // The first song meets the failed login and shows the cause; the second is listed as not
        // begun, so no song is missing from the table.
        EXPECT_TRUE(summaryRow(result.output, "Tune.wav").contains("does not answer")) << result.output;
        EXPECT_TRUE(summaryRow(result.output, "Other.wav").contains("not begun: ")) << result.output;
    }
    // Looked at after both runs, so neither may have left a project folder.
    EXPECT_EQ(childNames(work.getChildFile("out")), "");
}

// Gives wrong commands, arguments out of range and missing ones, and expects exit code 2 with the
// usage text on the error stream.
TEST(CliUsage, WrongUsageExitsWithTwo) {
    // The tests make no a.wav or p.varnu in the working folder. A missing file gives exit code 1,
    // so 2 here shows that the arguments are judged before a file is looked for.
    const juce::StringArray cases[] = {
        {},
        {"unknown"},
        {"separate"},
        {"separate", "a.wav", "--jobs", "0"},
        {"separate", "a.wav", "--jobs", "9"},
        {"separate", "a.wav", "--jobs", "2x"},
        {"separate", "a.wav", "--jobs"},
        {"separate", "a.wav", "--algorithm", "fast"},
        {"separate", "a.wav", "--algorithm"},
        {"separate", "a.wav", "--preset", "loud"},
        {"separate", "a.wav", "--colour"},
        {"export", "p.varnu"},
        {"export", "p.varnu", "--wav", "d", "--tracks", "bass"},
        {"export", "p.varnu", "--wav", "d", "--selection", "2", "1"},
        {"export", "p.varnu", "--wav", "d", "--selection", "x", "1"},
        {"stem", "p.varnu"},
        {"info"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments.joinIntoString(" ").toStdString());
        const Outcome result = runCli(arguments, true);
        EXPECT_EQ(result.exitCode, 2) << result.output;
        EXPECT_TRUE(result.output.contains("usage:")) << result.output;
    }
}

// The counterpart to wrong usage: the commands are well formed but their input does not exist,
// which gives exit code 1 and a single line.
TEST(CliUsage, MissingFilesExitWithOneAndOneMessage) {
    const juce::File missing = testenv::root().getChildFile("no such song.mp3");
    const juce::File nowhere = testenv::root().getChildFile("no project/none.varnu");
    const juce::StringArray cases[] = {
        {"separate", missing.getFullPathName()},
        {"info", nowhere.getFullPathName()},
        {"export", nowhere.getFullPathName(), "--wav", testenv::root().getChildFile("x").getFullPathName()},
        {"stem", nowhere.getFullPathName(), "-o", testenv::root().getChildFile("x.mp4").getFullPathName()},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments.joinIntoString(" ").toStdString());
        const Outcome result = runCli(arguments, true);
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_EQ(juce::StringArray::fromLines(result.output.trim()).size(), 1) << result.output;
    }
}

// Runs the three commands that read a project one after the other on the same folder and looks at
// its files after each, so the trace names the command that removed something.
TEST(CliFiles, ReadingAProjectInTheTemporaryAreaRemovesNothing) {
    // The place unsaved projects live in; a project the user keeps there is still theirs.
    const juce::File folder = testenv::temporaryFolder().getChildFile("VARNU STEMS 2/Kept");
    ASSERT_TRUE(folder.createDirectory());
    const juce::File project = writeSeparatedProject(folder, 1.0);
    ASSERT_TRUE(project.existsAsFile());
    // A file that is no part of the project shows whether the folder as a whole was cleared.
    const juce::File unrelated = folder.getChildFile("notes.txt");
    ASSERT_TRUE(unrelated.replaceWithText("mine"));
    const juce::File stemFile = testenv::root().getChildFile("kept.stem.mp4");
    const juce::StringArray commands[] = {
        {"info", project.getFullPathName()},
        {"export", project.getFullPathName(), "--wav", testenv::root().getChildFile("kept-wav").getFullPathName()},
        {"stem", project.getFullPathName(), "-o", stemFile.getFullPathName()},
    };
    for (const auto& arguments : commands) {
        SCOPED_TRACE(arguments[0]);
        const Outcome result = runCli(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_TRUE(unrelated.existsAsFile());
        EXPECT_TRUE(project.existsAsFile());
        EXPECT_TRUE(folder.getChildFile("Resources/Advanced/vocals.wav").existsAsFile());
    }
}

// Passes names that juce::String cannot hold faithfully, so the test goes through runRaw and plain
// system calls. Each case must end with one line that mentions UTF-8 and must leave the output
// folder empty.
TEST(CliFiles, NamesThatAreNotUtf8GiveOneMessage) {
    const juce::File work = testenv::root().getChildFile("bytes");
    ASSERT_TRUE(work.createDirectory());
    // A song and a project folder whose names hold a byte that is not UTF-8 (Latin-1 "é").
    const std::string song = bytesOf(work) + "/Caf\xe9.wav";
    ASSERT_TRUE(writeSong(work.getChildFile("plain.wav"), 1.0));
    // The song is written under a plain name first and renamed with its raw bytes, since
    // juce::File takes its paths as text.
    ASSERT_EQ(::rename(bytesOf(work.getChildFile("plain.wav")).c_str(), song.c_str()), 0);
    const juce::File plainProject = work.getChildFile("Proj");
    ASSERT_TRUE(plainProject.createDirectory());
    ASSERT_TRUE(writeSeparatedProject(plainProject, 1.0).existsAsFile());
    // Only the folder gets the odd byte; the project file inside keeps the plain name Proj.varnu.
    const std::string projectFolder = bytesOf(work) + "/Proj\xe9";
    ASSERT_EQ(::rename(bytesOf(plainProject).c_str(), projectFolder.c_str()), 0);
    const std::string out = bytesOf(work) + "/out";
    ::mkdir(out.c_str(), 0700);

    // An empty folder means that the program runs in the test's own working folder.
    struct Case {
        std::vector<std::string> arguments;
        std::string folder;
    };
    const Case cases[] = {
        {{"separate", song, "--out", out, "--server", "https://localhost:9"}, {}},
        {{"separate", "Caf\xe9.wav", "--out", out, "--server", "https://localhost:9"}, bytesOf(work)},
        {{"info", projectFolder + "/Proj.varnu"}, {}},
        {{"info", projectFolder}, {}},
        // Plain names inside a folder that is not: the relative path leads through it.
        {{"info", "Proj.varnu"}, projectFolder},
        {{"export", projectFolder + "/Proj.varnu", "--wav", out}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        const Outcome result = runRaw(c.arguments, c.folder);
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_EQ(lineCount(result.output), 1) << result.output;
        EXPECT_TRUE(result.output.contains("UTF-8")) << result.output;
    }
    // Nothing was made: no project folder, cut short or whole, no export.
    EXPECT_EQ(
        juce::File(juce::String::fromUTF8(out.c_str())).getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
}

// Opening a FIFO to read waits until someone opens it to write, and nobody does here. The program
// therefore has to look at the kind of file before it opens it.
TEST(CliFiles, AFifoIsRefusedAtOnce) {
    const juce::File work = testenv::root().getChildFile("fifo");
    ASSERT_TRUE(work.createDirectory());
    const juce::File song = work.getChildFile("Pipe.wav");
    const juce::File projectFolder = work.getChildFile("Piped");
    ASSERT_TRUE(projectFolder.createDirectory());
    const juce::File project = projectFolder.getChildFile("Piped.varnu");
    for (const auto& fifo : {song, project})
        ASSERT_EQ(::mkfifo(bytesOf(fifo).c_str(), 0600), 0);
    const juce::File out = work.getChildFile("out");
    // The song, the project file and the folder that holds it are tried in turn; the folder leads
    // to the same FIFO by its name.
    const std::vector<std::string> cases[] = {
        {"separate", bytesOf(song), "--out", bytesOf(out), "--server", "https://localhost:9"},
        {"info", bytesOf(project)},
        {"info", bytesOf(projectFolder)},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments[0] + " " + arguments[1]);
        // A program that hangs is killed after 20 seconds and gives -1, so the failure is seen
        // quickly and the test run goes on.
        const Outcome result = runRaw(arguments, {}, std::chrono::seconds(20));
        EXPECT_EQ(result.exitCode, 1) << "still waiting after 20 s: " << result.output;
        EXPECT_EQ(lineCount(result.output), 1) << result.output;
        EXPECT_TRUE(result.output.contains("not a regular file")) << result.output;
    }
    EXPECT_FALSE(out.getChildFile("Pipe").exists());
}

// One selection as it is typed and what should come of it: 0 when files are written, 1 when
// nothing of the song is left, 2 when a limit is not accepted as a number. The limits are texts so
// that "nan" and "0x1" reach the program unchanged.
struct SelectionCase {
    const char* start;
    const char* end;
    int exitCode;
    double seconds; // of every file written when the export succeeds
};

TEST(CliFiles, TheSelectionIsClampedToTheSongAndMustLeaveSomething) {
    const juce::File folder = testenv::root().getChildFile("selection/Short");
    ASSERT_TRUE(folder.createDirectory());
    const juce::File project = writeSeparatedProject(folder, 2.0);
    ASSERT_TRUE(project.existsAsFile());
    const SelectionCase cases[] = {
        {"0", "600", 0, 2.0},   // past the end: up to the end
        {"0", "1e30", 0, 2.0},  // far past it: the same, not an overflow
        {"0.5", "1.5", 0, 1.0}, // inside: as asked
        {"-1", "0.5", 0, 0.5},  // before the start: from the start
        {"3", "4", 1, 0.0},     // after the song: nothing left
        {"nan", "1", 2, 0.0},   {"0", "inf", 2, 0.0}, {"0", "1e999", 2, 0.0}, {"0x1", "2", 2, 0.0},
    };
    // Gives each case an output folder of its own, so files from an earlier case are not counted.
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " " + c.end);
        const juce::File exports = testenv::root().getChildFile("selection/out" + juce::String(run++));
        const Outcome result = runCli({"export", project.getFullPathName(), "--wav", exports.getFullPathName(),
                                       "--tracks", "drums,mix", "--selection", c.start, c.end},
                                      true);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        // A folder that was not created gives an empty list, so this works for the refused cases
        // too.
        const auto written = exports.findChildFiles(juce::File::findFiles, false, "*.wav");
        if (c.exitCode != 0) {
            EXPECT_TRUE(written.isEmpty());
            continue;
        }
        // "drums" and "mix" were asked for. For the limits -1 and 0.5, for example, both files
        // should be 0.5 x 44100 = 22050 samples long, give or take 2.
        EXPECT_EQ(written.size(), 2);
        for (const auto& file : written)
            EXPECT_NEAR(readWav(file).getNumSamples(), c.seconds * 44100.0, 2) << file.getFileName();
    }
}

TEST(CliFiles, ExportWithoutTracksWritesWhatTheExportDialogTicks) {
    // Muted tracks start unticked in the export dialog, and `separate --wav` leaves them out too:
    // `export` without --tracks must agree.
    const juce::File folder = testenv::root().getChildFile("untracked/Song");
    ASSERT_TRUE(folder.createDirectory());
    const juce::File project = writeSeparatedProject(folder, 1.0);
    ASSERT_TRUE(project.existsAsFile());
    // The names are listed in sorted order, because the comparison below takes the order into
    // account.
    const struct {
        const char* preset;
        juce::StringArray files;
    } cases[] = {
        {"default", {"Song_drums.wav", "Song_mix.wav", "Song_music.wav", "Song_vocal.wav"}},
        {"drum-track", {"Song_drums.wav", "Song_mix.wav"}},
        {"backing-track", {"Song_drums.wav", "Song_mix.wav", "Song_music.wav"}},
        {"a-cappella", {"Song_mix.wav", "Song_vocal.wav"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset);
        const juce::File exports = testenv::root().getChildFile("untracked/" + juce::String(c.preset));
        const Outcome result = runCli(
            {"export", project.getFullPathName(), "--wav", exports.getFullPathName(), "--preset", c.preset}, true);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        juce::StringArray written;
        for (const auto& file : exports.findChildFiles(juce::File::findFiles, false, "*.wav"))
            written.add(file.getFileName());
        // Brings the files found into the same order as the expected list, whatever order the file
        // system gave.
        written.sort(false);
        EXPECT_EQ(written, c.files);
    }
}

// The name asked for is given once without an ending and once with .mp4. The test takes the path
// from the output and does not assume how the first one is completed.
TEST(CliFiles, StemPrintsTheFileItWrote) {
    const juce::File folder = testenv::root().getChildFile("stem/Tune");
    ASSERT_TRUE(folder.createDirectory());
    const juce::File project = writeSeparatedProject(folder, 1.0);
    ASSERT_TRUE(project.existsAsFile());
    for (const char* name : {"plain", "with.mp4"}) {
        SCOPED_TRACE(name);
        const Outcome result = runCli({"stem", project.getFullPathName(), "-o",
                                       testenv::root().getChildFile("stem").getChildFile(name).getFullPathName()});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        // If the line is missing, this is empty and the check for the file below fails.
        const juce::String printed =
            result.output.fromFirstOccurrenceOf("Stem file: ", false, false).upToFirstOccurrenceOf("\n", false, false);
        EXPECT_TRUE(juce::File(printed).existsAsFile()) << result.output;
        EXPECT_GT(juce::File(printed).getSize(), 4096) << printed;
    }
}

// Uses a folder whose name starts with a dash. It has to be given as a relative path from its
// parent, since a full path starts with a slash and could not be taken for an option.
TEST(CliFiles, ADoubleDashEndsTheOptions) {
    const juce::File work = testenv::root().getChildFile("dash");
    const juce::File folder = work.getChildFile("-odd");
    ASSERT_TRUE(folder.createDirectory());
    ASSERT_TRUE(writeSeparatedProject(folder, 1.0).existsAsFile());
    const Outcome result = runRaw({"info", "--", "-odd/-odd.varnu"}, bytesOf(work));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(result.output.contains("Advanced:")) << result.output;
    // Without the marker the name is an option, as before.
    EXPECT_EQ(runRaw({"info", "-odd/-odd.varnu"}, bytesOf(work)).exitCode, 2);
    // Options still work before it, and "--" is no file name itself.
    EXPECT_EQ(runRaw({"export", "--wav", "x", "--", "-odd"}, bytesOf(work)).exitCode, 0);
    // The marker itself does not count as the missing file name, so this is wrong usage.
    EXPECT_EQ(runRaw({"info", "--"}, bytesOf(work)).exitCode, 2);
}

} // namespace
