/*
 * Reads the settings that need more than one plain lookup, holding the file's re-entrant lock
 * throughout so that no other thread can change a value between the separate accesses.
 */
#include "settings/SettingsKeys.h"

namespace settings {

int readAutoAlgorithm(juce::PropertiesFile& file) {
    const juce::ScopedLock lock(file.getLock());
    const int value = file.getIntValue(autoAlgorithm, defaults::autoAlgorithm);
    if (value == 1 || value == 3) {
        file.setValue(autoAlgorithm, defaults::autoAlgorithm);
        return defaults::autoAlgorithm;
    }
    return value;
}

bool useTargetServer(juce::PropertiesFile& file) {
    const juce::ScopedLock lock(file.getLock());
    return file.getBoolValue(serverChoice, defaults::serverChoice) || file.getBoolValue(testMode, defaults::testMode);
}

} // namespace settings
