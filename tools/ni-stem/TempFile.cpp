/*
 * Gives output files a temporary life beside their target. The constructor creates a file under a
 * random suffix and registers its path in a fixed table, commit() closes and renames it, and the
 * destructor removes whatever was not committed. The table is shared with the signal handler,
 * which unlinks the registered paths before the program dies.
 */
#include "TempFile.h"

#include "Failure.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <unistd.h>

namespace nistem {
namespace {

// Paths the signal handler may have to remove; plain arrays so that it needs no allocation.
constexpr int kSlots = 8;
std::array<char[4096], kSlots> gPaths;
std::array<std::atomic<bool>, kSlots> gUsed;

void removeAllAndDie(int signal) {
    for (int i = 0; i < kSlots; ++i)
        if (gUsed[size_t(i)].load())
            ::unlink(gPaths[size_t(i)]);
    // Restoring the default action and raising again ends the process by the same signal, so its
    // parent sees the true cause.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

std::string errorText(int error) {
    return std::strerror(error);
}

} // namespace

void TempFile::installSignalCleanup() {
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        std::signal(s, removeAllAndDie);
}

TempFile::TempFile(const std::string& target) : target_(target) {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".ni-stem-%08x", unsigned(random()));
        std::string name = target + suffix;
        // 0666: the umask decides, as for any file the user writes.
        fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0)
            path_ = std::move(name);
        else if (errno != EEXIST)
            throw Failure(kBadOutput, "cannot write output '" + target + "': " + errorText(errno));
    }
    if (fd_ < 0)
        throw Failure(kBadOutput, "cannot write output '" + target + "': no free temporary name");
    for (int i = 0; i < kSlots; ++i) {
        if (!gUsed[size_t(i)].load() && path_.size() < sizeof gPaths[0]) {
            // The path goes in before the flag is set, so the handler never reads a half-written
            // one.
            std::memcpy(gPaths[size_t(i)], path_.c_str(), path_.size() + 1);
            gUsed[size_t(i)].store(true);
            slot_ = i;
            break;
        }
    }
}

TempFile::~TempFile() {
    if (fd_ >= 0)
        ::close(fd_);
    if (!path_.empty())
        ::unlink(path_.c_str());
    if (slot_ >= 0)
        gUsed[size_t(slot_)].store(false);
}

void TempFile::commit() {
    const int fd = fd_;
    // Cleared first, so the destructor cannot close the descriptor again if close fails. Close may
    // report a late write error, hence it comes before the rename.
    fd_ = -1;
    if (::close(fd) != 0)
        throw Failure(kBadOutput, "cannot write output '" + target_ + "': " + errorText(errno));
    if (::rename(path_.c_str(), target_.c_str()) != 0)
        throw Failure(kBadOutput, "cannot write output '" + target_ + "': " + errorText(errno));
    path_.clear();
}

} // namespace nistem
