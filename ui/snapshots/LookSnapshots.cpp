/*
 * Pictures the look itself in two samples: ordinary labels and buttons, enabled or disabled, and a
 * menu drawn by calling the look's own drawing methods. Neither sample sets a look, so both take
 * the default one, which must be installed before they are painted. main() calls this catalogue by
 * name.
 */
#include "ui/look/Fonts.h"
#include "ui/look/VarnuLookAndFeel.h"
#include "ui/snapshots/Snapshots.h"

namespace snapshots {
namespace {

// The look's controls side by side: labels in every language's script, buttons enabled and not.
class LookSample : public juce::Component {
public:
    // Lays out from the top: labels at y = 12, 40, 68 and 96 leave y at 124, the buttons span 132
    // to 156, and the height of 168 leaves a margin of 12 below.
    explicit LookSample(bool enabled) {
        const char* lines[] = {"VARNU STEMS", "Separación de pistas", "Séparation des pistes",
                               "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e (Japanese)"};
        int y = 12;
        for (const char* line : lines) {
            // The lines hold UTF-8 bytes, which a plain juce::String constructor would not decode.
            auto label = std::make_unique<juce::Label>(juce::String(), juce::String::fromUTF8(line));
            // Only the first line still has y == 12, so it alone is bold.
            label->setFont(fonts::arialFont(16.0f, y == 12 ? juce::Font::bold : juce::Font::plain));
            label->setBounds(12, y, 276, 24);
            addAndMakeVisible(*label);
            labels.push_back(std::move(label));
            y += 28;
        }
        for (const char* text : {"Continue", "Cancel"}) {
            auto button = std::make_unique<juce::TextButton>(text);
            button->setColour(juce::TextButton::buttonColourId, juce::Colour(0xffb0b0b0));
            // The list is empty for the first button only, so that one goes to x = 12 and the
            // second to 132. The push_back must stay after this line.
            button->setBounds(buttons.empty() ? 12 : 132, y + 8, 100, 24);
            addAndMakeVisible(*button);
            buttons.push_back(std::move(button));
        }
        // Disabling the parent is enough: JUCE counts a component as disabled when its parent is.
        setEnabled(enabled);
        setSize(300, y + 44);
    }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xffefefef)); }

private:
    std::vector<std::unique_ptr<juce::Label>> labels;
    std::vector<std::unique_ptr<juce::TextButton>> buttons;
};

// A popup menu drawn item by item through the look, as the menu bar's menus show it: a shortcut,
// a tick, a separator, a disabled item, a highlighted one, a sub-menu and the language names.
class MenuSample : public juce::Component {
public:
    // Allows 26 pixels for each of the eight rows plus 8 for the edges, 216 in all. The separator
    // takes only 10, so the rows end at 196.
    MenuSample() { setSize(280, 8 + 8 * 26); }
    void paint(juce::Graphics& g) override {
        auto& look = getLookAndFeel();
        look.drawPopupMenuBackground(g, getWidth(), getHeight());
        struct Item {
            const char* text;
            const char* keys;
            bool separator, active, highlighted, ticked, subMenu;
        };
        const Item items[] = {
            {"New", "Ctrl+N", false, true, false, false, false},
            {"Open...", "Ctrl+O", false, true, true, false, false},
            {"Open Recent", "", false, true, false, false, true},
            {"", "", true, true, false, false, false},
            {"Export...", "Ctrl+E", false, false, false, false, false},
            {"English", "", false, true, false, true, false},
            {"Espa\xc3\xb1ol", "", false, true, false, false, false},
            {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "", false, true, false, false, false},
        };
        int y = 4;
        for (const auto& item : items) {
            const int height = item.separator ? 10 : 26;
            // The two null pointers mean no icon and no text colour of the item's own, so the look
            // picks the colour.
            look.drawPopupMenuItem(g, {0, y, getWidth(), height}, item.separator, item.active, item.highlighted,
                                   item.ticked, item.subMenu, juce::String::fromUTF8(item.text), item.keys, nullptr,
                                   nullptr);
            y += height;
        }
    }
};

} // namespace

Catalogue lookSnapshots() {
    return {
        {"look-enabled", [] { return std::make_unique<LookSample>(true); }},
        {"look-disabled", [] { return std::make_unique<LookSample>(false); }},
        {"look-menu", [] { return std::make_unique<MenuSample>(); }},
    };
}

} // namespace snapshots
