/*
 * Opens, reads and copies files while refusing directories, FIFOs, devices and sockets.
 * ReadRegularFile() and CopyRegularFile() both get their input from OpenRegularFile(), then loop
 * over blocks until a read returns 0. The first error is kept in `ec`, and partial results are
 * discarded.
 */
#include <tessel/RegularFile.h>
#include <tessel/tessel.h>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessel {
namespace {

// Has to be called before another system call can overwrite errno.
std::error_code lastError() {
    return {errno, std::generic_category()};
}

// Reads up to `size` bytes, retrying after signals; -1 on an error.
ssize_t readSome(int fd, char* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// write() may accept only part of the data, so the loop moves on by what was taken.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

} // namespace

int OpenRegularFile(const std::string& path, std::error_code& ec) {
    ec.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        ec = lastError();
        return -1;
    }
    struct stat info {};
    // The check uses the open descriptor, not the path, so it describes the very file that will be
    // read.
    if (::fstat(fd, &info) != 0)
        ec = lastError();
    else if (S_ISDIR(info.st_mode))
        ec = std::make_error_code(std::errc::is_a_directory);
    else if (!S_ISREG(info.st_mode))
        ec = make_error_code(Error::NotAFile);
    // Non-blocking was only for the open (a FIFO would wait there for a writer); reads of a
    // regular file then block as usual, where a file system that honours the flag would
    // otherwise answer EAGAIN.
    if (!ec) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            ec = lastError();
    }
    if (ec) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& contents, std::error_code& ec) {
    contents.clear();
    const int fd = OpenRegularFile(path, ec);
    if (fd < 0)
        return false;
    std::vector<char> block(65536);
    for (;;) {
        const ssize_t n = readSome(fd, block.data(), block.size());
        if (n < 0) {
            ec = lastError();
            break;
        }
        if (n == 0)
            break;
        // Checked before appending, so contents never exceeds maxBytes. With a limit of 10, a file
        // of 10 bytes passes and one of 11 fails.
        if (contents.size() + std::size_t(n) > maxBytes) {
            ec = std::make_error_code(std::errc::file_too_large);
            break;
        }
        contents.append(block.data(), std::size_t(n));
    }
    ::close(fd);
    // A failed read leaves no partial text behind.
    if (ec)
        contents.clear();
    return !ec;
}

bool CopyRegularFile(const std::string& source, const std::string& destination, std::error_code& ec) {
    const int in = OpenRegularFile(source, ec);
    if (in < 0)
        return false;
    // O_EXCL makes an existing destination an error, so the unlink() at the end can only follow a
    // creation by this call.
    const int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        ec = lastError();
        ::close(in);
        return false;
    }
    std::vector<char> block(1 << 20);
    for (;;) {
        const ssize_t n = readSome(in, block.data(), block.size());
        if (n < 0) {
            ec = lastError();
            break;
        }
        if (n == 0)
            break;
        if (!writeAll(out, block.data(), std::size_t(n))) {
            ec = lastError();
            break;
        }
    }
    // Some file systems report a failed write only on close, so its result counts too, unless an
    // earlier error is already set.
    if (::close(out) != 0 && !ec)
        ec = lastError();
    ::close(in);
    if (ec)
        ::unlink(destination.c_str());
    return !ec;
}

} // namespace tessel
