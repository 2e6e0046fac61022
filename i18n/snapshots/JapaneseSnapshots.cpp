// The interface in Japanese, for looking at: glyphs that the fonts lack show as boxes or gaps, and
// longer or shorter texts show where a layout clips them.
#include "i18n/Language.h"

#include <ui/snapshots/Snapshots.h>

namespace snapshots {
namespace {

// Holds a snapshot's component made and painted with the Japanese mappings installed: texts looked
// up while painting are translated too. English again when it goes.
class InJapanese : public juce::Component {
public:
    explicit InJapanese(const Snapshot& english) {
        const juce::String file = i18n::translationFile(i18n::japanese);
        juce::LocalisedStrings::setCurrentMappings(new juce::LocalisedStrings(file, false));
        content = english.make();
        setSize(content->getWidth(), content->getHeight());
        addAndMakeVisible(*content);
    }
    ~InJapanese() override {
        content.reset();
        juce::LocalisedStrings::setCurrentMappings(nullptr);
    }

private:
    std::unique_ptr<juce::Component> content;
};

Catalogue japaneseSnapshots() {
    const juce::StringArray wanted{"status-cancel", "save-untitled",      "import-notice",          "export-selection",
                                   "about",         "project-view-empty", "project-view-separated", "download-running"};
    Catalogue result;
    for (auto maker : {&dialogSnapshots, &viewSnapshots})
        for (const auto& snapshot : maker())
            if (wanted.contains(snapshot.name))
                result.push_back({"ja-" + snapshot.name, [snapshot] {
                                      return std::unique_ptr<juce::Component>(std::make_unique<InJapanese>(snapshot));
                                  }});
    return result;
}

static const Registration registration{&japaneseSnapshots};

} // namespace
} // namespace snapshots
