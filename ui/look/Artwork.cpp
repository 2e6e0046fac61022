#include "ui/look/Artwork.h"

#include <VarnuArtwork.h>

namespace artwork {

std::unique_ptr<juce::Drawable> load(const juce::String& fileName) {
    for (int i = 0; i < VarnuArtwork::namedResourceListSize; ++i) {
        if (fileName != VarnuArtwork::originalFilenames[i])
            continue;
        int size = 0;
        if (const char* data = VarnuArtwork::getNamedResource(VarnuArtwork::namedResourceList[i], size))
            return juce::Drawable::createFromImageData(data, static_cast<size_t>(size));
    }
    return nullptr;
}

std::unique_ptr<juce::Drawable> logo() {
    return load("logo.svg");
}

std::unique_ptr<juce::Drawable> conversionIcon() {
    return load("logo.svg");
}

} // namespace artwork
