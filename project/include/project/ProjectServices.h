#pragma once

#include "project/UsageEvents.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

class LoginProvider;
class SeparationJob;
class VarnuProject;

// What a project needs from outside the project layer, handed to each project when it is made:
// the program builds it once (the service client's job and login, the analytics layer's
// receivers) and passes it to every project it opens. Anything left empty is simply not there: no
// job, no separation; no receiver, events go nowhere.
struct ProjectServices {
    using SeparationJobFactory = std::function<std::unique_ptr<SeparationJob>(VarnuProject&)>;
    using UserPropertiesHandler = std::function<void(const juce::StringPairArray&)>;

    // Makes the project's separation job, once, when the project is made.
    SeparationJobFactory makeSeparationJob;
    // The login a separation needs a token from and waits for. It must outlive every project it is
    // given to.
    LoginProvider* login = nullptr;
    // Usage events of the project's operations (exports); the receiver applies the user's consent.
    usageevents::Handler usageEvents;
    // The settings-derived analytics user properties ("cd4", "cd5", "cd6"), after every refresh.
    UserPropertiesHandler userProperties;
};
