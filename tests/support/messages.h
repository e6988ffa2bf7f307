// Test helpers shared by the test programs.
#pragma once

#include <string>

#include "platform/errors.h"

namespace zv::testing {

// The message of the program exception raised by f, as UTF-8; "(no exception)" when none is.
template <class F>
std::string message_of(F f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.utf8();
    }
    return "(no exception)";
}

}  // namespace zv::testing
