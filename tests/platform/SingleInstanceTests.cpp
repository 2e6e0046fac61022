/*
 * Checks that one launch becomes primary for a folder, that a later one hands it its arguments
 * over a Unix socket, and that an unsuitable folder makes a launch run alone. Later launches run
 * on another thread while serve accepts on the test's own thread, so both ends of the socket can
 * make progress inside one process. Each test has a fresh temporary base folder, removed again in
 * TearDown.
 */
#include <platform/SingleInstance.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace {

using platform::SingleInstance;
using namespace std::chrono_literals;

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/single-instance-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base = pattern;
        // Only named here, not created: SingleInstance has to make the folder itself, and the
        // first test checks the mode it gets.
        folder = base + "/varnu-stems";
    }
    void TearDown() override { std::filesystem::remove_all(base); }

    // Lets the primary accept launches until the future is ready, as the application's event loop
    // does when the listening socket becomes readable.
    std::vector<std::vector<std::string>> serve(SingleInstance& primary, std::future<SingleInstance::Role>& launch) {
        std::vector<std::vector<std::string>> received;
        // A zero wait just asks whether the launch has finished. The 20 ms limit on poll below
        // makes the loop come back to this question even when nobody connects.
        while (launch.wait_for(0ms) != std::future_status::ready) {
            pollfd entry{primary.listeningSocket(), POLLIN, 0};
            if (::poll(&entry, 1, 20) > 0) {
                // A refused hand-off gives no value and is not counted, so the size of the result
                // is the number of accepted launches.
                if (auto arguments = primary.acceptHandOff())
                    received.push_back(*arguments);
            }
        }
        return received;
    }

    std::string base, folder;
};

TEST_F(SingleInstanceTest, ALaterLaunchHandsItsArgumentsToTheRunningOne) {
    SingleInstance first({"varnu-stems"}, 1s, folder);
    ASSERT_EQ(first.role(), SingleInstance::Role::primary) << first.error();
    ASSERT_GE(first.listeningSocket(), 0);

    struct stat info {};
    // lstat does not follow links, so the mode checked is that of the folder itself.
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // An empty string, quotes, a line break and non-ASCII bytes must all arrive unchanged, which
    // rules out any format that splits arguments at a separator character.
    const std::vector<std::string> arguments{"varnu-stems", "/home/u/Songs/Caf\xc3\xa9 \"live\".varnu", "",
                                             "varnustems://auth/callback?code=a&state=b", "line\nbreak"};
    // Both instances live in one process here, so the exclusion must hold between two objects, not
    // just between two processes.
    auto launch = std::async(std::launch::async, [&] { return SingleInstance(arguments, 2s, folder).role(); });
    const auto received = serve(first, launch);
    EXPECT_EQ(launch.get(), SingleInstance::Role::handedOver);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], arguments);
}

TEST_F(SingleInstanceTest, TheNextLaunchTakesOverAfterTheRunningOneEnds) {
    // Ended cleanly.
    { SingleInstance first({}, 1s, folder); }
    EXPECT_EQ(SingleInstance({}, 1s, folder).role(), SingleInstance::Role::primary);

    // Crashed: its socket file stays behind, but the kernel has dropped its lock.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit skips the destructor, which is what leaves the socket file behind. The exit status
        // carries the role to the parent, since a failed expectation in the child would not be
        // reported there.
        SingleInstance crashed({}, 1s, folder);
        ::_exit(crashed.role() == SingleInstance::Role::primary ? 0 : 1);
    }
    int status = 0;
    // Waiting for the child makes sure that it has ended, and its lock with it, before the
    // successor starts.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Without a leftover socket file the rest of the test would not show that a stale one is
    // replaced.
    ASSERT_TRUE(std::filesystem::exists(folder + "/instance.socket"));
    SingleInstance successor({}, 1s, folder);
    EXPECT_EQ(successor.role(), SingleInstance::Role::primary) << successor.error();

    // And it answers: the stale socket was replaced by its own.
    auto launch = std::async(std::launch::async, [&] { return SingleInstance({"x"}, 2s, folder).role(); });
    EXPECT_EQ(serve(successor, launch).size(), 1u);
    EXPECT_EQ(launch.get(), SingleInstance::Role::handedOver);
}

TEST_F(SingleInstanceTest, AFolderThatIsNotPrivatelyOursIsNeverUsed) {
    // Target of the link in the first case; the last check of the loop looks in here to show that
    // the link was not followed.
    std::filesystem::create_directory(base + "/elsewhere");
    struct Case {
        const char* what;
        std::function<void()> prepare;
    };
    // The umask can take bits away from the mode given to mkdir, so chmod sets 0755 exactly.
    const Case cases[] = {
        {"a link", [&] { std::filesystem::create_directory_symlink(base + "/elsewhere", folder); }},
        {"open to others",
         [&] {
             ::mkdir(folder.c_str(), 0755);
             ::chmod(folder.c_str(), 0755);
         }},
        {"a file", [&] { std::fclose(std::fopen(folder.c_str(), "w")); }},
        {"another user's",
         [&] {
             ::mkdir(folder.c_str(), 0700);
             if (::getuid() == 0) {
                 ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
             }
         }},
    };
    for (const auto& c : cases) {
        if (std::string(c.what) == "another user's" && ::getuid() != 0)
            continue; // only root can give a folder away
        // Removing a link leaves its target in place, so "elsewhere" survives for the later
        // checks.
        std::filesystem::remove_all(folder);
        c.prepare();
        SingleInstance instance({}, 200ms, folder);
        // Running alone means no listening socket and an error text that gives the reason.
        EXPECT_EQ(instance.role(), SingleInstance::Role::alone) << c.what;
        EXPECT_EQ(instance.listeningSocket(), -1) << c.what;
        EXPECT_FALSE(instance.error().empty()) << c.what;
        EXPECT_FALSE(std::filesystem::exists(base + "/elsewhere/instance.lock")) << c.what;
    }
}

// What a hostile or broken launch of the same user sends: refused, connection closed, nothing read
// past the caps, and the primary keeps answering afterwards.
TEST_F(SingleInstanceTest, MalformedHandOffsAreRefused) {
    SingleInstance primary({}, 1s, folder);
    ASSERT_EQ(primary.role(), SingleInstance::Role::primary);
    // Writes each number as four bytes, lowest first, then the tail. frame({2, 3}, "abc") gives 02
    // 00 00 00, 03 00 00 00 and abc: two arguments announced, the first three bytes long.
    auto frame = [](std::vector<uint32_t> numbers, const std::string& tail) {
        std::string out;
        for (uint32_t n : numbers)
            for (int i = 0; i < 4; ++i)
                out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
        return out + tail;
    };
    // The huge argument announces 1073741824 bytes and sends three. The byte cap case announces
    // two arguments of 40000 bytes, 80000 together, with the second length following the first
    // argument's bytes.
    const std::pair<const char*, std::string> cases[] = {
        {"too many arguments", frame({100000}, "")},
        {"one huge argument", frame({1, 1u << 30}, "abc")},
        {"arguments over the byte cap", frame({2, 40000}, std::string(40000, 'a')) + frame({40000}, "b")},
        {"cut short", frame({2, 3}, "abc")},
        {"empty", ""},
    };
    for (const auto& [what, bytes] : cases) {
        // A raw socket is used to send bytes of the test's own choosing. The connection waits in
        // the listener's queue, so one thread can connect, send and only then accept.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, (folder + "/instance.socket").c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << what;
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        // The sending side is already shut down, so the reader meets the end of the stream;
        // staying under a second shows that it did not wait for bytes that were announced but not
        // sent.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(primary.acceptHandOff().has_value()) << what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << what;
        ::close(fd);
    }
    auto launch = std::async(std::launch::async, [&] { return SingleInstance({"ok"}, 2s, folder).role(); });
    EXPECT_EQ(serve(primary, launch).size(), 1u);
    EXPECT_EQ(launch.get(), SingleInstance::Role::handedOver);
}

} // namespace
