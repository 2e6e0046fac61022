/*
 * Holds separation results and their tracks in memory and carries them to and from the project
 * file's XML. A result creates its tracks once, in its constructor; loading only fills those in,
 * handing each track element to the track at the matching position, so a file can neither add nor
 * remove tracks. Numbers from the file are limited on the way in, and bad names or types are
 * reported through the context's error list while loading goes on.
 */
#include "project/Algorithm.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Keeps a hostile value from swelling the error list: long names are cut for the message.
juce::String quoteForMessage(const juce::String& value) {
    constexpr int kLongest = 80;
    return "\"" + (value.length() > kLongest ? value.substring(0, kLongest) + "..." : value) + "\"";
}

} // namespace

TrackModel::TrackModel(TrackKind k) : kind(k), fileName(getDefaultFileName(k)) {}

void TrackModel::loadFromXml(const juce::XmlElement& element, PersistenceContext& context) {
    // Starting from the default means that a rejected name leaves the track with its standard
    // file, not with a name from an earlier load.
    fileName = getDefaultFileName(kind);
    if (element.hasAttribute("file_name")) {
        const juce::String stored = element.getStringAttribute("file_name");
        // The name is joined to the result folder; anything but a plain file name there could
        // make a later read or write land outside the project folder.
        if (isSafeFileName(stored))
            fileName = stored;
        else
            context.errors.add(TRANS("Invalid track file name: ") + quoteForMessage(stored));
    }
    fileUrl = element.getStringAttribute("file_url");
    gain = limitGain(projectxml::readDouble(element, "gain", 1.0));
    pan = limitPan(projectxml::readDouble(element, "pan", 0.5));
    muted = projectxml::readBool(element, "muted", false);
    balance = limitBalance(projectxml::readDouble(element, "balance", 0.0));
    quality = normaliseQuality(projectxml::readInt(element, "quality", 0));
}

// Takes a double so that the limit applies before narrowing to float: 3.5 becomes 2.0. NaN and
// infinities give the default 1.0, not the nearest end.
float TrackModel::limitGain(double value) {
    return static_cast<float>(std::isfinite(value) ? std::clamp(value, 0.0, 2.0) : 1.0);
}

float TrackModel::limitPan(double value) {
    return static_cast<float>(std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.5);
}

float TrackModel::limitBalance(double value) {
    // Beyond the float range a value is as unusable as an infinity.
    if (!std::isfinite(value) || std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max()))
        return 0.0f;
    return static_cast<float>(value);
}

std::unique_ptr<juce::XmlElement> TrackModel::createXml(PersistenceContext&) const {
    auto element = std::make_unique<juce::XmlElement>("track");
    element->setAttribute("type", toInt(kind));
    element->setAttribute("file_name", fileName);
    element->setAttribute("gain", projectxml::formatNumber(gain));
    element->setAttribute("pan", projectxml::formatNumber(pan));
    element->setAttribute("muted", muted ? 1 : 0);
    element->setAttribute("balance", projectxml::formatNumber(balance));
    element->setAttribute("quality", normaliseQuality(quality));
    element->setAttribute("file_url", fileUrl);
    return element;
}

Algorithm::Algorithm(AlgorithmType t) : type(t), name(getDisplayName(t)) {
    if (type == AlgorithmType::source) {
        tracks.push_back(std::make_unique<TrackModel>(TrackKind::source));
    } else {
        // The order must follow the TrackKind values 0, 1 and 2, because getTrack and loadFromXml
        // use the kind as the position.
        for (TrackKind kind : {TrackKind::vocals, TrackKind::drums, TrackKind::music})
            tracks.push_back(std::make_unique<TrackModel>(kind));
    }
}

// The song's own result gives its single track for whatever kind is asked, so a caller needing an
// exact kind must check it. Elsewhere the kind is the position: source is 4, beyond the three
// tracks, and gives null, as does a negative value, which turns into a large unsigned number.
TrackModel* Algorithm::getTrack(TrackKind kind) {
    const int index = type == AlgorithmType::source ? 0 : toInt(kind);
    if (static_cast<unsigned>(index) >= tracks.size())
        return nullptr;
    return tracks[static_cast<size_t>(index)].get();
}

const TrackModel* Algorithm::getTrack(TrackKind kind) const {
    return const_cast<Algorithm*>(this)->getTrack(kind);
}

void Algorithm::loadFromXml(const juce::XmlElement& element, PersistenceContext& context) {
    name = element.getStringAttribute("name", getDisplayName(type));
    mixUrl = element.getStringAttribute("mix_url");
    feedbackId = element.getStringAttribute("feedback_id");

    for (auto* child : element.getChildWithTagNameIterator("track")) {
        // A missing type reads as -1, which the unsigned comparison below rejects along with
        // numbers past the last track.
        int32_t index = projectxml::readInt(*child, "type", -1);
        // Files of version 0 numbered the tracks drums 0, music 1, vocals 2.
        if (context.fileVersion == 0 && index >= 0 && index <= 2)
            index = (index + 1) % 3;
        if (type == AlgorithmType::source) {
            if (index == toInt(TrackKind::source))
                index = 0;
            else
                context.errors.add(TRANS("Unexpected track type") + juce::String(index));
        }
        if (static_cast<uint32_t>(index) < tracks.size())
            tracks[static_cast<size_t>(index)]->loadFromXml(*child, context);
    }
}

std::unique_ptr<juce::XmlElement> Algorithm::createXml(PersistenceContext& context) const {
    auto element = std::make_unique<juce::XmlElement>("algorithm");
    element->setAttribute("type", toInt(type));
    element->setAttribute("name", name);
    element->setAttribute("mix_url", mixUrl);
    element->setAttribute("feedback_id", feedbackId);
    // The parent element takes ownership of each child added to it, hence the release.
    for (const auto& track : tracks)
        if (auto child = track->createXml(context))
            element->addChildElement(child.release());
    return element;
}
