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
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// varnu-stems-cli as a user runs it: a separate process against the real local service, with its own
// settings, data and state folders.
namespace {

using namespace std::chrono_literals;

struct Outcome {
    int exitCode = -1;
    juce::String output;
};

// Runs the program to its end; stdout and stderr together unless only stderr is asked for.
Outcome runCli(const juce::StringArray& arguments, bool errorsOnly = false) {
    juce::StringArray command{VARNU_CLI_PROGRAM};
    command.addArray(arguments);
    juce::ChildProcess process;
    if (!process.start(command, errorsOnly ? juce::ChildProcess::wantStdErr
                                           : juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return {};
    Outcome outcome;
    outcome.output = process.readAllProcessOutput();
    process.waitForProcessToFinish(600000);
    outcome.exitCode = static_cast<int>(process.getExitCode());
    return outcome;
}

// The program with its standard input and output on pipes (stderr joins stdout), for what needs a
// conversation or a signal: the browser login and Ctrl-C.
class Interactive {
public:
    explicit Interactive(const juce::StringArray& arguments) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        std::vector<std::string> texts{VARNU_CLI_PROGRAM};
        for (const auto& a : arguments)
            texts.push_back(a.toStdString());
        std::vector<char*> argv;
        for (auto& t : texts)
            argv.push_back(t.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid, VARNU_CLI_PROGRAM, &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input = in[1];
        output = out[0];
    }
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
    void write(const juce::String& text) {
        const std::string bytes = text.toStdString();
        [[maybe_unused]] const auto n = ::write(input, bytes.data(), bytes.size());
    }
    void closeInput() {
        if (input >= 0)
            ::close(input);
        input = -1;
    }
    void signal(int number) { ::kill(pid, number); }

    // Reads until the output holds the text (true) or the program ends or the time is up (false).
    bool waitFor(const juce::String& text, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!text.isEmpty() && !seen.contains(text)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{output, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(output, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            seen += juce::String::fromUTF8(buffer, static_cast<int>(n));
        }
        return true;
    }

    // Waits for the end; gives the exit code (-1 after a signal or the time limit).
    int finish(std::chrono::milliseconds limit = std::chrono::minutes(5)) {
        waitFor("\x01never", limit);
        closeInput();
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            juce::Thread::sleep(20);
        }
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        return exitCode;
    }

    juce::String seen;

private:
    pid_t pid = -1;
    int input = -1, output = -1;
    int exitCode = -1;
};

using servicetest::readWav;

// A stereo song in 16 bits (3.5 s unless asked): a voice-like tone with vibrato, a bass tone and
// noise bursts.
bool writeSong(const juce::File& file, double seconds = 3.5) {
    constexpr double rate = 44100.0;
    const int length = static_cast<int>(seconds * rate);
    juce::AudioBuffer<float> buffer(2, length);
    juce::Random random(11);
    for (int i = 0; i < length; ++i) {
        const double t = i / rate;
        const double voice = 0.15 * std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * t +
                                             3.0 * std::sin(2.0 * juce::MathConstants<double>::pi * 5.0 * t));
        const float drum = (i % 11025) < 500 ? 0.25f * (random.nextFloat() - 0.5f) : 0.0f;
        for (int c = 0; c < 2; ++c) {
            const double bass = 0.1 * std::sin(2.0 * juce::MathConstants<double>::pi * 110.0 * t + c);
            buffer.setSample(c, i, static_cast<float>(voice + bass) + drum);
        }
    }
    file.deleteFile();
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(file.createOutputStream().release(), rate, 2, 16, {}, 0));
    return writer != nullptr && writer->writeFromAudioSampleBuffer(buffer, 0, length);
}

using servicetest::reachable;

class CliEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        const juce::File root = testenv::root();
        ::setenv("XDG_DATA_HOME", root.getChildFile("data").getFullPathName().toRawUTF8(), 1);
        ::setenv("XDG_STATE_HOME", root.getChildFile("state").getFullPathName().toRawUTF8(), 1);
        root.getChildFile("data").createDirectory();
        root.getChildFile("state").createDirectory();
        api() = service::testingApiUrl;
        const juce::File program(VARNU_LOCAL_SERVICE_PROGRAM);
        if (!program.existsAsFile() || reachable(api()))
            return;
        service() = std::make_unique<juce::ChildProcess>();
        const juce::String port = api().fromLastOccurrenceOf(":", false, false);
        if (!service()->start(juce::StringArray{program.getFullPathName(), "--port", port, "--data-dir",
                                                root.getChildFile("data/VarnuStems/local-service").getFullPathName(),
                                                "--workers", "1", "--quiet"},
                              0)) {
            service().reset();
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!reachable(api()) && std::chrono::steady_clock::now() < deadline && service()->isRunning())
            juce::Thread::sleep(100);
    }

    static void TearDownTestSuite() {
        if (service() != nullptr)
            service()->kill();
        service().reset();
    }

    void requireService() {
        if (service() == nullptr)
            GTEST_SKIP() << "the local service is not built, or another one already listens at " << api();
        ASSERT_TRUE(reachable(api())) << "the local service did not start";
    }

    static std::unique_ptr<juce::ChildProcess>& service() {
        static std::unique_ptr<juce::ChildProcess> process;
        return process;
    }
    static juce::String& api() {
        static juce::String url;
        return url;
    }
};

struct AlgorithmCase {
    const char* option;
    const char* folder;
};

TEST_F(CliEndToEnd, SeparatesWithEachAlgorithmSavesExportsAndReopens) {
    requireService();
    const juce::File work = testenv::root().getChildFile("separate");
    ASSERT_TRUE(work.createDirectory());
    const juce::File song = work.getChildFile("Song.wav");
    ASSERT_TRUE(writeSong(song));
    const auto source = readWav(song);

    for (const AlgorithmCase c : {AlgorithmCase{"advanced", "Advanced"}, AlgorithmCase{"generic-hq", "Generic HQ"},
                                  AlgorithmCase{"automatic-hq", "Automatic HQ"}}) {
        SCOPED_TRACE(c.option);
        const juce::File out = work.getChildFile(c.option);
        const auto started = std::chrono::steady_clock::now();
        juce::StringArray arguments{"separate", song.getFullPathName(), "--algorithm", c.option,
                                    "--out",    out.getFullPathName(),  "--wav",       "--server",
                                    api()};
        const bool stem = juce::String(c.option) == "advanced";
        if (stem)
            arguments.add("--stem");
        const Outcome result = runCli(arguments);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_EQ(result.exitCode, 0) << result.output;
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
        ASSERT_EQ(vocals.getNumSamples(), source.getNumSamples());
        ASSERT_EQ(drums.getNumSamples(), source.getNumSamples());
        ASSERT_EQ(music.getNumSamples(), source.getNumSamples());
        // The three tracks add up to the song within one 16-bit step per sample, and the split is
        // real: no track is the song itself or silence.
        float worst = 0.0f;
        for (int ch = 0; ch < source.getNumChannels(); ++ch)
            for (int i = 0; i < source.getNumSamples(); ++i)
                worst = std::max(worst, std::abs(vocals.getSample(ch, i) + drums.getSample(ch, i) +
                                                 music.getSample(ch, i) - source.getSample(ch, i)));
        EXPECT_LE(worst, 1.0f / 32768.0f + 1e-6f);
        EXPECT_GT(drums.getRMSLevel(0, 0, drums.getNumSamples()), 1e-3f);
        EXPECT_GT(music.getRMSLevel(0, 0, music.getNumSamples()), 1e-3f);

        // --wav: the tracks and their mix beside the project file.
        for (const char* suffix : {"_vocal.wav", "_drums.wav", "_music.wav", "_mix.wav"})
            EXPECT_TRUE(folder.getChildFile(juce::String("Song") + suffix).existsAsFile()) << suffix;
        // --stem: the stem file beside them.
        if (stem) {
            EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, false, "*.stem.mp4").size(), 1) << result.output;
        }

        const Outcome info = runCli({"info", folder.getChildFile("Song.varnu").getFullPathName()});
        EXPECT_EQ(info.exitCode, 0) << info.output;
        EXPECT_TRUE(info.output.contains(juce::String(c.folder) + ":")) << info.output;
        EXPECT_TRUE(info.output.contains("vocals")) << info.output;
    }

    // A second export of the saved project with a preset and a selection: only the asked tracks.
    const juce::File project = work.getChildFile("advanced/Song/Song.varnu");
    const juce::File exports = work.getChildFile("exports");
    const Outcome exported = runCli({"export", project.getFullPathName(), "--wav", exports.getFullPathName(),
                                     "--tracks", "drums,mix", "--selection", "0.5", "1.5", "--preset", "drum-track"});
    ASSERT_EQ(exported.exitCode, 0) << exported.output;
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
    ASSERT_GT(head.getSize(), 4096u);
    EXPECT_EQ(juce::String(static_cast<const char*>(head.getData()) + 4, 4), "ftyp");
}

TEST_F(CliEndToEnd, CtrlCCancelsTheSeparationAndLeavesNoProject) {
    requireService();
    const juce::File work = testenv::root().getChildFile("interrupt");
    ASSERT_TRUE(work.createDirectory());
    const juce::File song = work.getChildFile("Long.wav");
    ASSERT_TRUE(writeSong(song, 30.0));
    const juce::File out = work.getChildFile("out");
    Interactive cli({"separate", song.getFullPathName(), "--out", out.getFullPathName(), "--server", api()});
    ASSERT_TRUE(cli.started());
    // The job has been asked for and runs at the service.
    ASSERT_TRUE(cli.waitFor("Extracting vocals", std::chrono::minutes(2))) << cli.seen;
    cli.signal(SIGINT);
    EXPECT_EQ(cli.finish(), 1) << cli.seen;
    EXPECT_TRUE(cli.seen.contains("separation cancelled")) << cli.seen;
    EXPECT_FALSE(out.getChildFile("Long").exists());
}

TEST_F(CliEndToEnd, AnotherIdentityServiceIsLoggedInThroughAnAddressPastedBack) {
    // A settings folder of its own, so that no token of the other tests is there to use.
    const juce::File work = testenv::root().getChildFile("browser-login");
    ASSERT_TRUE(work.getChildFile("config").createDirectory());
    const juce::String previousConfig = juce::SystemStats::getEnvironmentVariable("XDG_CONFIG_HOME", {});
    ::setenv("XDG_CONFIG_HOME", work.getChildFile("config").getFullPathName().toRawUTF8(), 1);
    struct Restore {
        juce::String value;
        ~Restore() { ::setenv("XDG_CONFIG_HOME", value.toRawUTF8(), 1); }
    } restore{previousConfig};

    const juce::File song = work.getChildFile("Tune.wav");
    ASSERT_TRUE(writeSong(song));
    const juce::File out = work.getChildFile("out");
    const juce::StringArray arguments{"separate", song.getFullPathName(), "--out", out.getFullPathName(),
                                      "--server", "https://login.invalid"};
    {
        Interactive cli(arguments);
        ASSERT_TRUE(cli.started());
        ASSERT_TRUE(cli.waitFor("auth/callback):", std::chrono::minutes(1))) << cli.seen;
        const juce::String address = cli.seen.fromFirstOccurrenceOf("https://login.invalid/authorize?", true, false)
                                         .upToFirstOccurrenceOf("\n", false, false);
        EXPECT_TRUE(address.contains("code_challenge_method=S256")) << cli.seen;
        const juce::String state =
            address.fromFirstOccurrenceOf("&state=", false, false).upToFirstOccurrenceOf("&", false, false);
        ASSERT_EQ(state.length(), 43) << cli.seen;

        // An answer to another login is not taken; this login's answer is (here a refusal).
        cli.write("varnustems://auth/callback?code=other&state=" + juce::String::repeatedString("x", 43) + "\n");
        ASSERT_TRUE(cli.waitFor("That is not the address", std::chrono::seconds(30))) << cli.seen;
        cli.write("varnustems://auth/callback?error=access_denied&error_description=Not%20allowed&state=" + state +
                  "\n");
        EXPECT_EQ(cli.finish(), 1) << cli.seen;
        EXPECT_TRUE(cli.seen.contains("login failed: Not allowed")) << cli.seen;
    }
    {
        // Nothing pasted: a clear message instead of waiting for ever.
        Interactive cli(arguments);
        ASSERT_TRUE(cli.started());
        cli.closeInput();
        EXPECT_EQ(cli.finish(), 1) << cli.seen;
        EXPECT_TRUE(cli.seen.contains("no address was given")) << cli.seen;
    }
    EXPECT_FALSE(out.getChildFile("Tune").exists());
}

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
    EXPECT_EQ(juce::StringArray::fromLines(result.output.trim()).size(), 1) << result.output;
    EXPECT_FALSE(work.getChildFile("out/Tune").exists());
}

TEST(CliUsage, WrongUsageExitsWithTwo) {
    const juce::StringArray cases[] = {
        {},
        {"unknown"},
        {"separate"},
        {"separate", "a.wav", "b.wav"},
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

} // namespace
