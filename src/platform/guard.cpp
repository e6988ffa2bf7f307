/*
 * Runs a callable under a catch-all. Whatever escapes is converted from windows-1251 to UTF-8 and
 * written to the given stream or to standard error.
 */
#include "platform/guard.h"

#include <exception>
#include <iostream>

#include "platform/codepage.h"

namespace zv {

std::string current_exception_text() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

bool guarded(std::string_view where, const std::function<void()>& f, std::ostream* report) noexcept {
    try {
        f();
        return true;
    } catch (...) {
        // A write or conversion that throws here would leave a noexcept function, and that
        // terminates the program.
        try {
            std::ostream& out = report ? *report : std::cerr;
            out << "zidirevor: " << where << ": " << win_to_utf8(current_exception_text()) << std::endl;
        } catch (...) {
            // Nothing is left to report with.
        }
        return false;
    }
}

}  // namespace zv
