// Sets up the demo that scripts/run --demo starts: the mail boxes on the project's test Dovecot
// and the accounts of a copy of the program, written with the program's own settings store.
//
//   zidirevor-demo-setup fill --servers DIR --user U --count N [--first K]
//       delivers sample messages K .. K+N-1 (K = 1 by default) into U's mail box on the test
//       servers in DIR (tests/servers/pop3-servers).
//   zidirevor-demo-setup accounts --program PATH --config DIR --servers DIR --smtp DIR [--update-url URL]
//       writes the accounts file beside PATH (PATH.inf) with three accounts: plain POP3 (alice),
//       POP3 over TLS (bob, by the name "localhost" that the test certificate names) and one with
//       a wrong password (carol); each sends through the test SMTP server. The preferences go to
//       DIR/Zidirevor/Setup.ini (the program's XDG_CONFIG_HOME); with --update-url the update
//       check asks that address.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "accounts/RegistryN.h"
#include "accounts/account_form.h"
#include "demo_mail.h"
#include "support/test_servers.h"

namespace fs = std::filesystem;

namespace {

struct t_boxes : zv::t_message_boxes {
    void warning(const std::string& t) override { std::fprintf(stderr, "warning: %s\n", t.c_str()); }
    void error(const std::string& t) override { std::fprintf(stderr, "error: %s\n", t.c_str()); }
    void information(const std::string&) override {}
    bool question(const std::string&) override { return true; }
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: zidirevor-demo-setup fill --servers DIR --user U --count N [--first K]\n"
                 "       zidirevor-demo-setup accounts --program PATH --config DIR --servers DIR --smtp DIR "
                 "[--update-url URL]\n");
    std::exit(2);
}

int fill(std::map<std::string, std::string>& o) {
    if (o["servers"].empty() || o["user"].empty() || o["count"].empty()) usage();
    const zv::testing::TestServers servers(o["servers"]);
    if (!servers.available()) {
        std::fprintf(stderr, "zidirevor-demo-setup: no servers in %s\n", o["servers"].c_str());
        return 1;
    }
    const int first = o["first"].empty() ? 1 : std::atoi(o["first"].c_str());
    const int count = std::atoi(o["count"].c_str());
    for (int n = first; n < first + count; ++n) servers.deliver(o["user"], zvdemo::demo_message(o["user"], n));
    std::printf("delivered %d messages to %s\n", count, o["user"].c_str());
    return 0;
}

struct t_account {
    const char* name;
    const char* user;
    const char* password;
    bool tls;
    const char* colour;  // of its line in the popup
};

int accounts(std::map<std::string, std::string>& o) {
    if (o["program"].empty() || o["config"].empty() || o["servers"].empty() || o["smtp"].empty()) usage();
    const zv::testing::TestServers pop3(o["servers"]);
    const zv::testing::TestServers smtp_env(o["smtp"]);  // only its KEY=VALUE lines are used
    if (!pop3.available()) {
        std::fprintf(stderr, "zidirevor-demo-setup: no servers in %s\n", o["servers"].c_str());
        return 1;
    }
    const fs::path program = fs::absolute(o["program"]);
    zv::t_registry_places places;
    places.program_file = program;
    places.settings_file = fs::path(o["config"]) / "Zidirevor" / "Setup.ini";
    places.system_settings_file = program.parent_path() / "no-system-settings.ini";
    places.resource_folder = program.parent_path();
    t_boxes boxes;
    zv::t_registry settings(places, boxes);
    if (settings.accounts_file_existed) {
        std::fprintf(stderr, "zidirevor-demo-setup: %s exists already\n", settings.accounts_file.c_str());
        return 1;
    }
    const t_account demo[] = {
        {"Demo: plain POP3 (alice)", "alice", "alicepw", false, "$00AB181C"},
        {"Demo: POP3 over TLS (bob)", "bob", "bobpw", true, "$00053989"},
        {"Demo: wrong password (carol)", "carol", "not-carols-password", false, "$000000C6"},
    };
    zv::TMemoSystTableX& table = settings.accounts;
    zv::t_record* sample = table.get_item(0);
    for (const t_account& a : demo) {
        zv::t_record* r = table.add();
        for (int f = 0; f < table.fieldscount(); ++f) r->set_asstring(table.fields(f).name, sample->get_asstring(table.fields(f).name));
        r->set_asstring("name", a.name);
        r->set_asstring("server", a.tls ? pop3.value("POP3_TLS_HOST") : pop3.value("POP3_HOST"));
        r->set_asstring("port", a.tls ? pop3.value("POP3S_PORT") : pop3.value("POP3_PORT"));
        r->set_asstring("user", a.user);
        r->set_asstring("password", a.password);
        r->set_asstring("email", std::string(a.user) + "@localhost");
        r->set_asstring("server2", smtp_env.value("HOST"));
        // The demo's SMTP port that takes mail without a login: the test server's login is its
        // own, not the demo accounts' POP3 ones, which the program sends for SMTP too.
        r->set_asstring("port2", smtp_env.value("SMTP_NOAUTH_PORT"));
        r->set_asinteger("flags", a.tls ? zv::flag_pop3_ssl : 0);
        r->set_asinteger("interval", 60000);  // a check every minute, so that new mail shows soon
        r->set_asstring("color", a.colour);
        r->set_asstring("homepage", "https://example.org/");
        r->set_asinteger("check", 1);
        r->checked = true;
    }
    table.delete_(0);  // the sample account
    settings.save_accounts();
    settings.set("PopupStyle", "st1");
    if (!o["update-url"].empty()) {
        settings.set("CheckNewVersion", "yes");
        settings.set("UpdateURL", o["update-url"]);
    }
    if (!settings.save(zv::group_all)) return 1;

    // Read back with a fresh store.
    places.read_only = true;
    zv::t_registry check(places, boxes);
    if (!check.accounts_file_existed || check.accounts.count() != 3) {
        std::fprintf(stderr, "zidirevor-demo-setup: %s does not read back as three accounts\n",
                     check.accounts_file.c_str());
        return 1;
    }
    std::printf("accounts: %s\n", check.accounts_file.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) usage();
    std::map<std::string, std::string> o;
    for (int i = 2; i < argc; i += 2) {
        const std::string_view a = argv[i];
        if (a.substr(0, 2) != "--" || i + 1 >= argc) usage();
        o[std::string(a.substr(2))] = argv[i + 1];
    }
    try {
        if (std::string_view(argv[1]) == "fill") return fill(o);
        if (std::string_view(argv[1]) == "accounts") return accounts(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zidirevor-demo-setup: %s\n", e.what());
        return 1;
    }
    usage();
}
