/*
 * Tells display-dependent tests whether DISPLAY is set; an empty value counts too.
 */
#include "AppTestSupport.h"

#include <cstdlib>

namespace apptest {

bool hasDisplay() {
    return std::getenv("DISPLAY") != nullptr;
}

} // namespace apptest
