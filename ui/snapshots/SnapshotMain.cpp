// varnu-ui-snapshots DIR [NAME-FILTER]: paints every component and dialog of the interface in each
// of its states into DIR/<name>.png, without a display, with the application's look.
#include "ui/look/VarnuLookAndFeel.h"
#include "ui/snapshots/Snapshots.h"

#include <iostream>

namespace snapshots {
// A local static is created on first use, so registrations from other files can arrive during
// static initialisation in whatever order those files are initialised.
std::vector<CatalogueMaker>& registeredCatalogues() {
    static std::vector<CatalogueMaker> makers;
    return makers;
}
} // namespace snapshots

// Returns 0 when every attempted picture was written, 1 when the folder or a picture failed, and 2
// for wrong arguments. A filter that matches nothing still gives 0.
int main(int argc, char* argv[]) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: varnu-ui-snapshots DIR [NAME-FILTER]\n";
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    VarnuLookAndFeel look;
    juce::LookAndFeel::setDefaultLookAndFeel(&look);

    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    if (!folder.createDirectory()) {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }
    const juce::String filter = argc == 3 ? juce::String(argv[2]) : juce::String();

    int written = 0;
    int failed = 0;
    std::vector<snapshots::CatalogueMaker> makers{&snapshots::lookSnapshots, &snapshots::dialogSnapshots,
                                                  &snapshots::viewSnapshots, &snapshots::artworkSnapshots};
    // Registered catalogues follow the four named ones; nothing should depend on their order among
    // themselves.
    for (auto maker : snapshots::registeredCatalogues())
        makers.push_back(maker);
    for (auto maker : makers) {
        const auto catalogue = maker();
        for (const auto& snapshot : catalogue) {
            // The match is case-sensitive and may fall anywhere in the name. It comes before
            // make(), so skipped components are never built.
            if (filter.isNotEmpty() && !snapshot.name.contains(filter))
                continue;
            auto component = snapshot.make();
            const auto image = component->createComponentSnapshot(component->getLocalBounds(), true, 1.0f);
            const juce::File file = folder.getChildFile(snapshot.name + ".png");
            // The stream would otherwise append the new image to an old file.
            file.deleteFile();
            juce::FileOutputStream out(file);
            juce::PNGImageFormat png;
            if (!out.openedOk() || !png.writeImageToStream(image, out)) {
                std::cerr << "cannot write " << file.getFullPathName() << "\n";
                ++failed;
                // One failed picture does not stop the rest; it only affects the exit code.
                continue;
            }
            ++written;
        }
    }
    // The look is a local object, so JUCE must drop its pointer before the look is destroyed.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    std::cout << written << " snapshots in " << folder.getFullPathName() << "\n";
    return failed == 0 ? 0 : 1;
}
