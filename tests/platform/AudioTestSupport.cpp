/*
 * Gives tests audio files to work on and a separate way to inspect the results. A signal is a
 * function of frame and channel; writeWav evaluates and stores it, and readWav parses a file back
 * so that single samples can be decoded. External programs go through run, on which ffmpeg and
 * then ffmpegDecode build. Malformed files and failed ffmpeg runs are recorded as test failures,
 * not thrown, so the caller continues with partial or empty data.
 */
#include "AudioTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. run hands the variable on, so child programs
// inherit the environment of the tests.
extern char** environ;

namespace varnu::test {

// mkdtemp creates the folder and replaces the X characters in pattern itself, so path_ may only be
// taken afterwards.
TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "varnu-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

// The overload with an error code keeps a failed removal from throwing out of the destructor.
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// The weights 0.6, 0.3 and 0.1 add up to 1, so the result stays within amplitude. Copies of the
// signal share one noise table, which the fixed seed makes the same in each run. The value depends
// only on frame and channel, so samples can be requested in any order, but frame must not be
// negative because it indexes the table.
Signal musicLikeSignal(int sampleRate, double amplitude) {
    auto noise = std::make_shared<std::vector<double>>(4096);
    std::mt19937 random(1234);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (auto& v : *noise)
        v = uniform(random);
    return [=](int64_t frame, int channel) {
        const double t = double(frame) / sampleRate;
        const double f1 = 220.0 * (channel + 1), f2 = 1375.0 + 90.0 * channel;
        const double v = 0.6 * std::sin(2 * M_PI * f1 * t) + 0.3 * std::sin(2 * M_PI * f2 * t) +
                         0.1 * (*noise)[size_t((frame * 7 + channel * 131) % 4096)];
        return amplitude * v;
    };
}

namespace {

// Writes the lowest bytes first and drops the rest. Negative samples arrive converted to unsigned,
// so -1 in two bytes becomes FF FF.
void put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

void putTag(std::vector<uint8_t>& out, const char* tag) {
    for (const char* c = tag; *c; ++c)
        out.push_back(uint8_t(*c));
}

void putBytes(std::vector<uint8_t>& out, const uint8_t* data, size_t size) {
    // resize and copy: GCC 12 warns falsely about vector::insert here
    const size_t start = out.size();
    out.resize(start + size);
    // An empty source may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (size)
        std::memcpy(out.data() + start, data, size);
}

// The counterpart of put, for at most 4 bytes. The caller makes sure that they exist.
uint32_t le(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= uint32_t(p[i]) << (8 * i);
    return v;
}

// The upper limit is one step below 1, since the positive side has one value less: for 16 bits,
// -1.0 gives -32768 and 1.0 gives 32767 instead of overflowing to 32768.
int64_t quantise(double v, int bits) {
    const double scale = double(int64_t(1) << (bits - 1));
    const double clipped = std::clamp(v, -1.0, 1.0 - 1.0 / scale);
    return int64_t(std::lround(clipped * scale));
}

} // namespace

void writeWav(const fs::path& file, int sampleRate, int channels, SampleType type, int64_t frames,
              const Signal& signal) {
    const int bits = type == SampleType::UInt8   ? 8
                     : type == SampleType::Int16 ? 16
                     : type == SampleType::Int24 ? 24
                                                 : 32;
    const int bytes = bits / 8;
    std::vector<uint8_t> data;
    data.reserve(size_t(frames * channels * bytes));
    for (int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            const double v = signal(f, c);
            switch (type) {
            case SampleType::UInt8:
                // 8-bit samples are stored unsigned around 128: -1.0 becomes 0, silence 128 and
                // the maximum 255.
                put(data, uint64_t(quantise(v, 8) + 128), 1);
                break;
            // Floats keep their bit pattern and are not clipped, so values beyond 1.0 survive.
            case SampleType::Float32: {
                const float x = float(v);
                uint32_t raw;
                std::memcpy(&raw, &x, 4);
                put(data, raw, 4);
                break;
            }
            default:
                put(data, uint64_t(quantise(v, bits)), bytes);
            }
        }
    // The longer header is used for more than two channels and for integers above 16 bits: stereo
    // Int24 gets it, stereo Float32 does not.
    const bool extensible = channels > 2 || (bits > 16 && type != SampleType::Float32);
    const int tag = type == SampleType::Float32 ? 3 : 1;
    std::vector<uint8_t> out;
    const uint32_t fmtSize = extensible ? 40 : 16;
    // Chunks start at even offsets. The pad byte counts in the RIFF size but not in the size of
    // the data chunk.
    const uint32_t pad = data.size() & 1;
    putTag(out, "RIFF");
    // Counts everything after this field. 100 mono Int16 frames give 4 + 8 + 16 + 8 + 200 = 236,
    // in a file of 244 bytes.
    put(out, 4 + 8 + fmtSize + 8 + data.size() + pad, 4);
    putTag(out, "WAVEfmt ");
    put(out, fmtSize, 4);
    put(out, extensible ? 0xFFFE : tag, 2);
    put(out, channels, 2);
    put(out, sampleRate, 4);
    put(out, sampleRate * channels * bytes, 4);
    put(out, channels * bytes, 2);
    put(out, bits, 2);
    if (extensible) {
        // 22 is the length of what follows: 2 + 4 + 16 bytes. With the 16 basic bytes and this
        // field itself that makes the 40 of fmtSize.
        put(out, 22, 2);
        put(out, bits, 2);
        put(out, 0, 4);
        const uint8_t guid[16] = {0, 0, 0, 0, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        putBytes(out, guid, 16);
        // Puts the real format, 1 or 3, into the first of the 16 bytes just appended, so this has
        // to come directly after putBytes.
        out[out.size() - 16] = uint8_t(tag);
    }
    putTag(out, "data");
    put(out, data.size(), 4);
    putBytes(out, data.data(), data.size());
    if (pad)
        out.push_back(0);
    writeBytes(file, out);
}

// The frame and channel must lie within data; they are not checked.
float WavData::sample(int64_t frame, int channel) const {
    const int bytes = bits / 8;
    const uint8_t* p = data.data() + (frame * channels + channel) * bytes;
    if (bits == 16)
        return float(int16_t(le(p, 2))) / 32768.0f;
    if (bits == 24)
        return float(int32_t(le(p, 3) << 8) >> 8) / 8388608.0f;
    ADD_FAILURE() << "unexpected bits " << bits;
    return 0;
}

// Walks the chunks in file order and skips unknown ones. The sizes and the format tag are passed
// on as stored, for the test to judge; an extensible file reports FFFE as its tag.
WavData readWav(const fs::path& file) {
    WavData wav;
    const auto bytes = readBytes(file);
    wav.fileSize = bytes.size();
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        ADD_FAILURE() << file << " is not a RIFF WAVE file";
        return wav;
    }
    wav.riffSize = le(bytes.data() + 4, 4);
    bool haveFormat = false;
    for (size_t pos = 12; pos + 8 <= bytes.size();) {
        const uint8_t* chunk = bytes.data() + pos;
        const uint32_t size = le(chunk + 4, 4);
        // Has to come before any access to the chunk's content, because size is taken from the
        // file.
        if (pos + 8 + size > bytes.size()) {
            ADD_FAILURE() << file << ": chunk runs past the end of the file";
            return wav;
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            wav.formatTag = int(le(chunk + 8, 2));
            wav.channels = int(le(chunk + 10, 2));
            wav.sampleRate = int(le(chunk + 12, 4));
            wav.bits = int(le(chunk + 22, 2));
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            wav.data.assign(chunk + 8, chunk + 8 + size);
        }
        // Skips the pad byte after an odd size: a chunk of 3 bytes advances by 8 + 3 + 1 = 12.
        pos += 8 + size + (size & 1);
    }
    if (!haveFormat)
        ADD_FAILURE() << file << " has no fmt chunk";
    return wav;
}

// A file that cannot be opened gives an empty vector.
std::vector<uint8_t> readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The first argument must be the path of the program, as posix_spawn does not search PATH. Output
// goes to files instead of pipes, so a child that writes a lot to both streams cannot block while
// nobody reads.
RunResult run(const std::vector<std::string>& arguments) {
    RunResult result;
    TempDir scratch;
    const std::string outPath = (scratch / "out").string(), errPath = (scratch / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // These pointers refer into arguments, which outlives the spawn; the list has to end with a
    // null pointer.
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return result;
    int status = 0;
    // A signal can interrupt the wait; only then is it repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit code, so exitCode keeps its initial value, as it does
    // when the spawn fails.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    const auto out = readBytes(outPath), err = readBytes(errPath);
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    return result;
}

const std::string& ffmpegProgram() {
    static const std::string path = VARNU_FFMPEG;
    return path;
}

const std::string& ffprobeProgram() {
    static const std::string path = VARNU_FFPROBE;
    return path;
}

void ffmpeg(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{ffmpegProgram(), "-v", "error", "-nostdin", "-y"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const auto result = run(all);
    // ASSERT_EQ leaves only this function. A caller that must stop as well has to check for the
    // failure itself.
    ASSERT_EQ(result.exitCode, 0) << "ffmpeg failed: " << result.err;
}

std::vector<uint8_t> ffmpegDecode(const fs::path& file, const std::string& rawFormat,
                                  const std::vector<std::string>& extraOutputOptions) {
    TempDir scratch;
    const auto raw = scratch / "decoded.raw";
    std::vector<std::string> arguments{"-i", file.string()};
    // The extra options stand between the input and the output file, which makes ffmpeg apply them
    // to the output.
    arguments.insert(arguments.end(), extraOutputOptions.begin(), extraOutputOptions.end());
    arguments.insert(arguments.end(), {"-f", rawFormat, raw.string()});
    ffmpeg(arguments);
    // The bytes are read before scratch is destroyed and takes the raw file with it.
    return readBytes(raw);
}

} // namespace varnu::test
