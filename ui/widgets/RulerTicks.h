#pragma once

// How densely the time ruler is ticked for the seconds that 600 of its pixels show.
struct RulerTicks {
    float limit = 0.0f;        // the densest view (seconds per 600 pixels) this row serves
    float tickInterval = 0.0f; // seconds between ticks
    float labelInterval = 0.0f;
    // Short ticks between two labelled ones; -1 labels every tick.
    int shortTicks() const { return static_cast<int>(labelInterval / tickInterval) - 1; }
};

// The first row whose limit is not below the seconds shown per 600 pixels; the last row for
// anything beyond it (and for a value that is no number).
RulerTicks rulerTicksFor(float secondsPer600Pixels);
