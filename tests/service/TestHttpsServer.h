#pragma once

#include <httplib.h>

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// An HTTPS server on 127.0.0.1 for the service client's tests, with a throwaway self-signed
// certificate for "localhost" and 127.0.0.1. The certificate is written where the client trusts
// loopback hosts from ($XDG_DATA_HOME/VarnuStems/local-service/tls/cert.pem); the constructor
// points $XDG_DATA_HOME into the test's private folder for that.
class TestHttpsServer {
public:
    struct Seen {
        std::string method, path, body;
        std::multimap<std::string, std::string> headers; // names in lower case
        std::map<std::string, std::string> params;
        std::string header(const std::string& name) const {
            const auto it = headers.find(name);
            return it == headers.end() ? std::string() : it->second;
        }
        bool hasHeader(const std::string& name) const { return headers.count(name) > 0; }
    };
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    TestHttpsServer();
    ~TestHttpsServer();

    // Every request of any method goes here.
    void setHandler(Handler handler);
    // "https://localhost:PORT" + path.
    std::string url(const std::string& path = {}) const;
    int getPort() const { return port; }
    std::vector<Seen> requests() const;
    void clearRequests();

private:
    void dispatch(const httplib::Request& request, httplib::Response& response);

    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    mutable std::mutex lock;
    Handler handler;
    std::vector<Seen> seen;
};

namespace testjwt {
// An unsigned token of the usual three parts whose payload is the given JSON.
juce::String make(const juce::String& payloadJson);
// A token for the user "sub" that expires at "exp" (seconds since 1970).
juce::String forUser(const juce::String& sub, juce::int64 exp);
} // namespace testjwt

// A body that sends `head` and then holds the connection open, sending nothing, while `stall` is
// set: a server that stops answering in the middle of a download.
inline void serveStalling(httplib::Response& res, std::string_view head, const std::atomic<bool>& stall) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [head, &stall](size_t offset, httplib::DataSink& sink) {
                                         if (offset == 0) {
                                             sink.write(head.data(), head.size());
                                             return true;
                                         }
                                         while (stall)
                                             std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                         return false;
                                     });
}
