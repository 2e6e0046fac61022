#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>

// The link in a dialog message. JUCE's own hyperlink click hands the address to a shell on Linux;
// this one opens it through the platform launcher, which starts xdg-open without a shell and
// refuses anything but https, http and mailto. Its text is drawn as the look draws labels, so a
// Japanese link text shows.
class LinkButton : public juce::HyperlinkButton {
public:
    LinkButton(const juce::String& text, const juce::String& address, const juce::Font& font);

    const juce::String& address() const { return target; }
    // The width that shows the whole text with the button's margins.
    int fittedWidth() const;

    // How the address is opened; replaced by tests.
    std::function<bool(const std::string&)> open;

protected:
    void clicked() override;
    void paintButton(juce::Graphics& g, bool isMouseOver, bool isButtonDown) override;

private:
    juce::String target;
    juce::Font font;
};
