#pragma once

// Songs in overlapping blocks: where the blocks lie, the pool that runs them with only a few in
// memory at once, and the cross-fades that join their results.

#include "Analysis.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace separation::detail {

struct BlockLayout {
    std::size_t frames = 0;
    // Block i hands on frames [borders[i], borders[i + 1]); every border but the last is a multiple
    // of `hop`, so that every block's analysis frames fall on the song's own grid.
    std::vector<std::size_t> borders;
    std::size_t context = 0; // frames analysed beyond a block's borders on either side
    std::size_t fade = 0;    // frames cross-faded around each inner border, at most

    std::size_t count() const { return borders.empty() ? 0 : borders.size() - 1; }
    std::size_t segmentBegin(std::size_t i) const { return borders[i] > context ? borders[i] - context : 0; }
    std::size_t segmentEnd(std::size_t i) const { return std::min(frames, borders[i + 1] + context); }
    // The cross-fade around inner border i (1 to count() - 1): [first, last).
    std::size_t fadeBegin(std::size_t border) const;
    std::size_t fadeEnd(std::size_t border) const;
};

// Throws std::invalid_argument for settings that cannot be kept.
BlockLayout layoutBlocks(std::size_t frames, double sampleRate, const BlockSettings& settings);

// The engine's estimate of the memory one block of `frames` frames (its whole segment) holds while
// it is worked on, for the heaviest of the algorithms (Advanced): the spectra, the sources' models
// and the tracks, measured on stereo and mono songs and rounded up.
std::size_t blockMemory(std::size_t frames, std::size_t channels);

// How many threads work on the blocks: settings.threads (0: `processors`), never more than the
// blocks in flight or the blocks there are, nor than the longest blocks that fit in
// settings.memoryBudget at once; at least one.
std::size_t workersFor(const BlockLayout& layout, std::size_t channels, const BlockSettings& settings,
                       unsigned processors);

// What one block gives: its tracks over its whole segment (context included) and, for pitch
// tracking, its estimates from the segment's start.
struct BlockResult {
    std::vector<Audio> tracks;
    PitchTrack pitch;
};

// Runs `work(i, span)` for every block on a pool of workersFor(...) threads, at most
// settings.blocksInFlight blocks begun and not yet handed on, and hands each result to `finish(i, result)` in block
// order on the calling thread, which also reports the progress into `span`. The first exception of any block (or of
// `finish`, or Cancelled from the span) stops the others and is thrown once every thread has stopped.
void runBlocks(const BlockLayout& layout, std::size_t channels, const BlockSettings& settings, Span span,
               const std::function<BlockResult(std::size_t, Span)>& work,
               const std::function<void(std::size_t, BlockResult&)>& finish);

// Joins the blocks' tracks into one stream: each block's segment result goes in, finished samples
// come out in order at the sink, cross-faded around the borders.
class Stitcher {
public:
    Stitcher(const BlockLayout& layout, AudioSink& sink) : layout_(layout), sink_(sink) {}
    // Block i's track over [segmentBegin(i), segmentEnd(i)); blocks come in order.
    void add(std::size_t i, const Audio& segment);

private:
    const BlockLayout& layout_;
    AudioSink& sink_;
    Audio tail_; // the previous block's samples over the coming cross-fade
};

// The pitch track of the whole song from the blocks' tracks: each block's estimates up to its
// border, switching to the next block's where the two agree near the border.
class PitchStitcher {
public:
    PitchStitcher(const BlockLayout& layout, int hop) : layout_(layout), hop_(static_cast<std::size_t>(hop)) {}
    void add(std::size_t i, const PitchTrack& segment);
    PitchTrack take() { return std::move(track_); }

private:
    const BlockLayout& layout_;
    std::size_t hop_;
    PitchTrack track_;
    PitchTrack previous_; // the previous block's estimates from its segment's start
    std::size_t previousOffset_ = 0;
};

} // namespace separation::detail
