#pragma once

// tessel: turns a song in any of the usual audio formats into a plain WAV file.
//
// Reads WAV, AIFF/AIFC, FLAC, MP3, M4A/AAC (and ALAC in M4A) and Ogg (Vorbis, Opus, FLAC), and
// writes WAV at the file's own sample rate and channel count: 16-bit PCM, or 24-bit PCM when the
// source carries more than 16 bits (24- or 32-bit integer PCM, float PCM, 24-bit FLAC or ALAC).
// Lossy sources (MP3, AAC, Vorbis, Opus) are written as 16-bit. Lossless sources convert sample
// for sample; the encoder delay and padding of MP3 and AAC are removed exactly as the `ffmpeg`
// program removes them, so a converted file lines up with what other tools decode.
//
// Use, as the importer does:
//
//     tessel::File file;
//     std::error_code ec;
//     file.Open(path, ec);                                   // probe, find the audio, decode its start
//     if (!ec)
//         file.Export(destination, tessel::Format::Wav, ec); // decode everything, write the WAV
//     if (ec)
//         report(ec.message());
//
// Errors come back through std::error_code: either tessel::ErrorCategory() with the values of
// tessel::Error, or std::generic_category() for operating-system failures (a missing input file,
// a folder that cannot be written, a full disk). message() is a short English sentence fit to
// append to "Error importing file song.mp3: ".
//
// Export writes a private temporary file beside the destination and moves it into place only when
// the whole song has been decoded and written, so a failed or cancelled export leaves neither a
// partial file nor a changed destination. An existing destination is replaced.
//
// A File is used by one thread at a time; different Files are independent.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

namespace tessel {

// Output formats of Export. The importer passes 0.
enum class Format : int {
    Wav = 0,
};

enum class Error : int {
    NotOpen = 1,         // Export or Read before a successful Open
    EmptyFile,           // the input file has no bytes at all
    UnrecognisedFormat,  // not one of the supported containers, or damaged beyond recognition
    NoAudioStream,       // a media file without any audio (an image, a video without sound)
    UnsupportedCodec,    // audio in a codec this build cannot decode
    NoChannels,          // the audio stream declares zero channels
    InvalidSampleRate,   // the audio stream declares no usable sample rate
    NoAudio,             // the stream decodes to no samples at all
    CorruptData,         // the audio data cannot be decoded
    Truncated,           // the file ends before the length its own header gives
    FormatChangesMidway, // sample rate or channel count changes inside the stream
    UnsupportedOutput,   // an output Format this library does not write
    OutputTooLarge,      // the result does not fit in a WAV file (4 GiB)
    Cancelled,           // the progress callback asked to stop
    NotAFile,            // the path names a FIFO, device or socket, not a regular file
};

const std::error_category& ErrorCategory() noexcept;
std::error_code make_error_code(Error e) noexcept;

// Called now and then during Export with the fraction done (0 to 1). Returning false cancels the
// export: Export then fails with Error::Cancelled and leaves no file behind.
using ProgressCallback = std::function<bool(double fraction)>;

class File {
public:
    File();
    ~File();
    File(File&&) noexcept;
    File& operator=(File&&) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens the file at `path` (UTF-8), finds its audio stream and decodes the first block of it,
    // so that a file which is not audio, has no audio or cannot be decoded fails here already.
    // Clears `ec` on success. Opening again closes the previous file first.
    void Open(const std::string& path, std::error_code& ec);

    // Decodes the whole song from its start and writes it to `destination` (UTF-8) in `format`.
    // Clears `ec` on success, and only then does a file exist at `destination`.
    void Export(const std::string& destination, Format format, std::error_code& ec);
    void Export(const std::string& destination, Format format, std::error_code& ec, const ProgressCallback& progress);

    bool IsOpen() const noexcept;
    int SampleRate() const noexcept;
    int Channels() const noexcept;
    // Bits per sample of the WAV that Export writes: 16 or 24.
    int BitsPerSample() const noexcept;
    // Length in sample frames as the file's header declares it; -1 when the file does not say.
    // Lossy files may decode a few frames more or less (encoder delay and padding).
    int64_t DeclaredLength() const noexcept;

    // Streaming decode for programs that process the audio themselves: fills up to `maxFrames`
    // frames into Channels() float arrays (-1 to 1) and returns how many it wrote, 0 at the end of
    // the song. Starts at the beginning after Open; Export in between starts over. On an error it
    // returns 0 and sets `ec`; the end of the song leaves `ec` clear.
    int Read(float* const* channels, int maxFrames, std::error_code& ec);

    // Frames handed out by Read since the song's start.
    int64_t FramesRead() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tessel

namespace std {
template <> struct is_error_code_enum<tessel::Error> : true_type {};
} // namespace std
