#include "service/Separator.h"

#include "service/Auth0.h"
#include "service/Http.h"
#include "service/ServiceConfig.h"
#include "service/Uploader.h"

#include <project/AlgorithmTable.h>
#include <project/SeparationProgress.h>
#include <project/VarnuProject.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cstdlib>

#include <cmath>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kCancelled = "Separation cancelled";
constexpr const char* kAuthenticationError = "Authentication error. Please try to logging in again.";
constexpr const char* kDownloadError = "Error downloading file.";
constexpr const char* kExecutionError = SeparationProgress::executionError;
constexpr int kDownloadBlock = 8192;
constexpr int kReconstructionBlock = 1024;

std::atomic<int>& pollIntervalMs() {
    static std::atomic<int> value{1000};
    return value;
}

// A text from the service as one short line: control characters become spaces, runs of spaces
// one, and it ends after 300 characters.
juce::String readableText(const juce::String& text) {
    juce::String line;
    for (const juce::juce_wchar c : text)
        line << (c < 0x20 || c == 0x7f ? juce::juce_wchar(' ') : c);
    while (line.contains("  "))
        line = line.replace("  ", " ");
    line = line.trim();
    return line.length() > 300 ? line.substring(0, 300).trimEnd() + "..." : line;
}

juce::String formEncode(const juce::String& text) {
    return service::http::percentEncode(text, service::http::formPlain);
}

juce::String analyticsLabel(AlgorithmType type) {
    const AlgorithmInfo* info = findAlgorithm(type);
    return info != nullptr ? info->analyticsLabel : "unknown";
}

juce::StringArray authorizationLinesFor(const juce::String& url) {
    juce::StringArray lines;
    const service::ServerUrls urls = service::getServerUrls();
    const juce::String origin = service::http::originOf(url);
    if (origin.isEmpty() ||
        (origin != service::http::originOf(urls.api) && origin != service::http::originOf(urls.storage)))
        return lines;
    const juce::String header = service::authorizationHeader().get();
    if (header.isNotEmpty())
        lines.add(header);
    return lines;
}

// A private folder (0700, a name nobody could have prepared) for the job's files until they are
// handed over; empty when none could be made.
juce::File makePrivateFolder() {
    std::string pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                              .getChildFile("varnu-separation-XXXXXX")
                              .getFullPathName()
                              .toStdString();
    if (::mkdtemp(pattern.data()) == nullptr)
        return {};
    return juce::File(juce::String::fromUTF8(pattern.c_str()));
}

std::unique_ptr<juce::AudioFormatReader> openWav(const juce::File& file) {
    if (file == juce::File() || !file.existsAsFile())
        return nullptr;
    juce::WavAudioFormat wav;
    auto stream = file.createInputStream();
    if (stream == nullptr)
        return nullptr;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(stream.release(), true));
    return reader;
}

// Integer formats get each difference rounded to the nearest step of the format (the framework's
// own conversion would round every sample down), so that differences of integer samples stay exact.
bool writeBlock(juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& block, int frames,
                std::vector<std::vector<int>>& integers) {
    if (writer.isFloatingPoint())
        return writer.writeFromAudioSampleBuffer(block, 0, frames);
    const int bits = juce::jlimit(8, 32, writer.getBitsPerSample());
    const double scale = std::ldexp(1.0, bits - 1);
    const int shift = 32 - bits;
    integers.resize(static_cast<size_t>(block.getNumChannels()));
    std::vector<const int*> channels;
    for (int c = 0; c < block.getNumChannels(); ++c) {
        auto& out = integers[static_cast<size_t>(c)];
        out.resize(static_cast<size_t>(frames));
        const float* in = block.getReadPointer(c);
        for (int i = 0; i < frames; ++i) {
            const double step = std::clamp(std::nearbyint(static_cast<double>(in[i]) * scale), -scale, scale - 1.0);
            out[static_cast<size_t>(i)] = static_cast<int>(static_cast<juce::int64>(step) * (juce::int64{1} << shift));
        }
        channels.push_back(out.data());
    }
    channels.push_back(nullptr);
    return writer.write(channels.data(), frames);
}

} // namespace

Separator::Separator(VarnuProject& owner, Auth0* loginToLeave)
    : juce::Thread("separator"), project(owner), login(loginToLeave) {}

Separator::~Separator() {
    signalThreadShouldExit();
    notify();
    waitForThreadToExit(-1);
    masterReference.clear();
    if (workFolder != juce::File())
        workFolder.deleteRecursively();
}

ProjectServices::SeparationJobFactory Separator::factory(Auth0* login) {
    return [login](VarnuProject& owner) { return std::make_unique<Separator>(owner, login); };
}

void Separator::setPollIntervalForTesting(int milliseconds) {
    pollIntervalMs() = std::max(1, milliseconds);
}

juce::String Separator::getLastMessage() const {
    const std::lock_guard<std::mutex> lock(messageLock);
    return lastMessage;
}

void Separator::start(AlgorithmType type) {
    if (running.load())
        return;
    // The last run has sent its change message and is leaving run().
    waitForThreadToExit(-1);
    algorithmType = type;
    if (workFolder == juce::File() || !workFolder.isDirectory())
        workFolder = makePrivateFolder();
    const juce::File song = project.getSourceFile();
    sourceName = song.getFullPathName();
    sourceFile = song;
    if (workFolder != juce::File()) {
        // The project's folder may move while the job runs (Save as...); the run keeps its song.
        // It is uploaded under this file's name, and the storage keeps one song per name in the
        // user's folder: jobs at work at the same time (several songs, or two programs) must not
        // replace each other's, so the name is the job's own (its folder's unique name).
        const juce::File kept = workFolder.getChildFile(workFolder.getFileName() + ".wav");
        kept.deleteFile();
        if (::link(song.getFullPathName().toRawUTF8(), kept.getFullPathName().toRawUTF8()) == 0 ||
            song.copyFileTo(kept))
            sourceFile = kept;
        vocalsFile = workFolder.getChildFile("vocals.wav");
        drumsFile = workFolder.getChildFile("drums.wav");
        musicFile = workFolder.getChildFile("music.wav");
    } else {
        vocalsFile = drumsFile = musicFile = juce::File();
    }
    ++runNumber;
    running = true;
    startThread();
}

void Separator::cancel() {
    if (!isThreadRunning())
        return;
    cancelling = true;
    sendProgress("Cancelling separation...", 0);
    signalThreadShouldExit();
    notify();
    const bool ended = waitForThreadToExit(5000);
    sendProgress(ended ? kCancelled : "Separation cancelled abnormally.", 0);
    cancelling = false;
}

void Separator::sendProgress(const juce::String& text, int percentage) {
    juce::String message;
    {
        const std::lock_guard<std::mutex> lock(messageLock);
        if (text.isNotEmpty())
            lastMessage = text;
        message = lastMessage;
    }
    sendActionMessage(ProgressMessage::encode(message, percentage));
}

void Separator::checkCancelled() {
    if (threadShouldExit())
        throw Error(kCancelled);
}

void Separator::run() {
    try {
        runSteps();
    } catch (const Error& error) {
        sendProgress(error.message, 0);
    } catch (...) {
        sendProgress("Unknown separation error", 0);
    }
    for (const juce::File& file : {vocalsFile, drumsFile, musicFile})
        if (file != juce::File())
            file.deleteFile(); // what a failed run left; a handed-over result has moved already
    running = false;
    sendChangeMessage();
}

void Separator::runSteps() {
    sendProgress("Extraction pending.", 0);
    if (workFolder == juce::File())
        throw Error(kDownloadError);
    sourceSize = sourceFile.existsAsFile() ? sourceFile.getSize() : 0;

    if (sourceUrl.isEmpty())
        uploadSourceFile();

    vocalsUrl = {};
    const AlgorithmType type = algorithmType.load();
    if (type == AlgorithmType::genericHQ) {
        if (drumlessUrl.isEmpty())
            drumlessUrl = requestResult("Extracting drums...", service::drumsServicePath, {{"source", sourceUrl}});
        if (pitchUrl.isEmpty())
            pitchUrl = requestResult("Tracking pitch...", service::pitchServicePath,
                                     {{"source", drumlessUrl}, {"disable_vad", "True"}});
        sendProgress("Extracting vocals", 0);
        vocalsUrl = requestResult(
            "Extracting vocals...", service::vocalsServicePath,
            {{"drumless_mix", drumlessUrl}, {"source", sourceUrl}, {"pitch", pitchUrl}, {"high_quality", "True"}});
    } else if (type == AlgorithmType::automaticHQ) {
        sendProgress("Extracting vocals", 0);
        vocalsUrl = requestResult("Extracting vocals...", service::vocalsServicePath,
                                  {{"source", sourceUrl}, {"high_quality", "True"}});
    } else if (type == AlgorithmType::advanced) {
        sendProgress("Extracting vocals", 0);
        vocalsUrl = requestResult("Extracting vocals...", service::vocalsServicePathV3, {{"source", sourceUrl}});
    }

    checkCancelled();
    if (drumlessFile.isEmpty() || !juce::File(drumlessFile).existsAsFile()) {
        drumlessFile = workFolder.getChildFile("drumless.wav").getFullPathName();
        sendProgress("Downloading drumless", 0);
        download(drumlessUrl, juce::File(drumlessFile));
    }

    sendProgress("Downloading vocals", 0);
    checkCancelled();
    download(vocalsUrl, vocalsFile);

    checkCancelled();
    sendProgress("Reconstructing files...", 0);
    if (!subtract(sourceFile, juce::File(drumlessFile), {}, drumsFile))
        throw std::runtime_error("the drums could not be written");

    checkCancelled();
    sendProgress("Reconstructing files...", 50);
    if (!subtract(juce::File(drumlessFile), vocalsFile, {}, musicFile))
        throw std::runtime_error("the music could not be written");

    sendProgress("Extraction completed.", 100);
    handOverToProject();

    juce::StringPairArray parameters;
    parameters.set("label", analyticsLabel(type));
    // Through the project's receiver, which takes it to the message thread.
    project.logUsageEvent("separation_algorithm", parameters, 1);
}

void Separator::handOverToProject() {
    // The records and the project's folder belong to the message thread; this arrives there
    // before the run's change message, and the job's thread waits for it, so the files are in
    // place when the project selects the result.
    juce::WeakReference<Separator> self(this);
    const AlgorithmType type = algorithmType.load();
    const juce::String mix = sourceUrl, vocals = vocalsUrl, drumless = drumlessUrl;
    auto handedOver = std::make_shared<juce::WaitableEvent>();
    const int run = runNumber.load();
    juce::MessageManager::callAsync([self, run, type, mix, vocals, drumless, handedOver] {
        // A run cancelled while this waited has cleaned up after itself; a later run is not this one.
        if (self == nullptr || self->runNumber.load() != run || self->threadShouldExit())
            return;
        self->moveResultsIntoProject(type);
        handedOver->signal();
        Algorithm* algorithm = self->project.getAlgorithm(type);
        if (algorithm == nullptr)
            return;
        algorithm->mixUrl = mix;
        if (auto* track = algorithm->getTrack(TrackKind::vocals)) {
            track->fileUrl = vocals;
            track->quality = 0;
        }
        if (auto* track = algorithm->getTrack(TrackKind::drums)) {
            track->fileUrl = drumless;
            track->quality = 0;
        }
    });
    // Until the files have moved they must not be cleaned up as a failed run's.
    while (!handedOver->wait(50))
        if (threadShouldExit())
            throw Error(kCancelled);
}

void Separator::moveResultsIntoProject(AlgorithmType type) {
    const std::pair<TrackKind, juce::File> results[] = {
        {TrackKind::vocals, vocalsFile}, {TrackKind::drums, drumsFile}, {TrackKind::music, musicFile}};
    for (const auto& [kind, staged] : results) {
        const juce::File destination = project.getTrackFile(type, kind);
        // A rename within one file system, a copy across them (a project saved elsewhere).
        if (destination == juce::File() || !destination.getParentDirectory().createDirectory() ||
            !staged.moveFileTo(destination)) {
            sendProgress("Error writing the separated files.", 0);
            return;
        }
    }
}

void Separator::uploadSourceFile() {
    if (service::storageUserId().get().isEmpty()) {
        const juce::String header = service::authorizationHeader().get();
        const juce::String token = header.fromFirstOccurrenceOf("Bearer ", false, true).trim();
        const juce::var claims = Auth0::decodeTokenClaims(token);
        const juce::String subject = claims.getDynamicObject() != nullptr ? claims["sub"].toString() : juce::String();
        service::storageUserId().set(UploaderImpl::escapePathSegment(subject));
    }
    sendProgress("Uploading source file.", 0);

    UploaderImpl uploader;
    uploader.setAuthorization(service::authorizationHeader().get());
    uploader.setUserFolder(service::storageUserId().get());
    uploader.setStopCheck([this] { return threadShouldExit(); });
    int lastPercentage = -1;
    std::error_code error;
    const juce::String url = uploader.upload(
        sourceFile,
        [this, &lastPercentage](int64_t sent, int64_t total) {
            if (total > 0) {
                const int percentage = static_cast<int>(sent * 100 / total);
                if (percentage != lastPercentage) {
                    lastPercentage = percentage;
                    sendProgress({}, percentage);
                }
            }
            return threadShouldExit();
        },
        error);

    if (error == std::errc::connection_refused) {
        loginAndRestartAlgorithm();
        throw Error(kAuthenticationError);
    }
    if (error == std::errc::operation_canceled)
        throw Error(kCancelled);
    sourceUrl = url;
    if (error) {
        const juce::String text = juce::String(SeparationProgress::uploadError) + " " + sourceName;
        sendProgress(text, 0);
        sourceUrl = {};
        throw Error(text);
    }
    checkCancelled();
}

juce::String Separator::requestResult(const juce::String& pollText, const juce::String& servicePath,
                                      const Fields& fields) {
    const service::ServerUrls urls = service::getServerUrls();
    juce::StringArray pairs;
    for (const auto& [name, value] : fields)
        pairs.add(value.isEmpty() ? formEncode(name) : formEncode(name) + "=" + formEncode(value));

    service::http::Request request;
    request.method = "POST";
    request.url = service::serviceUrl(urls.api, servicePath);
    request.headers = authorizationLinesFor(request.url);
    request.headers.add("content-type: application/x-www-form-urlencoded");
    request.body = pairs.joinIntoString("&").toStdString();
    request.sendBody = true;
    request.maxRedirects = 5;
    request.shouldAbort = [this] { return threadShouldExit(); };

    juce::String pollUrl, refusal;
    {
        service::http::Connection connection(std::move(request));
        if (!connection.open()) {
            checkCancelled();
            throw Error("Server error.");
        }
        if (connection.getStatus() == 401 || connection.getStatus() == 403) {
            loginAndRestartAlgorithm();
            throw Error(kAuthenticationError);
        }
        std::string answer;
        connection.readAll(answer);
        checkCancelled();
        const juce::var json =
            juce::JSON::parse(juce::String::fromUTF8(answer.data(), static_cast<int>(answer.size())));
        if (json.getDynamicObject() != nullptr) {
            pollUrl = json["url"].toString().replace("http://", "https://");
            if (connection.getStatus() >= 400 && json["error_description"].isString())
                refusal = readableText(json["error_description"].toString());
        }
    }
    // An address this client does not open (another scheme, or none) can never be polled. A
    // refusal that says why (a song too long, say) is passed on after the usual text.
    if (!service::http::isAllowedUrl(pollUrl))
        throw Error(refusal.isEmpty() ? juce::String(kExecutionError) : juce::String(kExecutionError) + " " + refusal);

    int failures = 0;
    for (;;) {
        service::http::Request poll;
        poll.url = pollUrl;
        poll.headers = authorizationLinesFor(pollUrl);
        poll.maxRedirects = 5;
        poll.shouldAbort = [this] { return threadShouldExit(); };
        service::http::Connection connection(std::move(poll));
        std::string answer;
        // An answer that is not a 2xx (a refusal, an error page) is no news of the job: counted as
        // a failed poll, so that a service that keeps refusing ends the run instead of leaving it
        // polling for ever.
        if (connection.open() && connection.readAll(answer) && connection.getStatus() >= 200 &&
            connection.getStatus() <= 299) {
            const juce::var json =
                juce::JSON::parse(juce::String::fromUTF8(answer.data(), static_cast<int>(answer.size())));
            const bool isObject = json.getDynamicObject() != nullptr;
            sendProgress(pollText, isObject && json.hasProperty("progress") ? static_cast<int>(json["progress"]) : 0);
            const juce::String status = isObject ? json["status"].toString() : juce::String();
            if (status == "Success")
                return json["result"].toString();
            if (status == "Failed")
                return {};
            if (isObject && drumlessUrl.isEmpty() && json["drumless_mix"].isString() &&
                json["drumless_mix"].toString().isNotEmpty())
                drumlessUrl = json["drumless_mix"].toString();
            failures = 0;
        } else {
            checkCancelled();
            if (failures >= 5)
                throw Error(kExecutionError);
            ++failures;
        }
        wait(pollIntervalMs().load());
        checkCancelled();
    }
}

void Separator::download(const juce::String& url, const juce::File& destination) {
    juce::String location;
    {
        service::http::Request request;
        request.url = url;
        request.headers = authorizationLinesFor(url);
        request.maxRedirects = 0;
        request.shouldAbort = [this] { return threadShouldExit(); };
        service::http::Connection connection(std::move(request));
        if (!connection.open() || connection.getStatus() != 302)
            throw Error(kDownloadError);
        location = service::http::resolveUrl(url, connection.getHeader("location"));
    }
    if (location.isEmpty() || destination == juce::File())
        throw Error(kDownloadError);

    service::http::Request request;
    request.url = location;
    request.maxRedirects = 0;
    request.progress = [this](int64_t, int64_t) {
        sendProgress({}, -1);
        return threadShouldExit();
    };
    request.shouldAbort = [this] { return threadShouldExit(); };
    service::http::Connection connection(std::move(request));
    // Only a successful answer is a result; an error page is not written as one.
    if (!connection.open() || connection.getStatus() < 200 || connection.getStatus() > 299)
        throw Error(kDownloadError);

    // Straight to a temporary file beside the destination: results are tens of megabytes, and
    // the destination only ever holds a whole download.
    destination.getParentDirectory().createDirectory();
    juce::TemporaryFile temporary(destination, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out(temporary.getFile(), 1 << 16);
        if (out.failedToOpen())
            throw Error(kDownloadError);
        char block[kDownloadBlock];
        juce::int64 received = 0;
        for (;;) {
            const int n = connection.read(block, kDownloadBlock);
            if (n < 0) {
                checkCancelled();
                throw Error(kDownloadError);
            }
            if (n == 0)
                break;
            if (!out.write(block, static_cast<size_t>(n)))
                throw Error(kDownloadError);
            checkCancelled();
            received += n;
            // Results can be larger than the song (a float drumless mix of a 16-bit song is twice
            // its size): the song's size only scales the bar, which never passes 100 %.
            if (sourceSize > 0)
                sendProgress({}, static_cast<int>(std::min<juce::int64>(100, received * 100 / sourceSize)));
        }
        out.flush();
        if (out.getStatus().failed())
            throw Error(kDownloadError);
    }
    if (!temporary.overwriteTargetFileWithTemporary())
        throw Error(kDownloadError);
}

void Separator::loginAndRestartAlgorithm() {
    juce::WeakReference<Separator> self(this);
    const AlgorithmType type = algorithmType.load();
    juce::MessageManager::callAsync([self, type] {
        if (self == nullptr)
            return;
        if (self->login != nullptr)
            self->login->invokeLogoutAsync();
        // The failed run is unwinding; the restart must find its thread ended, or it would be
        // ignored.
        self->waitForThreadToExit(10000);
        self->project.startSeparation(type);
    });
}

bool Separator::subtract(const juce::File& a, const juce::File& b, const juce::File& c, const juce::File& output) {
    auto readerA = openWav(a);
    if (readerA == nullptr)
        return true; // nothing to write
    auto readerB = openWav(b);
    auto readerC = openWav(c);
    if (output == juce::File())
        return false;
    if (!output.existsAsFile())
        output.create();
    output.deleteFile();

    auto stream = std::make_unique<juce::FileOutputStream>(output, 32768);
    if (stream->failedToOpen())
        return false;
    juce::WavAudioFormat wav;
    const int channels = static_cast<int>(readerA->numChannels);
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), readerA->sampleRate, static_cast<unsigned>(channels),
                            static_cast<int>(readerA->bitsPerSample), {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now

    juce::AudioBuffer<float> blockA(channels, kReconstructionBlock), blockB(channels, kReconstructionBlock),
        blockC(channels, kReconstructionBlock);
    std::vector<std::vector<int>> integers;
    const juce::int64 length = readerA->lengthInSamples;
    for (juce::int64 position = 0; position < length; position += kReconstructionBlock) {
        const int frames = static_cast<int>(std::min<juce::int64>(kReconstructionBlock, length - position));
        blockA.clear();
        blockB.clear();
        blockC.clear();
        // Positions past the end of B or C read as silence.
        if (!readerA->read(&blockA, 0, frames, position, true, true))
            return false;
        if (readerB != nullptr)
            readerB->read(&blockB, 0, frames, position, true, true);
        if (readerC != nullptr)
            readerC->read(&blockC, 0, frames, position, true, true);
        for (int channel = 0; channel < channels; ++channel) {
            float* out = blockA.getWritePointer(channel);
            const float* minusB = blockB.getReadPointer(channel);
            const float* minusC = blockC.getReadPointer(channel);
            for (int i = 0; i < frames; ++i)
                out[i] = out[i] - minusB[i] - minusC[i];
        }
        if (!writeBlock(*writer, blockA, frames, integers))
            return false;
    }
    writer.reset();
    return true;
}
