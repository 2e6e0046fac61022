#pragma once

#include "separation/Separation.h"

#include <string>

namespace separation::tools {

// Reads a RIFF/WAVE file of 8/16/24/32-bit PCM or 32/64-bit float samples; throws
// std::runtime_error with the file's name and the reason on anything else.
Audio readWav(const std::string& path);

// Writes 32-bit float WAV (the separated tracks can exceed full scale).
void writeWav(const std::string& path, const Audio& audio);

} // namespace separation::tools
