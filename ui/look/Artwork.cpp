/*
 * Finds pictures among the resources embedded in the program and hands them out as images or
 * drawables. Most callers name a Picture, whose file name comes from the header's table; the state
 * functions only choose which Picture to show.
 */
#include "ui/look/Artwork.h"

#include <VarnuArtwork.h>

namespace artwork {
namespace {

// The two resource arrays run in parallel, so the index of the matching file name also gives the
// resource name. An unknown name gives nullptr and size 0.
const char* embeddedData(const juce::String& fileName, int& size) {
    for (int i = 0; i < VarnuArtwork::namedResourceListSize; ++i)
        if (fileName == VarnuArtwork::originalFilenames[i])
            return VarnuArtwork::getNamedResource(VarnuArtwork::namedResourceList[i], size);
    size = 0;
    return nullptr;
}

} // namespace

juce::Image image(Picture picture) {
    int size = 0;
    const char* data = embeddedData(info(picture).fileName, size);
    return data != nullptr ? juce::ImageCache::getFromMemory(data, size) : juce::Image();
}

// Each call makes a new drawable that the caller owns, around the cached image.
std::unique_ptr<juce::Drawable> drawable(Picture picture) {
    const auto picked = image(picture);
    if (!picked.isValid())
        return nullptr;
    return std::make_unique<juce::DrawableImage>(picked);
}

Picture algorithmFace(int algorithmType, int algorithmState) {
    // Separating and current share the highlighted face; the button halves its opacity while
    // separating.
    const int shade = algorithmState == 0 ? 0 : (algorithmState == 2 ? 2 : 1);
    // The sum below relies on each face's grey, blue and dark standing together in that order in
    // the enum: type 4 in state 2 gives faceGenericHqGrey + 2, faceGenericHqDark.
    const Picture first = algorithmType == 2   ? Picture::faceAutomaticHqGrey
                          : algorithmType == 4 ? Picture::faceGenericHqGrey
                                               : Picture::faceAdvancedGrey;
    return static_cast<Picture>(static_cast<int>(first) + shade);
}

Picture soloOn(int trackKind) {
    switch (trackKind) {
    case 0:
        return Picture::soloOnVocals;
    case 1:
        return Picture::soloOnDrums;
    case 2:
        return Picture::soloOnMusic;
    default:
        return Picture::soloOnSource;
    }
}

Picture cancelCross(int state) {
    return state == 1 || state == 2 ? Picture::cancelGrey : Picture::cancelBright;
}

// Goes by file name alone, past the picture table and the image cache, so each call decodes the
// data again.
std::unique_ptr<juce::Drawable> load(const juce::String& fileName) {
    int size = 0;
    if (const char* data = embeddedData(fileName, size))
        return juce::Drawable::createFromImageData(data, static_cast<size_t>(size));
    return nullptr;
}

std::unique_ptr<juce::Drawable> logo() {
    return drawable(Picture::logo);
}

std::unique_ptr<juce::Drawable> conversionIcon() {
    return drawable(Picture::conversionIcon);
}

} // namespace artwork
