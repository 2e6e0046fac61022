/*
 * Shows the commands by category with their shortcut keys and lets the user add and delete keys.
 * The components form a tree, from the scrolled list through categories and commands to single
 * keys; heights are summed upwards by requiredHeight() and places handed downwards by resized().
 * All of them work on one KeyPressMappingSet: an edit changes only the set, whose change message
 * makes the list rebuild its whole tree. Rows can therefore vanish while a question is open.
 * Dialogs, the menu and storing go through ShortcutEditorSeams, and the changed keys are stored
 * when the editor is destroyed.
 */
#include "ui/dialogs/ShortcutEditor.h"

#include "ui/look/Fonts.h"

#include <settings/SettingsKeys.h>
#include <settings/SettingsStore.h>

namespace {

using namespace shortcutlayout;

juce::Colour backgroundOf(const juce::Component& component) {
    // Asks the look and feel directly, so a colour set on the component itself has no effect here.
    return component.getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId);
}

void paintPanel(juce::Graphics& g, const juce::Component& component) {
    g.fillAll(backgroundOf(component));
    g.setColour(juce::Colour(outline));
    g.drawRect(component.getLocalBounds(), 1);
}

void setUpLabel(juce::Label& label, const juce::String& text, const juce::Font& font,
                juce::Justification justification) {
    label.setText(text, juce::dontSendNotification);
    label.setFont(font);
    label.setColour(juce::Label::textColourId, juce::Colours::black);
    label.setJustificationType(justification);
    label.setEditable(false, false, false);
}

// A command the manager does not know counts as hidden, as does one flagged to stay out of key
// editors.
bool isShown(const juce::ApplicationCommandManager& manager, juce::CommandID command) {
    const auto* info = manager.getCommandForID(command);
    return info != nullptr && (info->flags & juce::ApplicationCommandInfo::hiddenFromKeyEditor) == 0;
}

// Keeps the manager's order. An empty result makes rebuild() leave the category out.
juce::Array<juce::CommandID> shownCommandsOf(const juce::ApplicationCommandManager& manager,
                                             const juce::String& category) {
    juce::Array<juce::CommandID> shown;
    for (const auto command : manager.getCommandsInCategory(category))
        if (isShown(manager, command))
            shown.add(command);
    return shown;
}

// Stacks rows from y downwards, each as high as it needs while space lasts.
template <typename Rows> void stack(Rows& rows, int x, int y, int width, int height) {
    for (auto& row : rows) {
        // A row gets what is left once space runs short, and later ones get zero, not a negative
        // height. Three rows that need 30 each in a height of 50 get 30, 20 and 0.
        const int rowHeight = juce::jmax(0, juce::jmin(height - y, row->requiredHeight()));
        row->setBounds(x, y, width, rowHeight);
        y += rowHeight;
    }
}

} // namespace

// Fills in the real menu and the real store; both are plain function members, so they can be
// exchanged after construction.
ShortcutEditorSeams::ShortcutEditorSeams(DialogRunner& runner) : dialogs(runner) {
    chooseAddShortcut = [](juce::Component& target) {
        juce::PopupMenu menu;
        menu.addItem(1, TRANS("Add a new shortcut"));
        // Waits for the menu to close. Dismissing it gives 0, which counts as no.
        return menu.showMenu(juce::PopupMenu::Options().withTargetComponent(&target)) == 1;
    };
    storeDifferences = [](const juce::XmlElement& differences) {
        // The shared store is fetched for each call and held only while saving, so the editor does
        // not keep it alive.
        juce::SharedResourcePointer<SettingsStore> store;
        store->getUserSettings()->setValue(settings::userShortcuts, &differences);
        store->saveIfNeeded();
    };
}

// -------------------------------------------------------------------------------------------------

KeyEntryWindow::KeyEntryWindow(juce::KeyPressMappingSet& mappingSet) : mappings(mappingSet) {
    setUpLabel(instructionLabel, TRANS("Please press a new shortcut key combination..."),
               fonts::arialFont(16.0f, juce::Font::bold), juce::Justification::centredLeft);
    instructionLabel.setBounds(10, 20, 280, 128);
    addAndMakeVisible(instructionLabel);

    lastKeyLabel.setName("keyPress");
    setUpLabel(lastKeyLabel, {}, fonts::arialFont(15.0f), juce::Justification::centred);
    lastKeyLabel.setBounds(0, 160, 300, 24);
    addAndMakeVisible(lastKeyLabel);

    ok.setButtonText(TRANS("OK"));
    ok.setBounds(40, 200, 90, 24);
    // Stays off until keyPressed() has seen a free key, so OK cannot end the window with nothing
    // captured.
    ok.setEnabled(false);
    // A focused button would take keys such as space or return for itself, and they could then not
    // be chosen as shortcuts.
    ok.setWantsKeyboardFocus(false);
    ok.addListener(this);
    addAndMakeVisible(ok);

    cancel.setButtonText(TRANS("Cancel"));
    cancel.setBounds(170, 200, 90, 24);
    cancel.setWantsKeyboardFocus(false);
    cancel.addListener(this);
    addAndMakeVisible(cancel);

    setWantsKeyboardFocus(true);
    setSize(300, 250);

    // The dialog window takes the focus for itself when it opens; the keys must come here. A timer
    // on the message thread, through a safe pointer: the window may be gone by then.
    juce::Timer::callAfterDelay(focusDelayMs, [self = juce::Component::SafePointer<KeyEntryWindow>(this)] {
        if (self != nullptr && self->isShowing())
            self->grabKeyboardFocus();
    });
}

KeyEntryWindow::~KeyEntryWindow() {
    ok.removeListener(this);
    cancel.removeListener(this);
}

// Shows each key pressed and decides whether it may be accepted; the mapping set is only read
// here, and addShortcut() makes the assignment after the window has ended.
bool KeyEntryWindow::keyPressed(const juce::KeyPress& key) {
    const juce::String description = key.getTextDescription();
    lastKeyLabel.setText(description, juce::dontSendNotification);

    const juce::CommandID owner = mappings.findCommandForKeyPress(key);
    // Zero means no command has this key. A taken key switches OK off again, even if a free one
    // was captured just before, so the older key cannot be accepted by mistake.
    if (owner != 0) {
        instructionLabel.setText("'" + description + "'" + TRANS(" is currently assigned to ") + "'" +
                                     mappings.getCommandManager().getNameOfCommand(owner) + "'\n\n" +
                                     TRANS("Please press a new shortcut key combination..."),
                                 juce::dontSendNotification);
        ok.setEnabled(false);
    } else {
        // Rebuilt without its text character. JUCE treats a zero character as matching any, so the
        // shortcut depends on key code and modifiers alone.
        captured = juce::KeyPress(key.getKeyCode(), key.getModifiers(), 0);
        instructionLabel.setText(TRANS("Press OK to accept the new shortcut."), juce::dontSendNotification);
        ok.setEnabled(true);
    }
    // Not consumed: the enclosing window still sees it, so the escape key closes it.
    return false;
}

void KeyEntryWindow::buttonClicked(juce::Button* button) {
    // addShortcut() uses the captured key only for a result of 1.
    finish(button == &ok ? 1 : 0);
}

// -------------------------------------------------------------------------------------------------

ShortcutComponent::ShortcutComponent(juce::KeyPressMappingSet& mappingSet, ShortcutEditorSeams& editorSeams,
                                     juce::CommandID commandID, const juce::KeyPress& keyPress)
    : mappings(mappingSet), seams(editorSeams), command(commandID), key(keyPress) {
    setTooltip(TRANS("Click to delete this shortcut"));
}

void ShortcutComponent::askToRemove() {
    // The list may be rebuilt while the question is open, deleting this component: work on copies.
    const juce::KeyPress keyToRemove = key;
    // The set itself outlives the list, so a reference to it stays good when this component is
    // deleted.
    juce::KeyPressMappingSet& set = mappings;
    const int result = showStatusDialog(
        seams.dialogs, DialogText::own("Really delete?"),
        DialogText::own("Delete shortcut 'ZZZ'?").replacing("ZZZ", DialogText::outside(key.getTextDescription())),
        "Delete", true, this);
    // Uses only the local copies, as no member may be touched once the dialog has run. The row
    // disappears later, when the set's change message rebuilds the list.
    if (result == 1)
        set.removeKeyPress(keyToRemove);
}

// Draws the key's text on a rounded cap only as wide as the text needs.
void ShortcutComponent::paint(juce::Graphics& g) {
    const juce::String text = key.getTextDescription();
    const juce::Font font = fonts::arialFont(11.0f);
    // The text width is rounded up and given 10 pixels of padding, but stays within the component.
    // A text 40.2 wide gives 51; in a component 45 wide the cap is 45 and the text is cut with an
    // ellipsis.
    const int capWidth = juce::jmin(getWidth(), static_cast<int>(std::ceil(font.getStringWidthFloat(text))) + 10);
    const juce::Rectangle<float> cap(0.0f, 1.0f, static_cast<float>(capWidth),
                                     static_cast<float>(juce::jmax(0, getHeight() - 2)));
    g.setColour(juce::Colour(keyCap));
    g.fillRoundedRectangle(cap, 4.0f);
    g.setColour(juce::Colours::black);
    g.setFont(font);
    g.drawText(text, cap, juce::Justification::centred, true);
}

// The whole component reacts, including the strip to the right of the cap.
void ShortcutComponent::mouseDown(const juce::MouseEvent&) {
    askToRemove();
}

// -------------------------------------------------------------------------------------------------

CommandComponent::CommandComponent(juce::KeyPressMappingSet& mappingSet, ShortcutEditorSeams& editorSeams,
                                   juce::CommandID commandID)
    : mappings(mappingSet), seams(editorSeams), command(commandID) {
    setUpLabel(name, TRANS(mappings.getCommandManager().getNameOfCommand(command)), fonts::arialFont(14.0f),
               juce::Justification::centredLeft);
    // A click on the name is a click on the command.
    name.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(name);
    setTooltip(TRANS("Click to add a new shortcut for this command"));

    // A snapshot of the keys at construction. This row does not follow later changes; rebuild()
    // replaces it with a new one.
    for (const auto& key : mappings.getKeyPressesAssignedToCommand(command)) {
        keys.push_back(std::make_unique<ShortcutComponent>(mappings, seams, command, key));
        addAndMakeVisible(*keys.back());
    }
}

// One line for the name and one for each key, so a command with two keys needs three lines and one
// without keys still needs one.
int CommandComponent::requiredHeight() const {
    return rowHeight + rowHeight * static_cast<int>(keys.size());
}

// Asks through the menu first, then captures a key in a modal window, and assigns it only if that
// window ended with OK.
void CommandComponent::addShortcut() {
    if (!seams.chooseAddShortcut(*this))
        return;
    // The list may be rebuilt while the capture window is open, deleting this component.
    const juce::CommandID commandID = command;
    juce::KeyPressMappingSet& set = mappings;
    // Lives on this stack frame, not in the component tree, so its captured key can still be read
    // after a rebuild has deleted this row.
    KeyEntryWindow window(mappings);
    DialogWindowOptions options;
    options.title = DialogText::own("Edit Keyboard Shortcuts");
    options.centreAround = this;
    options.escapeKeyCloses = true;
    options.nativeTitleBar = true;
    options.resizable = false;
    const int result = seams.dialogs.run(window, options);
    // A key code of 0 means nothing was captured, which a scripted result of 1 can bring about
    // without any key press. Only locals are used from here on.
    if (result == 1 && window.capturedKey().getKeyCode() != 0)
        set.addKeyPress(commandID, window.capturedKey());
}

void CommandComponent::paint(juce::Graphics& g) {
    g.fillAll(backgroundOf(*this));
}

// Gives the name the first line and each key one line below it, indented. In a height of two and a
// half lines the first key gets a full line, the second half a line and further ones nothing.
void CommandComponent::resized() {
    name.setBounds(0, 0, getWidth(), juce::jmin(getHeight(), rowHeight));
    const int x = juce::jmin(getWidth(), keyIndent);
    int y = rowHeight;
    for (auto& key : keys) {
        const int height = juce::jmax(0, juce::jmin(getHeight() - y, rowHeight));
        key->setBounds(x, y, juce::jmax(0, getWidth() - keyIndent), height);
        y += height;
    }
}

void CommandComponent::mouseDown(const juce::MouseEvent&) {
    addShortcut();
}

// -------------------------------------------------------------------------------------------------

CommandCategoryComponent::CommandCategoryComponent(juce::KeyPressMappingSet& mappings, ShortcutEditorSeams& seams,
                                                   const juce::String& categoryName,
                                                   const juce::Array<juce::CommandID>& shownCommands)
    : category(categoryName) {
    setUpLabel(name, TRANS(category), fonts::arialFont(16.0f, juce::Font::bold), juce::Justification::centredLeft);
    addAndMakeVisible(name);
    // The caller has already filtered out hidden commands, so each one given here gets a row.
    for (const auto command : shownCommands) {
        rows.push_back(std::make_unique<CommandComponent>(mappings, seams, command));
        addAndMakeVisible(*rows.back());
    }
}

// The heading's line plus whatever the commands need, which changes with the number of keys they
// have.
int CommandCategoryComponent::requiredHeight() const {
    int height = rowHeight;
    for (const auto& row : rows)
        height += row->requiredHeight();
    return height;
}

void CommandCategoryComponent::paint(juce::Graphics& g) {
    g.fillAll(backgroundOf(*this));
}

void CommandCategoryComponent::resized() {
    name.setBounds(0, 0, getWidth(), juce::jmin(getHeight(), rowHeight));
    // Starts below the heading. The limits on x and width keep both valid when the component is
    // narrower than the indent.
    stack(rows, juce::jmin(getWidth(), commandIndent), rowHeight, juce::jmax(0, getWidth() - commandIndent),
          getHeight());
}

// -------------------------------------------------------------------------------------------------

CategoryListComponent::CategoryListComponent(juce::KeyPressMappingSet& mappingSet, ShortcutEditorSeams& editorSeams)
    : mappings(mappingSet), seams(editorSeams) {
    // The set reports each change of its keys through this listener, which is how an edit made in
    // any row reaches the display.
    mappings.addChangeListener(this);
    // The width is still zero at this point, so rows get no width until
    // ShortcutEditorComponent::resized() sets the real one.
    rebuild();
}

CategoryListComponent::~CategoryListComponent() {
    // The set lives on after the list and would otherwise call a deleted listener.
    mappings.removeChangeListener(this);
}

// The full height of the content, which the viewport scrolls over.
int CategoryListComponent::requiredHeight() const {
    int height = 0;
    for (const auto& category : shown)
        height += category->requiredHeight();
    return height;
}

// Finds only commands that have a row, and gives null for hidden or unknown ones. The pointer is
// good until the next rebuild(), which deletes the rows.
CommandComponent* CategoryListComponent::findCommand(juce::CommandID command) const {
    for (const auto& category : shown)
        for (const auto& row : category->commands())
            if (row->getCommand() == command)
                return row.get();
    return nullptr;
}

// JUCE delivers the set's change messages later from the message loop, so the rows are not deleted
// inside the call that changed a key. A modal dialog runs that loop too, which is why rows copy
// what they need before asking.
void CategoryListComponent::changeListenerCallback(juce::ChangeBroadcaster*) {
    rebuild();
}

void CategoryListComponent::rebuild() {
    // Deletes all rows, and any pointer from findCommand() with them.
    shown.clear();
    const auto& manager = mappings.getCommandManager();
    for (const auto& category : manager.getCommandCategories()) {
        // A category with nothing to show gets no heading either.
        const auto commands = shownCommandsOf(manager, category);
        if (commands.isEmpty())
            continue;
        shown.push_back(std::make_unique<CommandCategoryComponent>(mappings, seams, category, commands));
        addAndMakeVisible(*shown.back());
    }
    // Keeps the width and takes the new height, so the scroll range follows when keys are added or
    // removed.
    setSize(getWidth(), requiredHeight());
    // Same size as before (a key moved between commands): the rows still need their places.
    resized();
}

void CategoryListComponent::paint(juce::Graphics& g) {
    paintPanel(g, *this);
}

void CategoryListComponent::resized() {
    stack(shown, 0, 0, getWidth(), getHeight());
}

// -------------------------------------------------------------------------------------------------

ShortcutEditorComponent::ShortcutEditorComponent(juce::KeyPressMappingSet& mappingSet, DialogRunner& dialogs)
    : mappings(mappingSet), editorSeams(dialogs), view(std::make_unique<juce::Viewport>()),
      categoryList(std::make_unique<CategoryListComponent>(mappings, editorSeams)) {
    // Scrolls up and down only.
    view->setScrollBarsShown(true, false);
    // False leaves ownership with categoryList, so the viewport does not delete it.
    view->setViewedComponent(categoryList.get(), false);
    addAndMakeVisible(*view);
}

ShortcutEditorComponent::~ShortcutEditorComponent() {
    // True writes only what differs from the default keys. Edits work in the set at once but are
    // stored here, so the set must still exist when the editor is destroyed.
    if (const auto differences = mappings.createXml(true); differences != nullptr && editorSeams.storeDifferences)
        editorSeams.storeDifferences(*differences);
    // The viewport has to let go of the list before the list is deleted. The list goes here, ahead
    // of the members, because its rows refer to editorSeams.
    view->setViewedComponent(nullptr, false);
    view.reset();
    categoryList.reset();
}

void ShortcutEditorComponent::paint(juce::Graphics& g) {
    paintPanel(g, *this);
}

void ShortcutEditorComponent::resized() {
    // Leaves 10 pixels on each side, so 300 by 200 gives a view of 280 by 180, and a size below 20
    // gives zero instead of a negative one.
    view->setBounds(10, 10, juce::jmax(0, getWidth() - 20), juce::jmax(0, getHeight() - 20));
    // Takes the height from the rows and not from the window, so that content taller than the view
    // can be scrolled.
    categoryList->setBounds(0, 0, getWidth(), categoryList->requiredHeight());
}
