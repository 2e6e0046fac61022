/*
 * Keeps uploads and results under the state directory, and moves file data over HTTP through
 * one-time addresses. A transfer takes two requests: the first is answered with a redirect that
 * carries a random ticket, and the second spends that ticket and moves the bytes. One mutex guards
 * both ticket maps and the bytes reserved for running uploads, while the usage total is adjusted
 * outside it. open() has to come first, since it makes the folders and sets that total from what
 * is on disk.
 */
#include "Storage.h"

#include "Http.h"
#include "Util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

namespace localservice {

namespace fs = std::filesystem;

namespace {

// Only 32 lowercase hex digits pass, so an id taken from a URL holds no slash or dot and can be
// joined into a path or address unescaped.
bool isJobId(std::string_view text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// parsePath refuses every result name not listed here, so a new kind of result file has to be
// added before its address can be resolved.
bool isResultFile(std::string_view name) {
    return name == "vocals.wav" || name == "drumless.wav" || name == "pitch.txt";
}

std::string contentTypeOf(const fs::path& file) {
    const std::string extension = toLower(file.extension().string());
    if (extension == ".wav")
        return "audio/wav";
    if (extension == ".txt")
        return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

// Errors do not throw: a file whose size cannot be read counts as nothing, a failed step ends the
// walk with the sum so far, and a missing folder gives 0.
std::int64_t bytesUnder(const fs::path& dir) {
    std::int64_t total = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError)) {
            const auto size = it->file_size(sizeError);
            if (!sizeError)
                total += static_cast<std::int64_t>(size);
        }
    }
    return total;
}

} // namespace

// An accepted name becomes a single path component as it stands, which is why slashes and the two
// dot names are refused.
bool isStorableName(std::string_view name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..")
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Where char is signed, the bytes of non-ASCII UTF-8 characters are negative and would
        // pass for control characters without this cast.
        const auto u = static_cast<unsigned char>(c);
        return c == '/' || u < 0x20 || u == 0x7f;
    });
}

Storage::Storage(const Config& config) : config(config) {}

// Call it before requests are served: it empties "tmp", which would also delete the part file of
// an upload in progress.
void Storage::open() {
    ensurePrivateDirectory(config.stateDir / "uploads");
    ensurePrivateDirectory(config.stateDir / "results");
    ensurePrivateDirectory(config.stateDir / "tmp");
    ensurePrivateDirectory(config.stateDir / "inputs");
    // Parts of uploads and results that a stop cut off.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(config.stateDir / "tmp", error))
        fs::remove_all(entry.path(), error);
    // "inputs" is left out because pins are hard links, and counting them would count an upload's
    // bytes twice.
    usage = bytesUnder(config.stateDir / "uploads") + bytesUnder(config.stateDir / "results");
}

// Splits at the slashes before decoding, so an encoded slash cannot create a further segment.
// "/u1/a.wav" becomes an upload of user "u1"; four segments with "results" second, such as
// "/u1/results/<job id>/vocals.wav", become a result. Anything else gives nullopt and a reason.
std::optional<StorageObject> Storage::parsePath(std::string_view rawPath, std::string& reason) const {
    if (rawPath.empty() || rawPath.front() != '/') {
        reason = "not an address of the storage";
        return std::nullopt;
    }
    std::vector<std::string> segments;
    std::size_t start = 1;
    // The "<=" matters for a trailing slash: in "/u1/" the last round starts at 4, the string's
    // length, and yields an empty segment, which is refused.
    while (start <= rawPath.size()) {
        const std::size_t end = std::min(rawPath.find('/', start), rawPath.size());
        const auto decoded = percentDecode(rawPath.substr(start, end - start));
        // A decoded NUL is refused because it would cut the path short once it is passed on as a C
        // string.
        if (!decoded || decoded->empty() || decoded->find('\0') != std::string::npos || segments.size() >= 4) {
            reason = "not an address of the storage";
            return std::nullopt;
        }
        segments.push_back(std::move(*decoded));
        start = end + 1;
    }
    StorageObject object;
    if (segments.size() == 2 && isStorableName(segments[1])) {
        object.kind = StorageObject::Kind::upload;
        object.user = std::move(segments[0]);
        object.name = std::move(segments[1]);
        return object;
    }
    if (segments.size() == 4 && segments[1] == "results" && isJobId(segments[2]) && isResultFile(segments[3])) {
        object.kind = StorageObject::Kind::result;
        object.user = std::move(segments[0]);
        object.jobId = std::move(segments[2]);
        object.file = std::move(segments[3]);
        return object;
    }
    reason = "not an address of a file in the storage";
    return std::nullopt;
}

std::optional<StorageObject> Storage::parseAddress(std::string_view url, std::string& reason) const {
    const auto parts = parseUrl(url);
    if (!parts || parts->scheme != "https" || !isLoopbackHost(parts->host) || parts->port != config.port) {
        reason = "only addresses of this service's own storage are accepted";
        return std::nullopt;
    }
    // The added slash keeps a longer sibling path with the same beginning from matching. The cut
    // below leaves that slash in place, as parsePath expects one in front.
    if (!startsWith(parts->path, config.storagePath + "/")) {
        reason = "only addresses of this service's own storage are accepted";
        return std::nullopt;
    }
    return parsePath(std::string_view(parts->path).substr(config.storagePath.size()), reason);
}

std::string Storage::uploadAddress(const std::string& user, const std::string& name) const {
    return answerOrigin(config) + config.storagePath + "/" + escapePathSegment(user) + "/" + escapePathSegment(name);
}

// The job id and file name go in unescaped, so they must be of the forms isJobId and isResultFile
// accept for parsePath to read the address back.
std::string Storage::resultAddress(const std::string& user, const std::string& jobId, const std::string& file) const {
    return answerOrigin(config) + config.storagePath + "/" + escapePathSegment(user) + "/results/" + jobId + "/" + file;
}

// The user's name is put in hex so that whatever characters it has, it stays one folder name.
// userFolder builds the same folder and has to change along with this.
std::string Storage::uploadKey(const std::string& user, const std::string& name) const {
    return "uploads/" + toHex(user) + "/" + name;
}

// The user is not part of this key, so the key alone does not tell whose result it is.
std::string Storage::resultKey(const std::string& jobId, const std::string& file) const {
    return "results/" + jobId + "/" + file;
}

fs::path Storage::userFolder(const std::string& user) const {
    return config.stateDir / "uploads" / toHex(user);
}

// The pin is a hard link, so the job keeps its data even if the upload is replaced by a rename or
// removed on expiry meanwhile. The random name lets one file be pinned several times. A failed
// link, for instance because the file is gone, gives nullopt.
std::optional<std::string> Storage::pinInput(const std::string& key) {
    const std::string pinned = "inputs/" + randomHex(16) + fs::path(key).extension().string();
    if (::link(fileOf(key).c_str(), fileOf(pinned).c_str()) != 0)
        return std::nullopt;
    return pinned;
}

// Keys that are not pins are ignored, so passing an ordinary upload's key does not delete the
// user's file.
void Storage::unpinInput(const std::string& key) {
    if (!isPinned(key))
        return;
    std::error_code ignored;
    fs::remove(fileOf(key), ignored);
}

// Expects an upload, as a result has no name set. The ticket stores user and name, so the second
// request is tied to them by its ticket alone.
void Storage::locationRequest(const StorageObject& object, httplib::Response& res) {
    const auto now = std::chrono::steady_clock::now();
    std::string ticket = randomToken(32);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // Expired tickets go first so that they do not count towards the limit checked next.
        std::erase_if(uploadTickets, [now](const auto& entry) { return entry.second.expiry <= now; });
        if (uploadTickets.size() >= config.limits.maxUploadTickets) {
            sendError(res, 429, "too_many_uploads", "Too many uploads are waiting for their data.");
            return;
        }
        uploadTickets.emplace(ticket, UploadTicket{object.user, object.name, now + config.limits.ticketLifetime});
    }
    // Unlike 302, status 307 obliges the client to repeat the same method and body at the new
    // address.
    res.status = 307;
    res.set_header("Location", answerOrigin(config) + config.uploadsPrefix + ticket);
}

// Data is written to a part file in "tmp" and renamed into place only when complete, so the target
// holds either the whole old file or the whole new one. The ticket is spent before the other
// checks, so after any refusal the client has to ask for a new one.
void Storage::receiveUpload(const std::string& ticket, const httplib::Request& req,
                            const httplib::ContentReader& reader, httplib::Response& res) {
    std::optional<UploadTicket> found;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (const auto it = uploadTickets.find(ticket); it != uploadTickets.end()) {
            if (it->second.expiry > std::chrono::steady_clock::now())
                found = it->second;
            uploadTickets.erase(it);
        }
    }
    if (!found) {
        refuse(res, 404, "not_found", "This upload address is unknown, used or expired.");
        return;
    }
    const long long length = contentLength(req);
    if (length < 0) {
        refuse(res, 411, "length_required", "The upload needs a Content-Length.");
        return;
    }
    const auto maxBytes = static_cast<std::int64_t>(config.limits.maxUploadBytes);
    const auto quota = static_cast<std::int64_t>(config.limits.storageQuotaBytes);
    if (length > maxBytes) {
        refuse(res, 413, "too_large",
               "The file is larger than the upload limit of " + std::to_string(maxBytes >> 20) + " MiB.");
        return;
    }
    // The space is reserved before the body comes, so that uploads running side by side cannot
    // each pass the check and together overrun the quota.
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // With a quota of 100, 60 used and 30 reserved, a length of 20 is refused. A replacement
        // also needs its full length free, since the old file stays until the rename.
        if (usage.load() + reserved + length > quota) {
            refuse(res, 413, "storage_full", "The storage quota is used up.");
            return;
        }
        reserved += length;
    }
    // Gives the space back on every return path. On success this happens after usage has grown, so
    // the bytes are briefly counted twice rather than not at all. It takes the mutex, so it must
    // not be destroyed while that is held.
    struct Reservation {
        Storage& storage;
        std::int64_t bytes;
        ~Reservation() {
            const std::lock_guard<std::mutex> lock(storage.mutex);
            storage.reserved -= bytes;
        }
    } reservation{*this, length};

    const fs::path folder = userFolder(found->user);
    const fs::path target = folder / found->name;
    const fs::path part = config.stateDir / "tmp" / (randomHex(16) + ".part");
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        refuse(res, 500, "server_error", "The upload cannot be stored.");
        return;
    }
    std::int64_t received = 0;
    bool tooLarge = false;
    bool overlong = false;
    bool writeFailed = false;
    const bool ok = reader([&](const char* data, std::size_t size) {
        received += static_cast<std::int64_t>(size);
        if (received > maxBytes) {
            tooLarge = true;
            return false;
        }
        // Only the declared length was reserved, so the transfer stops at the first block that
        // goes past it.
        if (received > length) {
            overlong = true;
            return false;
        }
        // write may take only part of the block, or be interrupted by a signal before taking any,
        // so it is repeated until nothing is left.
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                writeFailed = true;
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    });
    // The data is flushed before the rename, so that after a crash the final name does not stand
    // for content that never reached the disk.
    const bool synced = ok && ::fsync(fd) == 0;
    ::close(fd);
    const auto discard = [&] {
        std::error_code ignored;
        fs::remove(part, ignored);
    };
    // The reader also fails when the callback stops it, so the flags are examined before the
    // general case of a body that ended early.
    if (tooLarge) {
        discard();
        refuse(res, 413, "too_large",
               "The file is larger than the upload limit of " + std::to_string(maxBytes >> 20) + " MiB.");
        return;
    }
    if (overlong) {
        discard();
        refuse(res, 400, "incomplete_body", "The upload's body is longer than its Content-Length.");
        return;
    }
    if (writeFailed || (ok && !synced)) {
        discard();
        refuse(res, 500, "server_error", "The upload cannot be stored.");
        return;
    }
    if (!ok || (length >= 0 && received != length)) {
        discard();
        refuse(res, 400, "incomplete_body", "The upload's body ended early or was malformed.");
        return;
    }
    try {
        ensurePrivateDirectory(folder);
    } catch (const std::exception&) {
        discard();
        sendError(res, 500, "server_error", "The upload cannot be stored.");
        return;
    }
    std::error_code error;
    // Has to be read before the rename, which replaces the old file.
    const auto oldSize =
        fs::is_regular_file(target, error) ? static_cast<std::int64_t>(fs::file_size(target, error)) : 0;
    if (::rename(part.c_str(), target.c_str()) != 0) {
        discard();
        sendError(res, 500, "server_error", "The upload cannot be stored.");
        return;
    }
    // Replacing a file of 10 bytes with one of 15 adds 5. If the old size could not be read,
    // nothing is subtracted.
    usage += received - (error ? 0 : oldSize);
    sendJson(res, 200, {{"name", found->name}, {"size", received}});
}

void Storage::downloadRedirect(const fs::path& file, httplib::Response& res) {
    const auto now = std::chrono::steady_clock::now();
    std::string ticket = randomToken(32);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        std::erase_if(downloadTickets, [now](const auto& entry) { return entry.second.expiry <= now; });
        if (downloadTickets.size() >= config.limits.maxDownloadTickets) {
            sendError(res, 429, "too_many_downloads", "Too many downloads are waiting.");
            return;
        }
        downloadTickets.emplace(ticket, DownloadTicket{file, now + config.limits.ticketLifetime});
    }
    res.status = 302;
    res.set_header("Location", answerOrigin(config) + config.downloadsPrefix + ticket);
    // The ticket works once, so a cached redirect would lead to a 404.
    res.set_header("Cache-Control", "no-store");
}

void Storage::serveDownload(const std::string& ticket, httplib::Response& res) {
    std::optional<DownloadTicket> found;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (const auto it = downloadTickets.find(ticket); it != downloadTickets.end()) {
            if (it->second.expiry > std::chrono::steady_clock::now())
                found = it->second;
            downloadTickets.erase(it);
        }
    }
    if (!found) {
        sendError(res, 404, "not_found", "This download address is unknown, used or expired.");
        return;
    }
    // The checks run on the opened descriptor, so they hold for the very file that is sent, even
    // if its name is replaced or removed during the transfer. A symbolic link as the last
    // component is refused.
    const int fd = ::open(found->file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        sendError(res, 404, "not_found", "The file is gone.");
        return;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    // The provider runs after this function has returned, so it holds the descriptor by value and
    // the last callback closes it. Each call sends at most 64 KiB from the given offset: 150000
    // bytes go out as 65536, 65536 and 18928.
    res.set_content_provider(
        size, contentTypeOf(found->file),
        [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            char buffer[65536];
            const ssize_t n = ::pread(fd, buffer, std::min(length, sizeof buffer), static_cast<off_t>(offset));
            if (n <= 0)
                return false;
            return sink.write(buffer, static_cast<std::size_t>(n));
        },
        [fd](bool) { ::close(fd); });
}

// Age counts from the last write, so uploading a file again starts its time anew. Results are not
// touched.
void Storage::removeExpiredUploads() {
    const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(24) * config.limits.keepDays;
    std::error_code error;
    for (const auto& user : fs::directory_iterator(config.stateDir / "uploads", error)) {
        std::error_code inner;
        for (const auto& entry : fs::directory_iterator(user.path(), inner)) {
            std::error_code fileError;
            if (entry.is_regular_file(fileError) && entry.last_write_time(fileError) < cutoff) {
                const auto size = static_cast<std::int64_t>(entry.file_size(fileError));
                // remove returns false for a file that is already gone, so its size is not
                // subtracted here.
                if (!fileError && fs::remove(entry.path(), fileError))
                    usage -= size;
            }
        }
    }
}

} // namespace localservice
