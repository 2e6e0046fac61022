#pragma once

// Reading the user's files without ever waiting on them. A path may name a FIFO, a device or a
// socket, and it may be swapped for one between a check and an open: opening such a thing for
// reading can wait for ever. These functions open without waiting (O_NONBLOCK), check what the
// open descriptor is, and read through that same descriptor, so what was checked is what is read.

#include <cstddef>
#include <string>
#include <system_error>

namespace tessel {

// A descriptor open for reading (close it with ::close), or -1 with `ec` set: std::errc values for
// what the system reports, is_a_directory for a folder, Error::NotAFile for anything else that is
// not a regular file.
int OpenRegularFile(const std::string& path, std::error_code& ec);

// The whole file into `contents`; fails with file_too_large beyond maxBytes.
bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& contents, std::error_code& ec);

// Copies a regular file to `destination`, which must not exist yet (it is created with O_EXCL, so a
// link planted there is not followed). On failure nothing is left at `destination`.
bool CopyRegularFile(const std::string& source, const std::string& destination, std::error_code& ec);

} // namespace tessel
