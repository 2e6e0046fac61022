#include "engine/AudioSystem.h"

AudioSystem::AudioSystem(const juce::XmlElement* savedState) {
    initialisationError = deviceManager.initialise(0, 2, savedState, true, {}, nullptr);
    if (initialisationError.isEmpty()) {
        deviceManager.addAudioCallback(&player);
        attached = true;
    }
    deviceManager.addChangeListener(this);
}

AudioSystem::~AudioSystem() {
    deviceManager.removeChangeListener(this);
    clearSource();
    if (attached)
        deviceManager.removeAudioCallback(&player);
    deviceManager.closeAudioDevice();
}

void AudioSystem::setSource(juce::AudioSource* source) {
    // The player prepares the new source with the device's block size and rate when it knows
    // them, swaps under its lock and releases the old one, in that order.
    if (player.getCurrentSource() != source)
        player.setSource(source);
}
