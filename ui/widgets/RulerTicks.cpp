#include "ui/widgets/RulerTicks.h"

#include <array>
#include <iterator>

namespace {
// A round tick and label spacing for each stretch of the view, from a few milliseconds to an hour
// per 600 pixels.
constexpr std::array<RulerTicks, 17> rows{{
    {0.025f, 0.0025f, 0.001f},
    {0.05f, 0.01f, 0.025f},
    {0.1f, 0.01f, 0.05f},
    {0.25f, 0.025f, 0.1f},
    {0.5f, 0.05f, 0.1f},
    {1.0f, 0.1f, 0.5f},
    {2.0f, 0.25f, 1.0f},
    {5.0f, 0.5f, 1.0f},
    {10.0f, 1.0f, 2.0f},
    {20.0f, 1.0f, 5.0f},
    {30.0f, 1.0f, 5.0f},
    {60.0f, 5.0f, 15.0f},
    {120.0f, 15.0f, 30.0f},
    {300.0f, 10.0f, 30.0f},
    {600.0f, 30.0f, 120.0f},
    {1200.0f, 60.0f, 300.0f},
    {3600.0f, 300.0f, 900.0f},
}};
} // namespace

RulerTicks rulerTicksFor(float secondsPer600Pixels) {
    for (const auto& row : rows)
        if (row.limit >= secondsPer600Pixels)
            return row;
    return rows.back();
}
