#include "UiTestSupport.h"

#include "ui/look/VarnuLookAndFeel.h"

#include <platform/WindowSystem.h>

#include <cstdlib>

namespace uitest {

// Windows of these tests open on an X server without a window manager (Xvfb): the atoms JUCE
// expects from one are made before JUCE connects.
[[maybe_unused]] static const bool windowManagerAtoms = platform::ensureWindowManagerAtoms();

void installLook() {
    static VarnuLookAndFeel* look = [] {
        // Owned for the whole program and never destroyed: components of any test may still use
        // it when the static destructors run.
        auto* created = new VarnuLookAndFeel();
        juce::LookAndFeel::setDefaultLookAndFeel(created);
        return created;
    }();
    juce::ignoreUnused(look);
}

juce::Image paint(juce::Component& component) {
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
}

juce::MouseEvent mouseEvent(juce::Component& component, juce::Point<float> position, juce::ModifierKeys mods,
                            int clicks, bool dragged, juce::Time pressTime) {
    const auto now = juce::Time::getCurrentTime();
    return {juce::Desktop::getInstance().getMainMouseSource(),
            position,
            mods,
            juce::MouseInputSource::defaultPressure,
            0.0f,
            0.0f,
            0.0f,
            0.0f,
            &component,
            &component,
            now,
            position,
            pressTime == juce::Time() ? now : pressTime,
            clicks,
            dragged};
}

int inkPixels(const juce::Image& image, juce::Rectangle<int> area, juce::Colour background) {
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    int count = 0;
    const auto clipped = area.getIntersection(image.getBounds());
    for (int y = clipped.getY(); y < clipped.getBottom(); ++y)
        for (int x = clipped.getX(); x < clipped.getRight(); ++x) {
            const auto c = pixels.getPixelColour(x, y);
            const int difference = std::abs(c.getRed() - background.getRed()) +
                                   std::abs(c.getGreen() - background.getGreen()) +
                                   std::abs(c.getBlue() - background.getBlue());
            if (difference > 96)
                ++count;
        }
    return count;
}

} // namespace uitest
