/*
 * Starts the real program several times as separate processes and checks that they behave as a
 * single instance. The fixture prepares a folder tree, launch runs the program with its
 * environment pointed there, and the test follows each process through its exit code and through
 * the settings file it writes. The launches share the same runtime folder, which is what lets a
 * later one find an earlier one. TearDown ends whatever still runs before it deletes the tree.
 */
#include "AppTestSupport.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <iostream>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef VARNU_STEMS_PROGRAM
#error "VARNU_STEMS_PROGRAM names the application under test"
#endif

namespace {

using namespace std::chrono_literals;

// The real program in a private world of its own: settings, runtime folder (where the
// single-instance lock and socket live), data and home, with the first start's question already
// answered and a service address that is not on loopback, so that no local service starts.
class Instances : public ::testing::Test {
protected:
    // The old tree goes first, so that no lock, socket or recent file from an earlier run is found
    // by the first launch. The settings file must be in place before that launch as well, or the
    // program would stop at its question.
    void SetUp() override {
        if (!apptest::hasDisplay())
            GTEST_SKIP() << "needs a display (run under xvfb-run)";
        root = testenv::root().getChildFile("instances");
        root.deleteRecursively();
        for (const char* name : {"config/VarnuStems", "runtime", "data", "home", "state"})
            root.getChildFile(name).createDirectory();
        ::chmod(root.getChildFile("runtime").getFullPathName().toRawUTF8(), 0700);
        settingsFile().replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                       "  <VALUE name=\"enable_application_usage_analytics\" val=\"0\"/>\n"
                                       "</PROPERTIES>\n");
    }
    void TearDown() override {
        // The log lies inside the folder removed below, so it has to be printed before that.
        if (HasFailure())
            std::cerr << "The launches said:\n" << root.getChildFile("launches.log").loadFileAsString() << std::endl;
        // Signal 0 sends nothing and only asks whether the process exists. The blocking wait after
        // the kill makes sure the launch is gone before its folders are deleted.
        for (const pid_t pid : started)
            if (::kill(pid, 0) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        root.deleteRecursively();
    }

    // Both sides use this path: SetUp writes it and the running program saves to it, so it must
    // match what the program makes of XDG_CONFIG_HOME.
    juce::File settingsFile() const { return root.getChildFile("config/VarnuStems/VARNU STEMS 2.settings"); }

    // Forks and runs the program with an environment built from nothing, so the session's own
    // settings folders cannot leak in. Returns the process id at once, without waiting for the
    // program to be ready. Reading DISPLAY here relies on SetUp having skipped the test when it is
    // unset.
    pid_t launch(const std::vector<std::string>& arguments) {
        std::vector<std::string> all{VARNU_STEMS_PROGRAM, "--server", "https://service.invalid"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        const auto path = [&](const char* name) { return root.getChildFile(name).getFullPathName().toStdString(); };
        std::vector<std::string> environment{"XDG_CONFIG_HOME=" + path("config"),
                                             "XDG_RUNTIME_DIR=" + path("runtime"),
                                             "XDG_DATA_HOME=" + path("data"),
                                             "XDG_STATE_HOME=" + path("state"),
                                             "HOME=" + path("home"),
                                             "TMPDIR=" + testenv::temporaryFolder().getFullPathName().toStdString(),
                                             std::string("DISPLAY=") + std::getenv("DISPLAY"),
                                             "PATH=/usr/bin:/bin"};
        // HOME points elsewhere, so the X authority file has to be named explicitly where the
        // session names one.
        if (const char* authority = std::getenv("XAUTHORITY"))
            environment.push_back(std::string("XAUTHORITY=") + authority);
        const std::string log = path("launches.log");
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Opened for appending because all launches share this log and may write at the same
            // time.
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (out >= 0) {
                ::dup2(out, STDOUT_FILENO);
                ::dup2(out, STDERR_FILENO);
            }
            // These hold pointers into the strings above, which must stay unchanged until execve,
            // and both lists end with the null pointer it requires. If execve fails, the child
            // leaves with 127, which exitWithin then reports as the exit code.
            std::vector<char*> argv, envp;
            for (const auto& a : all)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            for (const auto& e : environment)
                envp.push_back(const_cast<char*>(e.c_str()));
            envp.push_back(nullptr);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        started.push_back(pid);
        return pid;
    }

    // The exit code once it ended within the time, or nothing.
    static std::optional<int> exitWithin(pid_t pid, std::chrono::milliseconds time) {
        // Polls without blocking. A process ended by a signal gives 128 plus its number, so
        // SIGKILL gives 137. A successful wait also collects the process, so its code can be
        // fetched only once; a later call would run out the time and return nothing.
        const auto deadline = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    // Polls because another process writes the file at a moment of its own. It is a plain text
    // search, so the text must stand in the XML exactly as given.
    bool settingsMention(const juce::String& text, std::chrono::milliseconds time) const {
        const auto deadline = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < deadline) {
            if (settingsFile().loadFileAsString().contains(text))
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    juce::File root;
    std::vector<pid_t> started;
};

TEST_F(Instances, ALaterLaunchHandsItsArgumentsOverAndTheNextTakesOverAfterACrash) {
    // A project for the hand-off to open: the running one remembers it among its recent files.
    const juce::File folder = root.getChildFile("Handed");
    folder.createDirectory();
    const juce::File project = folder.getChildFile("Handed.varnu");
    ASSERT_TRUE(project.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<varnu_stems file_version=\"1\" "
                                        "gain=\"1\" location=\"0\" algorithm=\"6\" soloed=\"0\"/>\n"));

    // The three seconds also give the first launch time to start listening before the second one
    // looks for it.
    const pid_t first = launch({});
    EXPECT_FALSE(exitWithin(first, 3s)) << "the first launch keeps running";

    // One launch carries both kinds of item: a project file and a login callback whose state
    // belongs to no login in progress.
    const pid_t second =
        launch({project.getFullPathName().toStdString(), "varnustems://auth/callback?code=c&state=not-ours"});
    EXPECT_EQ(exitWithin(second, 20s), std::optional<int>(0)) << "the second hands over and ends";
    EXPECT_TRUE(settingsMention(project.getFullPathName(), 15s)) << "the first opened the handed-over project";
    EXPECT_FALSE(exitWithin(first, 500ms)) << "an answer to no login of its own does not upset it";

    ::kill(first, SIGKILL);
    // SIGKILL leaves the program no chance to tidy up its runtime folder, and the next launch must
    // cope with that. The test needs only that a value came back, so the code 137 passes.
    ASSERT_TRUE(exitWithin(first, 5s));
    const pid_t third = launch({});
    EXPECT_FALSE(exitWithin(third, 4s)) << "after the crash a new launch runs on its own";
    // The fourth launch ending with 0 shows that the third did more than start: it took over the
    // listening role too.
    const pid_t fourth = launch({});
    EXPECT_EQ(exitWithin(fourth, 20s), std::optional<int>(0)) << "and later launches reach it";
    EXPECT_FALSE(exitWithin(third, 200ms));
}

} // namespace
