// A settings store for window tests: its own folders, four accounts, and a desktop whose default
// mail program and browser are small scripts that leave a mark when they start.
#pragma once

#include <QtTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "accounts/RegistryN.h"
#include "support/recorded_boxes.h"
#include "support/temp_dir.h"

namespace zv::testing {


// The stream is a temporary, so the text is flushed and the file closed before the permissions
// change; owner_all replaces the mode with read, write and execute for the owner only.
inline void write_text(const std::filesystem::path& file, const std::string& text, bool executable = false) {
    std::ofstream(file) << text;
    if (executable) std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

// Members are destroyed in reverse order, so settings goes before the boxes it was given and
// before the folder its files live in.
struct window_fixture {
    temp_dir dir;
    recorded_boxes boxes;
    std::unique_ptr<t_registry> settings;

    // The scripts written below touch this file, e.g. mark("mailer") is dir/mailer.started, so a
    // test can see which program was started.
    std::filesystem::path mark(const char* program) const { return dir.path / (std::string(program) + ".started"); }

    explicit window_fixture(int accounts = 4) {
        namespace fs = std::filesystem;
        const fs::path bin = dir.path / "bin", apps = dir.path / "data" / "applications";
        fs::create_directories(bin);
        fs::create_directories(apps);
        // xdg-mime answers with our two programs; each program leaves a mark when started.
        write_text(bin / "xdg-mime",
                   "#!/bin/sh\ncase \"$3\" in\n x-scheme-handler/mailto) echo mailer.desktop;;\n"
                   " x-scheme-handler/https) echo browser.desktop;;\nesac\n",
                   true);
        for (const char* program : {"mailer", "browser"}) {
            write_text(bin / program, "#!/bin/sh\ntouch '" + mark(program).string() + "'\n", true);
            write_text(apps / (std::string(program) + ".desktop"),
                       "[Desktop Entry]\nType=Application\nName=" + std::string(program == std::string("mailer") ? "Mailer" : "Browser") +
                           "\nExec=" + (bin / program).string() + " %u\nIcon=" + program + "\n");
        }
        // Putting bin first makes the xdg-mime script win over any system one. PATH must be set in
        // the environment here.
        const std::string path = bin.string() + ":" + std::getenv("PATH");
        ::setenv("PATH", path.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir.path / "data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (dir.path / "none").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir.path / "config").c_str(), 1);

        t_registry_places places;
        places.program_file = bin / "zidirevor";
        places.settings_file = dir.path / "Setup.ini";
        places.system_settings_file = dir.path / "none.ini";
        places.resource_folder = dir.path;
        settings = std::make_unique<t_registry>(places, boxes);
        settings->set("NoCheckIfLocked", "no");
        TMemoSystTableX& table = settings->accounts;
        while (table.count() < accounts) table.add()->copyvalues(*table.get_item(0));
        // Every row ends up enabled and idle, with no mail and a ten-minute interval, whatever was
        // copied from row 0.
        for (int i = 0; i < table.count(); ++i) {
            t_record* r = table.get_item(i);
            r->set_asstring("name", "account " + std::to_string(i));
            r->set_asinteger("interval", 600000);
            r->set_asinteger("tick", 0);
            r->set_asinteger("count", 0);
            r->set_asinteger("thread", 0);
            r->checked = true;
        }
    }
    t_record& account(int i) { return *settings->accounts.get_item(i); }
};

}  // namespace zv::testing
