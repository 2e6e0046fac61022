// Hostile and broken requests: a few hundred of them, each answered with a 4xx and a JSON error,
// after which the same service still logs in, uploads and separates.

#include "ServiceTestSupport.h"

#include <service/ServiceConfig.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <sstream>
#include <thread>

namespace {

using namespace lstest;
using nlohmann::json;
using Strings = std::vector<std::string>;

// One exchange: the exact bytes to send, and a name that serves only to report a failure.
struct Case {
    std::string name;
    std::string bytes;
    bool closeSending = false; // the body ends early: the client closes its side
};

// Collects the cases before any is sent. Well-formed requests with one flaw go through request(),
// while those whose framing is itself the flaw are spelled out for add().
class Requests {
public:
    explicit Requests(int port) : host("Host: localhost:" + std::to_string(port) + "\r\n") {}

    void add(std::string name, std::string bytes, bool closeSending = false) {
        cases.push_back({std::move(name), std::move(bytes), closeSending});
    }
    // A request with a correct Host and, when there is a body, its Content-Length.
    void request(std::string name, const std::string& method, const std::string& target,
                 const std::string& headers = {}, const std::string& body = {}) {
        // A body "{}" adds "Content-Length: 2", a blank line and the two characters. An empty body
        // adds no length at all, even to a POST. A case that names its own length or encoding and
        // also passes a body therefore sends the computed length as well.
        add(std::move(name), method + " " + target + " HTTP/1.1\r\n" + host + headers +
                                 (body.empty() ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n") +
                                 "\r\n" + body);
    }

    const std::string host;
    std::vector<Case> cases;
};

// Builds the whole table first, then sends it case by case to one service process, so that damage
// done by any request shows in the later ones or in the full separation at the end.
TEST(Robustness, MalformedRequestsGetA4xxAndTheServiceKeepsSeparating) {
    // Declared before the service, so it is destroyed after it and the data folder outlasts the
    // service object.
    TempDir temp;
    ServiceProcess service(temp.path() / "data", freePort());
    const std::string token = login(service);
    // With the service's own signing key the test can make tokens whose signature is right and
    // whose claims are wrong. Without it they would all be refused for the signature alone.
    const std::string key = readFile(service.dataDir() / "identity" / "signing-key");
    const std::string folder = "/storage/v1/" + userFolder(token);
    // A real upload, so that the forms below are refused for their own flaw and not for a source
    // that does not exist.
    const std::string source = upload(service, token, "song.wav", makeSong(0.5));
    const std::string auth = "Authorization: Bearer " + token + "\r\n";
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    const std::string jsonType = "Content-Type: application/json\r\n";
    // The order is relied on below, where single paths are picked by index: 1 is pitch, 2 is
    // vocals and 3 is the V3 vocals path.
    const std::vector<std::string> apiPaths = {
        "/" + std::string(service::drumsServicePath), "/" + std::string(service::pitchServicePath),
        "/" + std::string(service::vocalsServicePath), "/" + std::string(service::vocalsServicePathV3)};
    Requests r(service.port());

    // Request lines.
    for (const std::string& line : Strings{"GARBAGE",
                                           "GET",
                                           "GET /",
                                           "GET / HTTP/1.1 extra",
                                           "GET  / HTTP/1.1",
                                           "get / HTTP/1.1",
                                           "GET / HTTP/9.9",
                                           "GET / HTTP/1.1 ",
                                           " GET / HTTP/1.1",
                                           "GET /\t HTTP/1.1",
                                           "GET / FTP/1.1",
                                           "FOO / HTTP/1.1",
                                           "TRACE / HTTP/1.1",
                                           "CONNECT localhost:1 HTTP/1.1",
                                           "OPTIONS * HTTP/1.1",
                                           "DELETE / HTTP/1.1",
                                           "PATCH / HTTP/1.1",
                                           "GET https://localhost/health HTTP/1.1",
                                           "GET * HTTP/1.1",
                                           "GET health HTTP/1.1",
                                           "\x16\x03\x01 / HTTP/1.1",
                                           "GET /\x7f HTTP/1.1",
                                           "GET /\xff\xfe HTTP/1.1"})
        r.add("request line " + line, line + "\r\n" + r.host + "\r\n");
    // Here there is no request line at all, so neither a method nor a Host can be found.
    r.add("empty line only", "\r\n\r\n");
    r.add("very long request line", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + r.host + "\r\n");

    // Headers.
    r.add("no host", "GET /health HTTP/1.1\r\n\r\n");
    r.add("two hosts", "GET /health HTTP/1.1\r\n" + r.host + r.host + "\r\n");
    for (const std::string& host :
         Strings{"example.com", "localhost", "localhost:1", "127.0.0.2:1", "", "evil.localhost"})
        r.add("host " + host, "GET /health HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    r.request("header without colon", "GET", "/health", "NoColonHere\r\n");
    r.request("header line too long", "GET", "/health", "X-Long: " + std::string(10000, 'a') + "\r\n");
    // Each line is short, at most 11 bytes as in "X-4999: v" with its line end. It is the number
    // of lines, about 54 kB together, that makes the request excessive.
    std::string manyHeaders;
    for (int i = 0; i < 5000; ++i)
        manyHeaders += "X-" + std::to_string(i) + ": v\r\n";
    r.request("five thousand headers", "GET", "/health", manyHeaders);
    r.request("folded header", "GET", "/health", "X-A: a\r\n continued\r\n");
    // The length of 10 is given because the text holds a null: built from the literal alone, the
    // string would stop after "X-A: a" and lose the line end too.
    r.request("header with a null", "GET", "/health", std::string("X-A: a\0b\r\n", 10));
    r.request("header name with a space", "GET", "/health", "X A: b\r\n");
    r.request("header with a bare CR", "GET", "/health", "X-A: a\rb\r\n");
    // Only this line ends in a bare line feed; the others keep CR LF, so the flaw is in one place.
    r.add("header line without CR", "GET /health HTTP/1.1\r\n" + r.host + "X-A: b\n\r\n");
    r.request("get with body", "GET", "/health", "", "body");
    r.request("get chunked", "GET", "/health", "Transfer-Encoding: chunked\r\n", "0\r\n\r\n");

    // Paths.
    for (const std::string& path : Strings{"/..",
                                           "/../etc/passwd",
                                           "/%2e%2e/etc/passwd",
                                           "/%2E%2E",
                                           "/.",
                                           "/health/..",
                                           "/health/../health",
                                           "/storage/v1/../../etc/passwd",
                                           folder + "/..%2F..%2Fjobs.json",
                                           folder + "/%2e%2e",
                                           folder + "/a%2Fb",
                                           "/storage/v1/%00",
                                           folder + "/x%00.wav",
                                           "/a//b",
                                           "//health",
                                           "/%zz",
                                           "/%",
                                           "/%4",
                                           "/api/jobs/../../x",
                                           "/storage/uploads/../v1",
                                           "/storage/downloads/%2e%2e",
                                           "/nothing",
                                           "/api/v2/",
                                           "/api/v2/pulsak",
                                           "/api/v4/lumet/",
                                           "/authorize/",
                                           "/oauth/token",
                                           "/storage/v1",
                                           "/storage/v2/a/b",
                                           "/tolvane-public/varnustems/",
                                           "/tolvane-public/varnustems/installers/../update-varnu.xml",
                                           "/health?%zz",
                                           "/health#fragment",
                                           std::string("/") + std::string(5000, 'p')})
        r.request("path " + path.substr(0, 60), "GET", path);
    // The doubled backslashes are C++ escapes; a single one goes out in each place.
    r.request("path with backslash", "GET", "/health\\..\\x");

    // Methods the routes do not take.
    const std::vector<std::pair<std::string, std::vector<std::string>>> routes = {
        {"/health", {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}},
        {"/authorize", {"POST", "PUT", "DELETE", "HEAD"}},
        {"/oauth/token/", {"GET", "PUT", "DELETE", "HEAD"}},
        {folder + "/song.wav", {"POST", "DELETE", "PATCH", "HEAD"}},
        {"/storage/uploads/" + std::string(43, 'A'), {"GET", "POST", "DELETE"}},
        {"/storage/downloads/" + std::string(43, 'A'), {"PUT", "POST", "HEAD"}},
        {apiPaths[0], {"GET", "PUT", "DELETE"}},
        {apiPaths[3], {"GET", "PUT", "HEAD"}},
        {"/api/jobs/0123456789abcdef0123456789abcdef", {"POST", "PUT", "DELETE", "HEAD"}},
        {"/batch", {"GET", "PUT"}},
        {pathOf(service::updateFeedUrl), {"POST", "PUT"}},
    };
    // The valid token goes along, so that a route which asks for one cannot refuse the request
    // merely because it is missing.
    for (const auto& [path, methods] : routes)
        for (const std::string& method : methods)
            r.request(method + " " + path.substr(0, 40), method, path, auth);

    // Tokens.
    const json claims = claimsOf(token);
    // Copies the claims of the real token and replaces one, so that each token made with it
    // differs from a valid one in a single claim.
    const auto with = [&](const char* name, const json& value) {
        json c = claims;
        c[name] = value;
        return c;
    };
    const json header = {{"alg", "HS256"}, {"typ", "JWT"}};
    // The rows up to "oversized" are wrong in form. "other key" has good claims under a foreign
    // signature; the rows after it are signed with the real key and differ in one claim or in the
    // header, such as an expiry one second past or a subject that is a number. The last row sends
    // a valid header twice.
    const std::vector<std::pair<std::string, std::string>> tokens = {
        {"none", ""},
        {"basic", "Authorization: Basic dXNlcjpwYXNz\r\n"},
        {"bearer only", "Authorization: Bearer\r\n"},
        {"bearer space", "Authorization: Bearer \r\n"},
        {"three dots", "Authorization: Bearer a.b.c\r\n"},
        {"four parts", "Authorization: Bearer " + token + ".x\r\n"},
        {"not base64", "Authorization: Bearer !!.??.**\r\n"},
        {"oversized", "Authorization: Bearer " + std::string(5000, 'a') + "\r\n"},
        {"other key", "Authorization: Bearer " + signToken(header, claims, std::string(32, 'x')) + "\r\n"},
        {"expired", "Authorization: Bearer " + signToken(header, with("exp", std::time(nullptr) - 1), key) + "\r\n"},
        {"exp text", "Authorization: Bearer " + signToken(header, with("exp", "99999999999"), key) + "\r\n"},
        {"other audience", "Authorization: Bearer " + signToken(header, with("aud", "x"), key) + "\r\n"},
        {"sub number", "Authorization: Bearer " + signToken(header, with("sub", 5), key) + "\r\n"},
        {"alg HS512", "Authorization: Bearer " + signToken({{"alg", "HS512"}}, claims, key) + "\r\n"},
        {"two headers", auth + auth},
    };
    // Each of the 15 rows is tried on four routes, giving 60 requests, because a token check that
    // one route lacks would not show on another.
    for (const auto& [name, authorization] : tokens) {
        r.request("token " + name + " poll", "GET", "/api/jobs/0123456789abcdef0123456789abcdef", authorization);
        r.request("token " + name + " location", "PUT", folder + "/song.wav", authorization);
        r.request("token " + name + " download", "GET", folder + "/song.wav", authorization);
        r.request("token " + name + " separation", "POST", apiPaths[3], authorization + form, "source=" + source);
    }

    // Token request bodies.
    for (const std::string& body :
         Strings{"", "{", "[]", "null", "\"text\"", "{\"grant_type\":1}", "{\"grant_type\":\"authorization_code\"}",
                 "{\"grant_type\":\"authorization_code\",\"client_id\":\"x\"}", std::string(3000, '['),
                 std::string(3000, '{'), "{\"a\":\"\\ud800\"}", std::string("\xff\xfe\x00\x01", 4),
                 std::string(20000, ' ')})
        r.request("token body " + std::to_string(body.size()), "POST", "/oauth/token/", jsonType, body);
    r.request("token form garbage", "POST", "/oauth/token/", form, "%zz=%zz");
    r.request("token text plain", "POST", "/oauth/token/", "Content-Type: text/plain\r\n", "{}");
    r.request("token gzip", "POST", "/oauth/token/", jsonType + "Content-Encoding: gzip\r\n", "\x1f\x8b\x08");
    // The body makes request() append its own Content-Length, so this message carries two equal
    // lengths beside the chunked encoding.
    r.request("token length and chunked", "POST", "/oauth/token/",
              jsonType + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n", "{}");
    r.request("token chunked gzip", "POST", "/oauth/token/", jsonType + "Transfer-Encoding: gzip, chunked\r\n", "{}");
    // No body is passed here or in the three cases below, so the only lengths sent are those
    // written in the headers.
    r.request("token negative length", "POST", "/oauth/token/", jsonType + "Content-Length: -1\r\n");
    r.request("token length text", "POST", "/oauth/token/", jsonType + "Content-Length: abc\r\n");
    r.request("token two lengths", "POST", "/oauth/token/", jsonType + "Content-Length: 2\r\nContent-Length: 3\r\n");
    // None of the promised bytes follow and the client keeps its side open, so the refusal has to
    // come from the header; waiting for the body would never end by itself.
    r.request("token huge length", "POST", "/oauth/token/", jsonType + "Content-Length: 99999999999999\r\n");
    r.add("token bad chunk size", "POST /oauth/token/ HTTP/1.1\r\n" + r.host + jsonType +
                                      "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n");
    // Chunk sizes are hexadecimal: 8000 is 32768, exactly the number of letters that follow. The
    // chunk is well formed, which leaves its size as the only reason to refuse it.
    r.add("token chunked over the limit", "POST /oauth/token/ HTTP/1.1\r\n" + r.host + jsonType +
                                              "Transfer-Encoding: chunked\r\n\r\n" + "8000\r\n" +
                                              std::string(0x8000, 'a') + "\r\n0\r\n\r\n");
    // Seven of the 100 promised bytes are sent. Closing the sending side is what tells the service
    // that the rest will not come.
    r.add("token body cut short",
          "POST /oauth/token/ HTTP/1.1\r\n" + r.host + jsonType + "Content-Length: 100\r\n\r\n{\"grant", true);
    // The chunk size 10 is hexadecimal for 16, and only four bytes follow before the client closes
    // its side.
    r.add("token chunks cut short",
          "POST /oauth/token/ HTTP/1.1\r\n" + r.host + jsonType + "Transfer-Encoding: chunked\r\n\r\n10\r\n{\"gr",
          true);

    // Separation forms.
    const std::string boundary = "----b";
    // In the body two dashes precede the boundary, so "----b" from the header appears as
    // "------b".
    const std::string multipart =
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"source\"\r\n\r\n" + source;
    for (const std::string& path : apiPaths) {
        // The names are also used as filters at the end of the loop: "pitch alone" goes to the
        // vocals path only, and "bad flag" to the pitch and vocals paths only. Drums and V3 vocals
        // thus get 10 of the 12 forms, pitch 11 and vocals all 12. Renaming an entry here without
        // changing the condition would send it to every path.
        for (const auto& [name, body] : std::vector<std::pair<std::string, std::string>>{
                 {"empty", ""},
                 {"no source", "high_quality=True"},
                 {"empty source", "source="},
                 {"bad escape", "source=%zz"},
                 {"twice", "source=" + source + "&source=" + source},
                 {"many fields",
                  [] {
                      // Yields "f0=1&f1=1&" and so on up to "f39=1&": forty fields, none of them
                      // the source.
                      std::string s;
                      for (int i = 0; i < 40; ++i)
                          s.append("f").append(std::to_string(i)).append("=1&");
                      return s;
                  }()},
                 {"long value", "source=" + std::string(5000, 'a')},
                 {"outside", "source=https%3A%2F%2Fexample.com%2Fsong.wav"},
                 {"dot dot", "source=https%3A%2F%2Flocalhost%3A" + std::to_string(service.port()) +
                                 "%2Fstorage%2Fv1%2F..%2F..%2Fjobs.json"},
                 {"bad flag", "source=" + source + "&high_quality=maybe&disable_vad=maybe"},
                 {"pitch alone", "source=" + source + "&pitch=" + source},
                 {"nameless", "=x&source=" + source},
             })
            if ((name != "pitch alone" || path == apiPaths[2]) &&
                (name != "bad flag" || path == apiPaths[1] || path == apiPaths[2]))
                r.request("form " + name + " " + path, "POST", path, auth + form, body);
        // The source itself is good here and in the next two requests; what is wrong is the
        // content type, or the lack of one.
        r.request("form json " + path, "POST", path, auth + jsonType, "{\"source\":\"" + source + "\"}");
        r.request("form multipart " + path, "POST", path,
                  auth + "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n", multipart);
        r.request("form no type " + path, "POST", path, auth, "source=" + source);
        r.request("form too large " + path, "POST", path, auth + form, "source=" + std::string(20000, 'a'));
        // Promises 500 bytes, sends the 11 of "source=http" and closes the sending side.
        r.add("form cut short " + path,
              "POST " + path + " HTTP/1.1\r\n" + r.host + auth + form + "Content-Length: 500\r\n\r\nsource=http", true);
    }

    // Polls, one-time addresses, storage names.
    for (const std::string& id : Strings{"x", "0123456789abcdef0123456789abcdeF", std::string(32, 'g'),
                                         std::string(64, 'a'), "0123456789abcdef0123456789abcdef"})
        r.request("poll " + id, "GET", "/api/jobs/" + id, auth);
    // The tickets are made up, so each is tried as a download and as an upload. The upload has a
    // body, and with it a length, to keep it apart from the case of a missing length below.
    for (const std::string& ticket : Strings{"x", std::string(43, 'A'), std::string(43, '-'), std::string(44, 'A')}) {
        r.request("download ticket " + ticket, "GET", "/storage/downloads/" + ticket);
        r.request("upload ticket " + ticket, "PUT", "/storage/uploads/" + ticket, "", "body");
    }
    // Needs a ticket that was really issued: an authorised PUT is sent now, while the table is
    // being built, and the path of its Location header becomes the target. The case then sends
    // neither a body nor a length to it.
    r.request("upload without length", "PUT",
              pathOf(service.client()
                         ->Put((folder + "/x.wav").c_str(), {{"Authorization", "Bearer " + token}}, "", "")
                         ->get_header_value("Location")));
    // The first name decodes to a single dot and the second holds an encoded line feed; the third
    // is simply 300 letters long.
    for (const std::string& name : Strings{"%2E", "a%0Ab", std::string(300, 'n')})
        r.request("storage name " + name.substr(0, 20), "PUT", folder + "/" + name, auth);
    r.request("replace a result", "PUT", folder + "/results/0123456789abcdef0123456789abcdef/vocals.wav", auth);
    r.request("missing result", "GET", folder + "/results/0123456789abcdef0123456789abcdef/vocals.wav", auth);
    // The token is valid, but the folder is not the one derived from it, so a check of the token
    // alone would let this through.
    r.request("other user's folder", "PUT", "/storage/v1/local%7Cffffffffffffffffffffffff/song.wav", auth);
    // Announces almost 100 GB and sends none of it, as a client does that waits for the go-ahead.
    // The ticket is made up too, so the case shows that the request is refused, not which of the
    // two checks refuses it.
    r.request("upload over the limit", "PUT", "/storage/uploads/" + std::string(43, 'B'),
              "Content-Length: 99999999999\r\nExpect: 100-continue\r\n");

    // Authorisation requests.
    for (const std::string& query :
         Strings{"", "?client_id=x", "?client_id=%zz", "?redirect_uri=varnustems://auth/callback",
                 "?client_id=" + std::string(service::clientId) + "&redirect_uri=https://attacker.example/",
                 "?client_id=" + std::string(service::clientId) + "&client_id=" + std::string(service::clientId),
                 "?client_id=" + std::string(5000, 'c')})
        r.request("authorize " + query.substr(0, 40), "GET", "/authorize" + query);

    // Analytics batches.
    for (const std::string& body : Strings{std::string(), std::string("v=1"), std::string("a b"),
                                           std::string(17000, 'x'), std::string("v=1&tid=UA-1-1&t=event&cid=1&ea=%zz")})
        r.request("batch " + body.substr(0, 20), "POST", "/batch", "Content-Type: text/plain\r\n", body);

    // Checked before anything is sent, so that a list emptied by mistake cannot let the test pass
    // with few requests.
    ASSERT_GE(r.cases.size(), 250u);
    // Taken before the table is sent, as the baseline for the check further down that refused
    // connections do not keep descriptors open.
    const std::size_t filesBefore = service.openFiles();
    std::vector<std::string> failures;
    for (const Case& c : r.cases) {
        const RawAnswer answer = rawExchange(service, c.bytes, c.closeSending);
        // With exceptions turned off, text that is not JSON gives a discarded value, which is no
        // object. It is then reported as a failure of this case instead of throwing out of the
        // loop.
        const json body = json::parse(answer.body, nullptr, false);
        std::ostringstream failure;
        // A success, a server error and a missing status all count as failures. Only a 4xx goes on
        // to the check of its body, and requests starting with "HEAD " are exempt from that, since
        // an answer to HEAD carries none.
        if (answer.status < 400 || answer.status > 499)
            failure << c.name << ": status " << answer.status << " " << answer.head.substr(0, 80);
        else if (c.bytes.rfind("HEAD ", 0) != 0 && (!body.is_object() || !body.contains("error")))
            failure << c.name << ": no JSON error in " << answer.body.substr(0, 80);
        // Failures are gathered rather than asserted, so that one run names every case that was
        // answered wrongly.
        if (!failure.str().empty())
            failures.push_back(failure.str());
        // Ends the test at once: with the process gone every later case would fail too and bury
        // the name of the one that mattered.
        if (!service.running())
            FAIL() << "the service ended after " << c.name;
    }
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << r.cases.size() << " failed:\n"
                                  << [&] {
                                         // The list is put together only when the expectation
                                         // fails, because gtest evaluates the streamed message on
                                         // that branch alone.
                                         std::string all;
                                         for (const auto& f : failures)
                                             all += "  " + f + "\n";
                                         return all;
                                     }();

    // Connections that never become HTTP over TLS at all.
    for (const std::string& bytes : Strings{std::string("GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n"),
                                            std::string(5, '\0'), std::string("\x16\x03\x01\x00\x05hello", 10)}) {
        // A bare socket, as these bytes must reach the port without any TLS around them. No answer
        // is read and the socket is closed straight after sending; what counts is that the service
        // still runs afterwards.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(service.port()));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::close(fd);
    }
    ASSERT_TRUE(service.running());
    // Every refused connection was closed: nothing piles up.
    for (int i = 0; i < 100 && service.openFiles() > filesBefore + 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The loop above gives the service up to 100 times 20 ms, two seconds, to close its side. Four
    // descriptors more than before are tolerated; keeping one for each refused request would go
    // far beyond that, with at least 250 sent.
    EXPECT_LE(service.openFiles(), filesBefore + 4);

    // And the service still does its job.
    auto client = service.client();
    EXPECT_EQ(client->Get("/health")->status, 200);
    // Starts again from the login instead of using the old token, so that the whole chain is run
    // after the refused requests: login, upload, separation, polling and download.
    const std::string freshToken = login(service);
    const std::string song = upload(service, freshToken, "after.wav", makeSong(3.0));
    const auto posted = postForm(service, freshToken, apiPaths[3], {{"source", song}});
    ASSERT_TRUE(posted);
    ASSERT_EQ(posted->status, 200) << posted->body;
    const JobOutcome outcome = pollUntilDone(service, freshToken, json::parse(posted->body).at("url"));
    ASSERT_EQ(outcome.last.value("status", ""), "Success");
    const auto vocals = parseWav(download(service, freshToken, outcome.last.at("result")));
    ASSERT_TRUE(vocals);
    // The separated track must have as many frames as the song sent in, so an empty or shortened
    // result does not pass.
    EXPECT_EQ(vocals->frames(), parseWav(makeSong(3.0))->frames());
}

// What a hostile local user can do to hold connections: idle sockets that never shake hands,
// connections that stop after the handshake, and bodies trickled a byte at a time, reopened
// whenever the service closes them. Runs as `uid` in a child process until it is killed.
[[noreturn]] void holdConnections(int port, uid_t uid) {
    // Never outlives the test, nor a minute.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::alarm(60);
    // The group is changed first, because once the user is no longer root the process may not
    // change its group. On failure _exit leaves without running the exit handlers that the forked
    // child inherited from the test program.
    if (uid != 0 && (::setgid(65534) != 0 || ::setuid(uid) != 0))
        ::_exit(2);
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    // These sockets are opened once and neither used nor closed again; they stay open until the
    // process ends. The second argument alternates, so the hundred are split evenly between its
    // two values.
    std::vector<int> idle;
    for (int i = 0; i < 100; ++i)
        idle.push_back(connectTo(port, i % 2 == 1));
    // A null ssl marks a slot without a connection, to be opened at its next turn. The descriptor
    // and the TLS object are opened and given up together.
    struct Held {
        int fd = -1;
        SSL* ssl = nullptr;
        bool trickle = false;
    };
    std::vector<Held> held(40);
    // Promises 10000 bytes. At one byte each half second the body would take about 5000 seconds,
    // so it cannot complete within the minute this process may live.
    const std::string head = "POST /batch HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                             "\r\nContent-Type: text/plain\r\nContent-Length: 10000\r\n\r\n";
    // Every second slot sends a body, which makes 20 that trickle and 20 that stop after the
    // handshake.
    for (std::size_t i = 0; i < held.size(); ++i)
        held[i].trickle = i % 2 == 0;
    // In each round a slot does one thing: without a connection it tries to open one, and with one
    // it sends a byte if it trickles.
    for (;;) {
        for (Held& h : held) {
            if (h.ssl == nullptr) {
                h.fd = connectTo(port, false);
                // The slot stays empty and is tried again in the next round.
                if (h.fd < 0)
                    continue;
                // All slots share this one thread, so a handshake left unanswered must not block
                // for good and stop the trickling of the others. Each blocking read or write gives
                // up after two seconds.
                timeval timeout{2, 0};
                ::setsockopt(h.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
                ::setsockopt(h.fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
                h.ssl = SSL_new(context);
                SSL_set_fd(h.ssl, h.fd);
                // Only trickling slots go on to send the request head; the others are done once
                // the handshake succeeds.
                if (SSL_connect(h.ssl) != 1 ||
                    (h.trickle && SSL_write(h.ssl, head.data(), static_cast<int>(head.size())) <= 0)) {
                    // SSL_free does not close a descriptor set with SSL_set_fd, which is why the
                    // socket is closed separately.
                    SSL_free(h.ssl);
                    ::close(h.fd);
                    h.ssl = nullptr;
                }
                continue;
            }
            // A failed write is how a trickling slot learns that its connection has ended;
            // clearing ssl has it opened again in the next round. Slots that do not trickle are
            // not touched after their handshake.
            if (h.trickle && SSL_write(h.ssl, "v", 1) <= 0) {
                SSL_free(h.ssl);
                ::close(h.fd);
                h.ssl = nullptr;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

// Slow and idle connections, from another user of the computer, must not keep the service's own
// user out; and a body trickled by anyone ends its connection long before the connection's
// lifetime.
TEST(Robustness, SlowAndIdleConnectionsDoNotLockOthersOut) {
    TempDir temp;
    ServiceProcess service(temp.path() / "data", freePort());
    // One body of the test's own user, trickled a byte every half second: cut off.
    {
        // Held in a block of its own, so that this connection is gone before the second part of
        // the test begins.
        const TlsConnection connection(service.port());
        ASSERT_TRUE(connection.connected());
        SSL* ssl = connection.ssl();
        const int fd = connection.fd();
        const std::string head = "POST /batch HTTP/1.1\r\nHost: localhost:" + std::to_string(service.port()) +
                                 "\r\nContent-Type: text/plain\r\nContent-Length: 10000\r\n\r\n";
        ASSERT_GT(SSL_write(ssl, head.data(), static_cast<int>(head.size())), 0);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
        const auto start = std::chrono::steady_clock::now();
        bool ended = false;
        // In 40 seconds about 80 of the 10000 promised bytes go out, so the loop cannot end
        // because the body was complete; either the service ends the connection or the time runs
        // out.
        while (!ended && std::chrono::steady_clock::now() - start < std::chrono::seconds(40)) {
            if (SSL_write(ssl, "v", 1) <= 0) {
                ended = true;
                break;
            }
            // An answer (the refusal) or the end of the connection; not the session tickets that
            // follow the handshake.
            pollfd entry{fd, POLLIN, 0};
            // The poll is also the pause between two bytes: while nothing arrives it waits the
            // full 500 ms.
            if (::poll(&entry, 1, 500) > 0) {
                char buffer[4096];
                const int n = SSL_read(ssl, buffer, sizeof buffer);
                // Session tickets are consumed inside SSL_read and yield no data, which on this
                // non-blocking socket shows as WANT_READ, and the loop goes on. On a blocking one
                // the read would wait here and the trickle would stop. Data, or any other result,
                // counts as the end.
                ended = n > 0 || SSL_get_error(ssl, n) != SSL_ERROR_WANT_READ;
            }
        }
        EXPECT_TRUE(ended) << "a body trickled for 40 s still holds its connection";
    }

    // Another user holding connections every way it can.
    if (::geteuid() == 0) {
        // A separate process is needed because the change of user applies to a whole process. The
        // child never returns from holdConnections, so it does not run the checks below.
        const pid_t attacker = ::fork();
        if (attacker == 0)
            holdConnections(service.port(), 65534);
        // Must stop the test when fork fails: the result would be -1, and kill with -1 signals
        // every process the caller may reach.
        ASSERT_GT(attacker, 0);
        // Gives the child several of its half-second rounds to take its connections before the
        // service is tried.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        for (int i = 0; i < 3; ++i) {
            // A new client for each check, so that the service has to accept a new connection each
            // time while the others are held.
            auto client = service.client();
            const auto health = client->Get("/health");
            // The result is empty when no connection came about, so it is tested before its status
            // is read.
            EXPECT_TRUE(health && health->status == 200) << "health check " << i;
        }
        std::string token;
        // An exception leaving the test here would skip the kill and the wait below. It is
        // swallowed instead, and the token that stays empty reports the failure.
        try {
            token = login(service);
        } catch (const std::exception&) {
        }
        // An expectation and not an assertion, since the child still has to be ended and reaped
        // whatever the outcome.
        EXPECT_FALSE(token.empty());
        ::kill(attacker, SIGKILL);
        ::waitpid(attacker, nullptr, 0);
    }
}

} // namespace
