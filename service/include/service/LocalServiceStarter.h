#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <sys/types.h>

namespace service {

// The local stand-in for the outside services, started on demand: when the configured API is on
// loopback and nothing answers there, the application starts the helper program for its run and
// stops it again when it quits, so the product works on one machine with nothing else running.
class LocalServiceStarter {
public:
    LocalServiceStarter() = default;
    // Stops the service if this starter started it.
    ~LocalServiceStarter();
    LocalServiceStarter(const LocalServiceStarter&) = delete;
    LocalServiceStarter& operator=(const LocalServiceStarter&) = delete;

    // The helper beside the running program: <bin>/../lib/varnu-stems/varnu-local-service.
    static juce::File defaultProgram();

    // The port of an https origin on loopback, or 0 when the origin is not on loopback.
    static int loopbackPort(const juce::String& origin);

    // Whether something accepts connections on 127.0.0.1 at this port (within a short wait).
    static bool answers(int port);

    // Makes sure the service at this origin answers: nothing to do when it is not on loopback or
    // already answers; otherwise starts the program (with these extra arguments) and waits until it
    // answers. Returns an empty text on success, else what went wrong; the wait ends early when the
    // program exits. Call it from the message thread: the service is told to end when the thread
    // that started it ends, so that it never outlives a killed application.
    juce::String ensureRunning(const juce::String& origin, const juce::File& program = defaultProgram(),
                               std::chrono::milliseconds timeout = std::chrono::seconds(60),
                               const juce::StringArray& extraArguments = {});

    bool startedService() const { return child > 0; }

    // Stops the started service: a request to end, then a kill if it has not ended in a few seconds.
    void stop();

private:
    pid_t child = -1;
};

} // namespace service
