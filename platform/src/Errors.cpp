/*
 * Gives the library's Error values a place in the std::error_code system, with a readable message
 * for each one listed. make_error_code() pairs a value's number with the category, and message()
 * casts that number back to Error to find its text.
 */
#include <tessel/tessel.h>

namespace tessel {
namespace {

class Category final : public std::error_category {
public:
    const char* name() const noexcept override { return "tessel"; }

    std::string message(int value) const override {
        // Without a default label, compilers can warn when a new Error value has no text here;
        // numbers outside the enum reach the return after the switch.
        switch (static_cast<Error>(value)) {
        case Error::NotOpen:
            return "no audio file has been opened";
        case Error::EmptyFile:
            return "the file is empty";
        case Error::UnrecognisedFormat:
            return "the file is not a supported audio file (WAV, AIFF, FLAC, MP3, M4A/AAC, Ogg) or it is damaged";
        case Error::NoAudioStream:
            return "the file contains no audio";
        case Error::UnsupportedCodec:
            return "the file's audio is in a format that cannot be decoded";
        case Error::NoChannels:
            return "the file's audio has no channels";
        case Error::InvalidSampleRate:
            return "the file's audio has an invalid sample rate";
        case Error::NoAudio:
            return "the file contains no audio samples";
        case Error::CorruptData:
            return "the file's audio data is damaged and cannot be decoded";
        case Error::Truncated:
            return "the file is truncated: its audio ends before the length given in its header";
        case Error::FormatChangesMidway:
            return "the file's audio changes its sample rate or channel count midway";
        case Error::UnsupportedOutput:
            return "the requested output format is not supported";
        case Error::OutputTooLarge:
            return "the audio is too long to be stored in a WAV file";
        case Error::Cancelled:
            return "the conversion was cancelled";
        case Error::NotAFile:
            return "it is not a regular file (a FIFO, device or socket)";
        }
        return "unknown conversion error";
    }
};

} // namespace

const std::error_category& ErrorCategory() noexcept {
    // Error codes compare their categories by address, so there has to be just this one object. A
    // function-local static is initialised once, even when several threads make the first call.
    static const Category category;
    return category;
}

std::error_code make_error_code(Error e) noexcept {
    // An error_code tests as an error only when its number is not zero.
    return {static_cast<int>(e), ErrorCategory()};
}

} // namespace tessel
