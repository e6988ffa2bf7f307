// "zidirevor --check" end to end: the program, copied with an accounts file of its own beside it,
// checks three accounts on the test Dovecot (plain, TLS, a wrong password).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "accounts/RegistryN.h"
#include "support/run_command.h"
#include "support/quiet_boxes.h"
#include "platform/files.h"
#include "support/test_servers.h"

using namespace zv;
namespace fs = std::filesystem;
using zv::testing::quiet_boxes;

namespace {

using zv::testing::run_command;

}  // namespace

TEST(CheckCommand, ChecksEveryEnabledAccountOnce) {
    const auto& servers = zv::testing::test_servers();
    if (!servers.available()) GTEST_SKIP() << "the POP3 test servers are not running";
    char name[] = "/tmp/zv-checkcmd-XXXXXX";
    const fs::path root = mkdtemp(name);
    fs::create_directories(root / "bin");
    fs::copy_file(ZV_PROGRAM, root / "bin" / "zidirevor");

    servers.clear("bob");
    servers.deliver("bob", "Subject: one\r\n\r\nx\r\n");
    servers.deliver("bob", "Subject: two\r\n\r\ny\r\n");
    {
        quiet_boxes boxes;
        t_registry_places places;
        places.program_file = root / "bin" / "zidirevor";
        places.settings_file = root / "config" / "Setup.ini";
        places.system_settings_file = root / "none.ini";
        places.resource_folder = root;
        t_registry settings(places, boxes);
        TMemoSystTableX& a = settings.accounts;
        for (int i = 0; i < 5; ++i) a.add()->copyvalues(*a.get_item(0));
        auto set = [&](int i, const char* name_, const std::string& host, int port, const char* password, int flags) {
            t_record* r = a.get_item(i);
            r->set_asstring("name", name_);
            r->set_asstring("server", host);
            r->set_asinteger("port", port);
            r->set_asstring("user", "bob");
            r->set_asstring("password", password);
            r->set_asinteger("flags", flags);
            r->set_asinteger("check", 1);
        };
        set(0, "plain", servers.host(), servers.pop3_port(), "bobpw", 0);
        set(1, "tls", servers.tls_host(), servers.pop3s_port(), "bobpw", 0x100);
        set(2, "wrong", servers.host(), servers.pop3_port(), "nope", 0);
        set(3, "stls", servers.tls_host(), servers.pop3_port(), "bobpw", 0x1000);  // STLS on the plain port
        // A server whose refusal carries escape sequences for the terminal.
        set(4, "escapes", servers.host(), servers.fault_port("escapes"), "p", 0);
        a.get_item(5)->set_asinteger("check", 0);  // disabled: not checked, not printed
        settings.save_accounts();
    }
    const std::string before = zv::read_file(root / "bin" / "zidirevor.inf");

    int status = 0;
    const std::string out = run_command("SSL_CERT_FILE=" + servers.ca_file() + " XDG_CONFIG_HOME=" + (root / "config").string() +
                                    " " + (root / "bin" / "zidirevor").string() + " --check",
                                status);
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;  // one check failed
    EXPECT_NE(out.find("plain\t2\tMessages: 2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("tls\t2\tMessages: 2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("stls\t2\tMessages: 2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("wrong\t-1\t-ERR [AUTH] Authentication failed.\n"), std::string::npos) << out;
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD in place of each control character
    EXPECT_NE(out.find("escapes\t-1\t-ERR " + r + "]0;owned" + r + r + "[2J" + r + "[31m[AUTH] refused\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find('\x1B'), std::string::npos) << out;
    EXPECT_EQ(out.find("user\t"), std::string::npos) << out;  // the disabled sample account
    EXPECT_EQ(zv::read_file(root / "bin" / "zidirevor.inf"), before);  // the file is the watcher's
    fs::remove_all(root);
}

// The command does its works without Qt and leaves the watcher to the desktop program beside it;
// when that program is missing it says so instead of doing nothing.
TEST(CheckCommand, AMissingDesktopProgramIsNamed) {
    char name[] = "/tmp/zv-launch-XXXXXX";
    const fs::path root = mkdtemp(name);
    fs::copy_file(ZV_PROGRAM, root / "zidirevor");
    int status = 0;
    const std::string out = run_command((root / "zidirevor").string() + " 2>&1", status);
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_NE(out.find("cannot start the desktop program " + (root / "zidirevor-desktop").string() +
                       ": No such file or directory"),
              std::string::npos)
        << out;
    fs::remove_all(root);
}
