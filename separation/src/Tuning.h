#pragma once
#include <cstdlib>
#include <string>
namespace separation::detail {
// TEMPORARY: development knobs read from the environment while tuning.
inline float knob(const char* name, float value) {
    const char* v = std::getenv((std::string("SEP_") + name).c_str());
    return v ? std::strtof(v, nullptr) : value;
}
} // namespace separation::detail
