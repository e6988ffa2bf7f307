// Passwords in the desktop's keyring end to end: the private gnome-keyring of the "keyring"
// fixture and the test Dovecot. The watcher moves the passwords out of the accounts file, checks
// and "zidirevor --check" find them there, and a later start without the keyring fails the checks
// with a clear state and loses nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "accounts/RegistryN.h"
#include "accounts/account_passwords.h"
#include "platform/files.h"
#include "platform/keyring.h"
#include "support/run_command.h"
#include "support/quiet_boxes.h"
#include "support/test_keyring.h"
#include "support/test_servers.h"
#include "watch/watch_logic.h"

namespace zv {
namespace {
namespace fs = std::filesystem;

using zv::testing::run_command;

struct no_notice : t_notice {
    void notify_new_mail() override {}
    void stop_notice() override {}
};

class KeyringCheck : public ::testing::Test {
protected:
    void SetUp() override {
        if (!servers.available()) GTEST_SKIP() << "the POP3 test servers are not running";
        if (!zv::testing::use_test_keyring()) GTEST_SKIP() << zv::testing::keyring_skip_reason();
        char name[] = "/tmp/zv-keyring-XXXXXX";
        root = mkdtemp(name);
        fs::create_directories(root / "bin");
        fs::copy_file(ZV_PROGRAM, root / "bin" / "zidirevor");
        places.program_file = root / "bin" / "zidirevor";
        places.settings_file = root / "config" / "Setup.ini";
        places.system_settings_file = root / "none.ini";
        places.resource_folder = root;
        servers.clear("alice");
        servers.clear("carol");
        servers.deliver("carol", "Subject: one\r\n\r\nx\r\n");
    }
    void TearDown() override {
        if (!root.empty()) fs::remove_all(root);
    }

    std::unique_ptr<t_registry> open() {
        auto settings = std::make_unique<t_registry>(places, boxes);
        settings->keyring = make_secret_service_keyring();
        return settings;
    }
    // Runs the watcher's keyring work and the given checks to their end, as the main window would.
    static void run_watcher(t_registry& settings, bool check) {
        no_notice notice;
        t_call_queue main_thread;
        t_watcher watcher(settings, notice, main_thread, system_tickclock());
        watcher.sync_passwords();
        if (check)
            for (int i = 0; i < settings.accounts.count(); ++i) watcher.start_check(settings.accounts.get_item(i));
        watcher.wait_all([&] { main_thread.serve(50); });
        if (!watcher.accounts_saved) settings.save_accounts();
    }
    // Two accounts on the test Dovecot, their passwords moved into the keyring and out of the file.
    void first_start() {
        auto settings = open();
        TMemoSystTableX& a = settings->accounts;
        a.add()->copyvalues(*a.get_item(0));
        const char* users[] = {"alice", "carol"};
        for (int i = 0; i < 2; ++i) {
            t_record* r = a.get_item(i);
            r->set_asstring("name", users[i]);
            r->set_asstring("server", servers.host());
            r->set_asinteger("port", servers.pop3_port());
            r->set_asstring("user", users[i]);
            r->set_asstring("password", std::string(users[i]) + "pw");
            r->set_asinteger("check", 1);
        }
        settings->save_accounts();
        ASSERT_NE(file_text().find("alicepw"), std::string::npos);  // before: the file holds them
        run_watcher(*settings, false);
    }
    std::string file_text() {
        std::string bytes = read_file(root / "bin" / "zidirevor.inf");
        for (char& c : bytes) c = static_cast<char>(c ^ 0x02);
        return bytes;
    }
    std::string check_command(const std::string& env, int& status) {
        return run_command(env + " XDG_CONFIG_HOME=" + (root / "config").string() + " " +
                       (root / "bin" / "zidirevor").string() + " --check",
                   status);
    }

    const zv::testing::TestServers& servers = zv::testing::test_servers();
    fs::path root;
    t_registry_places places;
    zv::testing::quiet_boxes boxes;
};

TEST_F(KeyringCheck, SaveMovesThePasswordsAndChecksFindThem) {
    first_start();
    const std::string text = file_text();
    EXPECT_EQ(text.find("alicepw"), std::string::npos);
    EXPECT_EQ(text.find("carolpw"), std::string::npos);
    EXPECT_EQ(make_secret_service_keyring()->lookup({"", servers.host(), "carol", servers.pop3_port()}, nullptr).password,
              "carolpw");

    // The next start: marks, no passwords in memory; each check fetches its own.
    auto settings = open();
    ASSERT_EQ(settings->accounts.count(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(password_in_keyring(*settings->accounts.get_item(i)));
        EXPECT_EQ(settings->accounts.get_item(i)->get_asstring("password"), "");
    }
    run_watcher(*settings, true);
    t_record* carol = settings->accounts.get_item(1);
    EXPECT_EQ(carol->get_asinteger("count"), 1) << carol->get_asstring("state");
    EXPECT_EQ(settings->accounts.get_item(0)->get_asinteger("count"), 0);
    EXPECT_EQ(carol->get_asstring("password"), "carolpw");  // kept in memory for this run
    EXPECT_EQ(file_text().find("carolpw"), std::string::npos);

    int status = 0;
    const std::string out = check_command("", status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("alice\t0\tMessages: 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("carol\t1\tMessages: 1\n"), std::string::npos) << out;
}

TEST_F(KeyringCheck, KeyringMissingOnTheNextStartFailsClearlyAndLosesNothing) {
    first_start();
    const std::string before = read_file(root / "bin" / "zidirevor.inf");
    const std::string no_bus = "env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR=" + (root / "no-runtime").string();
    int status = 0;
    const std::string out = check_command(no_bus, status);
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_NE(out.find("carol\t-1\tThe desktop's keyring (Secret Service) is not available\n"), std::string::npos)
        << out;
    EXPECT_EQ(read_file(root / "bin" / "zidirevor.inf"), before);

    // The watcher without a bus: the checks fail with the same state, the save that follows keeps
    // the marks and writes no password, and the keyring still has them when it comes back.
    const std::string address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", (root / "no-runtime").c_str(), 1);
    auto settings = open();
    run_watcher(*settings, true);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    t_record* carol = settings->accounts.get_item(1);
    EXPECT_EQ(carol->get_asinteger("count"), -1);
    EXPECT_EQ(carol->get_asstring("state"), "The desktop's keyring (Secret Service) is not available");
    settings->save_accounts();
    auto reread = open();
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(password_in_keyring(*reread->accounts.get_item(i)));
    EXPECT_EQ(make_secret_service_keyring()->lookup({"", servers.host(), "alice", servers.pop3_port()}, nullptr).password,
              "alicepw");
}

}  // namespace
}  // namespace zv
