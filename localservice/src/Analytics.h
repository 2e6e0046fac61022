#pragma once

// The analytics collector's batch endpoint: checks that a batch holds Measurement Protocol hits
// within the collector's limits and appends them to a file in the state folder.

#include "Config.h"

#include <mutex>
#include <string>

namespace localservice {

class Analytics {
public:
    explicit Analytics(const Config& config);

    // Appends the batch's hits, one line each; false and a reason when the batch is refused.
    bool append(const std::string& body, std::string& error);

    std::filesystem::path file() const;

private:
    const Config& config;
    std::mutex mutex;
};

} // namespace localservice
