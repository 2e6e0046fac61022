#pragma once

#include <juce_core/juce_core.h>

// Time and pixels of one time view: the ruler and every waveform row share one, so that a second
// is as many pixels in each. Plain value; the time view updates it from its project.
struct ZoomController {
    // The zoom commands double the zoom while it is at most 64, so this is the deepest one.
    static constexpr float maxZoom = 128.0f;

    int baseWidth = 600;   // pixels of the whole song at zoom 1
    float zoom = 1.0f;     // at least 1
    float length = 300.0f; // seconds of the song

    int getWidth() const { return static_cast<int>(static_cast<float>(baseWidth) * zoom + 0.5f); }

    // Zero while there is no width or no song, so that an empty view never divides by zero.
    float pixelForSeconds(double seconds) const {
        const int w = getWidth();
        if (w < 1 || !(length > 0.0f))
            return 0.0f;
        return static_cast<float>(w * seconds / length);
    }

    float secondsForPixel(double x) const {
        const int w = getWidth();
        if (w < 1 || !(length > 0.0f))
            return 0.0f;
        return static_cast<float>(static_cast<double>(length) * (x / w));
    }
};
