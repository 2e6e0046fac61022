/*
 * Performs HTTP requests through libcurl and lets the caller pull the answer piece by piece. A
 * Connection passes its work to Impl: open() checks the address, runs a transfer until the final
 * headers are in and follows redirects itself, with a fresh transfer for each hop. After that
 * read() drives the same transfer further, while the libcurl callbacks fill a buffer that read()
 * empties. Both rely on pump(), which also gives the caller's callbacks a chance to stop the work.
 * The free functions split, join and judge URLs, and open() uses the same rules for the first
 * address and for redirect targets.
 */
#include "service/Http.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace service::http {

namespace {

// The once flag makes concurrent first callers wait until the global setup has finished, so no
// Connection creates handles before it.
void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlParts {
    juce::String scheme, host;
    bool valid = false;
};

// Both parts must be present for valid to be set. The flags are 0, so libcurl guesses no scheme
// and text such as "example/a" stays invalid. Scheme and host come back in lower case, which lets
// callers compare them directly.
UrlParts parseUrl(const juce::String& url) {
    UrlParts parts;
    CURLU* handle = curl_url();
    if (handle == nullptr)
        return parts;
    if (curl_url_set(handle, CURLUPART_URL, url.toRawUTF8(), 0) == CURLUE_OK) {
        // Null at the start because the second lookup may not run or may fail, and curl_free
        // accepts null.
        char* scheme = nullptr;
        char* host = nullptr;
        if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            parts.scheme = juce::String::fromUTF8(scheme).toLowerCase();
            parts.host = juce::String::fromUTF8(host).toLowerCase();
            parts.valid = true;
        }
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(handle);
    return parts;
}

// Judges the text of the host only and looks up no names. IPv6 hosts may arrive in brackets, so
// "[::1]" is reduced to "::1" first. Otherwise the host must be "localhost" or four decimal parts
// starting with 127.
bool isLoopbackHost(juce::String host) {
    if (host.startsWith("[") && host.endsWith("]"))
        host = host.substring(1, host.length() - 1);
    if (host == "localhost" || host == "::1")
        return true;
    juce::StringArray octets;
    octets.addTokens(host, ".", "");
    if (octets.size() != 4 || octets[0] != "127")
        return false;
    for (const auto& octet : octets)
        if (octet.isEmpty() || !octet.containsOnly("0123456789") || octet.length() > 3 || octet.getIntValue() > 255)
            return false;
    return true;
}

// A redirect target relative to the address it came from.
juce::String resolve(const juce::String& base, const juce::String& location) {
    juce::String result;
    CURLU* handle = curl_url();
    if (handle == nullptr)
        return result;
    char* joined = nullptr;
    // Setting a second URL on a handle that already holds one makes libcurl resolve it against the
    // first. With a base path of /x/y, the location "z" gives /x/z, while an absolute location
    // replaces the base. The order of the two calls therefore matters, and a failure leaves the
    // result empty.
    if (curl_url_set(handle, CURLUPART_URL, base.toRawUTF8(), 0) == CURLUE_OK &&
        curl_url_set(handle, CURLUPART_URL, location.toRawUTF8(), 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_URL, &joined, 0) == CURLUE_OK)
        result = juce::String::fromUTF8(joined);
    curl_free(joined);
    curl_url_cleanup(handle);
    return result;
}

// Other 3xx answers, such as 304, are handed to the caller as they are.
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

// Works on UTF-8 bytes, not characters, so one accented letter can become two escapes. ASCII
// letters, digits and the characters listed in plain stay as they are; a space (0x20) becomes
// "%20".
juce::String percentEncode(const juce::String& text, const char* plain) {
    static const char* hex = "0123456789ABCDEF";
    juce::String out;
    for (unsigned char c : text.toStdString()) {
        // The test for 0 is needed because strchr also finds the terminator of plain, which would
        // let a zero byte through unescaped.
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          (c != 0 && std::strchr(plain, static_cast<char>(c)) != nullptr);
        if (keep)
            out << static_cast<char>(c);
        else
            out << '%' << hex[c >> 4] << hex[c & 15];
    }
    return out;
}

// Builds scheme, host and port into one text that can be compared for equality. An address that
// does not parse gives an empty string.
juce::String originOf(const juce::String& url) {
    CURLU* handle = curl_url();
    juce::String origin;
    if (handle == nullptr)
        return origin;
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (curl_url_set(handle, CURLUPART_URL, url.toRawUTF8(), 0) == CURLUE_OK) {
        curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0);
        curl_url_get(handle, CURLUPART_HOST, &host, 0);
        // The flag fills in the scheme's usual port, so an https address without a port and one
        // with ":443" yield the same origin.
        curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
        origin = juce::String::fromUTF8(scheme != nullptr ? scheme : "") + "://" +
                 juce::String::fromUTF8(host != nullptr ? host : "").toLowerCase() + ":" +
                 juce::String::fromUTF8(port != nullptr ? port : "");
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(handle);
    return origin;
}

juce::String resolveUrl(const juce::String& base, const juce::String& location) {
    return resolve(base, location);
}

bool isLoopbackUrl(const juce::String& url) {
    const UrlParts parts = parseUrl(url);
    return parts.valid && isLoopbackHost(parts.host);
}

// Accepts https for any non-empty host, but plain http only for loopback hosts, so unencrypted
// requests do not leave the machine.
bool isAllowedUrl(const juce::String& url) {
    const UrlParts parts = parseUrl(url);
    if (!parts.valid || parts.host.isEmpty())
        return false;
    return parts.scheme == "https" || (parts.scheme == "http" && isLoopbackHost(parts.host));
}

juce::File localServiceCertificate() {
    juce::File base;
    // An unset, empty or relative value is ignored in favour of .local/share in the home
    // directory.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
        base = juce::File(juce::String::fromUTF8(xdg));
    else
        base = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".local/share");
    return base.getChildFile("VarnuStems/local-service/tls/cert.pem");
}

// Holds the state of one request across all its redirect hops. The libcurl handles belong to the
// current hop only and are replaced by startTransfer().
struct Connection::Impl {
    explicit Impl(Request r) : request(std::move(r)) {
        initialiseCurlOnce();
        currentUrl = request.url;
        method = request.method.toUpperCase();
    }

    ~Impl() { finishTransfer(); }

    Request request;
    juce::String currentUrl, method;
    // These start as copies of the request's values in open(), because a redirect may drop the
    // body or some header lines while request itself stays unchanged.
    bool sendBody = false;
    juce::StringArray headerLines;

    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    std::FILE* bodyFile = nullptr;
    size_t bodyOffset = 0;
    char errorText[CURL_ERROR_SIZE] = {};

    int status = 0;
    // Holds the code from the latest status line until the blank line ends that header block; only
    // then is it copied to status.
    int pendingStatus = 0;
    // Keys are case-sensitive here, so onHeader() stores names in lower case and getHeader()
    // lowers the name it looks up.
    juce::StringPairArray headers{false};
    bool headersDone = false;
    bool done = false;
    CURLcode result = CURLE_OK;
    Failure failure = Failure::none;
    // Body bytes from bufferPosition to the end have arrived but are not yet read.
    std::string buffer;
    size_t bufferPosition = 0;
    int64_t lastSent = -1;
    std::chrono::steady_clock::time_point lastReport{};

    // libcurl calls this once for each header line. It must return the full byte count, since any
    // other value makes libcurl fail the transfer.
    static size_t onHeader(char* data, size_t size, size_t count, void* user) {
        auto& self = *static_cast<Impl*>(user);
        const size_t bytes = size * count;
        const juce::String line = juce::String::fromUTF8(data, static_cast<int>(bytes)).trimEnd();
        if (line.startsWith("HTTP/")) {
            // A new status line starts a new header block, so fields from an interim answer do not
            // mix with the final one. "HTTP/1.1 200 OK" gives 200, the number after the first
            // space.
            self.headers.clear();
            self.pendingStatus = line.fromFirstOccurrenceOf(" ", false, false).getIntValue();
        } else if (line.isEmpty()) {
            // A blank line ends a block, but a 1xx block is only interim and the real answer still
            // follows, so headersDone stays false for it.
            if (self.pendingStatus >= 200 || self.pendingStatus < 100) {
                self.status = self.pendingStatus;
                self.headersDone = true;
            }
        } else if (line.containsChar(':')) {
            const juce::String name = line.upToFirstOccurrenceOf(":", false, false).trim().toLowerCase();
            const juce::String value = line.fromFirstOccurrenceOf(":", false, false).trim();
            // Repeated fields are joined in order of arrival: "a" followed by "b" is stored as
            // "a,b".
            const juce::String previous = self.headers[name];
            self.headers.set(name, previous.isEmpty() ? value : previous + "," + value);
        }
        return bytes;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* user) {
        auto& self = *static_cast<Impl*>(user);
        // Starting over once everything has been read keeps the buffer from growing with the
        // length of the whole body.
        if (self.bufferPosition == self.buffer.size()) {
            self.buffer.clear();
            self.bufferPosition = 0;
        }
        self.buffer.append(data, size * count);
        self.headersDone = true;
        return size * count;
    }

    // Supplies the request body from the open file, or else from the string in request. Returning
    // 0 tells libcurl that the body has ended.
    static size_t onRead(char* destination, size_t size, size_t count, void* user) {
        auto& self = *static_cast<Impl*>(user);
        const size_t wanted = size * count;
        if (self.bodyFile != nullptr) {
            const size_t got = std::fread(destination, 1, wanted, self.bodyFile);
            // A read error also yields 0 bytes, so it is told apart from the end of the file and
            // stops the transfer.
            if (got == 0 && std::ferror(self.bodyFile))
                return CURL_READFUNC_ABORT;
            return got;
        }
        const size_t left = self.request.body.size() - self.bodyOffset;
        const size_t n = std::min(left, wanted);
        std::memcpy(destination, self.request.body.data() + self.bodyOffset, n);
        self.bodyOffset += n;
        return n;
    }

    // Releases whatever the current hop holds and may be called repeatedly, since each pointer is
    // nulled. The easy handle leaves the multi handle before either is destroyed, and the header
    // list goes last because libcurl uses it without copying. The buffer, status and headers are
    // kept, so received data stays readable.
    void finishTransfer() {
        if (easy != nullptr) {
            if (multi != nullptr)
                curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
            easy = nullptr;
        }
        if (multi != nullptr) {
            curl_multi_cleanup(multi);
            multi = nullptr;
        }
        if (headerList != nullptr) {
            curl_slist_free_all(headerList);
            headerList = nullptr;
        }
        if (bodyFile != nullptr) {
            std::fclose(bodyFile);
            bodyFile = nullptr;
        }
    }

    // Prepares one hop from currentUrl, method, sendBody and headerLines, but sends nothing yet;
    // pump() does that. Every per-hop value is reset first, and reopening the file or zeroing
    // bodyOffset lets a 307 or 308 send the body again from its start.
    bool startTransfer() {
        finishTransfer();
        status = pendingStatus = 0;
        headers.clear();
        headersDone = done = false;
        result = CURLE_OK;
        buffer.clear();
        bufferPosition = 0;
        bodyOffset = 0;
        // No real count equals -1, so the first progress report goes out at once.
        lastSent = -1;

        int64_t bodySize = 0;
        if (sendBody) {
            if (request.bodyFile != juce::File()) {
                bodyFile = std::fopen(request.bodyFile.getFullPathName().toRawUTF8(), "rb");
                if (bodyFile == nullptr) {
                    failure = Failure::badFile;
                    return false;
                }
                // This size is announced before the body is read, so the file must keep its length
                // while it is being sent.
                bodySize = request.bodyFile.getSize();
            } else {
                bodySize = static_cast<int64_t>(request.body.size());
            }
        }

        multi = curl_multi_init();
        easy = curl_easy_init();
        if (multi == nullptr || easy == nullptr) {
            failure = Failure::transport;
            return false;
        }
        curl_easy_setopt(easy, CURLOPT_URL, currentUrl.toRawUTF8());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        // open() follows redirects itself, so that each target is checked and credentials can be
        // dropped on the way.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (isLoopbackUrl(currentUrl)) {
            // The local service signs its own certificate; it is trusted for loopback hosts only.
            const juce::File certificate = localServiceCertificate();
            // For this transfer the file takes the place of the default CA bundle. Without it the
            // default stays, and peer and host checks remain on in both cases.
            if (certificate.existsAsFile())
                curl_easy_setopt(easy, CURLOPT_CAINFO, certificate.getFullPathName().toRawUTF8());
            curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
        }
        // Zero selects the default and a negative value sets no limits here.
        const int timeout = request.timeoutMs == 0 ? defaultTimeoutMs : request.timeoutMs;
        if (timeout > 0) {
            // Rounds up to whole seconds, so 1500 ms becomes 2 and 1 ms does not become 0. The
            // limit applies to connecting and to stalls below one byte per second, not to the
            // total time, so long transfers can finish.
            const long seconds = (timeout + 999) / 1000;
            curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, seconds);
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, seconds);
        }
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
        // The callbacks get this raw pointer, so Impl must stay at its address while the handle
        // lives.
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);

        if (sendBody) {
            curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Impl::onRead);
            curl_easy_setopt(easy, CURLOPT_READDATA, this);
            if (method == "POST") {
                curl_easy_setopt(easy, CURLOPT_POST, 1L);
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodySize));
            } else {
                // Upload mode sends PUT by itself; another method that carries a body, such as
                // PATCH, only replaces the verb.
                curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
                curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bodySize));
                if (method != "PUT")
                    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.toRawUTF8());
            }
        } else if (method == "GET") {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else if (method == "HEAD") {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.toRawUTF8());
        }

        // No "Expect: 100-continue" round trip before a body.
        headerList = curl_slist_append(headerList, "Expect:");
        for (const auto& line : headerLines)
            if (line.trim().isNotEmpty())
                headerList = curl_slist_append(headerList, line.trim().toRawUTF8());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);

        curl_multi_add_handle(multi, easy);
        return true;
    }

    // Runs the transfer until the answer's headers (untilHeaders) or more body data arrived, or it
    // ended. False when it was abandoned through the progress callback.
    bool pump(bool untilHeaders) {
        for (;;) {
            if (untilHeaders ? headersDone : bufferPosition < buffer.size())
                return true;
            // A failed transfer also returns true here; callers must look at result to tell it
            // from success.
            if (done)
                return true;
            int running = 0;
            curl_multi_perform(multi, &running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued))
                if (message->msg == CURLMSG_DONE) {
                    done = true;
                    result = message->data.result;
                    // A transfer can succeed without a header block that onHeader() accepted as
                    // final, and waiting for one would then never end.
                    if (result == CURLE_OK)
                        headersDone = true;
                }
            // On false the handles are already gone, so the loop must leave without touching multi
            // again.
            if (!report(untilHeaders && !headersDone))
                return false;
            if (untilHeaders ? headersDone : (bufferPosition < buffer.size() || done))
                continue;
            // The wait ends after 50 ms even without network activity, so the caller's abort
            // request is noticed soon.
            curl_multi_poll(multi, nullptr, 0, 50, nullptr);
        }
    }

    // Tells the progress callback how far the body has gone; false when it asked to stop.
    bool report(bool beforeHeaders) {
        // Asked on every round, also while the body is being received; the progress callback runs
        // only until the headers are in.
        if (request.shouldAbort && request.shouldAbort())
            return abandon();
        if (!beforeHeaders || !request.progress)
            return true;
        curl_off_t sent = 0, total = 0;
        if (sendBody) {
            curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &sent);
            total = request.bodyFile != juce::File() ? request.bodyFile.getSize()
                                                     : static_cast<curl_off_t>(request.body.size());
        }
        const auto now = std::chrono::steady_clock::now();
        // An unchanged count is repeated at most every 100 ms, while a changed one is reported
        // immediately.
        if (sent == lastSent && now - lastReport < std::chrono::milliseconds(100))
            return true;
        lastSent = sent;
        lastReport = now;
        if (request.progress(sent, total))
            return abandon();
        return true;
    }

    // Always returns false, so report() can pass the result straight on to pump().
    bool abandon() {
        failure = Failure::aborted;
        done = true;
        finishTransfer();
        return false;
    }

    // Returns true with the answer's headers in place and the transfer still open for read(). An
    // HTTP error status such as 404 counts as success here; false means that failure holds the
    // reason.
    bool open() {
        sendBody = request.sendBody;
        headerLines = request.headers;
        int redirectsLeft = std::max(0, request.maxRedirects);
        for (;;) {
            if (!isAllowedUrl(currentUrl)) {
                failure = Failure::refusedAddress;
                return false;
            }
            if (!startTransfer())
                return false;
            if (!pump(true))
                return false;
            // A transfer that breaks after a status has arrived does not fail open(). read()
            // reports it once the buffered bytes are used up.
            if (!headersDone || (done && result != CURLE_OK && status == 0)) {
                failure = Failure::transport;
                finishTransfer();
                return false;
            }
            const juce::String location = headers["location"];
            // With no redirects left, the redirect answer itself goes to the caller instead of an
            // error. With maxRedirects 2, a third redirect is returned this way.
            if (!isRedirect(status) || redirectsLeft == 0 || location.isEmpty())
                return true;
            const juce::String next = resolve(currentUrl, location);
            if (next.isEmpty() || !isAllowedUrl(next)) {
                failure = Failure::refusedAddress;
                finishTransfer();
                return false;
            }
            --redirectsLeft;
            // 303 turns any method into GET, while 301 and 302 do so only for POST. In the
            // remaining cases, such as 307 or a PUT answered with 302, method and body are
            // repeated.
            if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
                method = "GET";
                sendBody = false;
            }
            // Credentials stay with the origin they were meant for.
            if (originOf(next) != originOf(currentUrl))
                for (int i = headerLines.size(); --i >= 0;)
                    if (headerLines[i].trimStart().startsWithIgnoreCase("authorization:"))
                        headerLines.remove(i);
            // Set only after the origin comparison, which needs the old address. A removed
            // authorization line does not come back, even if a later hop returns to the first
            // origin.
            currentUrl = next;
        }
    }

    // Returns the number of bytes copied, 0 at the end of the body and -1 on failure. It blocks
    // until at least one byte is there or the transfer ends, and may return fewer bytes than asked
    // for.
    int read(void* destination, int maxBytes) {
        if (maxBytes <= 0)
            return 0;
        // Bytes received before an abort are still handed out; only then does the failure show.
        if (failure != Failure::none || easy == nullptr)
            return bufferPosition < buffer.size() ? take(destination, maxBytes) : (failure != Failure::none ? -1 : 0);
        if (!pump(false))
            return bufferPosition < buffer.size() ? take(destination, maxBytes) : -1;
        if (bufferPosition < buffer.size())
            return take(destination, maxBytes);
        // Checked after the buffer is empty, so a connection lost midway still delivers what
        // arrived before it.
        if (done && result != CURLE_OK) {
            failure = Failure::transport;
            return -1;
        }
        return 0;
    }

    // Callers make sure that maxBytes is positive and unread bytes exist, because a result of 0
    // would look like the end of the body.
    int take(void* destination, int maxBytes) {
        const size_t n = std::min(static_cast<size_t>(maxBytes), buffer.size() - bufferPosition);
        std::memcpy(destination, buffer.data() + bufferPosition, n);
        bufferPosition += n;
        return static_cast<int>(n);
    }
};

Connection::Connection(Request request) : impl(std::make_unique<Impl>(std::move(request))) {}
Connection::~Connection() = default;

bool Connection::open() {
    return impl->open();
}
int Connection::getStatus() const {
    return impl->status;
}
const juce::StringPairArray& Connection::getHeaders() const {
    return impl->headers;
}
juce::String Connection::getHeader(const juce::String& name) const {
    return impl->headers[name.toLowerCase()];
}
juce::String Connection::getEffectiveUrl() const {
    return impl->currentUrl;
}
Failure Connection::getFailure() const {
    return impl->failure;
}
int Connection::read(void* destination, int maxBytes) {
    return impl->read(destination, maxBytes);
}
// Appends to out without clearing it. On false, out keeps the part that arrived before the
// failure.
bool Connection::readAll(std::string& out) {
    char block[16384];
    for (;;) {
        const int n = read(block, sizeof(block));
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(block, static_cast<size_t>(n));
    }
}

} // namespace service::http
