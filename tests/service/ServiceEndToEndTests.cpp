/*
 * Runs the client against a service program started as a child process, from login to finished
 * tracks. The fixture starts the program on the port of the testing API, waits until it answers
 * and points the server settings at it; if the program or a loopback address is missing, the test
 * is skipped. The test then plays the browser's part in the login, writes a synthetic song into a
 * project and runs three algorithms on it in turn. The upload and the drum-less mix belong to the
 * job, so the order of the runs matters.
 */
#include "ServiceTestSupport.h"
#include "TestEnvironment.h"

#include <service/Auth0.h>
#include <service/Http.h>
#include <service/ProgressMessage.h>
#include <service/Separator.h>
#include <service/ServiceConfig.h>
#include <service/TokenStore.h>

#include <project/Algorithm.h>
#include <project/VarnuProject.h>
#include <settings/SettingsKeys.h>
#include <settings/SettingsStore.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

// The whole client against the real local service over TLS: login with PKCE, upload, the three
// algorithms and the rebuilt tracks.
namespace {

using namespace std::chrono_literals;

// Listens to the job's progress. The texts are kept without duplicates, which is enough to ask
// whether a stage occurred, while last holds the text that arrived most recently and so tells how
// the run ended.
struct Messages : juce::ActionListener {
    void actionListenerCallback(const juce::String& message) override {
        texts.addIfNotAlreadyThere(ProgressMessage::decode(message).message);
        last = ProgressMessage::decode(message).message;
    }
    juce::StringArray texts;
    juce::String last;
};

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const juce::File program(VARNU_LOCAL_SERVICE_PROGRAM);
        if (!program.existsAsFile())
            GTEST_SKIP() << "the local service is not built: " << program.getFullPathName();
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        service::tokenstore::resetForTesting();
        const juce::File dataHome = testenv::root().getChildFile("e2e-data");
        ::setenv("XDG_DATA_HOME", dataHome.getFullPathName().toRawUTF8(), 1);

        // The testing API's port, so that the testing storage base goes with it.
        const juce::String api = service::testingApiUrl;
        // With any other address the login and the upload below would go to a remote server
        // instead of the child process.
        if (service::http::isLoopbackUrl(api) == false)
            GTEST_SKIP() << "the testing API is not on loopback in this build";
        // A service already on this port would answer the readiness check in place of the child,
        // and the test would run against unknown data.
        if (reachable(api))
            GTEST_SKIP() << "another service already listens at " << api;
        const juce::String port = api.fromLastOccurrenceOf(":", false, false);
        service_ = std::make_unique<juce::ChildProcess>();
        ASSERT_TRUE(
            service_->start(juce::StringArray{program.getFullPathName(), "--port", port, "--data-dir",
                                              dataHome.getChildFile("VarnuStems/local-service").getFullPathName(),
                                              "--workers", "1", "--quiet"},
                            0));
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        // The wait ends when the service answers, when the minute is over or when the child exits
        // early. The assertion after it asks once more, because the loop does not tell which of
        // these happened.
        while (!reachable(api) && std::chrono::steady_clock::now() < deadline && service_->isRunning())
            juce::Thread::sleep(100);
        ASSERT_TRUE(reachable(api)) << "the local service did not start";

        juce::PropertiesFile& s = *store->getUserSettings();
        s.setValue(settings::serverChoice, true);
        s.setValue(settings::targetServer, api);
    }

    // GoogleTest runs this after a skipped SetUp too, so service_ can still be null here. The
    // token, the header and the user id are process-wide and would otherwise stay set for later
    // tests.
    void TearDown() override {
        if (service_ != nullptr)
            service_->kill();
        juce::PropertiesFile& s = *store->getUserSettings();
        s.removeValue(settings::serverChoice);
        s.removeValue(settings::targetServer);
        Auth0::storeToken({});
        service::authorizationHeader().clear();
        service::storageUserId().clear();
    }

    static bool reachable(const juce::String& base) { return servicetest::reachable(base); }

    juce::SharedResourcePointer<SettingsStore> store;
    std::unique_ptr<juce::ChildProcess> service_;
};

// Pumps messages until the job stops or four minutes have passed. It does not fail on a timeout;
// the caller notices through the last message. The first pump comes before the first check so that
// a run started through the message loop gets going, and the final one delivers messages posted as
// the run ended.
void waitForRun(Separator& job) {
    const auto deadline = std::chrono::steady_clock::now() + 240s;
    testenv::pumpMessages(50);
    while (job.isRunning() && std::chrono::steady_clock::now() < deadline)
        testenv::pumpMessages(50);
    testenv::pumpMessages(200);
}

TEST_F(EndToEnd, LoginUploadAndTheThreeAlgorithms) {
    Auth0 auth;
    auth.domain = service::testingApiUrl;
    juce::String authorizeUrl;
    // Keeps the address instead of opening a browser. Returning true reports it as opened, so the
    // login goes on to wait for its callback.
    auth.setBrowserOpener([&](const juce::String& url) {
        authorizeUrl = url;
        return true;
    });
    auth.login();
    // The "browser": the identity service answers the authorisation address with its redirect.
    service::http::Request request;
    request.url = authorizeUrl;
    // The redirect leads to the application's own varnustems: scheme, which HTTP cannot follow.
    // The 302 itself is what the test needs, for its location header.
    request.maxRedirects = 0;
    juce::String callback;
    {
        service::http::Connection connection(std::move(request));
        ASSERT_TRUE(connection.open());
        ASSERT_EQ(connection.getStatus(), 302);
        callback = connection.getHeader("location");
    }
    ASSERT_TRUE(callback.startsWith("varnustems://auth/callback?")) << callback;
    ASSERT_FALSE(callback.contains("error=")) << callback;
    auth.handleCallback(callback);
    const juce::String token = auth.getStoredToken();
    ASSERT_TRUE(token.isNotEmpty());
    EXPECT_TRUE(Auth0::decodeTokenClaims(token)["sub"].toString().isNotEmpty());

    ProjectServices services;
    services.makeSeparationJob = Separator::factory(&auth);
    services.login = &auth;
    VarnuProject project(services);
    auto source = std::make_unique<Algorithm>(AlgorithmType::source);
    source->getTrack(TrackKind::source)->fileName = "Song.wav";
    project.setAlgorithm(AlgorithmType::source, std::move(source));
    const juce::File songFile = project.getSourceFile();
    // Three seconds: a tone for the voice, clicks for the drums and a low tone below.
    juce::Random random(7);
    // The samples are made for the whole left channel first, then for the right, so the noise
    // bursts differ between them. A burst lasts 400 frames out of 11025, about 9 ms every quarter
    // second. The peak is at most 0.15 + 0.1 + 0.1 = 0.35, inside the range writeWav expects.
    ASSERT_TRUE(servicetest::writeWav(songFile, 3 * 44100, [&](int c, int i) {
        const float voice = 0.15f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / 44100.0f);
        const float bass = 0.1f * std::sin(2.0f * 3.14159265f * 110.0f * static_cast<float>(i) / 44100.0f + c);
        const float drum = (i % 11025) < 400 ? 0.2f * (random.nextFloat() - 0.5f) : 0.0f;
        return voice + bass + drum;
    }));
    auto* job = dynamic_cast<Separator*>(project.getSeparationJob());
    ASSERT_NE(job, nullptr);
    Messages messages;
    job->addActionListener(&messages);

    juce::String firstUpload;
    for (const AlgorithmType type : {AlgorithmType::advanced, AlgorithmType::automaticHQ, AlgorithmType::genericHQ}) {
        SCOPED_TRACE(getDisplayName(type));
        messages.texts.clear();
        project.startSeparation(type);
        waitForRun(*job);
        ASSERT_EQ(messages.last, "Extraction completed.") << messages.texts.joinIntoString(" | ");
        // The first pass has to upload; the later ones must reuse the address it left in the job.
        if (firstUpload.isEmpty()) {
            EXPECT_TRUE(messages.texts.contains("Uploading source file."));
            firstUpload = job->sourceUrl;
            EXPECT_TRUE(firstUpload.isNotEmpty());
        } else {
            // The song is uploaded once per project.
            EXPECT_FALSE(messages.texts.contains("Uploading source file."));
            EXPECT_EQ(job->sourceUrl, firstUpload);
        }
        const auto song = servicetest::readWav(songFile);
        const auto drumless = servicetest::readWav(juce::File(job->drumlessFile));
        const auto vocals = servicetest::readWav(project.getTrackFile(type, TrackKind::vocals));
        const auto drums = servicetest::readWav(project.getTrackFile(type, TrackKind::drums));
        const auto music = servicetest::readWav(project.getTrackFile(type, TrackKind::music));
        ASSERT_GT(vocals.getNumSamples(), 0);
        ASSERT_GT(drumless.getNumSamples(), 0);
        // The drums are written in the song's 16-bit format; the service's drum-less mix is finer.
        EXPECT_EQ(servicetest::differenceFromSubtraction(drums, song, drumless, 16), 0.0f);
        // Compared without rounding, unlike the drums, whose expected values are first rounded to
        // steps of 1/32768.
        EXPECT_EQ(servicetest::differenceFromSubtraction(music, drumless, vocals), 0.0f);
        EXPECT_EQ(project.currentAlgorithm, type);
        EXPECT_EQ(project.getAlgorithmState(type), AlgorithmState::currentResult);
        EXPECT_EQ(project.getMixer().getActiveTrackCount(), 3);
    }
    // The listener is declared after the project and is destroyed before it, so the job must let
    // go of its address first.
    job->removeActionListener(&messages);
}

} // namespace
