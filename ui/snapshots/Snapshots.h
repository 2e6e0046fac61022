#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// The snapshot program's catalogue: every component in each of its states, built at its own size.
// Each area of the interface lists its own snapshots in a file of its own.
namespace snapshots {

struct Snapshot {
    juce::String name; // the PNG's file name without ".png"
    std::function<std::unique_ptr<juce::Component>()> make;
};
using Catalogue = std::vector<Snapshot>;

Catalogue lookSnapshots();
Catalogue dialogSnapshots();
Catalogue viewSnapshots();
Catalogue artworkSnapshots();

// A later file of snapshots adds its catalogue without touching the program's main:
//   static const snapshots::Registration registration{&mySnapshots};
using CatalogueMaker = Catalogue (*)();
std::vector<CatalogueMaker>& registeredCatalogues();
struct Registration {
    explicit Registration(CatalogueMaker maker) { registeredCatalogues().push_back(maker); }
};

} // namespace snapshots
