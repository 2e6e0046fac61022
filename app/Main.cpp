// varnu-stems: the desktop application.
#include "app/VarnuStemsApplication.h"

#include <platform/SingleInstance.h>
#include <platform/WindowSystem.h>
#include <service/ServiceConstants.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

juce::JUCEApplicationBase* createApplication() {
    return new VarnuStemsApplication();
}

// The running instance has a working folder of its own: a relative path that names something
// here is handed over as an absolute one.
std::string absolute(const std::string& argument) {
    if (argument.empty() || argument[0] == '-' || argument[0] == '/' || argument.find(':') != std::string::npos)
        return argument;
    std::error_code error;
    if (!std::filesystem::exists(argument, error))
        return argument;
    const auto path = std::filesystem::absolute(argument, error);
    return error ? argument : path.lexically_normal().string();
}

} // namespace

int main(int argc, char* argv[]) {
    // Answered without a display and without reaching a running instance.
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::printf("varnu-stems %s\n", service::applicationVersion);
        return 0;
    }
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(absolute(argv[i]));

    // One running application per user: a later launch hands its arguments over and ends here,
    // before it opens any window.
    auto instance = std::make_unique<platform::SingleInstance>(arguments);
    if (instance->role() == platform::SingleInstance::Role::handedOver)
        return 0;
    if (instance->role() == platform::SingleInstance::Role::alone)
        std::cerr << "varnu-stems: later launches cannot reach this one: " << instance->error() << std::endl;
    VarnuStemsApplication::adoptInstance(std::move(instance));

    // Before the framework connects to the X server.
    platform::ensureWindowManagerAtoms();
    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
