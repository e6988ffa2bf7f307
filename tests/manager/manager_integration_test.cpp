// The mail manager's workers against the test Dovecot: listing, reading, saving, deleting with and
// without a trash copy, a failed trash copy, a changed UIDL, a stop, a failing account.
#include <gtest/gtest.h>

#include <filesystem>

#include "manager/message_files.h"
#include "manager_fixture.h"
#include "net/pop3.h"
#include "platform/files.h"
#include "support/memory_keyring.h"
#include "support/test_servers.h"

using namespace zv;
using zv::testing::manager_env;
using zv::testing::test_servers;
namespace fs = std::filesystem;

namespace {

const std::string message_2 =
    "From: Bob <bob@example.com>\r\nTo: carol@example.com\r\nSubject: same\r\nMessage-ID: <m2@example.com>\r\n\r\n"
    "second\r\n";
const std::string message_3 =
    "From: Bob <bob@example.com>\r\nTo: carol@example.com\r\nSubject: same\r\nMessage-ID: <m3@example.com>\r\n\r\n"
    "third\r\n";

// A header line and body lines that begin with a dot (sent dot-stuffed), and a NUL byte.
const std::string& first_message() {
    static const std::string m = [] {
        std::string s = "From: Alice <alice@example.com>\r\nTo: Carol <carol@example.com>\r\nSubject: dots and nul\r\n"
                        "Message-ID: <m1@example.com>\r\n.X-Dot: 1\r\n\r\nbody\r\n.hidden\r\n.\r\nNUL ";
        s += '\0';
        s += " here\r\n..two\r\nend\r\n";
        return s;
    }();
    return m;
}

// The UIDL listing of a mail box, straight from the server.
std::string server_uidls(const std::string& user, const std::string& password) {
    std::string listing = "(failed)";
    pop3_check_headers(
        test_servers().host(), user, password, test_servers().pop3_port(),
        [&](std::int32_t kind, std::intptr_t value, const char* text, void*) -> std::int32_t {
            if (kind == ev_uidl) listing = text;
            if (kind == ev_count && value == 0) listing.clear();
            return 0;
        },
        nullptr, nullptr, pop3_no_list | pop3_want_uidl);
    return listing;
}

class Manager : public ::testing::Test {
protected:
    template <class M>
    t_record* carol(zv::testing::basic_manager_env<M>& env) {
        return env.add_account("carol's", test_servers().host(), test_servers().pop3_port(), "carol", "carolpw");
    }
    void SetUp() override {
        if (!test_servers().available()) GTEST_SKIP() << "the POP3 test servers are not running";
        test_servers().clear("carol");
        for (const std::string* m : {&first_message(), &message_2, &message_3}) test_servers().deliver("carol", *m);
    }
    // Lists carol's box without body lines, so that nothing is read until asked.
    template <class M>
    void list_headers_only(zv::testing::basic_manager_env<M>& env) {
        env.settings.set("BodyWithHeader", "no");
        env.run([&] { env.manager.refresh(); });
        ASSERT_EQ(env.view.errors.size(), 0u) << env.view.all_errors();
    }
};

}  // namespace

TEST_F(Manager, ListsReadsAndSavesByteForByte) {
    manager_env env;
    carol(env);
    list_headers_only(env);
    ASSERT_EQ(env.manager.list.count(), 3);
    const t_record* r = env.inbox(0);
    EXPECT_EQ(r->get_asinteger(in_number), 1);
    EXPECT_EQ(r->get_asstring(in_subject), "dots and nul");
    EXPECT_EQ(r->get_asstring(in_id), "<m1@example.com>");
    EXPECT_EQ(r->get_asinteger(in_size), static_cast<int>(first_message().size()));
    EXPECT_EQ(r->get_asstring(in_acname), "carol's");
    EXPECT_FALSE(r->get_asstring(in_uidl).empty());
    EXPECT_NE(r->get_asstring(in_uidl), env.inbox(1)->get_asstring(in_uidl));
    EXPECT_TRUE(r->get_asnull(in_source));
    EXPECT_EQ(r->get_asinteger(in_flags), 0);  // addressed to carol, no spam, no attachment
    EXPECT_EQ(env.view.statuses.back(), "Messages: 3");

    // Reading and saving into a folder: the files are the messages as the box has them.
    zv::testing::temp_dir out;
    for (int i = 0; i < 3; ++i) env.inbox(i)->checked = true;
    env.run([&] { env.manager.get_messages(nullptr, false, out.path / ""); });
    EXPECT_EQ(env.view.errors.size(), 0u) << env.view.all_errors();
    EXPECT_EQ(env.source(env.inbox(0)), first_message());
    EXPECT_EQ(env.source(env.inbox(2)), message_3);
    EXPECT_EQ(env.manager.saved_count(), 3);
    EXPECT_EQ(zv::testing::file_names(out.path), (std::vector<std::string>{"dots and nul.eml", "same.eml", "same[1].eml"}));
    EXPECT_EQ(read_file(out.path / "dots and nul.eml"), first_message());
    EXPECT_EQ(read_file(out.path / "same.eml"), message_2);
    EXPECT_EQ(server_uidls("carol", "carolpw").empty(), false);  // reading deletes nothing
}

// Listed messages reach the list in batches: more than two of them arrive whole and in order.
TEST_F(Manager, AListOfManyMessagesArrivesWholeAndInOrder) {
    constexpr int n = 1200;
    test_servers().clear("carol");
    for (int i = 1; i <= n; ++i) test_servers().deliver("carol", "Subject: n" + std::to_string(i) + "\r\n\r\nx\r\n");
    manager_env env;
    carol(env);
    list_headers_only(env);
    ASSERT_EQ(env.manager.list.count(), n);
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(env.inbox(i)->get_asinteger(in_number), i + 1);
        ASSERT_EQ(env.inbox(i)->get_asstring(in_subject), "n" + std::to_string(i + 1));
    }
    EXPECT_EQ(env.view.statuses.back(), "Messages: 1200");
}

TEST_F(Manager, ShortMessagesListedWithBodyLinesNeedNoReading) {
    manager_env env;
    carol(env);
    env.run([&] { env.manager.refresh(); });  // BodyWithHeader "yes", BodyLines 20
    ASSERT_EQ(env.manager.list.count(), 3);
    EXPECT_EQ(env.source(env.inbox(1)), message_2);  // whole, to its last line end
    // The listing's report carries each text with its length: a NUL byte does not cut it.
    EXPECT_EQ(env.source(env.inbox(0)), first_message());
}

TEST_F(Manager, DeletingKeepsAWholeCopyInTheTrashFirst) {
    manager_env env;
    carol(env);
    zv::testing::temp_dir trash;
    env.settings.set("SaveDeleteFolder", utf8_to_win(trash.path.string()));
    list_headers_only(env);
    const std::string before = server_uidls("carol", "carolpw");
    const std::string kept_uidl = env.inbox(1)->get_asstring(in_uidl);

    env.inbox(0)->checked = true;  // not read yet: it is read whole before its deletion
    env.inbox(2)->checked = true;
    env.run([&] { env.manager.delete_messages(nullptr, false, false); });
    EXPECT_EQ(env.view.errors.size(), 0u) << env.view.all_errors();

    EXPECT_EQ(zv::testing::file_names(trash.path), (std::vector<std::string>{"dots and nul.eml", "same.eml"}));
    EXPECT_EQ(read_file(trash.path / "dots and nul.eml"), first_message());
    EXPECT_EQ(read_file(trash.path / "same.eml"), message_3);
    EXPECT_EQ(zv::testing::mode_of(trash.path / "same.eml"), 0600u);
    const std::string after = server_uidls("carol", "carolpw");
    EXPECT_EQ(after, "1 " + kept_uidl) << before;  // the server numbers what is left anew
    ASSERT_EQ(env.manager.list.count(), 1);
    EXPECT_EQ(env.inbox(0)->get_asstring(in_uidl), kept_uidl);
}

TEST_F(Manager, DeletingWithShiftKeepsNoCopy) {
    manager_env env;
    carol(env);
    zv::testing::temp_dir trash;
    env.settings.set("SaveDeleteFolder", utf8_to_win(trash.path.string()));
    list_headers_only(env);
    env.run([&] { env.manager.delete_messages(env.inbox(1), true, true); });
    EXPECT_EQ(env.view.errors.size(), 0u) << env.view.all_errors();
    EXPECT_TRUE(zv::testing::file_names(trash.path).empty());
    EXPECT_EQ(env.manager.list.count(), 2);
    EXPECT_EQ(server_uidls("carol", "carolpw").find("\r\n3 "), std::string::npos);  // two left
}

// A trash copy that cannot be written cancels the whole session: the server keeps every message,
// also the one whose copy was written before.
class failing_second_copy : public t_manager {
public:
    using t_manager::t_manager;
    fs::path trash;
    int calls = 0;
    std::int32_t confirm_deletion(t_pop3delethread& w, const t_account_work& a, std::int32_t number) override {
        if (++calls == 2) {  // the trash folder becomes a file: its copy cannot be written
            fs::remove_all(trash);
            zv::write_file_atomic(trash, "not a folder");
        }
        return t_manager::confirm_deletion(w, a, number);
    }
};

TEST_F(Manager, AFailedTrashCopyDeletesNothing) {
    zv::testing::basic_manager_env<failing_second_copy> env;
    failing_second_copy& manager = env.manager;
    manager.trash = env.dir.path / "trash";
    env.settings.set("SaveDeleteFolder", utf8_to_win(manager.trash.string()));
    carol(env);
    list_headers_only(env);
    ASSERT_EQ(manager.list.count(), 3);
    const std::string before = server_uidls("carol", "carolpw");

    for (int i = 0; i < 3; ++i) manager.list.inbox.get_item(i)->checked = true;
    manager.delete_messages(nullptr, false, false);
    manager.wait();
    EXPECT_EQ(manager.calls, 2);
    EXPECT_EQ(server_uidls("carol", "carolpw"), before);
    ASSERT_EQ(env.view.errors.size(), 1u) << env.view.all_errors();
    EXPECT_EQ(env.view.errors[0].rfind("Error: Cannot create folder", 0), 0u) << env.view.all_errors();
    // The records stay, ready to be deleted again.
    ASSERT_EQ(manager.list.count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(manager.list.inbox.get_item(i)->flag_a);
}

TEST_F(Manager, AChangedUidlIsMatchedByMessageId) {
    manager_env env;
    carol(env);
    list_headers_only(env);
    const std::string old_uidl = env.inbox(0)->get_asstring(in_uidl);
    // The box made anew: the same messages in the same order under new unique ids.
    test_servers().clear("carol");
    for (const std::string* m : {&first_message(), &message_2, &message_3}) test_servers().deliver("carol", *m);
    ASSERT_EQ(server_uidls("carol", "carolpw").find("1 " + old_uidl), std::string::npos);

    for (int i = 0; i < 3; ++i) env.inbox(i)->checked = true;
    env.run([&] { env.manager.get_messages(nullptr, false); });
    EXPECT_EQ(env.view.errors.size(), 0u) << env.view.all_errors();
    EXPECT_EQ(env.source(env.inbox(0)), first_message());
    EXPECT_EQ(env.source(env.inbox(1)), message_2);
    EXPECT_EQ(env.source(env.inbox(2)), message_3);
}

TEST_F(Manager, WithoutUidlTwinsAreToldApartByTheirNumbers) {
    // No UIDL, and messages 1 and 2 share a Message-ID: read row 2, then delete row 1 with its
    // trash copy. Each row keeps its own text, and the trash gets message 1, the one deleted.
    manager_env env;
    env.add_account("twins", test_servers().host(), test_servers().fault_port("nouidl"), "u", "p");
    zv::testing::temp_dir trash;
    env.settings.set("SaveDeleteFolder", utf8_to_win(trash.path.string()));
    list_headers_only(env);
    ASSERT_EQ(env.manager.list.count(), 3);
    ASSERT_EQ(env.inbox(0)->get_asstring(in_id), env.inbox(1)->get_asstring(in_id));

    env.run([&] { env.manager.get_messages(env.inbox(1), true); });
    EXPECT_EQ(env.view.errors.size(), 0u) << env.view.all_errors();
    EXPECT_NE(env.source(env.inbox(1)).find("twin 2 end"), std::string::npos);
    EXPECT_TRUE(env.inbox(0)->get_asnull(in_source));

    const int before = test_servers().connections("nouidl");
    env.run([&] { env.manager.delete_messages(env.inbox(0), true, false); });
    EXPECT_EQ(env.view.errors.size(), 0u) << env.view.all_errors();
    ASSERT_EQ(zv::testing::file_names(trash.path), std::vector<std::string>{"twin 1.eml"});
    EXPECT_NE(read_file(trash.path / "twin 1.eml").find("twin 1 end"), std::string::npos);
    EXPECT_EQ(test_servers().commands_since("nouidl", before, "DELE"), "DELE 1|");
    ASSERT_EQ(env.manager.list.count(), 2);
    EXPECT_NE(env.source(env.inbox(0)).find("twin 2 end"), std::string::npos);
}

TEST_F(Manager, AMessageCutShortIsNeitherTrashedNorDeleted) {
    // The connection ends once as many bytes came as announced, before the text's end.
    manager_env env;
    env.add_account("cut", test_servers().host(), test_servers().fault_port("cut"), "u", "p");
    zv::testing::temp_dir trash;
    env.settings.set("SaveDeleteFolder", utf8_to_win(trash.path.string()));
    list_headers_only(env);
    ASSERT_EQ(env.manager.list.count(), 2);
    const int before = test_servers().connections("cut");
    env.run([&] { env.manager.delete_messages(env.inbox(0), true, false); });
    ASSERT_EQ(env.view.errors.size(), 1u) << env.view.all_errors();
    EXPECT_NE(env.view.errors[0].find("No data of message"), std::string::npos) << env.view.all_errors();
    EXPECT_TRUE(zv::testing::file_names(trash.path).empty());
    EXPECT_TRUE(env.inbox(0)->get_asnull(in_source));
    EXPECT_EQ(env.manager.list.count(), 2);
    EXPECT_EQ(test_servers().commands_since("cut", before, "DELE"), "");
}

// The stop command, given while the first message is being handled.
class stopping_manager : public t_manager {
public:
    using t_manager::t_manager;
    std::int32_t confirm_deletion(t_pop3delethread& w, const t_account_work& a, std::int32_t number) override {
        stop();
        return t_manager::confirm_deletion(w, a, number);
    }
    void message_read(t_manager_worker& w, const t_account_work& a, const t_pop3_request& q, std::string_view text) override {
        t_manager::message_read(w, a, q, text);
        stop();
    }
};

TEST_F(Manager, AStopMidwayDeletesNothingAndReadsNoFurther) {
    zv::testing::basic_manager_env<stopping_manager> env;
    stopping_manager& manager = env.manager;
    env.settings.set("SaveDeleteFolder", utf8_to_win((env.dir.path / "trash").string()));
    carol(env);
    list_headers_only(env);
    ASSERT_EQ(manager.list.count(), 3);
    const std::string before = server_uidls("carol", "carolpw");

    // Reading: the first message arrives, then the stop ends the session.
    for (int i = 0; i < 3; ++i) manager.list.inbox.get_item(i)->checked = true;
    manager.get_messages(nullptr, false);
    manager.wait();
    EXPECT_FALSE(manager.list.inbox.get_item(0)->get_asnull(in_source));
    EXPECT_TRUE(manager.list.inbox.get_item(2)->get_asnull(in_source));
    // A stop the user asked for is no error: the log shows it, the status says so.
    EXPECT_TRUE(env.view.errors.empty()) << env.view.all_errors();
    EXPECT_FALSE(manager.had_errors());
    EXPECT_NE(std::find_if(env.view.log.begin(), env.view.log.end(),
                           [](const std::string& line) { return line.find(win("Сancelled user")) != std::string::npos; }),
              env.view.log.end());
    EXPECT_EQ(env.view.statuses.back().rfind(env.settings.text(23) + ". ", 0), 0u) << env.view.statuses.back();

    // Deleting (the first two are read, so the session goes straight to DELE): stopped at once.
    manager.delete_messages(nullptr, false, true);
    manager.wait();
    EXPECT_EQ(server_uidls("carol", "carolpw"), before);
    ASSERT_EQ(manager.list.count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(manager.list.inbox.get_item(i)->flag_a);
}

TEST_F(Manager, OneFailingAccountDoesNotStopTheOthers) {
    test_servers().clear("alice");
    test_servers().deliver("alice", "From: x@example.com\r\nTo: alice@example.com\r\nSubject: for alice\r\n\r\nhi\r\n");
    manager_env env;
    env.add_account("alice's", test_servers().host(), test_servers().pop3_port(), "alice", "alicepw");
    env.add_account("wrong", test_servers().host(), test_servers().pop3_port(), "alice", "nope");
    carol(env);
    env.run([&] { env.manager.refresh(); });
    ASSERT_EQ(env.manager.list.count(), 4) << env.view.all_errors();
    EXPECT_EQ(env.inbox(0)->get_asstring(in_acname), "alice's");
    EXPECT_EQ(env.inbox(3)->get_asstring(in_acname), "carol's");
    ASSERT_EQ(env.view.errors.size(), 1u);
    EXPECT_EQ(env.view.errors[0], "Account: wrong\rError: -ERR [AUTH] Authentication failed.");
    EXPECT_EQ(env.view.errors_tab, 1);
    EXPECT_TRUE(env.manager.had_errors());
    EXPECT_EQ(env.view.statuses.back(), "Messages: 4");
}

// An account whose password is in the desktop's keyring and not yet in memory: the worker fetches
// it before the session. Without it no session starts (it would log in with an empty password):
// the keyring's reason is the account's error.
TEST_F(Manager, AnAccountInTheKeyringLogsInWithTheKeyringsPassword) {
    constexpr int in_keyring = 0x4000;
    zv::testing::memory_keyring keyring;
    keyring.items[test_servers().host() + ":" + std::to_string(test_servers().pop3_port()) + ":carol"] = "carolpw";
    struct {
        const char* name;
        bool keyring_used, keyring_there;
        const char* error;  // of the account without an item; the keyring's carol lists when empty
    } cases[] = {
        {"keyring there", true, true, "The desktop's keyring holds no password for this account"},
        {"keyring gone", true, false, "The desktop's keyring (Secret Service) is not available"},
        {"keyring not used", false, true, "The password is in the desktop's keyring, which this program does not use now"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager_env env;
        if (c.keyring_used) env.settings.keyring = std::shared_ptr<t_keyring>(&keyring, [](t_keyring*) {});
        keyring.there = c.keyring_there;
        env.add_account("carol's", test_servers().host(), test_servers().pop3_port(), "carol", "", in_keyring);
        env.add_account("alice's", test_servers().host(), test_servers().pop3_port(), "alice", "", in_keyring);
        env.run([&] { env.manager.refresh(); });
        const bool carol_lists = c.keyring_used && c.keyring_there;
        ASSERT_EQ(env.manager.list.count(), carol_lists ? 3 : 0) << env.view.all_errors();
        ASSERT_EQ(env.view.errors.size(), carol_lists ? 1u : 2u) << env.view.all_errors();
        EXPECT_EQ(env.view.errors.back(), std::string("Account: alice's\rError: ") + c.error);
        if (!carol_lists) continue;
        // Reading fetches it again, and the message arrives whole.
        env.run([&] { env.manager.get_messages(env.inbox(1), true); });
        EXPECT_EQ(env.source(env.inbox(1)), message_2);
    }
}
