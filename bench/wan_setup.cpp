// Setup of the WAN benchmark (bench/wan-bench): the mail boxes on the test Dovecot and the accounts
// file of a copy of the program.
//
//   bench_wan_setup fill --servers DIR --user U (--corpus N [--seed S] | --small N)
//       clears U's mail box on the test servers in DIR (tests/servers/pop3-servers) and delivers,
//       straight into the maildir, the first N messages of the benchmark corpus (bench/mail_corpus,
//       the seed of the MIME benchmark unless --seed) or N small plain messages of about 400
//       bytes. Prints "filled user=U messages=N bytes=B".
//   bench_wan_setup account --program PATH --host H --port P --user U --password W [--name NAME]
//       writes, with the program's own settings store, the accounts file beside PATH (PATH.inf):
//       one enabled account, plain POP3 on H:P, named NAME (U by default). Its preferences go to
//       PATH's folder/config/Zidirevor/Setup.ini, which the driver hands to the program as
//       XDG_CONFIG_HOME. The file is read back with a fresh store and checked.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "accounts/RegistryN.h"
#include "bench_accounts.h"
#include "mail_corpus.h"
#include "support/test_servers.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned corpus_seed = 20240917;  // the MIME benchmark's

struct t_options {
    std::string command, servers, user, program, host, password, name;
    int corpus = 0, small = 0, port = 0;
    unsigned seed = corpus_seed;
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: bench_wan_setup fill --servers DIR --user U (--corpus N [--seed S] | --small N)\n"
                 "       bench_wan_setup account --program PATH --host H --port P --user U --password W [--name N]\n");
    std::exit(2);
}

// A small plain message, different for every number.
std::string small_message(const std::string& user, int n) {
    const std::string num = std::to_string(n);
    std::string m;
    m += "From: Sender " + std::to_string(n % 101) + " <sender" + std::to_string(n % 101) + "@example.org>\r\n";
    m += "To: " + user + "@example.org\r\n";
    m += "Subject: Small message " + num + "\r\n";
    m += "Date: Mon, 2 Sep 2024 10:" + std::to_string(10 + n % 50) + ":00 +0000\r\n";
    m += "Message-ID: <" + num + "." + user + "@zv-wan-bench.example.org>\r\n";
    m += "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
    m += "Message " + num + ": a few words of text, and another line below.\r\n";
    m += "The end of message " + num + ".\r\n";
    return m;
}

int fill(const t_options& o) {
    if (o.servers.empty() || o.user.empty() || (o.corpus > 0) == (o.small > 0)) usage();
    const zv::testing::TestServers servers(o.servers);
    if (!servers.available()) {
        std::fprintf(stderr, "bench_wan_setup: no servers in %s\n", o.servers.c_str());
        return 1;
    }
    servers.clear(o.user);
    long long bytes = 0;
    int count = 0;
    if (o.corpus > 0) {
        for (const zvbench::t_mail& mail : zvbench::make_mail_corpus(o.corpus, o.seed)) {
            servers.deliver(o.user, mail.text);
            bytes += static_cast<long long>(mail.text.size());
            ++count;
        }
    } else {
        for (int n = 1; n <= o.small; ++n) {
            const std::string text = small_message(o.user, n);
            servers.deliver(o.user, text);
            bytes += static_cast<long long>(text.size());
            ++count;
        }
    }
    std::printf("filled user=%s messages=%d bytes=%lld\n", o.user.c_str(), count, bytes);
    return 0;
}

int account(const t_options& o) {
    if (o.program.empty() || o.host.empty() || o.port <= 0 || o.user.empty()) usage();
    const std::string name = o.name.empty() ? o.user : o.name;
    const fs::path program = fs::absolute(o.program);
    zvbench::quiet_boxes boxes;
    {
        zv::t_registry settings(zvbench::places_for(program), boxes);
        zv::TMemoSystTableX& a = settings.accounts;
        if (a.count() != 1) {
            std::fprintf(stderr, "bench_wan_setup: %s already has %d accounts; want a fresh copy\n",
                         settings.accounts_file.c_str(), a.count());
            return 1;
        }
        // The sample account that a fresh store makes, turned into ours.
        zv::t_record* r = a.get_item(0);
        r->set_asstring("name", name);
        r->set_asstring("server", o.host);
        r->set_asinteger("port", o.port);
        r->set_asstring("user", o.user);
        r->set_asstring("password", o.password);
        r->set_asinteger("flags", 0);
        r->set_asinteger("check", 1);
        settings.save_accounts();
    }
    zv::t_registry_places places = zvbench::places_for(program);
    places.read_only = true;
    zv::t_registry check(places, boxes);
    const zv::t_record* r = check.accounts.count() == 1 ? check.accounts.get_item(0) : nullptr;
    if (!r || !r->checked || r->get_asstring("user") != o.user || r->get_asinteger("port") != o.port) {
        std::fprintf(stderr, "bench_wan_setup: %s does not read back as one enabled account %s\n",
                     check.accounts_file.c_str(), name.c_str());
        return 1;
    }
    std::printf("account name=%s user=%s port=%d file=%s\n", name.c_str(), o.user.c_str(), o.port,
                check.accounts_file.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) usage();
    t_options o;
    o.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (i + 1 >= argc) usage();
        const char* value = argv[++i];
        if (a == "--servers") o.servers = value;
        else if (a == "--user") o.user = value;
        else if (a == "--corpus") o.corpus = std::atoi(value);
        else if (a == "--small") o.small = std::atoi(value);
        else if (a == "--seed") o.seed = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        else if (a == "--program") o.program = value;
        else if (a == "--host") o.host = value;
        else if (a == "--port") o.port = std::atoi(value);
        else if (a == "--password") o.password = value;
        else if (a == "--name") o.name = value;
        else usage();
    }
    try {
        if (o.command == "fill") return fill(o);
        if (o.command == "account") return account(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_wan_setup: %s\n", e.what());
        return 1;
    }
    usage();
}
