// Tests against the private Secret Service of the "keyring" test fixture (tests/servers/keyring):
// its bus address and folders are read from the fixture's env file and put into this process's
// environment before anything talks to D-Bus.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace zv::testing {

// False when the fixture is absent (no gnome-keyring here): the test then reports a skip.
inline bool use_test_keyring() {
    const char* dir = std::getenv("ZV_KEYRING_DIR");
    if (!dir) return false;
    std::ifstream in(std::string(dir) + "/env");
    std::string line;
    bool bus = false;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        ::setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
        bus = bus || line.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0;
    }
    return bus;
}

inline const char* keyring_skip_reason() {
    return "no private Secret Service: the keyring fixture did not start (gnome-keyring and dbus-daemon missing?)";
}

}  // namespace zv::testing
