/*
 * Reduces a song to a fixed number of columns holding each channel's lowest and highest sample as
 * 8-bit steps, then derives narrower or wider levels from them and draws those. Samples pass once
 * through the accumulator, either chunk by chunk from a reader or in one go from a buffer. After
 * that a level of any width comes from the stored columns, without going back to the audio.
 */
#include "ui/widgets/WaveformPeaks.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kChunk = 1 << 16; // samples per read: a few hundred kilobytes of float per channel

// Lows round down and highs round up, so a stored range does not shrink below the samples it
// covers: 0.1 x 127 is 12.7, kept as 12 for a low and 13 for a high. Values beyond full scale are
// held at 127 steps either way.
std::int8_t lowerStep(float v) {
    return static_cast<std::int8_t>(std::clamp(std::floor(v * 127.0f), -127.0f, 127.0f));
}
std::int8_t upperStep(float v) {
    return static_cast<std::int8_t>(std::clamp(std::ceil(v * 127.0f), -127.0f, 127.0f));
}

} // namespace

// Sorts a song's samples into columns chunk by chunk: sample s belongs to column s x n / N (N
// samples, n columns), so column c starts at the sample ceil(c x N / n).
class WaveformPeaks::Accumulator {
public:
    Accumulator(WaveformPeaks& p, int channels, juce::int64 samples, int wantedColumns) : peaks(p), total(samples) {
        // There are never more columns than samples, so each column gets at least one; an empty
        // song still has one column.
        columns = static_cast<int>(std::min<juce::int64>(std::max(1, wantedColumns), std::max<juce::int64>(1, total)));
        peaks.numSamples = total;
        peaks.base.assign(static_cast<size_t>(std::max(0, channels)),
                          std::vector<PeakColumn>(static_cast<size_t>(columns)));
    }

    // Each pass of the loop takes the run of samples that falls into one column. With 10 samples
    // and 4 columns the columns start at 0, 3, 5 and 8, so sample 4 gives 4 x 4 / 10 = 1 and its
    // run ends at 5. The total must not be 0 here, as it is the divisor.
    void add(const float* const* channelData, juce::int64 position, int count) {
        juce::int64 s = position;
        const juce::int64 end = position + count;
        while (s < end) {
            const auto column = static_cast<int>(std::min<juce::int64>(s * columns / total, columns - 1));
            const juce::int64 next = std::min(end, columnStart(column + 1));
            const auto n = static_cast<int>(next - s);
            const auto offset = static_cast<int>(s - position);
            for (size_t c = 0; c < peaks.base.size(); ++c) {
                const auto range = juce::FloatVectorOperations::findMinAndMax(channelData[c] + offset, n);
                auto& cell = peaks.base[c][static_cast<size_t>(column)];
                // A run that begins at the column's start replaces the cell's initial value; one
                // that continues a column cut by a chunk's end widens what is there. This relies
                // on the samples arriving in order and without gaps.
                const bool first = s == columnStart(column);
                cell.min = first ? lowerStep(range.getStart()) : std::min(cell.min, lowerStep(range.getStart()));
                cell.max = first ? upperStep(range.getEnd()) : std::max(cell.max, upperStep(range.getEnd()));
            }
            s = next;
        }
    }

private:
    juce::int64 columnStart(int column) const { return (column * total + columns - 1) / columns; }

    WaveformPeaks& peaks;
    const juce::int64 total;
    int columns = 1;
};

// Null means stopped or failed part way, so no half-read song gets out; a song without samples or
// channels still gives an object. Stopping is checked once per chunk, which bounds how long a
// cancelling caller waits to about one read.
std::shared_ptr<const WaveformPeaks> WaveformPeaks::read(juce::AudioFormatReader& reader, int columns,
                                                         const std::function<bool()>& shouldStop) {
    std::shared_ptr<WaveformPeaks> peaks(new WaveformPeaks);
    peaks->sampleRate = reader.sampleRate;
    const int channels = static_cast<int>(std::min<unsigned int>(reader.numChannels, 2));
    const juce::int64 total = std::max<juce::int64>(0, reader.lengthInSamples);
    Accumulator accumulator(*peaks, channels, total, columns);
    if (total == 0 || channels == 0)
        return peaks;

    juce::AudioBuffer<float> chunk(channels, kChunk);
    for (juce::int64 position = 0; position < total; position += kChunk) {
        if (shouldStop && shouldStop())
            return nullptr;
        const auto n = static_cast<int>(std::min<juce::int64>(kChunk, total - position));
        if (!reader.read(&chunk, 0, n, position, true, channels > 1))
            return nullptr;
        accumulator.add(chunk.getArrayOfReadPointers(), position, n);
    }
    return peaks;
}

std::shared_ptr<const WaveformPeaks> WaveformPeaks::fromBuffer(const juce::AudioBuffer<float>& samples, int columns) {
    std::shared_ptr<WaveformPeaks> peaks(new WaveformPeaks);
    peaks->sampleRate = 44100.0;
    Accumulator accumulator(*peaks, samples.getNumChannels(), samples.getNumSamples(), columns);
    if (samples.getNumSamples() > 0)
        accumulator.add(samples.getArrayOfReadPointers(), 0, samples.getNumSamples());
    return peaks;
}

// Each target column merges the source columns it spans: 10 columns at width 4 are grouped as 0-1,
// 2-4, 5-6 and 7-9. When the width exceeds the source, every target still takes one column, so
// neighbours repeat it.
PeakLevel WaveformPeaks::levelAt(int width) const {
    PeakLevel level;
    level.width = std::max(0, width);
    const juce::int64 n = getNumColumns();
    for (const auto& source : base) {
        auto& target = level.channels.emplace_back(static_cast<size_t>(level.width));
        if (n == 0)
            continue;
        for (int k = 0; k < level.width; ++k) {
            const juce::int64 from = std::min(n - 1, k * n / level.width);
            const juce::int64 to = std::max(from + 1, std::min(n, (k + 1) * n / level.width));
            PeakColumn cell = source[static_cast<size_t>(from)];
            for (juce::int64 i = from + 1; i < to; ++i) {
                cell.min = std::min(cell.min, source[static_cast<size_t>(i)].min);
                cell.max = std::max(cell.max, source[static_cast<size_t>(i)].max);
            }
            target[static_cast<size_t>(k)] = cell;
        }
    }
    return level;
}

void drawPeaks(juce::Graphics& g, const PeakLevel& level, juce::Rectangle<int> area, float verticalZoom) {
    if (level.channels.empty())
        return;
    int columns = area.getWidth();
    // The shortest channel limits the width, so the index below stays inside every channel.
    for (const auto& channel : level.channels)
        columns = std::min(columns, static_cast<int>(channel.size()));
    const auto clip = g.getClipBounds().getIntersection(area.withWidth(std::max(0, columns)));
    if (clip.isEmpty())
        return;
    const float midY = static_cast<float>(area.getY()) + static_cast<float>(area.getHeight()) / 2.0f;
    const float scale = verticalZoom * static_cast<float>(area.getHeight()) / 2.0f / 127.0f;
    const auto span = [&](int x, int low, int high) {
        const auto top = static_cast<int>(std::floor(midY - static_cast<float>(high) * scale));
        const auto bottom = static_cast<int>(std::ceil(midY - static_cast<float>(low) * scale));
        // A silent column has its top and bottom on the same pixel, and the minimum height of 1
        // keeps it visible as a line.
        return juce::Rectangle<int>(x, top, 1, std::max(1, bottom - top));
    };
    juce::RectangleList<int> shape;
    shape.ensureStorageAllocated(clip.getWidth() * 2);
    for (int x = clip.getX(); x < clip.getRight(); ++x) {
        const auto i = static_cast<size_t>(x - area.getX());
        // Two channels at most are read; their spans are one where they touch.
        const PeakColumn a = level.channels.front()[i];
        // With one channel, front and back are the same column, so the ranges always meet and a
        // single span is drawn.
        const PeakColumn b = level.channels.back()[i];
        if (a.min <= b.max && b.min <= a.max) {
            shape.addWithoutMerging(span(x, std::min(a.min, b.min), std::max(a.max, b.max)));
        } else {
            shape.addWithoutMerging(span(x, a.min, a.max));
            shape.addWithoutMerging(span(x, b.min, b.max));
        }
    }
    g.fillRectList(shape);
}
