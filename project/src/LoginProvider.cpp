/*
 * Keeps one program-wide pointer to a live LoginProvider: the first one made registers itself, and
 * only its own destruction clears it.
 */
#include "project/LoginProvider.h"

namespace {
LoginProvider*& instance() {
    static LoginProvider* current = nullptr;
    return current;
}
} // namespace

LoginProvider* LoginProvider::getInstance() {
    return instance();
}

LoginProvider::LoginProvider() {
    if (instance() == nullptr)
        instance() = this;
}

LoginProvider::~LoginProvider() {
    if (instance() == this)
        instance() = nullptr;
}
