// The entry points of a codec module are C functions, called by a library
// that may be built by another compiler or written in C: nothing thrown in
// the module may cross them. Each entry point runs its body through
// AtTheCBoundary, which turns any exception into the entry point's error
// status.
#pragma once

#include <cstdint>

namespace zoduva_module {

template <typename Body>
int16_t AtTheCBoundary(int16_t onException, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return onException;
    }
}

}  // namespace zoduva_module
