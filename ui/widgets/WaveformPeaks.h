#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The lowest and highest sample under one pixel column, in 127ths of full scale (as
// juce::AudioThumbnail keeps them: finer than any row is high).
struct PeakColumn {
    std::int8_t min = 0;
    std::int8_t max = 0;
    bool operator==(const PeakColumn&) const = default;
};

// A song's waveform as one row draws it at one width: a column per pixel for every channel.
struct PeakLevel {
    int width = 0;
    std::vector<std::vector<PeakColumn>> channels; // each exactly `width` long
};

// A song read once into columns at the deepest zoom's width, from which the columns of any other
// width are made without reading the song again. Immutable once made, so a worker builds it and
// the message thread reads it without locks.
class WaveformPeaks {
public:
    // Reads the whole song. Null when `shouldStop` says so midway or the reader fails; a song
    // shorter than `columns` samples gets one column per sample.
    static std::shared_ptr<const WaveformPeaks> read(juce::AudioFormatReader& reader, int columns,
                                                     const std::function<bool()>& shouldStop = {});
    static std::shared_ptr<const WaveformPeaks> fromBuffer(const juce::AudioBuffer<float>& samples, int columns);

    int getNumChannels() const { return static_cast<int>(base.size()); }
    int getNumColumns() const { return base.empty() ? 0 : static_cast<int>(base.front().size()); }
    juce::int64 getNumSamples() const { return numSamples; }
    double getLengthSeconds() const { return sampleRate > 0.0 ? static_cast<double>(numSamples) / sampleRate : 0.0; }

    // Every channel at `width` columns: column k holds the read columns from k x n / width up to
    // (k + 1) x n / width (n read columns), at least one of them. Widths that divide n evenly (the
    // zoom steps) are exact.
    PeakLevel levelAt(int width) const;

private:
    WaveformPeaks() = default;
    class Accumulator;

    std::vector<std::vector<PeakColumn>> base;
    juce::int64 numSamples = 0;
    double sampleRate = 0.0;
};

// Draws every channel of a level over the same area, column i at area.getX() + i, around the
// area's centre line with full scale at `verticalZoom` of half the height; each column from its
// lowest to its highest value, at least a pixel high, so that silence shows as a line. In one
// colour the channels' overlapping spans are one span, so a column is filled once rather than once
// per channel, on whole pixels. Only the columns inside the clip are drawn.
void drawPeaks(juce::Graphics& g, const PeakLevel& level, juce::Rectangle<int> area, float verticalZoom);
