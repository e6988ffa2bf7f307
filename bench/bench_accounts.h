// What the benchmarks that run a copy of the program share: the places of that copy's settings
// store (its accounts file beside it, its preferences in a folder of its own) and message boxes
// that print instead of asking.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "accounts/RegistryN.h"

namespace zvbench {

struct quiet_boxes : zv::t_message_boxes {
    void warning(const std::string& t) override { std::fprintf(stderr, "warning: %s\n", t.c_str()); }
    void error(const std::string& t) override { std::fprintf(stderr, "error: %s\n", t.c_str()); }
    void information(const std::string&) override {}
    bool question(const std::string&) override { return true; }
};

// The copy's accounts file is PATH.inf beside it; its preferences go to
// PATH's folder/config/Zidirevor/Setup.ini, which the drivers hand to it as XDG_CONFIG_HOME.
inline zv::t_registry_places places_for(const std::filesystem::path& program) {
    zv::t_registry_places places;
    places.program_file = program;
    places.settings_file = program.parent_path() / "config" / "Zidirevor" / "Setup.ini";
    places.system_settings_file = program.parent_path() / "no-system-settings.ini";
    places.resource_folder = program.parent_path();
    return places;
}

}  // namespace zvbench
