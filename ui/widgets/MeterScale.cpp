/*
 * Turns linear peak levels into lit bar lengths and draws a two-channel meter from them. The level
 * curve and the label positions both measure back from the right edge and round the same way, so a
 * bar ends at the label of its dB value. Painting only reads the state; the levels and latches in
 * it change through the state's own methods.
 */
#include "ui/widgets/MeterScale.h"

#include "ui/look/Fonts.h"

#include <cmath>

namespace meter {

namespace {
constexpr float kBase = 1.024f;
// 1 / (1 - 1.024^-96): stretches -96 dB .. 0 dB over the whole width.
constexpr float kStretch = 1.1143464f;
constexpr float kFloorDb = -100.0f;
constexpr int kClipWidth = 5;
constexpr int kBarHeight = 6;
const juce::Colour kBackground(0xff1e1e1e);
const juce::Colour kScale(0xff3f3f3f);
} // namespace

// The unlit part is computed and taken off the width: a level of 0.5 is about -6.02 dB, which
// leaves 0.148 of the width unlit, so a 200-pixel bar loses 30 pixels and lights 170. Zero and
// finite negative levels skip the logarithm and take the floor, where the unlit part exceeds the
// width and the clamp gives 0.
int litLength(float level, int width) {
    if (width <= 0 || std::isnan(level))
        return 0;
    if (clips(level))
        return width;
    const float dB = level > 0.0f ? std::max(20.0f * std::log10(level), kFloorDb) : kFloorDb;
    const float unlit = (1.0f - std::pow(kBase, dB)) * kStretch * static_cast<float>(width) + 0.5f;
    return juce::jlimit(0, width, width - static_cast<int>(unlit));
}

bool clips(float level) {
    return level >= 1.0f || std::isinf(level);
}

int scalePosition(float fromTop, int width) {
    return width - static_cast<int>(fromTop * static_cast<float>(width) + 0.5f);
}

void State::show(float left, float right) {
    levels = {left, right};
    for (size_t c = 0; c < levels.size(); ++c)
        if (clips(levels[c]))
            clipLatched[c] = true;
}

// Height is handed out from the top, so a short meter loses its labels first: a height of 10 gives
// bars of 6 and 3 around the gap and no label row.
Rows rows(int width, int height) {
    width = std::max(width, 0);
    int rest = std::max(height, 0);
    const auto take = [&rest](int wanted) {
        const int got = std::min(rest, wanted);
        rest -= got;
        return got;
    };
    Rows r;
    r.left = {0, 0, width, take(kBarHeight)};
    const int gap = take(1);
    r.right = {0, r.left.getBottom() + gap, width, take(kBarHeight)};
    r.labels = {0, r.right.getBottom(), width, rest};
    return r;
}

void paint(juce::Graphics& g, int width, int height, const State& state, const juce::Image& unlit,
           const juce::Image& lit) {
    g.setColour(kBackground);
    g.fillRect(0, 0, width, height);
    if (width <= 0 || height <= 0)
        return;
    const Rows r = rows(width, height);

    if (r.labels.getHeight() > 0) {
        g.setColour(kScale);
        g.setFont(fonts::arialFont(static_cast<float>(r.labels.getHeight()), juce::Font::bold));
        const int box = std::min(width, 30);
        for (const auto& mark : scaleMarks) {
            const int x = scalePosition(mark.fromTop, width);
            g.drawText(mark.text, x - box / 2, r.labels.getY(), box, r.labels.getHeight(),
                       juce::Justification::centredBottom, false);
        }
        g.drawText("0", width - box, r.labels.getY(), box, r.labels.getHeight(), juce::Justification::bottomRight,
                   false);
    }

    const std::array<juce::Rectangle<int>, 2> bars{r.left, r.right};
    const auto drawOver = [&g, &bars](const juce::Image& picture) {
        if (!picture.isValid())
            return;
        for (const auto& bar : bars)
            if (!bar.isEmpty())
                g.drawImage(picture, bar.getX(), bar.getY(), bar.getWidth(), bar.getHeight(), 0, 0, picture.getWidth(),
                            picture.getHeight());
    };
    drawOver(unlit);

    juce::RectangleList<int> litParts;
    for (size_t c = 0; c < bars.size(); ++c) {
        const auto& bar = bars[c];
        // The list ignores empty rectangles.
        litParts.add(bar.withWidth(litLength(state.levels[c], width)));
        if (state.clipLatched[c])
            litParts.add(bar.withLeft(std::max(0, width - kClipWidth)));
    }
    if (litParts.isEmpty())
        return;
    // The lit picture is stretched over the whole bar and merely clipped to the lit parts, so its
    // colours keep their places on the scale as the level moves.
    const juce::Graphics::ScopedSaveState saved(g);
    if (g.reduceClipRegion(litParts))
        drawOver(lit);
}

} // namespace meter
