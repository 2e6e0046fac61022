#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <system_error>

// Puts one local file into the upload storage, in the user's folder, and reports the bytes sent.
// Created for one upload on the separation job's thread.
//
// Outcome (generic category): none; ECONNREFUSED when the storage refused the credentials (log in
// again); ECONNABORTED when the upload address refused the body; EIO when the direct upload failed;
// ECANCELED when the job asked to stop.
class UploaderImpl {
public:
    // Bytes sent and expected; true abandons the upload.
    using ProgressCallback = std::function<bool(int64_t sent, int64_t total)>;

    // The storage base from the server choice in the settings.
    UploaderImpl();
    explicit UploaderImpl(juce::String storageBase);

    void setAuthorization(const juce::String& headerLine) { authorization = headerLine; }
    void setUserFolder(const juce::String& folder) { userFolder = folder; }
    // Asked while the storage has not answered yet; true abandons the upload.
    void setStopCheck(std::function<bool()> check) { shouldStop = std::move(check); }

    // The storage address of the file (empty when the credentials were refused).
    juce::String upload(const juce::File& file, const ProgressCallback& progress, std::error_code& error);

    // Letters, digits and ",$_-.*!'" stay; every other byte is "%" and two upper-case hex digits.
    static juce::String escapePathSegment(const juce::String& text);

private:
    juce::String storageBase, authorization, userFolder;
    std::function<bool()> shouldStop;
};
