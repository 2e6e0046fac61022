/*
 * Reports the progress of a batch of songs on a stream in one of two ways fixed at construction.
 * In place, setStatus and remove only record state and mark it changed, and a later refresh lets
 * draw rewrite the block of live lines. Otherwise setStatus writes a plain line at once and
 * nothing is ever redrawn. The count drawnLines ties the redrawing together: clear and draw move
 * the cursor up by it, so it must match what is on the screen, and other output needs a clear
 * first.
 */
#include "BatchDisplay.h"

#include <algorithm>

#include <sys/ioctl.h>
#include <unistd.h>

namespace cli {

namespace {

constexpr int barWidth = 20;
constexpr int longestShownName = 32;

// The terminal's width, read at every draw so that a resized window is followed. A line as wide as
// the terminal would wrap and throw off the count of lines to rewrite, so lines stay one shorter.
int terminalWidth() {
    winsize size{};
    // Falls back to 80 when standard output is no terminal or reports 10 columns or fewer.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 10)
        return size.ws_col;
    return 80;
}

// Gives exactly `width` characters, which must be at least 3: at 8, "Song" gains four spaces and
// "LongSongName" becomes "LongS...".
juce::String fitted(const juce::String& text, int width) {
    return text.length() <= width ? text.paddedRight(' ', width) : text.substring(0, width - 3) + "...";
}

} // namespace

juce::String printableLine(const juce::String& text) {
    juce::String line;
    for (const juce::juce_wchar c : text) {
        if (c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
            line << ' ';
        else if (c < 0x20 || (c >= 0x7f && c < 0xa0))
            line << '?';
        else
            line << c;
    }
    return line;
}

BatchDisplay::BatchDisplay(std::ostream& stream, bool rewriteInPlace, const juce::StringArray& songNames)
    : out(stream), inPlace(rewriteInPlace), statuses(static_cast<size_t>(songNames.size())) {
    for (const auto& name : songNames)
        names.add(printableLine(name));
}

BatchDisplay::~BatchDisplay() {
    clear();
}

juce::String BatchDisplay::label(int song) const {
    return "[" + juce::String(song + 1) + "/" + juce::String(names.size()) + "] " + names[song];
}

void BatchDisplay::setStatus(int song, const juce::String& text, int percent) {
    Status& status = statuses[static_cast<size_t>(song)];
    status.text = printableLine(text);
    if (percent >= 0)
        status.percent = juce::jlimit(0, 100, percent);
    if (inPlace) {
        // remove leaves `shown` set, so a status that arrives after it cannot bring the line back.
        if (!status.shown) {
            status.shown = true;
            live.push_back(song);
        }
        changed = true;
        return;
    }
    // 40 to 49 % all give 4, so they print once per text; printedTenth starts at -1, which lets
    // the first status through.
    const int tenth = status.percent / 10;
    if (status.text == status.printedText && tenth == status.printedTenth)
        return;
    status.printedText = status.text;
    status.printedTenth = tenth;
    out << label(song) << ": " << status.text;
    if (status.percent > 0)
        out << " (" << status.percent << "%)";
    out << std::endl;
}

void BatchDisplay::remove(int song) {
    const auto found = std::find(live.begin(), live.end(), song);
    if (found == live.end())
        return;
    live.erase(found);
    changed = true;
}

void BatchDisplay::print(const juce::String& line) {
    if (!inPlace) {
        out << printableLine(line) << std::endl;
        return;
    }
    // The block goes first, so that the lasting line takes its place and the block is drawn anew
    // below it.
    clear();
    out << printableLine(line) << "\n";
    changed = true;
    draw();
}

void BatchDisplay::refresh(bool now) {
    // A change that comes too soon stays marked and waits for a later call, so callers must keep
    // calling.
    if (inPlace && changed && (now || std::chrono::steady_clock::now() - lastDraw >= std::chrono::milliseconds(100)))
        draw();
}

void BatchDisplay::clear() {
    // Terminals take a move up by 0 as a move by 1, which would erase a line that should stay.
    if (!inPlace || drawnLines == 0)
        return;
    // Up to the first changing line, then erase from there to the end of the screen.
    out << "\r\x1b[" << drawnLines << "A\x1b[J" << std::flush;
    drawnLines = 0;
    changed = true;
}

void BatchDisplay::draw() {
    const int width = terminalWidth() - 1;
    juce::String text;
    if (drawnLines > 0)
        text << "\r\x1b[" << drawnLines << "A";
    text << "\x1b[J";
    for (const int song : live)
        text << liveLine(song, width) << "\n";
    out << text << std::flush;
    drawnLines = static_cast<int>(live.size());
    changed = false;
    lastDraw = std::chrono::steady_clock::now();
}

juce::String BatchDisplay::liveLine(int song, int width) const {
    const Status& status = statuses[static_cast<size_t>(song)];
    // As wide as the longest name of the run, so that the bars stay in one column as songs come and go.
    int nameWidth = 0;
    for (int other = 0; other < names.size(); ++other)
        nameWidth = std::max(nameWidth, label(other).length());
    // Rounds down: 47 % fills 9 of 20 cells, and only 100 % fills them all.
    const int filled = status.percent * barWidth / 100;
    juce::String line = fitted(label(song), std::min(nameWidth, longestShownName)) + " [" +
                        juce::String::repeatedString("#", filled) +
                        juce::String::repeatedString(" ", barWidth - filled) + "] " +
                        juce::String(status.percent).paddedLeft(' ', 3) + "% " + status.text;
    // A wrapped line would take two rows while drawnLines counts one.
    return line.length() > width ? line.substring(0, width) : line;
}

juce::String summaryTable(const std::vector<SummaryRow>& rows) {
    SummaryRow heading{"Song", "Result", "Time"};
    int songWidth = heading.song.length(), resultWidth = heading.result.length(), timeWidth = heading.time.length();
    for (const auto& row : rows) {
        // Measured on the cleaned text, since that is what addRow pads.
        songWidth = std::max(songWidth, printableLine(row.song).length());
        resultWidth = std::max(resultWidth, printableLine(row.result).length());
        timeWidth = std::max(timeWidth, row.time.length());
    }
    juce::String table;
    const auto addRow = [&](const SummaryRow& row) {
        table << printableLine(row.song).paddedRight(' ', songWidth) << "  "
              << printableLine(row.result).paddedRight(' ', resultWidth) << "  "
              << printableLine(row.time).paddedLeft(' ', timeWidth);
        table = table.trimEnd() + "\n";
    };
    addRow(heading);
    for (const auto& row : rows)
        addRow(row);
    return table;
}

} // namespace cli
