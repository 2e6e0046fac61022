#pragma once

// The installer the update feed offers: which file is published, and its SHA-256, which the feed
// names on every request and which is worth computing only once per file version (a package is
// tens of megabytes).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace localservice {

// The Debian architecture this service was built for ("amd64"), as the package's file name has it.
const char* packageArchitecture();

// The package file name Debian's tools give this version: "varnu-stems_2.2.1_amd64.deb".
std::string packageFileName(const std::string& version);

struct PublishedInstaller {
    std::filesystem::path file; // empty: nothing is published, the placeholder script is served
    std::string name;           // the last segment of its address
    std::string contentType;
};

// The first of these that is a regular file of this process's user (not a link):
// <dataDir>/installers/<package>,
// the package the build tree this program runs from made (<buildTree>/<package>; `buildTree` is
// empty outside one), <dataDir>/installers/varnu-stems-<version>-linux.sh; otherwise the
// placeholder script.
PublishedInstaller findInstaller(const std::filesystem::path& dataDir, const std::filesystem::path& buildTree,
                                 const std::string& version);

// The build tree this program runs from (the folder two levels above it holding CMakeCache.txt),
// or empty when it runs from an installed tree.
std::filesystem::path buildTreeOfProgram();

// Lower-case hexadecimal SHA-256 of a file, read in blocks; nullopt when it cannot be read or is a
// link.
std::optional<std::string> fileSha256Hex(const std::filesystem::path& file);

// SHA-256 of files, remembered per path until the file's size, modification time or identity
// (device and inode: a replaced file) changes. A file modified in the last `recentSeconds` is not
// remembered: file times advance in clock ticks of a few milliseconds, so a file rewritten within
// one tick at the same size would look unchanged. Safe to use from several threads.
class DigestCache {
public:
    static constexpr int recentSeconds = 2;

    // As fileSha256Hex.
    std::optional<std::string> sha256Hex(const std::filesystem::path& file);
    // How many times a file was read to hash it.
    std::size_t computations() const;

private:
    struct Version {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::int64_t modifiedSeconds = 0;
        long modifiedNanoseconds = 0;
        bool operator==(const Version&) const = default;
    };
    struct Entry {
        Version version;
        std::string hex;
    };
    mutable std::mutex mutex;
    std::map<std::string, Entry> entries;
    std::size_t computed = 0;
};

} // namespace localservice
