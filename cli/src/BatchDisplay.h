#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <ostream>
#include <vector>

namespace cli {

// The text as one line that is safe to print: whitespace control characters become spaces and
// any other control character "?", so that a song's name or a service's text can neither move a
// terminal's cursor nor split a line of a log.
juce::String printableLine(const juce::String& text);

// The progress of several songs at once. On a terminal every song in work has a line of its own
// at the bottom, rewritten in place, and finished songs' lines scroll up above them; otherwise
// every change worth noting is a plain line of its own ("[2/5] Song.wav: Extracting vocals...
// (40%)"), one per new text and per tenth of the way, without control characters.
//
// Message thread only.
class BatchDisplay {
public:
    BatchDisplay(std::ostream& out, bool inPlace, const juce::StringArray& songNames);
    ~BatchDisplay();
    BatchDisplay(const BatchDisplay&) = delete;
    BatchDisplay& operator=(const BatchDisplay&) = delete;

    // A song's current step; a negative percentage keeps the last one.
    void setStatus(int song, const juce::String& text, int percent);
    // Ends a song's changing line.
    void remove(int song);
    // A line that stays.
    void print(const juce::String& line);
    // Terminal: redraws what changed, at most ten times a second unless asked to now (before
    // something that holds the program up, such as an import).
    void refresh(bool now = false);
    // Terminal: takes the changing lines away, so that something else may write; the next
    // refresh draws them again.
    void clear();

    // "[2/5] Song.wav".
    juce::String label(int song) const;

private:
    struct Status {
        juce::String text;
        int percent = 0;
        int printedTenth = -1;
        juce::String printedText;
        bool shown = false;
    };

    void draw();
    juce::String liveLine(int song, int width) const;

    std::ostream& out;
    const bool inPlace;
    juce::StringArray names;
    std::vector<Status> statuses;
    std::vector<int> live; // songs with a changing line, in the order they began
    int drawnLines = 0;
    bool changed = false;
    std::chrono::steady_clock::time_point lastDraw{};
};

struct SummaryRow {
    juce::String song, result, time;
};

// The table at the end of a run: a heading, then one row per song, columns padded to line up.
juce::String summaryTable(const std::vector<SummaryRow>& rows);

} // namespace cli
