#pragma once

#include <string>
#include <string_view>

namespace platform {

// Whether an address may be handed to the desktop: https, http and mailto only, and nothing that a
// terminal or a desktop file would read as a line break or a control.
bool isOpenableAddress(std::string_view address);

// Opens an https, http or mailto address in the default browser or mail program through xdg-open,
// started with an argument list and no shell, so nothing inside the address can run as a command.
// Other addresses are refused (false). Returns once xdg-open has been started; it does not wait
// for the browser.
bool openAddress(const std::string& address);

} // namespace platform
