/*
 * Checks a batch of analytics hits and appends it to a log file that is rotated by size. The whole
 * body is split and checked in memory before the file is touched, so one bad hit refuses the batch
 * with nothing written. A refused batch returns false with a reason, while a failure to open or
 * write the file throws. The mutex covers the file work only.
 */
#include "Analytics.h"

#include "Util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace localservice {

namespace {

// A hit is "name=value" pairs joined by "&", its values percent-encoded: printable ASCII without
// spaces. The collector needs the protocol version 1, a tracking id, a hit type and a client.
bool isHit(const std::string& line, std::string& error) {
    for (const char c : line) {
        // Bytes above 127 fail either way: where char is signed they are negative and below the
        // space, where it is unsigned they are above '~'.
        if (c <= ' ' || c > '~') {
            error = "a hit holds characters that are not percent-encoded";
            return false;
        }
    }
    std::string error2;
    const auto fields = parseFields(line, 200, line.size(), error2);
    if (!fields) {
        error = "a hit is malformed: " + error2;
        return false;
    }
    const std::string* version = findField(*fields, "v");
    const std::string* tracking = findField(*fields, "tid");
    const std::string* type = findField(*fields, "t");
    const std::string* client = findField(*fields, "cid");
    // "uid" is consulted only when "cid" is absent; a "cid" that is there but empty refuses the
    // hit.
    if (client == nullptr)
        client = findField(*fields, "uid");
    if (version == nullptr || *version != "1" || tracking == nullptr || tracking->empty() || type == nullptr ||
        type->empty() || client == nullptr || client->empty()) {
        error = "a hit lacks v=1, tid, t or cid";
        return false;
    }
    return true;
}

} // namespace

Analytics::Analytics(const Config& config) : config(config) {}

std::filesystem::path Analytics::file() const {
    return config.stateDir / "analytics" / "batch.log";
}

bool Analytics::append(const std::string& body, std::string& error) {
    std::vector<std::string> hits;
    std::size_t start = 0;
    while (start < body.size()) {
        // Without a further newline, find gives npos and the minimum makes the body's end the
        // line's end; start then passes the size and the loop stops. "a\r\nb" gives "a" and "b".
        const std::size_t end = std::min(body.find('\n', start), body.size());
        std::string line = body.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        // Checked before the hit is stored, so with a limit of 20 the 21st non-empty line refuses
        // the batch. Blank lines do not count.
        if (hits.size() >= config.limits.maxHits) {
            error = "a batch holds at most " + std::to_string(config.limits.maxHits) + " hits";
            return false;
        }
        if (line.size() > config.limits.maxHitBytes) {
            error = "a hit is longer than " + std::to_string(config.limits.maxHitBytes) + " bytes";
            return false;
        }
        if (!isHit(line, error))
            return false;
        hits.push_back(std::move(line));
    }
    if (hits.empty()) {
        error = "the batch holds no hit";
        return false;
    }
    std::string text;
    for (const auto& hit : hits)
        text += hit + "\n";

    // Size check, rename and write must stay under one lock: otherwise two threads could both find
    // the file full, and the second rename would replace the older log with a nearly empty one.
    const std::lock_guard<std::mutex> lock(mutex);
    const auto path = file();
    ensurePrivateDirectory(path.parent_path());
    struct stat info {};
    // The rename replaces an earlier ".1", so just one older log is kept. When stat fails, as for
    // a file not yet made, there is nothing to rotate and open creates it.
    if (::stat(path.c_str(), &info) == 0 &&
        static_cast<std::uint64_t>(info.st_size) + text.size() > config.limits.maxAnalyticsFileBytes)
        ::rename(path.c_str(), (path.string() + ".1").c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path.string());
    std::string_view rest = text;
    while (!rest.empty()) {
        // A write may take fewer bytes than asked, so the loop goes on with the remainder; an
        // interrupted call is simply repeated.
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + path.string());
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

} // namespace localservice
