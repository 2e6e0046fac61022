#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <memory>
#include <span>

// The product's own pictures, embedded in the program (resources/artwork, drawn from the templates
// in resources/artwork-src by scripts/render-artwork). Views ask for a picture by name; the table
// below is the one place that knows its file and size.
namespace artwork {

enum class Picture {
    // The logo: dialogs draw it at 64 by 64 on their light background.
    logo,
    // The transport strip's logo, drawn at its own size on the dark strip.
    headerLogo,
    // The conversion notice's icon, on the light dialog background.
    conversionIcon,
    // Transport buttons, 35 by 22. Play shows the pause sign while playing (playOn).
    returnNormal,
    returnOver,
    returnDown,
    returnDisabled,
    playNormal,
    playOver,
    playDown,
    playDisabled,
    playOn,
    loopNormal,
    loopOver,
    loopDown,
    loopOn,
    loopDisabled,
    // Track header solo and mute buttons, 30 by 30; solo's "on" face is in the track's colour.
    soloNormal,
    soloOver,
    soloDisabled,
    soloOnVocals,
    soloOnDrums,
    soloOnMusic,
    soloOnSource,
    muteNormal,
    muteOver,
    muteDisabled,
    muteOn,
    // The button that plays the imported song, 122 by 32: on the drums header (normal, pressed)
    // and on the song's own header (tracks loaded, nothing loaded).
    songDrumsNormal,
    songDrumsPressed,
    songLoaded,
    songEmpty,
    // Drawn over the left 150 pixels of the track headers: one header, or three.
    columnSingle,
    columnThree,
    // Level meter bars, 204 by 8, stretched over each bar.
    meterUnlit,
    meterLit,
    // The master volume slider's groove and thumb (see masterSlider below).
    masterTrack,
    masterThumb,
    // Algorithm button faces: grey (not separated), blue (separating, current), dark (available).
    faceAutomaticHqGrey,
    faceAutomaticHqBlue,
    faceAutomaticHqDark,
    faceGenericHqGrey,
    faceGenericHqBlue,
    faceGenericHqDark,
    faceAdvancedGrey,
    faceAdvancedBlue,
    faceAdvancedDark,
    // The cancel button's cross in a circle, 26 by 26.
    cancelBright,
    cancelGrey,
};

struct PictureInfo {
    Picture picture;
    const char* fileName;
    int width;
    int height;
};

// One entry per picture, in the order of Picture.
inline constexpr PictureInfo pictureTable[] = {
    {Picture::logo, "logo.png", 512, 512},
    {Picture::headerLogo, "header-logo.png", 174, 18},
    {Picture::conversionIcon, "conversion-icon.png", 64, 64},
    {Picture::returnNormal, "return-normal.png", 35, 22},
    {Picture::returnOver, "return-over.png", 35, 22},
    {Picture::returnDown, "return-down.png", 35, 22},
    {Picture::returnDisabled, "return-disabled.png", 35, 22},
    {Picture::playNormal, "play-normal.png", 35, 22},
    {Picture::playOver, "play-over.png", 35, 22},
    {Picture::playDown, "play-down.png", 35, 22},
    {Picture::playDisabled, "play-disabled.png", 35, 22},
    {Picture::playOn, "play-on.png", 35, 22},
    {Picture::loopNormal, "loop-normal.png", 35, 22},
    {Picture::loopOver, "loop-over.png", 35, 22},
    {Picture::loopDown, "loop-down.png", 35, 22},
    {Picture::loopOn, "loop-on.png", 35, 22},
    {Picture::loopDisabled, "loop-disabled.png", 35, 22},
    {Picture::soloNormal, "solo-normal.png", 30, 30},
    {Picture::soloOver, "solo-over.png", 30, 30},
    {Picture::soloDisabled, "solo-disabled.png", 30, 30},
    {Picture::soloOnVocals, "solo-on-vocals.png", 30, 30},
    {Picture::soloOnDrums, "solo-on-drums.png", 30, 30},
    {Picture::soloOnMusic, "solo-on-music.png", 30, 30},
    {Picture::soloOnSource, "solo-on-source.png", 30, 30},
    {Picture::muteNormal, "mute-normal.png", 30, 30},
    {Picture::muteOver, "mute-over.png", 30, 30},
    {Picture::muteDisabled, "mute-disabled.png", 30, 30},
    {Picture::muteOn, "mute-on.png", 30, 30},
    {Picture::songDrumsNormal, "song-drums-normal.png", 122, 32},
    {Picture::songDrumsPressed, "song-drums-pressed.png", 122, 32},
    {Picture::songLoaded, "song-loaded.png", 122, 32},
    {Picture::songEmpty, "song-empty.png", 122, 32},
    {Picture::columnSingle, "column-single.png", 150, 100},
    {Picture::columnThree, "column-three.png", 150, 300},
    {Picture::meterUnlit, "meter-unlit.png", 204, 8},
    {Picture::meterLit, "meter-lit.png", 204, 8},
    {Picture::masterTrack, "master-track.png", 132, 24},
    {Picture::masterThumb, "master-thumb.png", 14, 18},
    {Picture::faceAutomaticHqGrey, "face-automatic-hq-grey.png", 192, 44},
    {Picture::faceAutomaticHqBlue, "face-automatic-hq-blue.png", 192, 44},
    {Picture::faceAutomaticHqDark, "face-automatic-hq-dark.png", 192, 44},
    {Picture::faceGenericHqGrey, "face-generic-hq-grey.png", 192, 44},
    {Picture::faceGenericHqBlue, "face-generic-hq-blue.png", 192, 44},
    {Picture::faceGenericHqDark, "face-generic-hq-dark.png", 192, 44},
    {Picture::faceAdvancedGrey, "face-advanced-grey.png", 600, 135},
    {Picture::faceAdvancedBlue, "face-advanced-blue.png", 600, 135},
    {Picture::faceAdvancedDark, "face-advanced-dark.png", 600, 135},
    {Picture::cancelBright, "cancel-bright.png", 26, 26},
    {Picture::cancelGrey, "cancel-grey.png", 26, 26},
};

consteval bool tableFollowsPictureOrder() {
    for (std::size_t i = 0; i < std::size(pictureTable); ++i)
        if (static_cast<std::size_t>(pictureTable[i].picture) != i)
            return false;
    return static_cast<std::size_t>(Picture::cancelGrey) + 1 == std::size(pictureTable);
}
static_assert(tableFollowsPictureOrder(), "every Picture has its entry, in the order of the enum");

inline constexpr const PictureInfo& info(Picture picture) {
    return pictureTable[static_cast<std::size_t>(picture)];
}

// The master volume slider the two slider pictures are made for: the thumb travels over the
// groove's 132 pixels between the 14-pixel thumb radii, and the thumb offset centres it on the
// groove.
struct MasterSlider {
    int width = 160;
    int height = 24;
    int thumbOffset = 2;
};
inline constexpr MasterSlider masterSlider{};

// The picture as an image (decoded once and cached) or as a drawable of that image; an invalid
// image or nullptr only if the program was built without it.
juce::Image image(Picture picture);
std::unique_ptr<juce::Drawable> drawable(Picture picture);

// The face of an algorithm button for an AlgorithmType (2 "Automatic HQ", 4 "Generic HQ",
// 5 "Advanced") in an AlgorithmState (0 to 3: grey, blue, dark, blue).
Picture algorithmFace(int algorithmType, int algorithmState);
// The solo button's "on" face for a TrackKind (0 vocals, 1 drums, 2 music, 4 the song).
Picture soloOn(int trackKind);
// The cancel cross for the cancel button's state: bright in states 0 and 3, grey in 1 and 2.
Picture cancelCross(int state);

// The embedded picture with this file name (for example "logo.png"), or nullptr.
std::unique_ptr<juce::Drawable> load(const juce::String& fileName);

// The application logo, 512 by 512, shown at 64 by 64 in the dialogs.
std::unique_ptr<juce::Drawable> logo();
// The conversion notice's icon, 64 by 64.
std::unique_ptr<juce::Drawable> conversionIcon();

} // namespace artwork
