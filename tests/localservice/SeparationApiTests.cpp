// The separation API through the service paths and polls, as the application's separation job
// drives it for each algorithm; the sources it refuses; results kept across a restart; SIGTERM.

#include "ServiceTestSupport.h"

#include <service/ServiceConfig.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace lstest;
using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string drumsPath = "/" + std::string(service::drumsServicePath);
const std::string pitchPath = "/" + std::string(service::pitchServicePath);
const std::string vocalsPath = "/" + std::string(service::vocalsServicePath);
const std::string vocalsPathV3 = "/" + std::string(service::vocalsServicePathV3);

// Posts a request and polls it to its end, as the application does.
JobOutcome run(const ServiceProcess& service, const std::string& token, const std::string& path,
               const std::vector<std::pair<std::string, std::string>>& fields) {
    const auto posted = postForm(service, token, path, fields);
    EXPECT_TRUE(posted);
    if (!posted)
        return {};
    EXPECT_EQ(posted->status, 200) << posted->body;
    const std::string pollUrl = json::parse(posted->body, nullptr, false).value("url", "");
    EXPECT_EQ(pollUrl.rfind(service.origin() + "/", 0), 0u) << posted->body;
    JobOutcome outcome = pollUntilDone(service, token, pollUrl);
    EXPECT_EQ(outcome.last.value("status", ""), "Success") << outcome.last.dump();
    for (const int progress : outcome.progress) {
        EXPECT_GE(progress, 0);
        EXPECT_LE(progress, 100);
    }
    return outcome;
}

double energy(const Wav& wav) {
    double e = 0.0;
    for (const auto& channel : wav.samples)
        for (const float v : channel)
            e += static_cast<double>(v) * v;
    return e;
}

double differenceEnergy(const Wav& a, const Wav& b) {
    double e = 0.0;
    for (std::size_t c = 0; c < a.samples.size(); ++c)
        for (std::size_t i = 0; i < a.frames(); ++i) {
            const double d = static_cast<double>(a.samples[c][i]) - b.samples[c][i];
            e += d * d;
        }
    return e;
}

// A result as the application stores it: float samples of the song's format, really separated.
Wav checkedResult(const ServiceProcess& service, const std::string& token, const std::string& address,
                  const Wav& song) {
    const auto wav = parseWav(download(service, token, address));
    EXPECT_TRUE(wav);
    if (!wav)
        return {};
    EXPECT_EQ(wav->format, 3);
    EXPECT_EQ(wav->channels, song.channels);
    EXPECT_EQ(wav->sampleRate, song.sampleRate);
    EXPECT_EQ(wav->frames(), song.frames());
    for (const auto& channel : wav->samples)
        for (const float v : channel)
            if (!std::isfinite(v)) {
                ADD_FAILURE() << "a sample is not finite";
                return *wav;
            }
    EXPECT_GT(energy(*wav), 1e-4 * energy(song)) << address;                 // not silence
    EXPECT_GT(differenceEnergy(*wav, song), 1e-3 * energy(song)) << address; // not a copy of the song
    return *wav;
}

TEST(SeparationApi, EachAlgorithmSeparatesThroughTheServicePaths) {
    TempDir temp;
    ServiceProcess service(temp.path() / "data", freePort());
    const std::string token = login(service);
    const std::string songBytes = makeSong(4.0);
    const Wav song = *parseWav(songBytes);
    const std::string source = upload(service, token, "song.wav", songBytes);
    ASSERT_FALSE(source.empty());

    {
        SCOPED_TRACE("Generic HQ: drum removal, pitch tracking, vocal extraction along the pitch");
        const JobOutcome drums = run(service, token, drumsPath, {{"source", source}});
        const std::string drumlessUrl = drums.last.value("result", "");
        const JobOutcome pitch = run(service, token, pitchPath, {{"source", drumlessUrl}, {"disable_vad", "True"}});
        const std::string pitchUrl = pitch.last.value("result", "");
        EXPECT_NE(pitchUrl.find("/pitch.txt"), std::string::npos);
        const JobOutcome vocals =
            run(service, token, vocalsPath,
                {{"drumless_mix", drumlessUrl}, {"source", source}, {"pitch", pitchUrl}, {"high_quality", "True"}});
        const Wav drumless = checkedResult(service, token, drumlessUrl, song);
        const Wav voice = checkedResult(service, token, vocals.last.value("result", ""), song);
        EXPECT_GT(differenceEnergy(voice, drumless), 1e-3 * energy(song));
        // The drum-less mix is an audio result, the pitch track is not.
        const auto refused =
            postForm(service, token, vocalsPath, {{"drumless_mix", pitchUrl}, {"source", source}, {"pitch", pitchUrl}});
        EXPECT_EQ(refused->status, 400) << refused->body;
        const auto wrongPitch = postForm(service, token, vocalsPath,
                                         {{"drumless_mix", drumlessUrl}, {"source", source}, {"pitch", drumlessUrl}});
        EXPECT_EQ(wrongPitch->status, 400) << wrongPitch->body;
    }
    for (const auto& [name, path, fields] :
         std::vector<std::tuple<const char*, std::string, std::vector<std::pair<std::string, std::string>>>>{
             {"Automatic HQ", vocalsPath, {{"source", source}, {"high_quality", "True"}}},
             {"Advanced", vocalsPathV3, {{"source", source}}},
         }) {
        SCOPED_TRACE(name);
        const JobOutcome outcome = run(service, token, path, fields);
        // The application takes the drum-less mix from a poll answer of a running job, before
        // the job reports success.
        ASSERT_FALSE(outcome.drumlessWhileRunning.empty()) << outcome.last.dump();
        const Wav drumless = checkedResult(service, token, outcome.drumlessWhileRunning, song);
        const Wav voice = checkedResult(service, token, outcome.last.value("result", ""), song);
        EXPECT_GT(differenceEnergy(voice, drumless), 1e-3 * energy(song));
    }
}

TEST(SeparationApi, AddressesAreGivenOnTheNameTheClientUsed) {
    // A client trusts only its API's origin with its token: a service reached as 127.0.0.1 must
    // not send it on to "localhost" for the job's poll, its results and its transfers.
    TempDir temp;
    ServiceProcess service(temp.path() / "data", freePort());
    const std::string token = login(service);
    const std::string source = upload(service, token, "song.wav", makeSong(0.5));
    const std::string advanced = std::string("/").append(service::vocalsServicePathV3);
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        const std::string origin = "https://" + host + ":" + std::to_string(service.port());
        const auto submitted = postForm(service, token, advanced, {{"source", source}}, host);
        ASSERT_TRUE(submitted);
        ASSERT_EQ(submitted->status, 200) << submitted->body;
        const std::string poll = nlohmann::json::parse(submitted->body).at("url");
        EXPECT_EQ(poll.rfind(origin + "/", 0), 0u) << poll;
        const auto located =
            service.client(host)->Put(pathOf(source).c_str(), bearer(token), "", "application/octet-stream");
        ASSERT_TRUE(located);
        EXPECT_EQ(located->get_header_value("Location").rfind(origin + "/", 0), 0u) << located->status;
    }
}

TEST(SeparationApi, RefusesSourcesThatAreNotTheCallersOwnStorage) {
    TempDir temp;
    ServiceProcess service(temp.path() / "data", freePort());
    const std::string token = login(service);
    const std::string source = upload(service, token, "song.wav", makeSong(0.5));
    upload(service, token, "notes.txt", "not audio at all");
    std::string sixChannels = makeSong(0.1);
    sixChannels[22] = 6;
    upload(service, token, "six.wav", sixChannels);
    const std::string base = service.origin() + "/storage/v1/" + userFolder(token) + "/";
    const std::string otherPort =
        "https://localhost:" + std::to_string(service.port() + 1) + "/storage/v1/" + userFolder(token) + "/song.wav";

    const std::vector<std::pair<std::string, const char*>> sources = {
        {"https://example.com/song.wav", "invalid_source"},
        {"http://localhost:" + std::to_string(service.port()) + pathOf(source), "invalid_source"},
        {otherPort, "invalid_source"},
        {service.origin() + "/storage/v1/local%7C0123456789abcdef01234567/song.wav", "invalid_source"},
        {base + "missing.wav", "invalid_source"},
        {base + "../" + userFolder(token) + "/song.wav", "invalid_source"},
        {base + "%2E%2E/song.wav", "invalid_source"},
        {source + "?x=1", "invalid_source"},
        {source + "#x", "invalid_source"},
        {"https://user@localhost:" + std::to_string(service.port()) + pathOf(source), "invalid_source"},
        {"file:///etc/passwd", "invalid_source"},
        {"/etc/passwd", "invalid_source"},
        {base + "results/0123456789abcdef0123456789abcdef/vocals.wav", "invalid_source"},
        {base + "notes.txt", "invalid_audio"},
        {base + "six.wav", "invalid_audio"},
    };
    for (const std::string& path : {drumsPath, pitchPath, vocalsPath, vocalsPathV3}) {
        for (const auto& [value, error] : sources) {
            const auto answer = postForm(service, token, path, {{"source", value}});
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, 400) << path << " " << value << ": " << answer->body;
            EXPECT_EQ(json::parse(answer->body).value("error", ""), error) << path << " " << value;
        }
        const auto missing = postForm(service, token, path, {{"high_quality", "True"}});
        EXPECT_EQ(missing->status, 400);
        const auto asJson =
            service.client()->Post(path.c_str(), bearer(token), json{{"source", source}}.dump(), "application/json");
        EXPECT_EQ(asJson->status, 415);
        const auto noToken =
            service.client()->Post(path.c_str(), "source=" + source, "application/x-www-form-urlencoded");
        EXPECT_EQ(noToken->status, 401);
    }
    EXPECT_TRUE(fs::is_empty(service.stateDir() / "results"));
    // Refused requests leave none of the inputs they checked behind.
    EXPECT_TRUE(fs::is_empty(service.stateDir() / "inputs"));
}

// The audio-length limit is checked when a job is submitted; the job must then work on the bytes
// that were checked, also when the upload is replaced while the job waits for its turn.
TEST(SeparationApi, AJobSeparatesTheFileAsItWasWhenSubmitted) {
    TempDir temp;
    ServiceProcess service(temp.path() / "data", freePort(), {"--workers", "1", "--max-audio-minutes", "1"});
    const std::string token = login(service);
    const std::string checked = makeSong(0.5);
    const std::string longer = makeSong(70.0);
    // One job keeps the only worker busy while the second one waits.
    const std::string busy = upload(service, token, "busy.wav", makeSong(30.0));
    const auto first = postForm(service, token, vocalsPathV3, {{"source", busy}});
    ASSERT_EQ(first->status, 200) << first->body;
    const std::string source = upload(service, token, "song.wav", checked);
    const auto second = postForm(service, token, drumsPath, {{"source", source}});
    ASSERT_EQ(second->status, 200) << second->body;
    // Replaced by 70 s, which the limit would have refused.
    upload(service, token, "song.wav", longer);
    const JobOutcome outcome = pollUntilDone(service, token, json::parse(second->body).at("url"));
    ASSERT_EQ(outcome.last.value("status", ""), "Success") << outcome.last.dump();
    const auto result = parseWav(download(service, token, outcome.last.at("result")));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->frames(), parseWav(checked)->frames());
    pollUntilDone(service, token, json::parse(first->body).at("url"));
    // Finished jobs keep no pinned inputs.
    EXPECT_TRUE(fs::is_empty(service.stateDir() / "inputs"));
}

// Songs of two hours are separated (the engine's memory no longer grows with the length); one
// second more is refused, with the reason. The long file is put in place on disk over a small
// upload, as a sparse file of silence, so that the test moves no gigabytes; the request then goes
// through the same check of the file's length as any other.
TEST(SeparationApi, SongsOfTwoHoursAreAcceptedAndLongerOnesRefused) {
    TempDir temp;
    ServiceProcess service(temp.path() / "data", freePort(), {"--workers", "1"});
    const std::string token = login(service);
    struct Case {
        const char* name;
        double seconds;
        int status;
    };
    for (const Case& c : {Case{"two-hours.wav", 7200.0, 200}, Case{"longer.wav", 7201.0, 413}}) {
        SCOPED_TRACE(c.name);
        const std::string source = upload(service, token, c.name, makeSong(0.1));
        fs::path file;
        for (const auto& entry : fs::recursive_directory_iterator(service.stateDir() / "uploads"))
            if (entry.path().filename() == c.name)
                file = entry.path();
        ASSERT_FALSE(file.empty());
        // 16-bit stereo at 44.1 kHz: the header of makeSong's files with a longer data chunk.
        std::string header = makeSong(0.0).substr(0, 44);
        const auto dataBytes = static_cast<std::uint32_t>(std::lround(c.seconds * 44100.0) * 4);
        for (int b = 0; b < 4; ++b) {
            header[40 + b] = static_cast<char>((dataBytes >> (8 * b)) & 0xff);
            header[4 + b] = static_cast<char>(((dataBytes + 36) >> (8 * b)) & 0xff);
        }
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(header.data(), static_cast<std::streamsize>(header.size()));
        }
        fs::resize_file(file, header.size() + dataBytes);
        const auto answer = postForm(service, token, vocalsPathV3, {{"source", source}});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status) << answer->body;
        if (c.status != 200) {
            EXPECT_NE(answer->body.find("too_long"), std::string::npos) << answer->body;
        }
    }
    // The accepted job is cancelled when the service stops at the end of the test.
}

// The service starts itself again with glibc's malloc asked for transparent huge pages (first
// touching the blocks' fresh buffers page by page cost as much as separating); the user's own
// tunables are kept, and a choice of their own about huge pages stands.
TEST(SeparationApi, TheServiceRunsWithHugePagesForItsBuffers) {
    struct Case {
        const char* given; // GLIBC_TUNABLES when the service is started; null: unset
        const char* running;
    };
    const Case cases[] = {
        {nullptr, "glibc.malloc.hugetlb=1"},
        {"glibc.malloc.tcache_count=7", "glibc.malloc.tcache_count=7:glibc.malloc.hugetlb=1"},
        {"glibc.malloc.hugetlb=0", "glibc.malloc.hugetlb=0"},
        {"glibc.malloc.hugetlb_x=1", "glibc.malloc.hugetlb_x=1:glibc.malloc.hugetlb=1"},
    };
    const char* before = std::getenv("GLIBC_TUNABLES");
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given ? c.given : "(unset)");
        if (c.given)
            ::setenv("GLIBC_TUNABLES", c.given, 1);
        else
            ::unsetenv("GLIBC_TUNABLES");
        TempDir temp;
        ServiceProcess service(temp.path() / "data", freePort());
        std::ifstream file("/proc/" + std::to_string(service.processId()) + "/environ", std::ios::binary);
        // glibc ends each tunable's value it read with a NUL in place, so the variable's later
        // tunables follow it as pieces of their own.
        std::string variable, value;
        bool inTunables = false;
        while (std::getline(file, variable, '\0')) {
            if (variable.rfind("GLIBC_TUNABLES=", 0) == 0) {
                value = variable.substr(std::string("GLIBC_TUNABLES=").size());
                inTunables = true;
            } else if (inTunables && variable.rfind("glibc.", 0) == 0) {
                value += ":" + variable;
            } else {
                inTunables = false;
            }
        }
        EXPECT_EQ(value, c.running);
        EXPECT_TRUE(service.running());
    }
    if (saved)
        ::setenv("GLIBC_TUNABLES", saved->c_str(), 1);
    else
        ::unsetenv("GLIBC_TUNABLES");
}

TEST(SeparationApi, FinishedResultsSurviveARestart) {
    TempDir temp;
    const int port = freePort();
    std::string token;
    std::string pollUrl;
    std::string vocals;
    {
        ServiceProcess service(temp.path() / "data", port);
        token = login(service);
        const std::string source = upload(service, token, "song.wav", makeSong(3.0));
        const auto posted = postForm(service, token, vocalsPathV3, {{"source", source}});
        ASSERT_EQ(posted->status, 200);
        pollUrl = json::parse(posted->body).at("url");
        const JobOutcome outcome = pollUntilDone(service, token, pollUrl);
        ASSERT_EQ(outcome.last.value("status", ""), "Success");
        vocals = download(service, token, outcome.last.at("result"));
        ASSERT_FALSE(vocals.empty());
        EXPECT_EQ(service.terminate(), 0);
    }
    ServiceProcess again(temp.path() / "data", port);
    // The token of before the restart is still good (the signing key is kept), the job is known
    // and its results are there.
    const JobOutcome outcome = pollUntilDone(again, token, pollUrl, 5s);
    ASSERT_EQ(outcome.last.value("status", ""), "Success");
    EXPECT_FALSE(outcome.last.value("drumless_mix", "").empty());
    EXPECT_EQ(download(again, token, outcome.last.at("result")), vocals);
    EXPECT_FALSE(download(again, token, outcome.last.at("drumless_mix")).empty());
}

TEST(SeparationApi, SigtermStopsARunningSeparationWhichRunsAgainAfterARestart) {
    TempDir temp;
    const int port = freePort();
    std::string token;
    std::string pollUrl;
    {
        ServiceProcess service(temp.path() / "data", port, {"--workers", "1"});
        token = login(service);
        const std::string source = upload(service, token, "long.wav", makeSong(20.0));
        const auto posted = postForm(service, token, vocalsPathV3, {{"source", source}});
        ASSERT_EQ(posted->status, 200);
        pollUrl = json::parse(posted->body).at("url");
        // Wait until the engine is at work.
        auto client = service.client();
        bool running = false;
        for (int i = 0; i < 500 && !running; ++i) {
            const json answer = json::parse(client->Get(pathOf(pollUrl).c_str(), bearer(token))->body);
            running = answer.value("status", "") == "Running" && answer.value("progress", 0) > 0;
            if (!running)
                std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(running);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(service.terminate(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_NE(service.standardOutput().find("stopped"), std::string::npos);
        EXPECT_TRUE(fs::is_empty(service.stateDir() / "results"));
    }
    ServiceProcess again(temp.path() / "data", port);
    const JobOutcome outcome = pollUntilDone(again, token, pollUrl);
    EXPECT_EQ(outcome.last.value("status", ""), "Success");
}

} // namespace
