// Window tests on the private X server of the "xvfb" test fixture: the display's name is read
// from the fixture's folder before the application object exists.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace zv::testing {

// Points DISPLAY at the fixture's X server and asks Qt for its xcb platform. False when the
// fixture is absent (the test then reports a skip).
inline bool use_test_display() {
    const char* dir = std::getenv("ZV_XVFB_DIR");
    if (!dir) return false;
    std::ifstream in(std::string(dir) + "/display");
    std::string display;
    if (!std::getline(in, display) || display.empty()) return false;
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    return true;
}

}  // namespace zv::testing
