// The manager's commands where no session is needed: what they concern, and what they report.
#include <gtest/gtest.h>

#include <cstring>

#include "manager_fixture.h"
#include "platform/files.h"

using namespace zv;
using zv::testing::manager_env;
namespace fs = std::filesystem;

TEST(ManagerCommands, ListingNoAccountListsNothing) {
    manager_env env;
    env.settings.accounts.get_item(0)->checked = false;  // the sample account, disabled
    env.run([&] { EXPECT_TRUE(env.manager.refresh()); });
    EXPECT_EQ(env.manager.list.count(), 0);
    EXPECT_EQ(env.view.statuses, (std::vector<std::string>{"Connecting...", "Messages: 0"}));
    EXPECT_FALSE(env.manager.inbox_busy());
}

TEST(ManagerCommands, ReadingMessagesThatAreAllReadSendsNoSessionButSavesThem) {
    manager_env env;
    // Nothing listens on port 1: a session would fail with an error.
    t_record* account = env.add_account("box", "127.0.0.1", 1, "u", "p");
    const t_uidl_index none;
    const std::string text = "Subject: kept\r\nTo: u@x.example\r\n\r\nbody\r\n";
    for (int i = 0; i < 2; ++i) {
        t_record* r = env.manager.list.add_message("1 " + std::to_string(text.size()), text.substr(0, text.size() - 2),
                                                   account, none);
        ASSERT_FALSE(r->get_asnull(in_source));
        r->checked = true;
    }
    const fs::path out = env.dir.path / "out";
    fs::create_directory(out);
    env.run([&] { EXPECT_TRUE(env.manager.get_messages(nullptr, false, out / "")); });
    EXPECT_TRUE(env.view.errors.empty()) << env.view.all_errors();
    EXPECT_EQ(env.manager.saved_count(), 2);
    EXPECT_EQ(read_file(out / "kept.eml"), text);
    EXPECT_EQ(read_file(out / "kept[1].eml"), text);
    EXPECT_TRUE(env.inbox(0)->changed);
}

TEST(ManagerCommands, AFailedSessionIsReportedWithItsAccount) {
    manager_env env;
    t_record* account = env.add_account("box", "127.0.0.1", 1, "u", "p");
    t_record* r = env.manager.list.add_listed("1", "uid", account);
    env.run([&] { env.manager.get_messages(r, true); });
    ASSERT_EQ(env.view.errors.size(), 1u);
    EXPECT_EQ(env.view.errors[0], "Account: box\rError: " + utf8_to_win(std::strerror(ECONNREFUSED)));
    EXPECT_EQ(env.view.errors_tab, 1);
    EXPECT_EQ(env.view.statuses.back(), "Messages: 1");
    // While a command runs, another of the same tab is ignored.
    env.manager.get_messages(r, true);
    EXPECT_FALSE(env.manager.refresh());
    EXPECT_FALSE(env.manager.delete_messages(r, true, false));
    env.manager.wait();
    // A failed deletion leaves the message listed, to be deleted again.
    env.run([&] { env.manager.delete_messages(r, true, true); });
    ASSERT_EQ(env.manager.list.count(), 1);
    EXPECT_TRUE(env.inbox(0)->flag_a);
}
