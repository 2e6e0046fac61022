/*
 * Starts the service as a child process and talks to it over TLS as a client would: sign-in,
 * upload, job request, polling and download, with WAV songs made and read back in memory.
 * ServiceProcess returns from its constructor once the service listens; login then yields the
 * token that the later calls pass on, and an address given by one step is the input of the next.
 * In the upload, poll and download helpers an unexpected answer becomes a gtest failure, while a
 * failed start or sign-in throws. Separate socket and OpenSSL helpers serve tests that need exact
 * bytes, another user or a connection held open.
 */
#include "ServiceTestSupport.h"

#include "FreePort.h"

#include <service/ServiceConfig.h>

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace lstest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Writes to a connection the service has already closed must fail, not end the test program.
const bool sigpipeIgnored = [] {
    // An ignored signal stays ignored across fork and execv, so a service started from here also
    // begins with SIGPIPE ignored.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

// Three bytes become four characters, with no '=' padding: a last single byte gives two characters
// and a last pair gives three. So 32 bytes become 10 * 4 + 3 = 43 characters.
std::string base64Url(const unsigned char* data, std::size_t size) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size is unsigned: size - 2 would wrap to a huge number for
    // an input of 0 or 1 byte.
    for (; i + 2 < size; i += 3) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        for (int s = 18; s >= 0; s -= 6)
            out += alphabet[(v >> s) & 63];
    }
    if (size - i == 1) {
        // The missing bytes count as zero bits. A lone 0xFF gives the indexes 63 and 48, thus
        // "_w".
        const unsigned v = data[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
    } else if (size - i == 2) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
    }
    return out;
}

std::string base64Url(const std::string& text) {
    return base64Url(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// OpenSSL's decoder knows only the standard alphabet and lengths that are a multiple of four, so
// the two URL characters are mapped back and the dropped padding is restored first. Input it
// rejects gives an empty string.
std::string base64UrlDecode(std::string text) {
    for (char& c : text)
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (text.size() % 4 != 0)
        text += '=';
    std::string out(text.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0)
        return {};
    // EVP_DecodeBlock counts padding as decoded zero bytes, so n must be cut by the number of '='
    // signs. "QQ" becomes "QQ==", n is 3, and 3 - 2 leaves the single byte "A".
    std::size_t padding = 0;
    while (padding < 2 && !text.empty() && text[text.size() - 1 - padding] == '=')
        ++padding;
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

std::string toLowerCopy(std::string text) {
    // std::tolower is undefined for negative values other than EOF, which a plain char above 0x7F
    // can be, hence the inner cast.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Letters, digits and the characters in keep pass through; others become % and two upper-case hex
// digits, so a space gives "%20". The callers pass different keep sets for queries, storage paths
// and form bodies.
std::string percentEncode(const std::string& text, const char* keep) {
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || std::strchr(keep, ch) != nullptr) {
            out += ch;
        } else {
            // Room for '%', two digits and the terminating NUL.
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            out += buffer;
        }
    }
    return out;
}

// Low byte first, as WAV stores its numbers. Masking keeps the two's complement form of negative
// samples: -2 is written as FE FF.
void put16(std::string& out, int v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
}
// Each byte passes through unsigned char; a sign-extended byte of 0x80 or more would otherwise set
// all the bits above it.
std::uint32_t le32(const std::string& s, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24);
}
// The result is 0 to 65535; parseWav casts it to int16_t where it needs a signed sample.
int le16(const std::string& s, std::size_t at) {
    return static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8);
}

} // namespace

// mkdtemp replaces the X's inside pattern itself, so afterwards pattern holds the name of the
// folder that was made.
TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "varnu-localservice-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    dir = pattern;
}

// The error_code form does not report a file that cannot be removed by throwing, which in a
// destructor would end the program. Declare the TempDir before the ServiceProcess that uses it:
// destruction runs in reverse, so the service stops before its files go.
TempDir::~TempDir() {
    std::error_code error;
    fs::remove_all(dir, error);
}

// Turns the 0 that servicetest::freePort gives on failure into an exception, so a test does not go
// on with port 0.
int freePort() {
    const int port = servicetest::freePort();
    if (port == 0)
        throw std::runtime_error("no free port");
    return port;
}

// Returns only when the service has announced that it listens, so a test can connect at once.
// Throws if the process ends first or stays silent for 20 seconds.
ServiceProcess::ServiceProcess(const fs::path& dataDir, int port, std::vector<std::string> extraArguments,
                               const fs::path& program)
    : data(dataDir), listenPort(port) {
    // Only the parent folder is made here; it also receives the output files, which therefore lie
    // beside the data folder and not in it.
    fs::create_directories(data.parent_path());
    const fs::path logDir = data.parent_path();
    // Each start writes its own file, so a restart never reads the earlier start's "listening".
    static int starts = 0;
    out = logDir / ("service-" + std::to_string(port) + "-" + std::to_string(++starts) + ".out");
    // Named by port alone and opened for appending, so the log of a restart on the same port
    // follows that of the earlier start.
    const fs::path err = logDir / ("service-" + std::to_string(port) + ".log");
    std::vector<std::string> arguments = {program.empty() ? VARNU_LOCAL_SERVICE_PATH : program.string(), "--port",
                                          std::to_string(port), "--data-dir", data.string()};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    // The pointers refer to the strings in arguments, which must not be changed from here to
    // execv. Building the list before the fork leaves the child only the redirections and the
    // exec.
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid = ::fork();
    if (pid == 0) {
        // In the child, standard output and error are sent to the files before the program is
        // replaced. The _exit is reached only if execv fails; it skips the exit handlers and
        // stream flushing that belong to the test program.
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0)
        throw std::runtime_error("cannot start the service");
    // This must match the text the service prints, port included; with another wording a healthy
    // start would run into the 20 second limit.
    const std::string ready = "listening on https://localhost:" + std::to_string(port);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (standardOutput().find(ready) != std::string::npos)
            return;
        // running() also collects the ended child, so no zombie remains when this throws.
        if (!running())
            throw std::runtime_error("the service ended at start: " + standardOutput() + readFile(err));
        std::this_thread::sleep_for(20ms);
    }
    // A constructor that throws gets no destructor call, so the child has to be stopped here.
    terminate();
    throw std::runtime_error("the service did not start listening");
}

// After an explicit terminate(), or once running() has seen the end, pid is -1 and nothing is left
// to do.
ServiceProcess::~ServiceProcess() {
    if (pid > 0)
        terminate();
}

// More than a query: if the child has ended, waitpid collects it and pid becomes -1. The system
// may reuse the number from then on, so a later kill could reach an unrelated process. The exit
// status is dropped, and a terminate() after that returns -1.
bool ServiceProcess::running() {
    if (pid <= 0)
        return false;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return false;
    }
    return true;
}

// Asks with SIGTERM and checks every 10 ms. The result is the service's exit code, or 128 plus the
// signal number if a signal ended it (SIGSEGV, 11, gives 139), or -1 if it was not running or had
// to be killed after the timeout.
int ServiceProcess::terminate(std::chrono::milliseconds timeout) {
    if (pid <= 0)
        return -1;
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    // SIGKILL cannot be caught or ignored, which is why the wait above may block without a limit
    // of its own.
    pid = -1;
    return -1;
}

// Linux lists one entry in /proc/<pid>/fd for each open descriptor. Comparing two counts shows
// whether connections or files stay open. A read error ends the loop with the count reached so
// far.
std::size_t ServiceProcess::openFiles() const {
    std::error_code error;
    std::size_t count = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
         it.increment(error))
        ++count;
    return count;
}

// Reads the whole file anew at each call, so the text can still be had after the process has
// ended; the SIGTERM test looks for "stopped" that way.
std::string ServiceProcess::standardOutput() const {
    return readFile(out);
}

// Each call makes a client with its own connection, which accepts only a certificate that the
// service's own certificate vouches for and that fits host. Redirects are not followed, httplib's
// default; login, upload and download depend on this to read the Location header.
std::unique_ptr<httplib::SSLClient> ServiceProcess::client(const std::string& host) const {
    auto c = std::make_unique<httplib::SSLClient>(host, listenPort);
    c->set_ca_cert_path(certificate().string());
    // The tests send exactly the targets they build.
    c->set_url_encode(false);
    c->enable_server_certificate_verification(true);
    c->set_connection_timeout(5);
    c->set_read_timeout(30);
    c->set_write_timeout(30);
    return c;
}

std::string pathOf(const std::string& url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return url;
    // Starts behind "://" so that its own slashes are not taken for the path.
    const std::size_t slash = url.find('/', scheme + 3);
    return slash == std::string::npos ? "/" : url.substr(slash);
}

// The challenge is the SHA-256 of the verifier's 43 characters, not of the 32 random bytes behind
// them; hashing the bytes would not match the S256 method.
Pkce makePkce() {
    unsigned char random[32];
    RAND_bytes(random, sizeof random);
    Pkce pkce;
    pkce.verifier = base64Url(random, sizeof random);
    unsigned char digest[32];
    SHA256(reinterpret_cast<const unsigned char*>(pkce.verifier.data()), pkce.verifier.size(), digest);
    pkce.challenge = base64Url(digest, sizeof digest);
    return pkce;
}

// An override replaces the parameter of that name or is added if there is none. One with an empty
// value removes the parameter, so {"scope", ""} builds a request without a scope.
std::string authorizeTarget(const Pkce& pkce, const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::pair<std::string, std::string>> parameters = {
        {"audience", service::apiAudience},
        {"scope", "tlv:user audiofile:owner"},
        {"response_type", "code"},
        {"client_id", service::clientId},
        {"code_challenge", pkce.challenge},
        {"code_challenge_method", "S256"},
        {"redirect_uri", service::redirectUri},
    };
    for (const auto& [name, value] : overrides) {
        auto it = std::find_if(parameters.begin(), parameters.end(), [&](const auto& p) { return p.first == name; });
        if (it != parameters.end())
            it->second = value;
        else
            parameters.emplace_back(name, value);
    }
    std::string target = "/authorize?";
    bool first = true;
    for (const auto& [name, value] : parameters) {
        if (value.empty())
            continue;
        // Only values are encoded; names go in as given. The default scope becomes
        // "tlv%3Auser%20audiofile%3Aowner".
        target += (first ? "" : "&") + name + "=" + percentEncode(value, "-._~");
        first = false;
    }
    return target;
}

// Returns the first value of that name, decoded, with '+' read as a space. A missing name and a
// name without a value both give an empty string.
std::string queryValue(const std::string& url, const std::string& name) {
    const std::size_t question = url.find('?');
    if (question == std::string::npos)
        return {};
    std::stringstream query(url.substr(question + 1));
    std::string pair;
    while (std::getline(query, pair, '&')) {
        // The query is split before decoding, so an encoded '&' or '=' stays inside its value.
        // Without a '=', substr(0, npos) is the whole piece, which is then compared as the name.
        const std::size_t equals = pair.find('=');
        if (pair.substr(0, equals) == name)
            return equals == std::string::npos ? std::string()
                                               : httplib::detail::decode_url(pair.substr(equals + 1), true);
    }
    return {};
}

// The code is bound to the challenge sent to /authorize, so pkce must be the same object that
// authorizeTarget was given.
nlohmann::json tokenRequest(const Pkce& pkce, const std::string& code) {
    return {{"grant_type", "authorization_code"},   {"client_id", service::clientId},
            {"code_verifier", pkce.verifier},       {"code", code},
            {"redirect_uri", service::redirectUri}, {"audience", service::apiAudience}};
}

// Runs the authorization code flow: the 302 answer carries the code in its Location, and the code
// with the verifier buys the access token. It throws on failure, as there would be no token to go
// on with.
std::string login(const ServiceProcess& service) {
    const Pkce pkce = makePkce();
    auto client = service.client();
    const auto authorized = client->Get(authorizeTarget(pkce).c_str());
    if (!authorized || authorized->status != 302)
        throw std::runtime_error("authorize failed");
    const std::string code = queryValue(authorized->get_header_value("Location"), "code");
    const auto token = client->Post("/oauth/token/", tokenRequest(pkce, code).dump(), "application/json");
    if (!token || token->status != 200)
        throw std::runtime_error("the token request failed");
    return nlohmann::json::parse(token->body).at("access_token").get<std::string>();
}

// Decodes the middle of the three dot-separated parts and does not check the signature. For
// "h.c.s" the dots are at 1 and 3, so it takes 3 - 1 - 1 = 1 character from position 2.
nlohmann::json claimsOf(const std::string& token) {
    const std::size_t first = token.find('.');
    const std::size_t second = token.find('.', first + 1);
    return nlohmann::json::parse(base64UrlDecode(token.substr(first + 1, second - first - 1)));
}

// The signature covers the encoded text "header.claims", not the JSON. It is HMAC-SHA256 whatever
// algorithm the header names, so a test can combine any header, claims and key.
std::string signToken(const nlohmann::json& header, const nlohmann::json& claims, const std::string& key) {
    const std::string input = base64Url(header.dump()) + "." + base64Url(claims.dump());
    unsigned char digest[32];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(input.data()),
         input.size(), digest, &length);
    return input + "." + base64Url(digest, length);
}

httplib::Headers bearer(const std::string& token) {
    return {{"Authorization", "Bearer " + token}};
}

// The folder is the token's subject, encoded for a path: the '|' in a subject such as "local|0123"
// becomes %7C.
std::string userFolder(const std::string& token) {
    return percentEncode(claimsOf(token).at("sub").get<std::string>(), ",$_-.*!'");
}

// Two requests: a PUT with the token but no content is answered by a 307 to a one-time address,
// and the content goes there. The return value is the lasting storage address, the one a job takes
// as its source. It is empty only if a request got no answer; a wrong status is recorded and the
// upload goes on.
std::string upload(const ServiceProcess& service, const std::string& token, const std::string& name,
                   const std::string& body) {
    auto client = service.client();
    const std::string address =
        service.origin() + "/storage/v1/" + userFolder(token) + "/" + percentEncode(name, ",$_-.*!'");
    const auto location = client->Put(pathOf(address).c_str(), bearer(token), "", "");
    EXPECT_TRUE(location);
    if (!location)
        return {};
    EXPECT_EQ(location->status, 307) << location->body;
    const std::string uploadAddress = location->get_header_value("Location");
    EXPECT_EQ(uploadAddress.rfind(service.origin() + "/storage/uploads/", 0), 0u) << uploadAddress;
    // The body goes to the one-time address without the authorisation header.
    const auto stored = service.client()->Put(pathOf(uploadAddress).c_str(), body, "audio/wav");
    EXPECT_TRUE(stored);
    if (!stored)
        return {};
    EXPECT_EQ(stored->status, 200) << stored->body;
    return address;
}

// Encoding names and values keeps a '&' or '=' inside an address from splitting the form. The
// result is returned unjudged because tests also post requests that must be refused; check that
// there is an answer before using it.
httplib::Result postForm(const ServiceProcess& service, const std::string& token, const std::string& path,
                         const std::vector<std::pair<std::string, std::string>>& fields, const std::string& host) {
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty())
            body += '&';
        body.append(percentEncode(name, "_-.~()")).append("=").append(percentEncode(value, "_-.~()"));
    }
    return service.client(host)->Post(path.c_str(), bearer(token), body, "application/x-www-form-urlencoded");
}

// "Failed" ends the polling without a test failure, so the caller must check the status itself. A
// failed poll or a timeout records a failure and returns what was gathered so far. Only the path
// of pollUrl is used; the connection goes to the client's default host.
JobOutcome pollUntilDone(const ServiceProcess& service, const std::string& token, const std::string& pollUrl,
                         std::chrono::seconds timeout) {
    JobOutcome outcome;
    auto client = service.client();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto answer = client->Get(pathOf(pollUrl).c_str(), bearer(token));
        if (!answer || answer->status != 200) {
            ADD_FAILURE() << "poll failed: " << (answer ? answer->body : httplib::to_string(answer.error()));
            return outcome;
        }
        outcome.last = nlohmann::json::parse(answer->body);
        // An answer without progress is noted as -1, which the callers' check for 0 to 100 then
        // reports.
        outcome.progress.push_back(outcome.last.value("progress", -1));
        const std::string status = outcome.last.value("status", "");
        if (status == "Success" || status == "Failed")
            return outcome;
        // Placed after the return for finished jobs, so a value here shows that the mix was
        // offered before the job ended. The first address seen is kept.
        if (outcome.drumlessWhileRunning.empty())
            outcome.drumlessWhileRunning = outcome.last.value("drumless_mix", "");
        std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "the job did not finish in time";
    return outcome;
}

// The storage address answers the token with a 302 to a download address, which is then fetched
// without the token.
std::string download(const ServiceProcess& service, const std::string& token, const std::string& address) {
    const auto redirect = service.client()->Get(pathOf(address).c_str(), bearer(token));
    EXPECT_TRUE(redirect);
    if (!redirect)
        return {};
    EXPECT_EQ(redirect->status, 302) << redirect->body;
    const std::string location = redirect->get_header_value("Location");
    EXPECT_EQ(location.rfind(service.origin() + "/storage/downloads/", 0), 0u) << location;
    const auto body = service.client()->Get(pathOf(location).c_str());
    EXPECT_TRUE(body);
    if (!body)
        return {};
    EXPECT_EQ(body->status, 200);
    return body->body;
}

// Makes a 16-bit stereo WAV. The fixed seed gives the same bytes for the same arguments, so a test
// can build a song again and compare. At 44100 Hz, 0.5 s is 22050 frames, or 88200 + 44 bytes; 0
// seconds gives the bare header.
std::string makeSong(double seconds, int sampleRate) {
    const auto frames = static_cast<std::size_t>(seconds * sampleRate);
    std::mt19937 random(11);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    std::string data;
    data.reserve(frames * 4);
    // Phases are summed step by step because the voice's pitch changes; sin(2 * pi * f * t) with a
    // varying f would jump and click.
    double phase = 0.0;
    double bassPhase = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        // A voice: a harmonic tone gliding over a few notes, with vibrato, sung in phrases.
        const double note = 220.0 * std::exp2(std::floor(std::fmod(t, 2.0) * 2.0) / 12.0 * 3.0);
        // The note rises three semitones every half second and starts over after two seconds:
        // about 220, 262, 311 and 370 Hz. The vibrato moves it 30 cents up and down, 5.5 times a
        // second.
        const double f = note * std::exp2(30.0 / 1200.0 * std::sin(2 * M_PI * 5.5 * t));
        phase += 2 * M_PI * f / sampleRate;
        double voice = 0.0;
        for (int h = 1; h <= 10; ++h)
            voice += std::sin(h * phase) / h;
        // Sounds for 1.6 s of every 2 s; the phase runs on through the pause.
        voice *= std::fmod(t, 2.0) < 1.6 ? 0.12 : 0.0;
        // Drums: a kick and a noisy snare on alternate beats.
        const double beat = std::fmod(t, 0.5);
        // beat restarts at 0 every half second. The level falls to exp(-3), about 5 %, within 0.1
        // s, while the factor on 55 Hz sinks from 3 towards 1.
        const double kick =
            0.6 * std::exp(-beat * 30.0) * std::sin(2 * M_PI * 55.0 * beat * (1.0 + 2.0 * std::exp(-beat * 40.0)));
        const double snare = std::fmod(t, 1.0) >= 0.5 ? 0.3 * std::exp(-beat * 25.0) * noise(random) : 0.0;
        bassPhase += 2 * M_PI * 55.0 / sampleRate;
        const double bass = 0.15 * std::sin(bassPhase);
        // Snare and bass are weighted differently per side, so the two channels are not copies of
        // each other.
        const double left = voice + kick + snare * 0.8 + bass;
        const double right = voice + kick + snare + bass * 0.9;
        // Without the clamp, a sum well above 1.0 would exceed 16 bits, and put16 would wrap it to
        // the opposite sign.
        put16(data, static_cast<int>(std::lround(std::clamp(left, -1.0, 1.0) * 32000.0)));
        put16(data, static_cast<int>(std::lround(std::clamp(right, -1.0, 1.0) * 32000.0)));
    }
    // The size after "RIFF" leaves out the first 8 bytes: 44 - 8 = 36 plus the data. The two-hour
    // test overwrites the sizes at bytes 4 and 40, so this header must stay 44 bytes long with the
    // data size last.
    std::string file = "RIFF";
    put32(file, static_cast<std::uint32_t>(36 + data.size()));
    file += "WAVEfmt ";
    put32(file, 16);
    put16(file, 1);
    put16(file, 2);
    put32(file, static_cast<std::uint32_t>(sampleRate));
    put32(file, static_cast<std::uint32_t>(sampleRate * 4));
    put16(file, 4);
    put16(file, 16);
    file += "data";
    put32(file, static_cast<std::uint32_t>(data.size()));
    return file + data;
}

// Walks the chunks instead of assuming a 44-byte header, so extra chunks do no harm. Accepts
// 16-bit integer and 32-bit float samples; anything else gives nullopt. Samples are stored per
// channel, as samples[channel][frame].
std::optional<Wav> parseWav(const std::string& bytes) {
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return std::nullopt;
    Wav wav;
    std::size_t position = 12;
    std::size_t dataStart = 0;
    std::size_t dataSize = 0;
    while (position + 8 <= bytes.size()) {
        const std::string id = bytes.substr(position, 4);
        const std::uint32_t size = le32(bytes, position + 4);
        if (id == "fmt ") {
            wav.format = le16(bytes, position + 8);
            wav.channels = le16(bytes, position + 10);
            wav.sampleRate = static_cast<int>(le32(bytes, position + 12));
            wav.bits = le16(bytes, position + 22);
        } else if (id == "data") {
            dataStart = position + 8;
            // A declared size beyond the end of the bytes is cut to what is there.
            dataSize = std::min<std::size_t>(size, bytes.size() - dataStart);
        }
        // Chunks start at even offsets, so an odd size is followed by a pad byte: a size of 5
        // moves on by 8 + 5 + 1 = 14.
        position += 8 + size + (size & 1);
    }
    // dataStart is at least 20 once a data chunk was found, so 0 means there was none.
    if (wav.channels <= 0 || dataStart == 0 ||
        !((wav.format == 1 && wav.bits == 16) || (wav.format == 3 && wav.bits == 32)))
        return std::nullopt;
    const std::size_t frameBytes = static_cast<std::size_t>(wav.channels * wav.bits / 8);
    // The division drops an incomplete last frame.
    const std::size_t frames = dataSize / frameBytes;
    wav.samples.assign(static_cast<std::size_t>(wav.channels), std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < wav.channels; ++c) {
            const std::size_t at = dataStart + i * frameBytes + static_cast<std::size_t>(c) * (wav.bits / 8);
            if (wav.format == 1) {
                // The cast restores the sign: 0x8000 is read as 32768, becomes -32768 and then
                // -1.0.
                wav.samples[c][i] = static_cast<float>(static_cast<std::int16_t>(le16(bytes, at))) / 32768.0f;
            } else {
                // memcpy carries over the bit pattern; a cast would convert the number instead.
                const std::uint32_t bits = le32(bytes, at);
                std::memcpy(&wav.samples[c][i], &bits, 4);
            }
        }
    return wav;
}

// A missing file gives an empty string. The start of ServiceProcess relies on this, as it may look
// before the child has created its output file.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Sends the bytes exactly as given, for requests that an HTTP library would not build or would
// correct. If connecting or the handshake fails, the answer stays as constructed. closeSending
// ends the sending side of TLS after the request while the answer is still read.
RawAnswer rawExchange(const ServiceProcess& service, const std::string& bytes, bool closeSending,
                      std::chrono::milliseconds timeout) {
    RawAnswer answer;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(context, service.certificate().c_str(), nullptr);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(service.port()));
    // 2500 ms becomes 2 s and 500000 us. This limits a single read or write; the deadline further
    // down is checked only between reads.
    timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    SSL* ssl = nullptr;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        SSL_set_tlsext_host_name(ssl, "localhost");
        SSL_set1_host(ssl, "localhost");
        if (SSL_connect(ssl) == 1) {
            // A failed write ends the sending but not the exchange: the service may have answered
            // and closed before taking the whole request, and that answer is still read below.
            for (std::size_t sent = 0; sent < bytes.size();) {
                const int n = SSL_write(ssl, bytes.data() + sent,
                                        static_cast<int>(std::min<std::size_t>(bytes.size() - sent, 16384)));
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
            if (closeSending)
                SSL_shutdown(ssl);
            std::string received;
            char buffer[16384];
            // npos means that the head of the real answer is not complete yet.
            std::size_t expected = std::string::npos;
            const auto deadline = std::chrono::steady_clock::now() + timeout;
            while (std::chrono::steady_clock::now() < deadline) {
                const int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                received.append(buffer, static_cast<std::size_t>(n));
                // Loops because a 100 answer and the real one can arrive in the same read; after
                // the first is erased, the rest is searched again at once.
                for (std::size_t headEnd = received.find("\r\n\r\n");
                     headEnd != std::string::npos && expected == std::string::npos;
                     headEnd = received.find("\r\n\r\n")) {
                    // A "100 Continue" comes before the real answer.
                    if (received.compare(0, 12, "HTTP/1.1 100") == 0) {
                        received.erase(0, headEnd + 4);
                        continue;
                    }
                    const std::string head = toLowerCopy(received.substr(0, headEnd));
                    const std::size_t length = head.find("\r\ncontent-length:");
                    // The answer to HEAD has a length but no body.
                    const bool head_ = bytes.rfind("HEAD ", 0) == 0;
                    // The total to wait for: a head of 80 bytes and a length of 20 give 80 + 4 +
                    // 20 = 104. The 17 skips "\r\ncontent-length:". Without a length, reading
                    // stops at the end of the head, and the body is whatever came with it.
                    expected =
                        headEnd + 4 + (length == std::string::npos || head_ ? 0 : std::stoul(head.substr(length + 17)));
                }
                if (expected != std::string::npos && received.size() >= expected)
                    break;
            }
            // If the connection ended before the blank line, all that was received counts as head
            // and the body is empty.
            const std::size_t headEnd = received.find("\r\n\r\n");
            answer.head = received.substr(0, headEnd);
            answer.body = headEnd == std::string::npos ? std::string() : received.substr(headEnd + 4);
            if (received.compare(0, 9, "HTTP/1.1 ") == 0 && received.size() >= 12)
                answer.status = std::atoi(received.substr(9, 3).c_str());
        }
    }
    if (ssl != nullptr)
        SSL_free(ssl);
    ::close(fd);
    SSL_CTX_free(context);
    // OpenSSL keeps errors in a queue per thread; one left from here could be mistaken for an
    // error of a later TLS call, such as one by httplib.
    ERR_clear_error();
    return answer;
}

// Takes the Location header from the received bytes, with no library decoding it in between. Empty
// if there is none.
std::string rawLocation(const ServiceProcess& service, const std::string& target) {
    const RawAnswer answer =
        rawExchange(service, "GET " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(service.port()) +
                                 "\r\nConnection: close\r\n\r\n");
    // The added line ends let one pattern match a header on any line, the last included. The
    // search uses a lower-case copy of the same length, so its position also fits the original,
    // where the value keeps its case.
    const std::string head = "\r\n" + answer.head + "\r\n";
    const std::size_t start = toLowerCopy(head).find("\r\nlocation: ");
    if (start == std::string::npos)
        return {};
    // start + 2 steps over the line end that opens the match; the 12 is the length of
    // "\r\nlocation: ".
    const std::size_t end = head.find("\r\n", start + 2);
    return head.substr(start + 12, end - start - 12);
}

// Returns a descriptor that the caller must close, or -1. With mappedIpv6 the same IPv4 loopback
// is reached through an IPv6 socket. SOCK_CLOEXEC keeps a service started meanwhile from
// inheriting the connection and holding it open.
int connectTo(int port, bool mappedIpv6) {
    const int fd = ::socket(mappedIpv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int result = -1;
    if (mappedIpv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr);
        address.sin6_port = htons(static_cast<std::uint16_t>(port));
        result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (result != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Works in a forked child because a change of user applies to the whole process and could not be
// undone for later tests. The answer comes back through a pipe; if the child fails it is empty or
// cut short, and the child's exit code is not reported. A uid of 0 means no change of user.
std::string exchangeAs(const ServiceProcess& service, Peer peer, const std::string& request) {
    int output[2];
    if (::pipe(output) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(output[0]);
        // Groups come first: once setuid has given up root, the process may no longer change them.
        if (peer.uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(peer.uid) != 0))
            ::_exit(2);
        // Connects after the change of user, so that the kernel records the new uid as the
        // socket's owner.
        const int fd = connectTo(service.port(), peer.mappedIpv6);
        if (fd < 0)
            ::_exit(3);
        timeval timeout{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        if (SSL_connect(ssl) != 1 || SSL_write(ssl, request.data(), static_cast<int>(request.size())) <= 0)
            ::_exit(4);
        char buffer[4096];
        // Reads until the service closes or is silent for 10 seconds, so a request that keeps the
        // connection alive makes this wait.
        for (int n; (n = SSL_read(ssl, buffer, sizeof buffer)) > 0;)
            if (::write(output[1], buffer, static_cast<std::size_t>(n)) != n)
                break;
        ::_exit(0);
    }
    ::close(output[1]);
    // The parent's copy of the write end is closed first, as read reports the end only when no
    // writer is left. Reading comes before waitpid: an answer larger than the pipe holds would
    // block the child, and the wait would not end.
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    ::close(output[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    return answer;
}

// Does not throw when a step fails; handshakeDone tells whether the connection is usable. After an
// early return the object still counts as constructed, so the destructor frees what was made.
TlsConnection::TlsConnection(int port) : context(SSL_CTX_new(TLS_client_method())) {
    if (context == nullptr)
        return;
    session = SSL_new(context);
    socket = connectTo(port, false);
    if (session == nullptr || socket < 0)
        return;
    SSL_set_fd(session, socket);
    handshakeDone = SSL_connect(session) == 1;
}

// SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it. No TLS close
// message is sent; the service just sees the connection end.
TlsConnection::~TlsConnection() {
    if (session != nullptr)
        SSL_free(session);
    if (context != nullptr)
        SSL_CTX_free(context);
    if (socket >= 0)
        ::close(socket);
}

} // namespace lstest
