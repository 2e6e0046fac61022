#pragma once

#include "StemEncoder.h"

#include <string>
#include <vector>

namespace nistem {

// Muxes the encoded tracks into an MP4 in `muxed` (the mix first, the only enabled track), then
// writes the final file to `final`: the same boxes with `moov` moved in front of the media data,
// the metadata JSON as `moov/udta/stem`, and every chunk offset moved to match. Both files are
// temporary files beside the output; throws Failure.
void writeStemFile(std::vector<EncodedTrack>& tracks, const std::string& metadata, int muxed, int final);

// The box rewrite on its own, for an MP4 already in `in`: `out` receives ftyp, the new moov and
// the remaining top-level boxes. Exposed for tests of odd inputs.
void insertStemBox(int in, int out, const std::string& metadata);

} // namespace nistem
