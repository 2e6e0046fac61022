/*
 * Downloads one installer on its own thread. startDownload copies the release into job before the
 * thread starts, and run passes the result of download on as the closing message. download opens
 * the connection, fills a temporary file pass by pass, then checks length and hash before the file
 * replaces the destination.
 */
#include "updates/Updater.h"

#include <service/Http.h>

#include <juce_cryptography/juce_cryptography.h>

#include <vector>

namespace updates {
namespace {
constexpr int writeBufferBytes = 16384;
}

Updater::Updater(juce::String url) : juce::Thread("downloadThread"), feedUrl(std::move(url)) {}

Updater::~Updater() {
    removeAllActionListeners();
    // No time limit: a thread killed in the middle of a transfer would leave curl's and the file's
    // state behind, and the reads notice the request within a moment.
    stopThread(-1);
}

bool Updater::startDownload(const juce::File& destination) {
    if (isThreadRunning())
        return false;
    // The thread reads job without a lock, which holds only because it is not running here.
    job = Job{latest.url, latestSha256, destination};
    startThread();
    return true;
}

void Updater::run() {
    // download has returned before this is sent, so its stream is closed and its temporary file
    // gone or moved when listeners hear the result.
    sendActionMessage(download());
}

const char* Updater::download() {
    service::http::Request request;
    request.url = job.url;
    request.timeoutMs = timeoutMs;
    request.maxRedirects = 5;
    request.shouldAbort = [this] { return threadShouldExit(); };
    service::http::Connection connection(std::move(request));
    if (!connection.open() || connection.getStatus() != 200)
        return threadShouldExit() ? cancelledMessage : failedMessage;

    const juce::String lengthHeader = connection.getHeader("content-length").trim();
    // -1 means that the length is missing or not a plain number, and the length test below is then
    // skipped.
    const juce::int64 expectedLength =
        lengthHeader.containsOnly("0123456789") && lengthHeader.isNotEmpty() ? lengthHeader.getLargeIntValue() : -1;

    // Deleted by its destructor unless it has taken the destination's place.
    juce::TemporaryFile part(job.destination, juce::TemporaryFile::useHiddenFile);
    auto out = std::make_unique<juce::FileOutputStream>(part.getFile(), writeBufferBytes);
    if (!out->openedOk())
        return failedMessage;
    sendActionMessage(startingMessage);

    std::vector<char> buffer(passBytes);
    juce::int64 total = 0;
    for (;;) {
        if (threadShouldExit())
            return cancelledMessage;
        int got = 0;
        // A read may bring less than asked, so the pass is filled until the body ends; a short
        // pass therefore marks the end. A body of 20000 bytes reports 8192, 16384 and 20000.
        while (got < passBytes) {
            const int n = connection.read(buffer.data() + got, passBytes - got);
            if (n < 0)
                return threadShouldExit() ? cancelledMessage : failedMessage;
            if (n == 0)
                break;
            got += n;
        }
        if (got > 0 && !out->write(buffer.data(), static_cast<size_t>(got)))
            return failedMessage;
        total += got;
        sendActionMessage(juce::String(total));
        if (got < passBytes)
            break;
    }
    // Buffered bytes may reach the disk only now, so the status is read after the flush. The
    // stream is closed before the file is hashed and moved.
    out->flush();
    const bool written = out->getStatus().wasOk();
    out.reset();
    if (!written || (expectedLength >= 0 && total != expectedLength))
        return failedMessage;
    if (job.sha256.isNotEmpty() && juce::SHA256(part.getFile()).toHexString().removeCharacters(" ") != job.sha256)
        return failedMessage;
    if (!part.overwriteTargetFileWithTemporary())
        return failedMessage;
    return completeMessage;
}

} // namespace updates
