/*
 * Sends a file to the storage with PUT requests: the first carries no file and asks where the body
 * should go, the second takes the file to that address. When the first brings no usable redirect,
 * the file goes straight to the storage address, while refused credentials or a stop end the
 * upload. Callers must look at the error argument, because the address is returned even when
 * sending the file fails.
 */
#include "service/Uploader.h"

#include "service/Http.h"
#include "service/ServiceConfig.h"

#include <cerrno>
#include <string>

UploaderImpl::UploaderImpl() : storageBase(service::getServerUrls().storage) {}

UploaderImpl::UploaderImpl(juce::String base) : storageBase(std::move(base)) {}

juce::String UploaderImpl::escapePathSegment(const juce::String& text) {
    return service::http::percentEncode(text, service::http::pathSegmentPlain);
}

juce::String UploaderImpl::upload(const juce::File& file, const ProgressCallback& progress, std::error_code& error) {
    error.clear();
    // Slashes at the end of the base are dropped so that it joins with exactly one. Only the file
    // name is escaped; userFolder goes in as it is.
    const juce::String target =
        storageBase.trimCharactersAtEnd("/") + "/" + userFolder + "/" + escapePathSegment(file.getFileName());
    // An unset shouldStop never stops anything. It is asked again after each open(), before the
    // status is judged, so that a cancelled transfer is not reported as a network failure.
    auto stop = [this] { return shouldStop && shouldStop(); };

    // The location request: the storage names the address the body goes to, by a redirect that is
    // not followed.
    juce::String location;
    {
        service::http::Request request;
        request.method = "PUT";
        request.url = target;
        if (authorization.isNotEmpty())
            request.headers.add(authorization);
        request.sendBody = true;
        request.maxRedirects = 0;
        request.shouldAbort = stop;
        service::http::Connection connection(std::move(request));
        const bool opened = connection.open();
        if (stop()) {
            error = std::make_error_code(std::errc::operation_canceled);
            return {};
        }
        const int status = opened ? connection.getStatus() : 0;
        // Only 307 counts as a redirect: a 302, or the status 0 of a failed open, becomes
        // connection_aborted and leads to the direct upload below, even if a location came with
        // it.
        if (status == 401 || status == 403)
            error = std::make_error_code(std::errc::connection_refused);
        else if (!opened || status != 307)
            error = std::make_error_code(std::errc::connection_aborted);
        const juce::String header = connection.getHeader("location");
        if (header.isNotEmpty())
            location = service::http::resolveUrl(target, header);
    }

    if (error == std::errc::connection_refused)
        return {};

    if (error || location.isEmpty()) {
        // The storage did not redirect: the body goes to the target itself.
        error.clear();
        service::http::Request request;
        request.method = "PUT";
        request.url = target;
        if (authorization.isNotEmpty())
            request.headers.add(authorization);
        request.bodyFile = file;
        request.sendBody = true;
        request.maxRedirects = 5;
        request.progress = progress;
        request.shouldAbort = stop;
        service::http::Connection connection(std::move(request));
        const bool opened = connection.open();
        if (stop())
            error = std::make_error_code(std::errc::operation_canceled);
        else if (!opened || connection.getStatus() < 200 || connection.getStatus() > 299)
            error = std::make_error_code(std::errc::io_error);
        return target;
    }

    // The body goes to the storage's upload address, without the credentials.
    service::http::Request request;
    request.method = "PUT";
    request.url = location;
    request.bodyFile = file;
    request.sendBody = true;
    request.maxRedirects = 5;
    // The wrapper allows for an empty callback. Its reference to progress holds because the
    // connection does not outlive this call.
    request.progress = [&progress](int64_t sent, int64_t total) {
        if (progress)
            progress(sent, total);
        return false;
    };
    request.shouldAbort = stop;
    service::http::Connection connection(std::move(request));
    const bool opened = connection.open();
    // Success here is 200 alone, whereas the direct upload accepts 200 to 299.
    if (stop())
        error = std::make_error_code(std::errc::operation_canceled);
    else if (!opened || connection.getStatus() != 200)
        error = std::make_error_code(std::errc::connection_aborted);
    return target;
}
