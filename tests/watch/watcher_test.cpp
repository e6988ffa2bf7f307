// The watcher end to end: the program started without a display (Qt's offscreen platform), with an
// accounts file of its own, against the test Dovecot; it stores counts and states within seconds,
// recognises newly delivered mail, and ends cleanly on SIGTERM with the file saved.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "accounts/RegistryN.h"
#include "support/quiet_boxes.h"
#include "platform/files.h"
#include "support/test_servers.h"

using namespace zv;
namespace fs = std::filesystem;
using zv::testing::quiet_boxes;

namespace {

t_registry_places places_in(const fs::path& root, bool read_only) {
    t_registry_places places;
    places.program_file = root / "bin" / "zidirevor";
    places.settings_file = root / "config" / "Zidirevor" / "Setup.ini";
    places.system_settings_file = root / "none.ini";
    places.resource_folder = root;
    places.read_only = read_only;
    return places;
}

// The accounts file as the watcher last saved it: name → count and state.
std::map<std::string, std::pair<int, std::string>> saved_accounts(const fs::path& root) {
    quiet_boxes boxes;
    std::map<std::string, std::pair<int, std::string>> out;
    try {
        std::string bytes = read_file(root / "bin" / "zidirevor.inf");
        for (char& c : bytes) c = static_cast<char>(c ^ 0x02);
        TMemoSystTableX t;
        t_memorystream s(bytes);
        t.loadfromstream(s);
        for (int i = 0; i < t.count(); ++i)
            out[t.get_item(i)->get_asstring("name")] = {t.get_item(i)->get_asinteger("count"), t.get_item(i)->get_asstring("state")};
    } catch (const std::exception&) {
        // written a moment ago: read again at the next poll
    }
    return out;
}

template <class F>
bool eventually(F condition, int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

}  // namespace

TEST(Watcher, WatchesStoresRecognisesNewMailAndEndsOnSigterm) {
    const auto& servers = zv::testing::test_servers();
    if (!servers.available()) GTEST_SKIP() << "the POP3 test servers are not running";
    char name[] = "/tmp/zv-watcher-XXXXXX";
    const fs::path root = mkdtemp(name);
    fs::create_directories(root / "bin");
    // The command and the desktop program it starts; the settings are named after the command.
    fs::copy_file(ZV_PROGRAM, root / "bin" / "zidirevor");
    fs::copy_file(ZV_DESKTOP_PROGRAM, root / "bin" / "zidirevor-desktop");
    servers.clear("carol");
    servers.deliver("carol", "Subject: one\r\n\r\nx\r\n");
    {
        quiet_boxes boxes;
        t_registry settings(places_in(root, false), boxes);
        TMemoSystTableX& a = settings.accounts;
        for (int i = 0; i < 2; ++i) a.add()->copyvalues(*a.get_item(0));
        auto set = [&](int i, const char* n, const std::string& host, int port, const char* pw, int flags) {
            t_record* r = a.get_item(i);
            r->set_asstring("name", n);
            r->set_asstring("server", host);
            r->set_asinteger("port", port);
            r->set_asstring("user", "carol");
            r->set_asstring("password", pw);
            r->set_asinteger("flags", flags);
            r->set_asinteger("interval", 1000);  // checked about every two seconds
        };
        set(0, "plain", servers.host(), servers.pop3_port(), "carolpw", 0);
        set(1, "tls", servers.tls_host(), servers.pop3s_port(), "carolpw", 0x100);
        set(2, "wrong", servers.host(), servers.pop3_port(), "nope", 0);
        settings.save_accounts();
    }

    const std::string log = (root / "stderr.txt").string();
    pid_t child = fork();
    if (child == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("SSL_CERT_FILE", servers.ca_file().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        freopen(log.c_str(), "w", stderr);
        const std::string program = (root / "bin" / "zidirevor").string();
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);

    // Each account is checked again every two seconds and the file is saved as results come in,
    // so on a busy machine one of them may be under check at any save: each must show its result
    // in some save, not necessarily all in the same one.
    const std::map<std::string, std::pair<int, std::string>> expected = {
        {"plain", {1, "Messages: 1"}}, {"tls", {1, "Messages: 1"}}, {"wrong", {-1, "-ERR [AUTH] Authentication failed."}}};
    std::map<std::string, std::string> last_seen;
    std::set<std::string> shown;
    const bool checked = eventually(
        [&] {
            for (const auto& [name, state] : saved_accounts(root)) {
                last_seen[name] = state.second;
                if (expected.count(name) && expected.at(name) == state) shown.insert(name);
            }
            return shown.size() == expected.size();
        },
        20);
    EXPECT_TRUE(checked) << last_seen["plain"] << " | " << last_seen["tls"] << " | " << last_seen["wrong"];

    // Mail delivered now is new at the next check (the listing remembered from the last one lacks it).
    auto notices = [&] {
        std::string text;
        try {
            text = read_file(log);
        } catch (const std::exception&) {
        }
        int n = 0;
        for (std::size_t at = text.find("new mail"); at != std::string::npos; at = text.find("new mail", at + 1)) ++n;
        return n;
    };
    const int before = notices();
    servers.deliver("carol", "Subject: two\r\n\r\ny\r\n");
    EXPECT_TRUE(eventually([&] { return notices() > before && saved_accounts(root)["plain"].first == 2; }, 20));

    // A second instance ends at once.
    {
        std::string second = "QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=" + root.string() + " " + (root / "bin" / "zidirevor").string();
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(std::system(second.c_str()), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }

    kill(child, SIGTERM);
    int status = 0;
    EXPECT_TRUE(eventually([&] { return waitpid(child, &status, WNOHANG) == child; }, 30));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // A check that ran at the signal was stopped and its result stored: none is left half-way.
    for (const char* account : {"plain", "tls", "wrong"}) EXPECT_NE(saved_accounts(root)[account].second, "Checking...");
    fs::remove_all(root);
}
