// ni-stem: writes an NI Stems file (an MP4 with the mix and four stems as AAC tracks and the stem
// metadata in moov/udta/stem) from five audio files.
//
//   ni-stem create -s VOCALS DRUMS MUSIC OTHER -x MIX -m METADATA.json -o OUTPUT
//
// OUTPUT is written as given; without an extension it gets ".stem.mp4". Exit codes: 0 success,
// 1 bad command line, 2 bad input (missing, unreadable or mismatched audio, malformed metadata),
// 3 the output cannot be written, 4 encoding failed. On failure the program prints one line to
// standard error and leaves no output file behind.

#include "Failure.h"
#include "StemEncoder.h"
#include "StemFile.h"
#include "TempFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

namespace nistem {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUsageText = "usage: ni-stem create -s VOCALS DRUMS MUSIC OTHER -x MIX -m METADATA -o OUTPUT";
constexpr size_t kMaxMetadataSize = 1 << 20;

struct Command {
    std::vector<std::string> stems; // vocals, drums, music, other
    std::string mix;
    std::string metadata;
    std::string output;
};

Command parse(const std::vector<std::string>& args) {
    if (args.empty() || args[0] != "create")
        throw Failure(kUsage, std::string("expected the command \"create\"; ") + kUsageText);
    Command command;
    bool haveMix = false, haveMetadata = false, haveOutput = false;
    for (size_t i = 1; i < args.size();) {
        const std::string& option = args[i++];
        // Values are taken as they stand, so file names that start with "-" work too.
        auto value = [&](int count) {
            if (i + size_t(count) > args.size())
                throw Failure(kUsage,
                              "option " + option + " needs " + std::to_string(count) + " value(s); " + kUsageText);
            std::vector<std::string> values(args.begin() + long(i), args.begin() + long(i) + count);
            i += size_t(count);
            return values;
        };
        auto once = [&](bool& seen) {
            if (seen)
                throw Failure(kUsage, "option " + option + " given twice; " + std::string(kUsageText));
            seen = true;
        };
        if (option == "-s") {
            if (!command.stems.empty())
                throw Failure(kUsage, "option -s given twice; " + std::string(kUsageText));
            command.stems = value(4);
        } else if (option == "-x") {
            once(haveMix);
            command.mix = value(1)[0];
        } else if (option == "-m") {
            once(haveMetadata);
            command.metadata = value(1)[0];
        } else if (option == "-o") {
            once(haveOutput);
            command.output = value(1)[0];
        } else {
            throw Failure(kUsage, "unknown argument \"" + option + "\"; " + kUsageText);
        }
    }
    if (command.stems.empty() || !haveMix || !haveMetadata || !haveOutput)
        throw Failure(kUsage, std::string("missing options; ") + kUsageText);
    for (const auto* path : {&command.mix, &command.metadata, &command.output})
        if (path->empty())
            throw Failure(kUsage, std::string("empty file name; ") + kUsageText);
    return command;
}

std::string outputPath(const std::string& given) {
    return fs::path(given).extension().empty() ? given + ".stem.mp4" : given;
}

std::string readMetadata(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec))
        throw Failure(kBadInput, "cannot read metadata '" + path + "': " + std::strerror(EISDIR));
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Failure(kBadInput, "cannot read metadata '" + path + "': " + std::strerror(errno));
    std::string text;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, size_t(in.gcount()));
        if (text.size() > kMaxMetadataSize)
            throw Failure(kBadInput, "metadata '" + path + "' is larger than 1 MiB");
    }
    if (in.bad())
        throw Failure(kBadInput, "cannot read metadata '" + path + "'");

    // DJ software reads the box as JSON: refuse what it could not, but store the bytes untouched.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded())
        throw Failure(kBadInput, "metadata '" + path + "' is not valid JSON");
    if (!json.is_object())
        throw Failure(kBadInput, "metadata '" + path + "' is not a JSON object");
    if (json.contains("stems") && (!json["stems"].is_array() || json["stems"].size() != 4))
        throw Failure(kBadInput, "metadata '" + path + "' must describe exactly four stems");
    return text;
}

std::vector<EncodedTrack> encodeAll(const std::vector<std::string>& inputs) {
    std::vector<std::optional<EncodedTrack>> results(inputs.size());
    std::vector<std::exception_ptr> errors(inputs.size());
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i; (i = next++) < inputs.size();) {
            try {
                results[i].emplace(encodeInput(inputs[i]));
            } catch (...) {
                errors[i] = std::current_exception();
            }
        }
    };
    const size_t threadCount = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, inputs.size());
    std::vector<std::thread> threads;
    for (size_t t = 1; t < threadCount; ++t)
        threads.emplace_back(worker);
    worker();
    for (auto& thread : threads)
        thread.join();
    for (const auto& error : errors)
        if (error)
            std::rethrow_exception(error);
    std::vector<EncodedTrack> tracks;
    for (auto& result : results)
        tracks.push_back(std::move(*result));
    return tracks;
}

void create(const Command& command) {
    const std::string output = outputPath(command.output);
    const std::string metadata = readMetadata(command.metadata);

    // The mix comes first in the file, then the stems in the order given.
    std::vector<std::string> inputs{command.mix};
    inputs.insert(inputs.end(), command.stems.begin(), command.stems.end());

    std::vector<InputInfo> infos;
    for (const auto& input : inputs)
        infos.push_back(probeInput(input));
    for (const auto& info : infos)
        if (info.sampleRate != infos[0].sampleRate)
            throw Failure(kBadInput, "inputs differ in sample rate: '" + infos[0].path + "' has " +
                                         std::to_string(infos[0].sampleRate) + " Hz, '" + info.path + "' has " +
                                         std::to_string(info.sampleRate) + " Hz");

    std::error_code ec;
    if (fs::is_directory(output, ec))
        throw Failure(kBadOutput, "cannot write output '" + output + "': " + std::strerror(EISDIR));
    for (const auto& input : inputs)
        if (fs::exists(output, ec) && fs::equivalent(output, input, ec))
            throw Failure(kBadOutput, "output '" + output + "' is also an input");
    // Both work files are made before the long encoding, so an unwritable folder fails at once.
    TempFile muxed(output), final(output);

    std::vector<EncodedTrack> tracks = encodeAll(inputs);
    for (const auto& track : tracks)
        if (track.frames != tracks[0].frames)
            throw Failure(kBadInput, "inputs differ in length: '" + tracks[0].path + "' has " +
                                         std::to_string(tracks[0].frames) + " sample frames, '" + track.path +
                                         "' has " + std::to_string(track.frames));

    writeStemFile(tracks, metadata, muxed.fd(), final.fd());
    final.commit();
}

std::string oneLine(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

} // namespace
} // namespace nistem

int main(int argc, char** argv) {
    using namespace nistem;
    av_log_set_level(AV_LOG_QUIET); // our own single error line is the only output
    TempFile::installSignalCleanup();
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
        std::printf("%s\n", kUsageText);
        return kSuccess;
    }
    try {
        create(parse(args));
        return kSuccess;
    } catch (const Failure& failure) {
        std::fprintf(stderr, "ni-stem: %s\n", oneLine(failure.what()).c_str());
        return failure.code;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "ni-stem: out of memory\n");
        return kEncodeError;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ni-stem: %s\n", oneLine(e.what()).c_str());
        return kEncodeError;
    }
}
