// Setup of the "zidirevor --check" benchmark (bench/check-bench): the mail boxes on the test
// Dovecot and the accounts file of a copy of the program.
//
//   bench_check_setup --servers DIR --program PATH [--accounts 500] [--messages 3]
//
// Clears the mail boxes of bench0..bench<accounts-1> on the test servers in DIR
// (tests/servers/pop3-servers) and delivers --messages small messages to each, straight into the
// maildirs. Then writes, with the program's own settings store, the accounts file beside PATH
// (PATH.inf): --accounts enabled accounts bench0..bench<accounts-1>, plain POP3 on the servers'
// host and port, password benchpw, each named after its user. The preferences go to
// PATH's folder/config/Zidirevor/Setup.ini, which the driver also hands to the program as
// XDG_CONFIG_HOME. Finally the file is read back with a fresh store and checked: exactly
// --accounts records, all enabled, with the right users and ports.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "accounts/RegistryN.h"
#include "bench_accounts.h"
#include "support/test_servers.h"

namespace fs = std::filesystem;
using zvbench::places_for;
using zvbench::quiet_boxes;

namespace {

// A small plain-text message, different for every user and number; some body lines begin with a
// dot.
std::string make_message(const std::string& user, int n) {
    const std::string num = std::to_string(n);
    std::string m;
    m += "Return-Path: <sender" + std::to_string(n % 17) + "@example.org>\r\n";
    m += "From: Sender " + std::to_string(n % 17) + " <sender" + std::to_string(n % 17) + "@example.org>\r\n";
    m += "To: " + user + "@example.org\r\n";
    m += "Subject: Check benchmark message " + num + " for " + user + "\r\n";
    m += "Date: Mon, 2 Sep 2024 10:" + std::to_string(10 + n % 50) + ":00 +0000\r\n";
    m += "Message-ID: <" + num + "." + user + "@zv-check-bench.example.org>\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: text/plain; charset=us-ascii\r\n";
    m += "\r\n";
    m += "Hello " + user + ",\r\n";
    for (int k = 0; k < 3 + n % 5; ++k)
        m += "this is line " + std::to_string(k) + " of message " + num + ", a few words to fill it.\r\n";
    if (n % 3 == 0) m += ".a line that begins with a dot\r\n";
    m += "-- \r\nThe benchmark\r\n";
    return m;
}

std::string user_of(int i) { return "bench" + std::to_string(i); }

}  // namespace

int main(int argc, char** argv) {
    std::string servers_dir, program;
    int accounts = 500, messages = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "bench_check_setup: %s wants a value\n", argv[i]);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--servers") servers_dir = next();
        else if (a == "--program") program = next();
        else if (a == "--accounts") accounts = std::atoi(next());
        else if (a == "--messages") messages = std::atoi(next());
        else {
            std::fprintf(stderr, "bench_check_setup: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (servers_dir.empty() || program.empty() || accounts < 1 || accounts > 500 || messages < 0) {
        std::fprintf(stderr,
                     "usage: bench_check_setup --servers DIR --program PATH [--accounts 1..500] [--messages N]\n");
        return 2;
    }
    try {
        const zv::testing::TestServers servers(servers_dir);
        if (!servers.available()) {
            std::fprintf(stderr, "bench_check_setup: no servers in %s\n", servers_dir.c_str());
            return 1;
        }
        for (int i = 0; i < accounts; ++i) {
            servers.clear(user_of(i));
            for (int n = 1; n <= messages; ++n) servers.deliver(user_of(i), make_message(user_of(i), n));
        }

        const fs::path program_path = fs::absolute(program);
        quiet_boxes boxes;
        {
            zv::t_registry settings(places_for(program_path), boxes);
            zv::TMemoSystTableX& a = settings.accounts;
            if (a.count() != 1) {
                std::fprintf(stderr, "bench_check_setup: %s already has %d accounts; want a fresh copy\n",
                             settings.accounts_file.c_str(), a.count());
                return 1;
            }
            // Every account a copy of the sample one, as the account editor makes them.
            for (int i = 1; i < accounts; ++i) a.add()->copyvalues(*a.get_item(0));
            for (int i = 0; i < accounts; ++i) {
                zv::t_record* r = a.get_item(i);
                r->set_asstring("name", user_of(i));
                r->set_asstring("server", servers.host());
                r->set_asinteger("port", servers.pop3_port());
                r->set_asstring("user", user_of(i));
                r->set_asstring("password", "benchpw");
                r->set_asinteger("flags", 0);
                r->set_asinteger("check", 1);
            }
            settings.save_accounts();
        }

        // Read back as the program will.
        zv::t_registry_places places = places_for(program_path);
        places.read_only = true;
        zv::t_registry check(places, boxes);
        const zv::TMemoSystTableX& a = check.accounts;
        int enabled = 0;
        for (int i = 0; i < a.count(); ++i) {
            zv::t_record* r = a.get_item(i);
            if (!r || !r->checked) continue;
            ++enabled;
            if (r->get_asstring("user") != user_of(i) || r->get_asinteger("port") != servers.pop3_port()) {
                std::fprintf(stderr, "bench_check_setup: account %d reads back wrong\n", i);
                return 1;
            }
        }
        if (a.count() != accounts || enabled != accounts) {
            std::fprintf(stderr, "bench_check_setup: %s reads back %d accounts, %d enabled; wanted %d\n",
                         check.accounts_file.c_str(), a.count(), enabled, accounts);
            return 1;
        }
        std::printf("prepared: bench0..bench%d with %d messages each; %d enabled accounts in %s\n", accounts - 1,
                    messages, accounts, check.accounts_file.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_check_setup: %s\n", e.what());
        return 1;
    }
    return 0;
}
