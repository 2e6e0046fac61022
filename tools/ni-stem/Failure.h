#pragma once

#include <stdexcept>
#include <string>

namespace nistem {

// Exit codes of the program; the caller treats any non-zero code as failure and reports it.
enum ExitCode : int {
    kSuccess = 0,
    kUsage = 1,       // the command line is not "create -s ... -x ... -m ... -o ..."
    kBadInput = 2,    // an input or the metadata file is missing, unreadable or unsuitable
    kBadOutput = 3,   // the output file cannot be written
    kEncodeError = 4, // encoding or writing the stem file failed for another reason
};

// Ends the program with `code` and `message` as its one line on standard error.
struct Failure : std::runtime_error {
    Failure(ExitCode code, const std::string& message) : std::runtime_error(message), code(code) {}
    ExitCode code;
};

} // namespace nistem
