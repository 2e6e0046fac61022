#include "service/ProgressMessage.h"

#include <project/SeparationProgress.h>

juce::String ProgressMessage::encode(const juce::String& message, int progress) {
    return message + "~" + juce::String(progress);
}

ProgressMessage ProgressMessage::decode(const juce::String& text) {
    // One reading of the encoding, shared with the views that show progress without the service
    // client.
    const SeparationProgress read = SeparationProgress::decode(text);
    return {read.text, read.percent};
}
