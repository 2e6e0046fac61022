/*
 * Tests the uploader, the separation job and the subtraction of WAV files against a fake HTTPS
 * service inside the test process. The upload tests script the two PUT requests of one upload. The
 * separation tests share a fixture whose handler plays the whole service: a POST returns a poll
 * address, polls lead to a result address, and that redirects to the audio. Tests alter single
 * answers through the fixture's members and then judge the progress messages, the requests
 * received and the files written. Job and project work through the message loop, so the tests pump
 * it while they wait.
 */
#include "ServiceTestSupport.h"
#include "TestEnvironment.h"
#include "TestHttpsServer.h"

#include <service/Auth0.h>
#include <service/ProgressMessage.h>
#include <service/Separator.h>
#include <service/ServiceConfig.h>
#include <service/TokenStore.h>
#include <service/Uploader.h>

#include <project/Algorithm.h>
#include <project/VarnuProject.h>
#include <settings/SettingsKeys.h>
#include <settings/SettingsStore.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------------
// Upload

class UploadTest : public ::testing::Test {
protected:
    // The name contains a space so that escaping is exercised. The content is 100003 bytes long
    // and ends differently from the rest, so a body cut short would not match.
    void SetUp() override {
        file = testenv::temporaryFolder().getChildFile("My Song.wav");
        file.replaceWithText(std::string(100000, 'x') + "end");
    }

    // Uploads the fixture's file with a new uploader and returns the address it reports. The
    // callback answers false each time, and uploads complete with that, so false lets the transfer
    // go on.
    juce::String upload(std::error_code& error, std::vector<std::pair<int64_t, int64_t>>* progress = nullptr) {
        UploaderImpl uploader(juce::String(server.url("/storage/v1")));
        // The text is a whole header line with its name; the server sees the part after the colon,
        // Bearer TOKEN.
        uploader.setAuthorization("authorization: Bearer TOKEN");
        // The folder is handed over already escaped, while the uploader escapes the file name
        // itself. Together they give user%7C1/My%20Song.wav.
        uploader.setUserFolder("user%7C1");
        return uploader.upload(
            file,
            [progress](int64_t sent, int64_t total) {
                if (progress != nullptr)
                    progress->push_back({sent, total});
                return false;
            },
            error);
    }

    TestHttpsServer server;
    juce::File file;
};

// An upload takes two steps: a PUT without a body asks where to send the file, then a second PUT
// carries it. A 307 names another address for the second step, a 200 means the same address again,
// and 401 or 403 ends the upload after the first request.
TEST_F(UploadTest, TargetAndStorageAnswers) {
    const std::string target = "/storage/v1/user|1/My Song.wav"; // as the server decodes it
    const std::string body = servicetest::contentsOf(file);
    // locationStatus answers the empty PUT and putStatus the one with the file. In the 401 and 403
    // rows putStatus is not used, since one request is expected.
    const struct {
        const char* name;
        int locationStatus;
        int putStatus;
        std::error_code expected;
        bool addressEmpty;
        int requests;
    } cases[] = {
        {"307 to the upload address", 307, 200, {}, false, 2},
        {"307, upload address refuses", 307, 500, std::make_error_code(std::errc::connection_aborted), false, 2},
        {"200: direct PUT", 200, 200, {}, false, 2},
        {"200: direct PUT created", 200, 201, {}, false, 2},
        {"200: direct PUT refused", 200, 500, std::make_error_code(std::errc::io_error), false, 2},
        {"401", 401, 200, std::make_error_code(std::errc::connection_refused), true, 1},
        {"403", 403, 200, std::make_error_code(std::errc::connection_refused), true, 1},
    };
    for (const auto& c : cases) {
        server.clearRequests();
        server.setHandler([&](const httplib::Request& request, httplib::Response& response) {
            // A direct upload sends both PUTs to the same path, so the empty body is what marks
            // the first one.
            if (request.path == target && request.body.empty()) {
                response.status = c.locationStatus;
                if (c.locationStatus == 307)
                    response.set_header("Location", server.url("/upload/once?sig=1"));
            } else {
                response.status = c.putStatus;
            }
        });
        std::error_code error;
        std::vector<std::pair<int64_t, int64_t>> progress;
        const juce::String address = upload(error, &progress);
        // The same 500 gives different errors: connection_aborted at the address named by a 307,
        // io_error for a direct PUT.
        EXPECT_EQ(error, c.expected) << c.name;
        // The address is also returned when the second PUT was refused, so a filled address does
        // not prove success; the error code does.
        EXPECT_EQ(address.isEmpty(), c.addressEmpty) << c.name;
        if (!c.addressEmpty) {
            EXPECT_EQ(address, juce::String(server.url("/storage/v1/user%7C1/My%20Song.wav"))) << c.name;
        }
        const auto seen = server.requests();
        ASSERT_EQ(static_cast<int>(seen.size()), c.requests) << c.name;
        EXPECT_EQ(seen[0].method, "PUT");
        EXPECT_EQ(seen[0].path, target);
        EXPECT_EQ(seen[0].header("authorization"), "Bearer TOKEN") << c.name;
        EXPECT_TRUE(seen[0].body.empty()) << c.name;
        if (c.requests == 2) {
            EXPECT_EQ(seen[1].body, body) << c.name;
            if (c.locationStatus == 307) {
                EXPECT_EQ(seen[1].path, "/upload/once") << c.name;
                // The address named by the 307 receives the file without the token, whereas the
                // direct PUT repeats it.
                EXPECT_FALSE(seen[1].hasHeader("authorization")) << c.name;
            } else {
                EXPECT_EQ(seen[1].path, target) << c.name;
                EXPECT_EQ(seen[1].header("authorization"), "Bearer TOKEN") << c.name;
            }
            ASSERT_FALSE(progress.empty()) << c.name;
            EXPECT_EQ(progress.back().second, static_cast<int64_t>(body.size())) << c.name;
        }
    }
}

// The address for the file comes from the service's answer, so its scheme is checked before use. A
// local file, plain HTTP and FTP all end with connection_aborted, and the server sees nothing
// after the first PUT.
TEST_F(UploadTest, NoLocalFileThroughAServiceAddress) {
    for (const std::string location : {"file:///etc/passwd", "http://example.com/upload", "ftp://localhost/x"}) {
        server.clearRequests();
        server.setHandler([&](const httplib::Request&, httplib::Response& response) {
            response.status = 307;
            response.set_header("Location", location);
        });
        std::error_code error;
        upload(error);
        EXPECT_EQ(error, std::errc::connection_aborted) << location;
        EXPECT_EQ(server.requests().size(), 1u) << location;
    }
}

TEST(UploaderImplTest, PathSegmentEscaping) {
    EXPECT_EQ(UploaderImpl::escapePathSegment("Song.wav"), "Song.wav");
    // The separators of an address are escaped because a file name is one segment: the slash
    // becomes %2F rather than starting a new folder. The percent sign is escaped too, so text that
    // was already escaped would be escaped twice.
    EXPECT_EQ(UploaderImpl::escapePathSegment("a b/c?d#e%f"), "a%20b%2Fc%3Fd%23e%25f");
    EXPECT_EQ(UploaderImpl::escapePathSegment(",$_-.*!'"), ",$_-.*!'");
    EXPECT_EQ(UploaderImpl::escapePathSegment("auth0|x"), "auth0%7Cx");
    // Escaping works on the UTF-8 bytes: one accented letter is two bytes and gives two escapes.
    EXPECT_EQ(UploaderImpl::escapePathSegment(juce::String::fromUTF8("\xc3\xa9")), "%C3%A9");
}

// ---------------------------------------------------------------------------------------------
// The separation job against a fake service

constexpr int kFrames = 5000; // not a multiple of the 1024-frame block

// Records the raw messages, which have the form text~progress. Progress changes repeat a text many
// times, so texts() drops the number and folds neighbours: A~0, A~50, B~0, A~1 becomes A, B, A. A
// stage that comes back later is therefore still visible.
struct Messages : juce::ActionListener {
    void actionListenerCallback(const juce::String& message) override { all.add(message); }
    // The texts in order, each run of the same text once.
    juce::StringArray texts() const {
        juce::StringArray result;
        for (const auto& m : all) {
            const juce::String text = ProgressMessage::decode(m).message;
            if (result.isEmpty() || result[result.size() - 1] != text)
                result.add(text);
        }
        return result;
    }
    juce::StringArray all;
};

// Gives each test a project with a song, a login token and a working fake service. Tests change
// the answer members before a run and use separate() to run to the end, or start the project
// themselves when they have to act in the middle.
class SeparationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        service::tokenstore::resetForTesting();
        juce::PropertiesFile& s = *store->getUserSettings();
        s.setValue(settings::serverChoice, true);
        // The server's address is neither the release nor the testing API, so getServerUrls()
        // takes it as the API base as it stands.
        s.setValue(settings::targetServer, juce::String(server.url()));
        // Short polls keep the tests quick. The setting is static and shared by all jobs, so
        // TearDown sets it to 1000 again.
        Separator::setPollIntervalForTesting(20);

        auth = std::make_unique<Auth0>();
        // Like the command manager, the Logout command runs later on the message thread.
        auth->setCommandInvokers([this] { ++loginRequests; },
                                 [this] { juce::MessageManager::callAsync([this] { auth->logout(); }); });
        // The expiry is given in seconds, hence the division of the milliseconds; 3600 puts it one
        // hour ahead.
        Auth0::storeToken(testjwt::forUser("user|1", juce::Time::currentTimeMillis() / 1000 + 3600));

        ProjectServices services;
        services.makeSeparationJob = Separator::factory(auth.get());
        services.login = auth.get();
        project = std::make_unique<VarnuProject>(services);
        auto source = std::make_unique<Algorithm>(AlgorithmType::source);
        source->getTrack(TrackKind::source)->fileName = "Song.wav";
        project->setAlgorithm(AlgorithmType::source, std::move(source));
        sourceFile = project->getSourceFile();
        // The channels get different frequencies, so swapped channels would not pass the
        // comparison of the tracks.
        servicetest::writeWav(sourceFile, kFrames, [](int c, int i) { return 0.3f * std::sin(0.01f * i * (c + 1)); });
        drumlessData = testenv::temporaryFolder().getChildFile("drumless-served.wav");
        // The mix is 300 frames shorter than the song, 4700 against 5000, so that a run has to
        // deal with a missing tail.
        servicetest::writeWav(drumlessData, kFrames - 300,
                              [](int c, int i) { return 0.2f * std::sin(0.013f * i + c); });
        vocalsData = testenv::temporaryFolder().getChildFile("vocals-served.wav");
        servicetest::writeWav(vocalsData, kFrames, [](int c, int i) { return 0.1f * std::cos(0.007f * i * (c + 2)); });

        // With an upload address already present the job goes straight to the extraction; the
        // first request the server sees is then a POST.
        job()->sourceUrl = "https://storage.example/v1/user%7C1/Song.wav";
        job()->addActionListener(&messages);
        useService();
    }

    // The project goes first because its job was made with a plain pointer to auth. Both go while
    // the message listener and the server still exist. The token, header, user id and settings are
    // shared by the process and are reset by hand.
    void TearDown() override {
        project.reset();
        auth.reset();
        Auth0::storeToken({});
        service::authorizationHeader().clear();
        service::storageUserId().clear();
        juce::PropertiesFile& s = *store->getUserSettings();
        s.removeValue(settings::serverChoice);
        s.removeValue(settings::targetServer);
        Separator::setPollIntervalForTesting(1000);
    }

    // The job is reached through the project, so the pointer is of no use once the project has
    // been reset.
    Separator* job() { return dynamic_cast<Separator*>(project->getSeparationJob()); }

    // Answers of a working service; the members below change single answers.
    void useService() {
        // The handler reads the members at the time of a request, so a test can change an answer
        // without installing a new handler. The server answers on its own threads, which is why
        // the poll counter is atomic.
        server.setHandler([this](const httplib::Request& request, httplib::Response& response) {
            const std::string& path = request.path;
            if (request.method == "POST") {
                if (serviceStatus != 200) {
                    response.status = serviceStatus;
                    if (!serviceBody.empty())
                        response.set_content(serviceBody, "application/json");
                    return;
                }
                // The service's path decides the name that runs through the later addresses:
                // pulsak gives /poll/drumless, /result/drumless and /dl/drumless. A path with
                // neither name counts as vocals.
                const std::string name = path.find("pulsak") != std::string::npos    ? "drumless"
                                         : path.find("melvane") != std::string::npos ? "pitch"
                                                                                     : "vocals";
                response.set_content(pollUrlOverride.empty() ? "{\"url\":\"" + server.url("/poll/" + name) + "\"}"
                                                             : "{\"url\":\"" + pollUrlOverride + "\"}",
                                     "application/json");
                return;
            }
            if (path.rfind("/poll/", 0) == 0) {
                // The counter runs on across the extractions of a run. Unless a test supplies
                // pollAnswer, odd polls say running and even ones finish, so an extraction takes
                // two polls: the three of Generic HQ use polls 1 to 6.
                const int n = ++polls;
                if (pollAnswer)
                    pollAnswer(n, path.substr(6), response);
                else if (n % 2 == 1)
                    runningAnswer(response);
                else
                    finalAnswer(path.substr(6), response);
                return;
            }
            if (path.rfind("/result/", 0) == 0) {
                // A result address does not hold the audio itself; it redirects to the download.
                // Tests change the status or the target here to break that step.
                response.status = resultStatus;
                response.set_header("Location",
                                    locationOverride.empty() ? server.url("/dl/" + path.substr(8)) : locationOverride);
                return;
            }
            if (path.rfind("/dl/", 0) == 0) {
                // The pause holds back the answer on the server's side, so the job is caught
                // waiting for its download.
                if (downloadDelay.count() > 0)
                    std::this_thread::sleep_for(downloadDelay);
                // Any name other than vocals gets the drum-less data, including the made-up ones
                // some tests use, such as /dl/kept.
                const juce::File& data = path == "/dl/vocals" ? vocalsData : drumlessData;
                response.set_content(servicetest::contentsOf(data), "audio/wav");
                return;
            }
            response.status = 404;
        });
    }

    // A request still running names the drum-less mix; the final answer names the result.
    void runningAnswer(httplib::Response& response) {
        response.set_content("{\"status\":\"Running\",\"progress\":50,\"drumless_mix\":\"" +
                                 server.url("/result/drumless") + "\"}",
                             "application/json");
    }
    void finalAnswer(const std::string& name, httplib::Response& response) {
        response.set_content("{\"status\":\"Success\",\"progress\":100,\"result\":\"" + server.url("/result/" + name) +
                                 "\"}",
                             "application/json");
    }

    // Starts a separation through the project and waits for the end of the run.
    void separate(AlgorithmType type) {
        // A run that exceeds the 20 seconds does not fail here; the checks that follow in the test
        // do. The last pump delivers messages and change notices posted as the job ended, which
        // the project needs to select the result.
        project->startSeparation(type);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        testenv::pumpMessages(20);
        while (job()->isRunning() && std::chrono::steady_clock::now() < deadline)
            testenv::pumpMessages(20);
        testenv::pumpMessages(100);
    }

    // With no messages the index is -1, for which StringArray returns an empty string, so a
    // missing run fails the comparison instead of crashing.
    juce::String lastText() { return messages.texts()[messages.texts().size() - 1]; }

    juce::SharedResourcePointer<SettingsStore> store;
    TestHttpsServer server;
    std::unique_ptr<Auth0> auth;
    std::unique_ptr<VarnuProject> project;
    juce::File sourceFile, drumlessData, vocalsData;
    Messages messages;
    std::atomic<int> polls{0};
    std::atomic<int> loginRequests{0};
    int serviceStatus = 200;
    std::string serviceBody; // of a refusal
    int resultStatus = 302;
    std::string pollUrlOverride, locationOverride;
    std::chrono::milliseconds downloadDelay{0};
    // Takes over the poll answers when set. It receives the number of the poll, starting at 1, the
    // name at the end of the poll address and the response to fill.
    std::function<void(int, const std::string&, httplib::Response&)> pollAnswer;
};

TEST_F(SeparationTest, AdvancedRunRebuildsTheTracksAndIsSelected) {
    separate(AlgorithmType::advanced);
    // Neighbouring repeats are folded, so this is the order of the stages, whatever number of
    // progress steps each one reports.
    EXPECT_EQ(messages.texts().joinIntoString("|"),
              "Extraction pending.|Extracting vocals|Extracting vocals...|Downloading drumless|Downloading vocals|"
              "Reconstructing files...|Extraction completed.");
    EXPECT_TRUE(messages.all.contains("Reconstructing files...~50"));
    EXPECT_EQ(messages.all[messages.all.size() - 1], "Extraction completed.~100");

    const auto seen = server.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/api/v3/lumet/");
    // The upload address already contains %7C, and encoding it as a form value turns that into
    // %257C. Decoding the form once gives back the address with %7C intact.
    EXPECT_EQ(seen[0].body, "source=https%3A%2F%2Fstorage.example%2Fv1%2Fuser%257C1%2FSong.wav");
    EXPECT_EQ(seen[0].header("authorization"), "Bearer " + auth->getStoredToken().toStdString());
    EXPECT_EQ(seen[0].header("content-type"), "application/x-www-form-urlencoded");
    for (const auto& request : seen)
        if (request.path.rfind("/dl/", 0) == 0) {
            // The audio is fetched from wherever a result redirects to, so the token must not go
            // along.
            EXPECT_FALSE(request.hasHeader("authorization")) << request.path;
        }

    const auto source = servicetest::readWav(sourceFile);
    const auto drumless = servicetest::readWav(drumlessData);
    const auto vocals = servicetest::readWav(vocalsData);
    const auto drums = servicetest::readWav(project->getTrackFile(AlgorithmType::advanced, TrackKind::drums));
    const auto music = servicetest::readWav(project->getTrackFile(AlgorithmType::advanced, TrackKind::music));
    // Drums = song - drum-less mix (whose missing tail is silence); music = drum-less mix - vocals.
    EXPECT_EQ(servicetest::differenceFromSubtraction(drums, source, drumless), 0.0f);
    // Both inputs were served as 16-bit files, so their samples are multiples of 1/32768 and the
    // difference is exact; no tolerance is needed.
    EXPECT_EQ(servicetest::differenceFromSubtraction(music, drumless, vocals), 0.0f);
    // Music takes its length from the drum-less mix, 5000 - 300 = 4700 frames, not from the song.
    EXPECT_EQ(music.getNumSamples(), kFrames - 300);

    EXPECT_EQ(project->currentAlgorithm, AlgorithmType::advanced);
    EXPECT_EQ(project->getMixer().getActiveTrackCount(), 3);
    const Algorithm* result = project->getAlgorithm(AlgorithmType::advanced);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->mixUrl, job()->sourceUrl);
    EXPECT_EQ(result->getTrack(TrackKind::vocals)->fileUrl, juce::String(server.url("/result/vocals")));
    // The service delivers no drums of its own; the track records the address of the mix it was
    // computed from.
    EXPECT_EQ(result->getTrack(TrackKind::drums)->fileUrl, juce::String(server.url("/result/drumless")));

    // Another algorithm reuses the drum-less mix: only the vocals are asked for and fetched.
    server.clearRequests();
    messages.all.clear();
    // This run goes on with the mix address and file the first run left in the job.
    separate(AlgorithmType::automaticHQ);
    EXPECT_EQ(lastText(), "Extraction completed.");
    const auto second = server.requests();
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second[0].path, "/api/v2/lumet/");
    EXPECT_EQ(second[0].body, "source=https%3A%2F%2Fstorage.example%2Fv1%2Fuser%257C1%2FSong.wav&high_quality=True");
    for (const auto& request : second)
        EXPECT_EQ(request.path.find("drumless"), std::string::npos) << request.path;
    EXPECT_EQ(project->currentAlgorithm, AlgorithmType::automaticHQ);
}

TEST_F(SeparationTest, TheTokenGoesOnlyToTheServiceItself) {
    // Poll and result addresses come from the service's answers; one that names another origin
    // gets no credentials, whether the run then succeeds or not.
    TestHttpsServer elsewhere;
    // The second server finishes a poll at once and refuses everything else with 404. Its final
    // answer names a result on the main server, so in the first pass the poll is the foreign
    // address.
    elsewhere.setHandler([&](const httplib::Request& request, httplib::Response& response) {
        if (request.path.rfind("/poll/", 0) == 0)
            finalAnswer("vocals", response);
        else
            response.status = 404;
    });
    for (const bool pollElsewhere : {true, false}) {
        elsewhere.clearRequests();
        // The first pass moves the poll address to the other server; the second keeps the polls at
        // home and moves the mix and result addresses.
        pollUrlOverride = pollElsewhere ? elsewhere.url("/poll/vocals") : std::string();
        locationOverride.clear();
        // An empty function brings back the fixture's own poll answers and removes what an earlier
        // pass had set.
        pollAnswer =
            pollElsewhere ? decltype(pollAnswer)() : [&](int n, const std::string&, httplib::Response& response) {
                if (n % 2 == 1)
                    response.set_content("{\"status\":\"Running\",\"progress\":50,\"drumless_mix\":\"" +
                                             elsewhere.url("/result/drumless") + "\"}",
                                         "application/json");
                else
                    response.set_content("{\"status\":\"Success\",\"progress\":100,\"result\":\"" +
                                             elsewhere.url("/result/vocals") + "\"}",
                                         "application/json");
            };
        separate(AlgorithmType::advanced);
        const auto seen = elsewhere.requests();
        // Without a request at the other server the loop below would have nothing to check and
        // would pass for the wrong reason.
        EXPECT_FALSE(seen.empty()) << pollElsewhere;
        for (const auto& request : seen)
            EXPECT_FALSE(request.hasHeader("authorization")) << request.path;
    }
}

TEST_F(SeparationTest, AProjectSavedElsewhereDuringTheRunReceivesTheResult) {
    // Save as... moves the project's folder while the job downloads; the result must land where
    // the project is when it arrives, not in a recreated old folder.
    downloadDelay = 300ms;
    project->startSeparation(AlgorithmType::advanced);
    // The downloads are held back by 300 ms each, so after 100 ms the run is still under way; the
    // next assertion makes sure of it.
    testenv::pumpMessages(100);
    ASSERT_TRUE(job()->isRunning());
    const juce::File oldFolder = project->getProjectFolder();
    const juce::File newFolder = testenv::temporaryFolder().getChildFile("Saved Elsewhere");
    newFolder.deleteRecursively();
    // The folder is moved and the project told about it without pumping messages in between, so no
    // message callback sees the project pointing at the vanished folder.
    ASSERT_TRUE(oldFolder.moveFileTo(newFolder));
    project->setProjectFolder(newFolder);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (job()->isRunning() && std::chrono::steady_clock::now() < deadline)
        testenv::pumpMessages(20);
    testenv::pumpMessages(100);

    EXPECT_EQ(lastText(), "Extraction completed.");
    EXPECT_FALSE(oldFolder.exists()) << "the old folder was recreated";
    for (TrackKind kind : {TrackKind::vocals, TrackKind::drums, TrackKind::music})
        EXPECT_TRUE(project->getTrackFile(AlgorithmType::advanced, kind).existsAsFile()) << toInt(kind);
    EXPECT_EQ(project->currentAlgorithm, AlgorithmType::advanced);
    EXPECT_EQ(project->getMixer().getActiveTrackCount(), 3);
    newFolder.deleteRecursively();
}

TEST_F(SeparationTest, TheRunHasEndedForTheListenersOfItsChangeMessage) {
    // The project selects the result when the job tells it the run ended; a job that still reads
    // as running then would leave the new result unselected.
    struct EndWatcher : juce::ChangeListener {
        Separator* job = nullptr;
        std::vector<bool> runningAtMessage;
        // Notes the job's state at the moment the message is delivered, which is when the project
        // also looks at it.
        void changeListenerCallback(juce::ChangeBroadcaster*) override { runningAtMessage.push_back(job->isRunning()); }
    } watcher;
    watcher.job = job();
    job()->addChangeListener(&watcher);
    for (int run = 0; run < 3; ++run) {
        // Going back to the source first means that the selection checked below has to come from
        // this run and not from an earlier one.
        project->selectAlgorithm(AlgorithmType::source);
        separate(run == 1 ? AlgorithmType::automaticHQ : AlgorithmType::advanced);
        EXPECT_EQ(project->currentAlgorithm, run == 1 ? AlgorithmType::automaticHQ : AlgorithmType::advanced) << run;
    }
    // The watcher lives on this function's stack and has to be removed before it disappears.
    job()->removeChangeListener(&watcher);
    // Comparing whole vectors checks two things: one message for each of the three runs, and a
    // finished job at each.
    EXPECT_EQ(watcher.runningAtMessage, std::vector<bool>(3, false));
}

TEST_F(SeparationTest, TheDrumlessMixIsKeptInAPrivateFolderThatGoesWithTheJob) {
    separate(AlgorithmType::advanced);
    const juce::File drumless(job()->drumlessFile);
    ASSERT_TRUE(drumless.existsAsFile());
    const juce::File folder = drumless.getParentDirectory();
    struct stat info {};
    ASSERT_EQ(::stat(folder.getFullPathName().toRawUTF8(), &info), 0);
    // The mask leaves the permission bits; 0700 gives the owner full access and nobody else any.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::getuid());
    // Destroying the project destroys its job, and the folder has to go with it. The paths were
    // copied beforehand, since the job can no longer be asked.
    project.reset();
    EXPECT_FALSE(folder.exists());
}

TEST_F(SeparationTest, GenericHqAsksForDrumsPitchAndVocals) {
    // Without a known mix address the run has to begin with the drum extraction.
    job()->drumlessUrl = {};
    separate(AlgorithmType::genericHQ);
    EXPECT_EQ(lastText(), "Extraction completed.");
    juce::StringArray posts;
    for (const auto& request : server.requests())
        if (request.method == "POST")
            posts.add(juce::String(request.path) + " " + request.body);
    // The three requests form a chain: the first makes the mix from the song, the second makes the
    // pitch from the mix, and the third takes both. The order is therefore fixed.
    ASSERT_EQ(posts.size(), 3);
    EXPECT_EQ(posts[0], "/api/v2/pulsak/ source=https%3A%2F%2Fstorage.example%2Fv1%2Fuser%257C1%2FSong.wav");
    // The server's port is not known in advance, so the body is checked at its start and its end,
    // leaving out the number.
    EXPECT_TRUE(posts[1].startsWith("/api/v2/melvane/ source=https%3A%2F%2Flocalhost%3A")) << posts[1];
    EXPECT_TRUE(posts[1].endsWith("%2Fresult%2Fdrumless&disable_vad=True")) << posts[1];
    EXPECT_TRUE(posts[2].startsWith("/api/v2/lumet/ drumless_mix=https%3A%2F%2Flocalhost")) << posts[2];
    EXPECT_TRUE(posts[2].contains("&pitch=https%3A%2F%2Flocalhost%3A")) << posts[2];
    EXPECT_TRUE(posts[2].endsWith("%2Fresult%2Fpitch&high_quality=True")) << posts[2];

    // A second Generic HQ run sends only the vocal extraction.
    server.clearRequests();
    // The mix and the pitch from the first run are still valid for the same song, so one POST is
    // enough.
    separate(AlgorithmType::genericHQ);
    int count = 0;
    for (const auto& request : server.requests())
        if (request.method == "POST") {
            ++count;
            EXPECT_EQ(request.path, "/api/v2/lumet/");
        }
    EXPECT_EQ(count, 1);
}

TEST_F(SeparationTest, PollAnswers) {
    // Without "status": still running, progress 0; "drumless_mix" is taken only while unknown.
    pollAnswer = [this](int n, const std::string& name, httplib::Response& response) {
        if (n == 1)
            response.set_content("{\"progress\":40}", "application/json");
        else if (n == 2)
            response.set_content("{\"drumless_mix\":\"" + server.url("/result/first") + "\"}", "application/json");
        else if (n == 3)
            response.set_content("not json", "text/plain");
        else if (n == 4)
            response.set_content("{\"drumless_mix\":\"" + server.url("/result/second") + "\"}", "application/json");
        else
            response.set_content("{\"status\":\"Success\",\"progress\":100,\"result\":\"" +
                                     server.url("/result/" + name) + "\"}",
                                 "application/json");
    };
    separate(AlgorithmType::advanced);
    EXPECT_EQ(lastText(), "Extraction completed.");
    EXPECT_EQ(job()->drumlessUrl, juce::String(server.url("/result/first")));
    juce::StringArray pollReports;
    // The three dots matter: the stage before the polls has the same text without them and is left
    // out here.
    for (const auto& m : messages.all)
        if (m.startsWith("Extracting vocals...~"))
            pollReports.add(m.fromFirstOccurrenceOf("~", false, false));
    // The values match the polls in turn: 40 was given without a status, the mix address came
    // without progress, the third answer was not JSON, the second mix address was ignored, and
    // success gave 100.
    EXPECT_EQ(pollReports.joinIntoString(","), "40,0,0,0,100");

    // A known drum-less mix is kept.
    const juce::String kept(server.url("/result/kept"));
    job()->drumlessUrl = kept;
    // Without its file the mix has to be downloaded again, this time from the kept address.
    juce::File(job()->drumlessFile).deleteFile();
    // The next poll is then number 4, which offers /result/second and so tests whether the known
    // address survives. Number 5 ends the extraction.
    polls = 3;
    separate(AlgorithmType::advanced);
    EXPECT_EQ(lastText(), "Extraction completed.");
    EXPECT_EQ(job()->drumlessUrl, kept);
}

// Five missing answers in a row are tolerated and the sixth ends the run. Broken connections and
// refusals with 401 or 503 are counted alike.
TEST_F(SeparationTest, MissingPollAnswers) {
    // No answer: the connection breaks off before a body arrives (0), or the service refuses the
    // poll (a refusal is no news of the job; taken as running, it used to keep the run polling for
    // ever).
    for (const int refusal : {0, 401, 503})
        for (const int missing : {5, 6}) {
            polls = 0;
            messages.all.clear();
            pollAnswer = [this, missing, refusal](int n, const std::string& name, httplib::Response& response) {
                // Announcing a body and then returning false from the provider makes httplib break
                // off the connection, so the client gets no complete answer.
                if (n <= missing && refusal == 0)
                    response.set_chunked_content_provider("application/json",
                                                          [](size_t, httplib::DataSink&) { return false; });
                else if (n <= missing) {
                    response.status = refusal;
                    response.set_content("{\"error\":\"refused\"}", "application/json");
                } else if (n == missing + 1)
                    runningAnswer(response);
                else
                    finalAnswer(name, response);
            };
            separate(AlgorithmType::advanced);
            EXPECT_EQ(lastText(), missing == 5 ? "Extraction completed." : "Error executing algorithm.")
                << refusal << " " << missing;
            // With five missing answers there follow one running and one final answer, 7 polls in
            // all. With six the run stops at the sixth, before either of them is asked for.
            EXPECT_EQ(polls.load(), missing == 5 ? 7 : 6) << refusal << " " << missing;
        }
}

TEST_F(SeparationTest, FailuresEndTheRunWithTheirTexts) {
    // Each row changes the working service through arrange and names the exact last message. A job
    // that reports Failed ends with the download text, while trouble with the POST or the poll
    // address ends with the execution text.
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string last;
    } cases[] = {
        {"Failed",
         [this] {
             pollAnswer = [](int, const std::string&, httplib::Response& r) {
                 r.set_content("{\"status\":\"Failed\"}", "application/json");
             };
         },
         "Error downloading file."},
        {"download answered 200", [this] { resultStatus = 200; }, "Error downloading file."},
        {"download to a local file", [this] { locationOverride = "file:///etc/passwd"; }, "Error downloading file."},
        {"download to plain http", [this] { locationOverride = "http://example.com/x.wav"; },
         "Error downloading file."},
        {"poll address of another scheme", [this] { pollUrlOverride = "ftp://localhost/poll"; },
         "Error executing algorithm."},
        {"service refuses", [this] { serviceStatus = 500; }, "Error executing algorithm."},
        // A refusal that says why is passed on, as one short line.
        {"service refuses with its reason",
         [this] {
             serviceStatus = 400;
             // The reason contains an escaped line break, which must arrive as a space so that the
             // message stays on one line.
             serviceBody = "{\"error\":\"invalid_request\",\"error_description\":\"The song is 25.0 minutes "
                           "long;\\nthis service takes at most 20 minutes.\"}";
         },
         "Error executing algorithm. The song is 25.0 minutes long; this service takes at most 20 minutes."},
        {"service refuses at length",
         [this] {
             serviceStatus = 413;
             // A reason of 5000 characters is cut to 300 and marked with three dots.
             serviceBody = "{\"error_description\":\"" + std::string(5000, 'x') + "\"}";
         },
         "Error executing algorithm. " + std::string(300, 'x') + "..."},
    };
    for (const auto& c : cases) {
        // The rows share one fixture, so the members that a row may have changed go back to their
        // working values before the next one is arranged.
        pollAnswer = nullptr;
        resultStatus = 302;
        serviceStatus = 200;
        serviceBody.clear();
        locationOverride.clear();
        pollUrlOverride.clear();
        // A mix kept from an earlier row would be reused and its download skipped, and the rows
        // about downloads would not reach the step they break.
        job()->drumlessFile = {};
        messages.all.clear();
        c.arrange();
        separate(AlgorithmType::advanced);
        EXPECT_EQ(lastText().toStdString(), c.last) << c.name;
        // A failed run must leave nothing selected, so the rows also check that no partial result
        // was taken over.
        EXPECT_EQ(project->currentAlgorithm, AlgorithmType::none) << c.name;
    }
    const std::string etc = servicetest::contentsOf(juce::File("/etc/passwd"));
    EXPECT_NE(servicetest::contentsOf(juce::File(job()->drumlessFile)), etc);
}

TEST_F(SeparationTest, ServerThatCannotBeReached) {
    // Nothing is expected to listen on port 1, so the connection itself fails. That has its own
    // text, apart from a service that answers with a refusal.
    store->getUserSettings()->setValue(settings::targetServer, "https://localhost:1");
    separate(AlgorithmType::advanced);
    EXPECT_EQ(lastText(), "Server error.");
}

TEST_F(SeparationTest, CancelDuringAPollSleep) {
    // Polls a full second apart give the test a pause long enough to cancel in.
    Separator::setPollIntervalForTesting(1000);
    pollAnswer = [](int, const std::string&, httplib::Response& r) {
        r.set_content("{\"status\":\"Running\",\"progress\":5}", "application/json");
    };
    project->startSeparation(AlgorithmType::advanced);
    // The first poll shows that the job has passed the POST and entered its polling loop.
    while (polls.load() == 0)
        testenv::pumpMessages(10);
    testenv::pumpMessages(100); // inside the one-second sleep now
    const auto before = std::chrono::steady_clock::now();
    job()->cancel();
    const auto took = std::chrono::steady_clock::now() - before;
    // cancel() returns once the job has stopped, as the next check confirms, so this measures the
    // whole stop.
    EXPECT_LT(took, 1500ms);
    EXPECT_FALSE(job()->isRunning());
    testenv::pumpMessages(100);
    const juce::StringArray texts = messages.texts();
    ASSERT_GE(texts.size(), 3);
    // The cancelled message arrives twice, but texts() folds the pair into one, so the notice
    // before it is second from the end.
    EXPECT_EQ(texts[texts.size() - 2], "Cancelling separation...");
    EXPECT_EQ(texts[texts.size() - 1], "Separation cancelled");
    EXPECT_EQ(messages.all[messages.all.size() - 1], "Separation cancelled~0");
    int cancelledTexts = 0;
    for (const auto& m : messages.all)
        cancelledTexts += m == "Separation cancelled~0" ? 1 : 0;
    EXPECT_EQ(cancelledTexts, 2); // the job's own, then the cancel's
}

// Cancelling during a download ends differently from cancelling during a poll: the interrupted
// download first reports its own error, and the cancel message follows.
TEST_F(SeparationTest, StopWhileTheDownloadConnects) {
    // Two seconds without an answer leave ample time to cancel while the download is still waiting
    // for its first byte.
    downloadDelay = 2000ms;
    project->startSeparation(AlgorithmType::advanced);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The progress of -1 is reported before any of the audio has arrived, so it marks the moment
    // to cancel. The deadline keeps a run that never gets there from hanging the test.
    while (!messages.all.contains("Downloading drumless~-1") && std::chrono::steady_clock::now() < deadline)
        testenv::pumpMessages(10);
    ASSERT_TRUE(messages.all.contains("Downloading drumless~-1"));
    job()->cancel();
    testenv::pumpMessages(100);
    EXPECT_TRUE(messages.all.contains("Error downloading file.~0"));
    // The error must be the last message but one, directly before the cancel message.
    EXPECT_EQ(messages.all.indexOf("Error downloading file.~0"), messages.all.size() - 2);
    EXPECT_EQ(messages.all[messages.all.size() - 1], "Separation cancelled~0");
}

TEST_F(SeparationTest, RefusedCredentialsLogOutAndWaitForALogin) {
    serviceStatus = 401;
    separate(AlgorithmType::advanced);
    // The restart runs once with the old token, is refused again, and then finds no token.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The end of one run is not the end of the story here, because a restart follows it. The login
    // request is the last step of the chain and so the thing to wait for.
    while (loginRequests.load() == 0 && std::chrono::steady_clock::now() < deadline)
        testenv::pumpMessages(20);
    testenv::pumpMessages(100);
    EXPECT_EQ(lastText(), "Authentication error. Please try to logging in again.");
    int posts = 0;
    for (const auto& request : server.requests())
        posts += request.method == "POST" ? 1 : 0;
    // The first attempt and one restart; more would mean that a refused token leads to endless
    // repeats.
    EXPECT_EQ(posts, 2);
    EXPECT_EQ(loginRequests.load(), 1);
    // The algorithm stays pending so that a later login can start it, as
    // WithoutATokenTheSeparationWaitsForTheLogin shows.
    EXPECT_EQ(project->pendingAlgorithm, AlgorithmType::advanced);
    EXPECT_TRUE(auth->getStoredToken().isEmpty());
    EXPECT_TRUE(service::authorizationHeader().get().isEmpty());
    EXPECT_FALSE(job()->sourceUrl.isEmpty()); // uploads already made stay
}

TEST_F(SeparationTest, WithoutATokenTheSeparationWaitsForTheLogin) {
    // A login that ends without a token: the waiting separation is given up.
    Auth0::storeToken({});
    project->startSeparation(AlgorithmType::advanced);
    testenv::pumpMessages(50);
    EXPECT_EQ(loginRequests.load(), 1);
    EXPECT_EQ(project->pendingAlgorithm, AlgorithmType::advanced);
    EXPECT_FALSE(job()->isRunning());
    // The change message stands for the end of a login and is delivered through the message loop,
    // so the project reacts during the pump that follows.
    auth->sendChangeMessage();
    testenv::pumpMessages(50);
    EXPECT_EQ(project->pendingAlgorithm, AlgorithmType::none);
    EXPECT_TRUE(server.requests().empty());

    // A login that brings a token starts the waiting separation with it.
    project->startSeparation(AlgorithmType::advanced);
    const juce::String token = testjwt::forUser("user|2", juce::Time::currentTimeMillis() / 1000 + 3600);
    // The token has to be stored before the message is sent, because its presence is what tells a
    // successful login from an abandoned one.
    Auth0::storeToken(token);
    auth->sendChangeMessage();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    testenv::pumpMessages(50);
    while (job()->isRunning() && std::chrono::steady_clock::now() < deadline)
        testenv::pumpMessages(20);
    testenv::pumpMessages(100);
    EXPECT_EQ(project->pendingAlgorithm, AlgorithmType::none);
    EXPECT_EQ(lastText(), "Extraction completed.");
    // The header must carry the token of this login, for user|2, and not the one SetUp stored.
    EXPECT_EQ(service::authorizationHeader().get(), "authorization: Bearer " + token);
    EXPECT_EQ(project->currentAlgorithm, AlgorithmType::advanced);
}

TEST(Reconstruction, SubtractionEdgeCases) {
    const juce::File folder = testenv::temporaryFolder().getChildFile("subtract");
    // The output lies in a folder that the test does not create, so subtract() has to make it.
    const juce::File a = folder.getChildFile("a.wav"), b = folder.getChildFile("b.wav"),
                     out = folder.getChildFile("deep/out.wav");
    servicetest::writeWav(a, 3000, [](int c, int i) { return 0.25f * std::sin(0.02f * i + c); });
    // Equal content: silence.
    ASSERT_TRUE(Separator::subtract(a, a, {}, out));
    const auto silent = servicetest::readWav(out);
    EXPECT_EQ(silent.getNumSamples(), 3000);
    EXPECT_EQ(silent.getMagnitude(0, silent.getNumSamples()), 0.0f);
    // Missing B: A itself.
    ASSERT_TRUE(Separator::subtract(a, folder.getChildFile("none.wav"), {}, out));
    // The empty buffer stands for a B without samples, which the helper treats as silence, so the
    // output is compared with A unchanged.
    EXPECT_EQ(servicetest::differenceFromSubtraction(servicetest::readWav(out), servicetest::readWav(a), {}), 0.0f);
    // Without A nothing is written.
    out.deleteFile();
    // A missing A counts as success although no file appears, so a true result does not prove that
    // there is an output. The old file is deleted first to make that visible.
    EXPECT_TRUE(Separator::subtract(folder.getChildFile("none.wav"), a, {}, out));
    EXPECT_FALSE(out.exists());
    // A mono B is taken for both channels.
    servicetest::writeWav(
        b, 2000, [](int, int i) { return 0.125f * std::cos(0.03f * i); }, 1);
    // B is also shorter: frames 0 to 1999 of both channels lose the same mono sample, and frames
    // 2000 to 2999 keep A as it was.
    ASSERT_TRUE(Separator::subtract(a, b, {}, out));
    EXPECT_EQ(servicetest::differenceFromSubtraction(servicetest::readWav(out), servicetest::readWav(a),
                                                     servicetest::readWav(b)),
              0.0f);
}

} // namespace
