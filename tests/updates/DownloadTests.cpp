#include "TestEnvironment.h"
#include "TestHttpsServer.h"

#include <updates/Updater.h>

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using updates::Updater;

// What the download told its listeners, as the dialog receives it: on the message thread.
class Messages : public juce::ActionListener {
public:
    void actionListenerCallback(const juce::String& message) override { seen.add(message); }
    // Runs the message loop until the download has said how it ended (or a generous time passed).
    juce::String waitForEnd() {
        for (int i = 0; i < 3000 && !ended(); ++i)
            testenv::pumpMessages(10);
        return ended() ? seen[seen.size() - 1] : juce::String();
    }
    bool ended() const {
        return seen.contains(Updater::completeMessage) || seen.contains(Updater::cancelledMessage) ||
               seen.contains(Updater::failedMessage);
    }
    juce::StringArray seen;
};

std::string bodyOf(size_t size) {
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>('a' + (i * 7) % 26);
    return body;
}

juce::String sha256Of(const std::string& data) {
    return juce::SHA256(data.data(), data.size()).toHexString();
}

class Download : public ::testing::Test {
protected:
    void SetUp() override {
        folder = testenv::temporaryFolder().getChildFile("download");
        folder.deleteRecursively();
        folder.createDirectory();
        destination = folder.getChildFile("varnu-stems-3.0.0-linux.sh");
        // A file already there stays as it was unless a whole, checked installer takes its place.
        destination.replaceWithText("old");
        updater.addActionListener(&messages);
    }
    void TearDown() override {
        stall = false;
        updater.removeActionListener(&messages);
    }

    juce::String run(const juce::String& path, const juce::String& sha = {}) {
        updater.latest = updates::Version::parse("3.0.0", server.url(path.toStdString()));
        updater.latestSha256 = sha;
        EXPECT_TRUE(updater.startDownload(destination));
        return messages.waitForEnd();
    }
    // Nothing but the destination is left in its folder: no temporary file.
    juce::StringArray filesInFolder() const {
        juce::StringArray names;
        for (const auto& f :
             folder.findChildFiles(juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
            names.add(f.getFileName());
        return names;
    }

    TestHttpsServer server;
    Updater updater{"https://localhost/feed.xml"};
    Messages messages;
    juce::File folder, destination;
    std::atomic<bool> stall{true};
};

const std::string installer = bodyOf(3 * Updater::passBytes + 100);

void serve(const httplib::Request& req, httplib::Response& res, std::atomic<bool>& stall) {
    if (req.path == "/whole") {
        res.set_content(installer, "application/octet-stream");
    } else if (req.path == "/exact") { // a body of whole passes: the last pass reads nothing
        res.set_content(installer.substr(0, 2 * Updater::passBytes), "application/octet-stream");
    } else if (req.path == "/cut") { // chunked, and the connection drops in the middle
        res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
            if (offset > 0)
                return false;
            sink.write(installer.data(), 10000);
            return true;
        });
    } else if (req.path == "/short") { // fewer bytes than its Content-Length says
        res.set_content_provider(installer.size() + 5000, "application/octet-stream",
                                 [](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset >= installer.size())
                                         return false;
                                     sink.write(installer.data() + offset, installer.size() - offset);
                                     return true;
                                 });
    } else if (req.path == "/stall") { // two passes, then nothing until the test ends
        serveStalling(res, std::string_view(installer).substr(0, 2 * Updater::passBytes), stall);
    } else {
        res.status = 404;
        res.set_content("no such installer", "text/plain");
    }
}

TEST_F(Download, Outcomes) {
    server.setHandler([this](const httplib::Request& req, httplib::Response& res) { serve(req, res, stall); });
    struct Case {
        const char* path;
        juce::String sha;
        const char* end;
        std::string expected; // the destination's content afterwards
    };
    const std::string exact = installer.substr(0, 2 * Updater::passBytes);
    const Case cases[] = {
        {"/whole", {}, Updater::completeMessage, installer},
        {"/whole", sha256Of(installer), Updater::completeMessage, installer},
        {"/exact", sha256Of(exact), Updater::completeMessage, exact},
        {"/whole", sha256Of(installer + "x"), Updater::failedMessage, "old"},
        {"/cut", {}, Updater::failedMessage, "old"},
        {"/short", {}, Updater::failedMessage, "old"},
        {"/missing", {}, Updater::failedMessage, "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.sha.isEmpty() ? "" : " with checksum"));
        destination.replaceWithText("old");
        messages.seen.clear();
        EXPECT_EQ(run(c.path, c.sha), c.end);
        while (updater.isThreadRunning())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(destination.loadFileAsString().toStdString(), c.expected);
        EXPECT_EQ(filesInFolder(), juce::StringArray(destination.getFileName()));
        // Never made runnable: it is only ever stored.
        EXPECT_NE(access(destination.getFullPathName().toRawUTF8(), X_OK), 0) << "executable";
        EXPECT_FALSE(messages.seen.contains("COMPLETE") && c.end != juce::String(Updater::completeMessage));
    }
}

TEST_F(Download, ReportsEachPassThenTheEnd) {
    server.setHandler([this](const httplib::Request& req, httplib::Response& res) { serve(req, res, stall); });
    EXPECT_EQ(run("/whole"), Updater::completeMessage);
    const juce::StringArray expected{"STARTING DOWNLOAD", "8192", "16384", "24576", "24676", "COMPLETE"};
    EXPECT_EQ(messages.seen, expected);

    messages.seen.clear();
    EXPECT_EQ(run("/missing"), Updater::failedMessage);
    EXPECT_EQ(messages.seen, juce::StringArray(Updater::failedMessage));
}

TEST_F(Download, CancelStopsAStalledReadAndKeepsTheDestination) {
    server.setHandler([this](const httplib::Request& req, httplib::Response& res) { serve(req, res, stall); });
    updater.latest = updates::Version::parse("3.0.0", server.url("/stall"));
    ASSERT_TRUE(updater.startDownload(destination));
    for (int i = 0; i < 3000 && !messages.seen.contains("16384"); ++i)
        testenv::pumpMessages(10);
    ASSERT_TRUE(messages.seen.contains("16384"));
    // While the thread runs, asked to stop or not, no second download may take over its fields.
    EXPECT_FALSE(updater.startDownload(folder.getChildFile("other")));
    updater.signalThreadShouldExit();
    EXPECT_FALSE(updater.startDownload(folder.getChildFile("other")));
    // Well inside the transfer's own time-out: the read gives up because it was asked to.
    juce::String end;
    for (int i = 0; i < 500 && end.isEmpty(); ++i) {
        testenv::pumpMessages(10);
        if (messages.ended())
            end = messages.seen[messages.seen.size() - 1];
    }
    EXPECT_EQ(end, Updater::cancelledMessage);
    EXPECT_TRUE(updater.waitForThreadToExit(1000));
    EXPECT_EQ(destination.loadFileAsString(), "old");
    EXPECT_EQ(filesInFolder(), juce::StringArray(destination.getFileName()));
}

TEST_F(Download, AFailedWriteIsAFailure) {
    server.setHandler([this](const httplib::Request& req, httplib::Response& res) { serve(req, res, stall); });
    // Files of this process may not grow past a few kilobytes while it runs: the write fails.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 5000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const juce::String end = run("/whole");
    while (updater.isThreadRunning())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(end, Updater::failedMessage);
    EXPECT_EQ(destination.loadFileAsString(), "old");

    // A destination whose folder is gone cannot be written either.
    destination = folder.getChildFile("gone/varnu.sh");
    messages.seen.clear();
    EXPECT_EQ(run("/whole"), Updater::failedMessage);
    EXPECT_FALSE(destination.exists());
}

} // namespace
