#pragma once

#include "project/Persistence.h"
#include "project/ProjectTypes.h"

#include <memory>
#include <vector>

// One track of a separation result with its mixing settings.
class TrackModel : public XmlPersistent {
public:
    explicit TrackModel(TrackKind kind);

    void loadFromXml(const juce::XmlElement& element, PersistenceContext& context) override;
    std::unique_ptr<juce::XmlElement> createXml(PersistenceContext& context) const override;

    const TrackKind kind;
    juce::String fileName; // inside the result's folder
    juce::String fileUrl;  // the track at the service
    float gain = 1.0f;     // 0..2
    float pan = 0.5f;      // 0..1, 0.5 centre
    float balance = 0.0f;  // separation-balance amount
    bool muted = false;
    int32_t quality = 0; // 0 unset, 1 good, 2 bad; anything else counts as 0

    static int32_t normaliseQuality(int32_t value) { return value == 1 || value == 2 ? value : 0; }
    // What a gain, pan or balance becomes when it is stored, from a file or a control alike: a value
    // that is not a usable number is the default, a gain or pan outside its range its nearest end.
    static float limitGain(double value);
    static float limitPan(double value);
    static float limitBalance(double value);
};

// One separation result: the song alone (type source) or the three separated tracks of one
// algorithm, in the order vocals, drums, music.
class Algorithm : public XmlPersistent {
public:
    explicit Algorithm(AlgorithmType type);

    void loadFromXml(const juce::XmlElement& element, PersistenceContext& context) override;
    std::unique_ptr<juce::XmlElement> createXml(PersistenceContext& context) const override;

    // The source result answers every kind with its one track; a separated result answers by
    // index, so kind source (or any unknown kind) has no track there.
    TrackModel* getTrack(TrackKind kind);
    const TrackModel* getTrack(TrackKind kind) const;
    int getNumTracks() const { return static_cast<int>(tracks.size()); }

    const AlgorithmType type;
    juce::String name;
    juce::String feedbackId;
    juce::String mixUrl;
    std::vector<std::unique_ptr<TrackModel>> tracks;
};
