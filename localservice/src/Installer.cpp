/*
 * Chooses the installer file to offer and computes its SHA-256. findInstaller goes through its
 * candidates in order of preference and takes one only if isOwnRegularFile accepts it.
 * fileSha256Hex and DigestCache both hash through hashOpenFile; the cache also takes the file's
 * version from the same open descriptor, so version and bytes belong to one file even if the path
 * is replaced meanwhile. One mutex guards the remembered digests and the counter.
 */
#include "Installer.h"

#include "Util.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <memory>

#ifndef VARNU_PACKAGE_ARCHITECTURE
#error "VARNU_PACKAGE_ARCHITECTURE names the architecture of the package"
#endif

namespace localservice {

namespace fs = std::filesystem;

namespace {

// Closes the descriptor on every way out of a scope; the -1 of a failed open is left alone.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// The installer address needs no login, and every user of the computer reaches loopback: only a
// plain file of the service's own user is published, never a link (which someone able to write to
// the folder could point at any of the user's files) or another user's file.
bool isOwnRegularFile(const fs::path& file) {
    struct stat info {};
    return !file.empty() && ::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

std::optional<std::string> hashOpenFile(int fd) {
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        // A short read is no problem, since the offset moves by what was read and only 0, the end
        // of the file, stops the loop.
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        if (EVP_DigestUpdate(context.get(), buffer, static_cast<std::size_t>(n)) != 1)
            return std::nullopt;
        offset += n;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return std::nullopt;
    return toHex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

} // namespace

const char* packageArchitecture() {
    return VARNU_PACKAGE_ARCHITECTURE;
}

std::string packageFileName(const std::string& version) {
    return "varnu-stems_" + version + "_" + packageArchitecture() + ".deb";
}

PublishedInstaller findInstaller(const fs::path& dataDir, const fs::path& buildTree, const std::string& version) {
    const std::string package = packageFileName(version);
    const std::string debType = "application/vnd.debian.binary-package";
    const fs::path installers = dataDir / "installers";
    // A package in the data folder wins over one in the build tree. Without a build tree the
    // second candidate is an empty path, which isOwnRegularFile turns down.
    for (const fs::path& candidate : {installers / package, buildTree.empty() ? fs::path() : buildTree / package}) {
        if (isOwnRegularFile(candidate))
            return {candidate, package, debType};
    }
    const std::string script = "varnu-stems-" + version + "-linux.sh";
    if (isOwnRegularFile(installers / script))
        return {installers / script, script, "application/octet-stream"};
    return {{}, script, "application/x-sh"};
}

fs::path buildTreeOfProgram() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    // From /t/a/b/program the three steps lead to /t, which counts only if it holds
    // CMakeCache.txt.
    const fs::path tree = program.parent_path().parent_path().parent_path();
    return fs::is_regular_file(tree / "CMakeCache.txt", error) ? tree : fs::path();
}

std::optional<std::string> fileSha256Hex(const fs::path& file) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a link.
    Fd in{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (in.fd < 0)
        return std::nullopt;
    return hashOpenFile(in.fd);
}

std::optional<std::string> DigestCache::sha256Hex(const fs::path& file) {
    Fd in{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    const auto versionOf = [&]() -> std::optional<Version> {
        struct stat info {};
        if (::fstat(in.fd, &info) != 0 || !S_ISREG(info.st_mode))
            return std::nullopt;
        return Version{info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
    };
    if (in.fd < 0)
        return std::nullopt;
    const auto before = versionOf();
    if (!before)
        return std::nullopt;
    // The lock is held while hashing, so requests arriving together for a settled new file wait
    // for one computation instead of each reading it.
    const std::lock_guard lock(mutex);
    const std::string key = file.string();
    if (const auto found = entries.find(key); found != entries.end() && found->second.version == *before)
        return found->second.hex;
    auto hex = hashOpenFile(in.fd);
    ++computed;
    // A file written to while it was read, or lately, is hashed again at the next request.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // With recentSeconds at 2, a file modified at second 100 is remembered from second 103 on.
    const bool settled = before->modifiedSeconds + recentSeconds < now.tv_sec;
    // The version is taken again after reading, because a change in between could mix two states
    // of the file in one digest. The digest is returned in either case; only remembering it
    // depends on this test.
    if (hex && settled && versionOf() == before)
        entries[key] = Entry{*before, *hex};
    else
        entries.erase(key);
    return hex;
}

std::size_t DigestCache::computations() const {
    const std::lock_guard lock(mutex);
    return computed;
}

} // namespace localservice
