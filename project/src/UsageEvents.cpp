/*
 * Passes usage events to one exchangeable handler and drops them while none is set.
 */
#include "project/UsageEvents.h"

#include <mutex>

namespace usageevents {

namespace {

std::mutex& handlerLock() {
    static std::mutex lock;
    return lock;
}

Handler& installed() {
    static Handler handler;
    return handler;
}

} // namespace

void setHandler(Handler handler) {
    const std::lock_guard<std::mutex> lock(handlerLock());
    installed() = std::move(handler);
}

void log(const juce::String& name, const juce::StringPairArray& parameters, int type) {
    // The handler is copied under the lock and called after it is released, so a slow handler
    // blocks nobody and one that calls setHandler() does not deadlock.
    Handler handler;
    {
        const std::lock_guard<std::mutex> lock(handlerLock());
        handler = installed();
    }
    if (handler)
        handler(name, parameters, type);
}

} // namespace usageevents
