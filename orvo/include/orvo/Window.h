#pragma once

#include "orvo/Buffer.h"

#include <cstdint>

namespace orvo {
namespace Window {

enum class Type : uint32_t { Hamming = 0 };

// An analysis or synthesis window of the given length.
// Unknown types print "Unkown window type" to stderr and give a rectangular window.
Channel<float> Make(Type type, uint32_t size);

// The overlap-add normalisation: r[i] is the sum of analysis x synthesis window products that
// every frame overlapping the current one at a multiple of the hop contributes at sample i.
Channel<float> MakeInverse(Type analysis, Type synthesis, uint32_t size, uint32_t hop);

} // namespace Window
} // namespace orvo
