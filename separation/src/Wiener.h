#pragma once

#include "Analysis.h"

#include <cstddef>
#include <vector>

namespace separation::detail {

// Wiener filtering: turns power estimates of the sources into signals. With two channels and
// `spatial`, each source also gets a stereo image per frequency (its spatial covariance, learnt
// from a first single-channel estimate) and the filter is the multichannel Wiener filter, so that
// sources at different places in the stereo field separate better than by their spectra alone.

// A source's power model for the filter.
struct SourceModel {
    std::vector<float>* power = nullptr;
    // The voice's model holds the whole mixture under its harmonics, a side-panned chord note at
    // the same bin included. With `yieldsTo` set, the cells whose stereo relation the image of
    // that other source explains better than this source's own hand it part of this source's
    // power (both powers are changed in place).
    int yieldsTo = -1;
    // A voice sits at one place in the stereo field whatever its pitch, but the song's image of
    // it at one frequency is learnt from the mixture under its lobes there, pulled to the side by
    // any part that often shares those bins; the drum kit's, likewise, by the notes that leak into
    // the drums' model. With `pooledOctaves` > 0 the image at each frequency is learnt from all
    // the bins within that many octaves either side. (The music's parts do sit at different
    // places at different frequencies: its image stays per bin.)
    double pooledOctaves = 0.0;
};

// The signals of the first `wanted` sources (each with the analysis' channels).
std::vector<Audio> wienerSynthesis(const Analysis& a, const std::vector<SourceModel>& models, std::size_t wanted,
                                   bool spatial, Span span);

} // namespace separation::detail
