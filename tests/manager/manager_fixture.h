// The mail manager without a window, for tests: a settings store in a temporary folder, a call
// queue as the window's thread, a view that records what it is told, and accounts on the test
// servers.
#pragma once

#include <string>
#include <vector>

#include "accounts/RegistryN.h"
#include "manager/manager_logic.h"
#include "platform/codepage.h"
#include "platform/main_thread.h"
#include "support/quiet_boxes.h"
#include "support/temp_dir.h"

namespace zv::testing {

struct recording_view : t_manager_view {
    std::vector<std::string> statuses, errors, log, boxes;
    int inbox_redraws = 0, trash_redraws = 0, errors_tab = 0;
    void set_status(const std::string& t) override { statuses.push_back(t); }
    void log_line(const std::string& t, std::uint32_t, bool) override { log.push_back(t); }
    void error_reported(const std::string& t) override { errors.push_back(t); }
    void show_errors_tab() override { ++errors_tab; }
    void redraw_inbox() override { ++inbox_redraws; }
    void redraw_trash() override { ++trash_redraws; }
    void error_box(const std::string& t) override { boxes.push_back(t); }
    std::string all_errors() const {
        std::string s;
        for (const auto& e : errors) s += win_to_utf8(e) + "\n";
        return s;
    }
};

inline t_registry_places places_in(const std::filesystem::path& root) {
    t_registry_places places;
    places.program_file = root / "bin" / "zidirevor";
    places.settings_file = root / "config" / "Zidirevor" / "Setup.ini";
    places.system_settings_file = root / "no-system.ini";
    places.resource_folder = root;
    places.read_only = true;
    return places;
}

// M is t_manager, or a test's manager that changes a handler.
template <class M>
struct basic_manager_env {
    temp_dir dir;
    quiet_boxes boxes;
    t_registry settings{places_in(dir.path), boxes};
    t_call_queue main;
    recording_view view;
    M manager{settings, main, view, [this] { main.serve(20); }};

    basic_manager_env() {
        // The sample account of a new store goes: each test adds its own.
        while (settings.accounts.count() > 1) settings.accounts.delete_(settings.accounts.count() - 1);
        sample_ = settings.accounts.get_item(0);
    }

    // An enabled account.
    t_record* add_account(const std::string& name, const std::string& host, int port, const std::string& user,
                          const std::string& password, int flags = 0) {
        TMemoSystTableX& a = settings.accounts;
        t_record* r = a.add();
        r->copyvalues(*a.get_item(0));
        r->set_asstring("name", name);
        r->set_asstring("server", host);
        r->set_asinteger("port", port);
        r->set_asstring("user", user);
        r->set_asstring("password", password);
        r->set_asinteger("flags", flags);
        r->set_asinteger("check", 1);
        r->checked = true;
        if (sample_) {  // the sample leaves once the first real account is there
            a.delete_(a.indexof(sample_));
            sample_ = nullptr;
        }
        return r;
    }

    // Runs a command and waits for its workers.
    template <class F>
    void run(F command) {
        command();
        manager.wait();
    }

    t_record* inbox(int i) const { return manager.list.inbox.get_item(i); }
    std::string source(const t_record* r) const {
        const t_memo m = r->get_asmemo(in_source);
        return m.data ? std::string(m.data, static_cast<std::size_t>(m.length)) : std::string();
    }

private:
    t_record* sample_ = nullptr;
};
using manager_env = basic_manager_env<t_manager>;

}  // namespace zv::testing
