#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

// The audio output device and the player that feeds it one source at a time: the project of the
// front tab. Message thread only.
class AudioSystem : public juce::ChangeBroadcaster, public juce::ChangeListener {
public:
    // Opens two output channels on the device described by savedState (the device manager's state
    // as saved in the settings), or on the default device when that is null or fails. The player is
    // attached to the device only when that succeeds; otherwise there is no audio output.
    explicit AudioSystem(const juce::XmlElement* savedState);
    ~AudioSystem() override;

    // Hands a source to the player: prepared first when the device runs, swapped in under the
    // player's lock, and the previous source released afterwards.
    void setSource(juce::AudioSource* source);
    void clearSource() { setSource(nullptr); }
    juce::AudioSource* getSource() const { return player.getCurrentSource(); }

    // Whether the player receives the device's callbacks.
    bool isPlayerAttached() const { return attached; }
    // The device manager's error text from start-up, empty when the device opened.
    const juce::String& getInitialisationError() const { return initialisationError; }

    void changeListenerCallback(juce::ChangeBroadcaster*) override {}

    juce::AudioDeviceManager deviceManager;
    juce::AudioSourcePlayer player;

private:
    juce::String initialisationError;
    bool attached = false;
};
