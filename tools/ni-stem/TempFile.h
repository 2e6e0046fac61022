#pragma once

#include <string>

namespace nistem {

// A file created under a fresh name beside `target` ("target.ni-stem-XXXXXXXX"), removed when
// the object goes, when the program is interrupted by a signal, unless it was moved onto the target
// with commit(). Throws Failure(kBadOutput) when the folder cannot be written.
class TempFile {
public:
    explicit TempFile(const std::string& target);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // Closes the file and renames it to the target.
    void commit();

    // Removes the temporary files on SIGINT, SIGTERM and SIGHUP before the program ends.
    static void installSignalCleanup();

private:
    std::string target_;
    std::string path_;
    int fd_ = -1;
    int slot_ = -1;
};

} // namespace nistem
