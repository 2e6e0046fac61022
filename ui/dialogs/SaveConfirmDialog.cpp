/*
 * Asks what to do with unsaved changes and maps the pressed button to a result code through
 * finish(). The project's name is fitted into the title once, during construction, by measuring
 * the whole translated sentence and searching for the longest shortened name that stays within the
 * line limit.
 */
#include "ui/dialogs/SaveConfirmDialog.h"

#include "ui/dialogs/DialogLayout.h"
#include "ui/look/Artwork.h"
#include "ui/look/Fonts.h"

namespace {

const juce::Colour buttonColour(0xffb0b0b0);
constexpr int titleWidth = 405;
constexpr int titleLines = 2; // what the title's 47 pixels hold at 15 points

// The title with the project's name, shortened in the middle ("Very long na…ject") until the
// title fits its lines.
juce::String titleFor(const juce::String& projectName, const juce::Font& font) {
    // The run of z's is the placeholder for the name, so a translation has to keep it unchanged.
    const juce::String pattern = TRANS("Do you want to save the changes made to the document \"zzzzzz\"?");
    // Each line break character becomes a space, because a break inside the name would use up
    // title lines.
    const juce::String name = DialogText::stripMarkup(projectName).replaceCharacters("\r\n", "  ");
    auto withName = [&](const juce::String& shown) { return pattern.replace("zzzzzz", shown); };
    if (dialoglayout::lineCount(withName(name), font, titleWidth) <= titleLines)
        return withName(name);
    const juce::String ellipsis = juce::String::fromUTF8("\xe2\x80\xa6");
    // high is known not to fit, since the full name was just measured. With 10 characters of which
    // 6 fit, mid goes 5, 7, 6 and low ends at 6.
    int low = 0, high = name.length(); // the longest kept length that fits lies in [low, high)
    auto shortened = [&](int kept) {
        // The head takes the odd character: 5 kept gives 3 in front and 2 at the end.
        const int head = (kept + 1) / 2;
        return name.substring(0, head) + ellipsis + name.substring(name.length() - (kept - head));
    };
    while (high - low > 1) {
        const int mid = (low + high) / 2;
        if (dialoglayout::lineCount(withName(shortened(mid)), font, titleWidth) <= titleLines)
            low = mid;
        else
            high = mid;
    }
    return withName(shortened(low));
}

} // namespace

SaveConfirmDialog::SaveConfirmDialog(const juce::String& projectName)
    : dontSaveButton(TRANS("Don't Save")), cancelButton(TRANS("Cancel")), saveButton(TRANS("Save")),
      logo(artwork::logo()) {
    message =
        dialoglayout::makeLabel(TRANS("Your changes will be lost if you don't save them. "), fonts::arialFont(13.0f));
    message->setBounds(100, 74, 324, 14);
    addAndMakeVisible(*message);

    for (auto* button : {&dontSaveButton, &cancelButton, &saveButton}) {
        dialoglayout::styleButton(*button, buttonColour);
        button->addListener(this);
        addAndMakeVisible(*button);
    }
    dontSaveButton.setBounds(103, 108, 125, 24);
    cancelButton.setBounds(296, 108, 100, 24);
    saveButton.setBounds(411, 108, 100, 24);

    const juce::Font titleFont = fonts::arialFont(15.0f, juce::Font::bold);
    title = dialoglayout::makeLabel(titleFor(projectName, titleFont), titleFont);
    // The width must be the one titleFor() measured with, or the title could wrap differently from
    // what was counted.
    title->setBounds(100, 25, titleWidth, 47);
    addAndMakeVisible(*title);

    setSize(550, 150);
}

SaveConfirmDialog::~SaveConfirmDialog() {
    for (auto* button : {&dontSaveButton, &cancelButton, &saveButton})
        button->removeListener(this);
}

void SaveConfirmDialog::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(0xffefefef));
    dialoglayout::drawLogo(g, logo.get(), {24, 25, 64, 64});
}

void SaveConfirmDialog::buttonClicked(juce::Button* button) {
    if (button == &saveButton)
        finish(save);
    else if (button == &dontSaveButton)
        finish(dontSave);
    else
        finish(cancelled);
}
