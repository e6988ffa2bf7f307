// The Secret Service client against a private gnome-keyring-daemon on a bus of its own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/errors.h"
#include "platform/keyring.h"
#include "support/test_keyring.h"

namespace zv {
namespace {

class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!zv::testing::use_test_keyring()) GTEST_SKIP() << zv::testing::keyring_skip_reason();
        keyring = make_secret_service_keyring();
    }
    std::unique_ptr<t_keyring> keyring;
};

TEST_F(KeyringTest, StoresFindsAndClearsByServerPortAndUser) {
    ASSERT_TRUE(keyring->available());
    const t_keyring_key alice{"Alice", "pop.example.org", "alice", 995};
    const t_keyring_key other_port{"Alice", "pop.example.org", "alice", 110};
    const t_keyring_key other_user{"Bob", "pop.example.org", "bob", 995};
    // Cyrillic in windows-1251 must come back byte for byte through the keyring's UTF-8.
    const std::string password = win("пароль-1") + " \"q\"";
    ASSERT_EQ(keyring->store(alice, password, nullptr).status, t_keyring_status::ok);
    ASSERT_EQ(keyring->store(other_port, "port-110", nullptr).status, t_keyring_status::ok);

    t_keyring_result found = keyring->lookup(alice, nullptr);
    ASSERT_EQ(found.status, t_keyring_status::ok) << found.message;
    EXPECT_EQ(found.password, password);
    EXPECT_EQ(keyring->lookup(other_port, nullptr).password, "port-110");
    EXPECT_EQ(keyring->lookup(other_user, nullptr).status, t_keyring_status::not_found);

    // Storing again replaces the item instead of adding a second one.
    ASSERT_EQ(keyring->store(alice, "changed", nullptr).status, t_keyring_status::ok);
    EXPECT_EQ(keyring->lookup(alice, nullptr).password, "changed");

    ASSERT_EQ(keyring->clear(alice, nullptr).status, t_keyring_status::ok);
    EXPECT_EQ(keyring->lookup(alice, nullptr).status, t_keyring_status::not_found);
    EXPECT_EQ(keyring->lookup(other_port, nullptr).password, "port-110");  // only the one item went
    keyring->clear(other_port, nullptr);
}

TEST(KeyringLabel, NamesTheAccountUserAndServer) {
    EXPECT_EQ(keyring_label({"Work", "pop.example.org", "me", 995}), "Zidirevor: Work (me@pop.example.org)");
}

// A desktop without a session bus: every call says so, none starts a bus of its own.
TEST(KeyringWithoutBus, ReportsUnavailable) {
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string address = saved ? saved : "";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string runtime_dir = runtime ? runtime : "";
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", "/nonexistent-zv-runtime", 1);
    auto keyring = make_secret_service_keyring();
    EXPECT_FALSE(keyring->available());
    const t_keyring_result r = keyring->lookup({"A", "h", "u", 110}, nullptr);
    EXPECT_EQ(r.status, t_keyring_status::unavailable);
    EXPECT_FALSE(r.message.empty());
    EXPECT_EQ(keyring->store({"A", "h", "u", 110}, "p", nullptr).status, t_keyring_status::unavailable);
    if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    if (runtime) ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace zv
