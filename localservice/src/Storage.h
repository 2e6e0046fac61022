#pragma once

// The upload storage: per-user folders of uploaded files and the results of the user's jobs,
// reached through addresses below the storage base, with one-time addresses for the bodies of
// uploads and downloads.

#include "Config.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace localservice {

// What an address below the storage base names.
struct StorageObject {
    enum class Kind { upload, result };
    Kind kind = Kind::upload;
    std::string user;  // decoded user folder
    std::string name;  // upload: the file's name
    std::string jobId; // result: the job
    std::string file;  // result: "vocals.wav", "drumless.wav" or "pitch.txt"
};

// A file name the storage accepts: 1 to 255 bytes, no "/", no control characters, not "." or "..".
bool isStorableName(std::string_view name);

class Storage {
public:
    explicit Storage(const Config& config);

    // Makes the folders and counts what they hold.
    void open();

    // The object named by an absolute address of this service's storage (scheme, host and port
    // included); nullopt and a reason for anything else.
    std::optional<StorageObject> parseAddress(std::string_view url, std::string& reason) const;
    // The object named by a raw request path (still percent-encoded) below the storage base.
    std::optional<StorageObject> parsePath(std::string_view rawPath, std::string& reason) const;

    std::string uploadAddress(const std::string& user, const std::string& name) const;
    std::string resultAddress(const std::string& user, const std::string& jobId, const std::string& file) const;

    // Paths relative to the state folder, as the job index keeps them.
    std::string uploadKey(const std::string& user, const std::string& name) const;
    std::string resultKey(const std::string& jobId, const std::string& file) const;
    std::filesystem::path fileOf(const std::string& key) const { return config.stateDir / key; }

    // A job works on the bytes its request was checked against, never on whatever the name holds
    // later: a hard link of the stored file (which is only ever replaced by renaming, never
    // written in place) in the inputs folder; its key, or nullopt when it cannot be made.
    std::optional<std::string> pinInput(const std::string& key);
    // Removes a pinned input; keys that are not in the inputs folder are left alone.
    void unpinInput(const std::string& key);
    static bool isPinned(const std::string& key) { return key.rfind("inputs/", 0) == 0; }

    // PUT to a user's file without a body: a one-time upload address (307).
    void locationRequest(const StorageObject& object, httplib::Response& res);
    // PUT of the body to a one-time upload address.
    void receiveUpload(const std::string& ticket, const httplib::Request& req, const httplib::ContentReader& reader,
                       httplib::Response& res);
    // GET of a stored file: a one-time download address (302).
    void downloadRedirect(const std::filesystem::path& file, httplib::Response& res);
    // GET of a one-time download address.
    void serveDownload(const std::string& ticket, httplib::Response& res);

    // Bytes held by uploads and results, against the storage quota.
    void addUsage(std::int64_t bytes) { usage += bytes; }
    std::int64_t usageBytes() const { return usage.load(); }

    // Removes uploads not changed for the retention period.
    void removeExpiredUploads();

private:
    struct UploadTicket {
        std::string user;
        std::string name;
        std::chrono::steady_clock::time_point expiry;
    };
    struct DownloadTicket {
        std::filesystem::path file;
        std::chrono::steady_clock::time_point expiry;
    };

    std::filesystem::path userFolder(const std::string& user) const;

    const Config& config;
    std::atomic<std::int64_t> usage{0};
    std::mutex mutex;
    std::int64_t reserved = 0; // under `mutex`: bytes announced by uploads still coming in
    std::unordered_map<std::string, UploadTicket> uploadTickets;
    std::unordered_map<std::string, DownloadTicket> downloadTickets;
};

} // namespace localservice
