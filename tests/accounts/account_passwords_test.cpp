// Passwords between the accounts file and the keyring, with a keyring of the test's own: what
// leaves the file and when, and what an edit or a failure keeps.
#include <gtest/gtest.h>

#include <algorithm>

#include "accounts/RegistryN.h"
#include "accounts/account_edits.h"
#include "accounts/account_form.h"
#include "accounts/account_passwords.h"
#include "platform/files.h"
#include "support/memory_keyring.h"
#include "support/quiet_boxes.h"
#include "support/temp_dir.h"

namespace zv {
namespace {

using zv::testing::memory_keyring;

class AccountPasswords : public ::testing::Test {
protected:
    void SetUp() override {
        places.program_file = dir.path / "zidirevor";
        places.settings_file = dir.path / "Setup.ini";
        places.system_settings_file = dir.path / "none.ini";
        places.resource_folder = dir.path;
        settings = std::make_unique<t_registry>(places, boxes);
        TMemoSystTableX& a = settings->accounts;
        a.add()->copyvalues(*a.get_item(0));
        set(0, "one", "pop.one.example", "ann", "first-secret");
        set(1, "two", "pop.two.example", "ben", "second-secret");
    }
    void set(int i, const char* name, const char* server, const char* user, const char* password) {
        t_record* r = settings->accounts.get_item(i);
        r->set_asstring("name", name);
        r->set_asstring("server", server);
        r->set_asstring("user", user);
        r->set_asstring("password", password);
    }
    // The accounts file as the program reads it, unscrambled.
    std::string file_text() {
        std::string bytes = read_file(dir.path / "zidirevor.inf");
        for (char& c : bytes) c = static_cast<char>(c ^ 0x02);
        return bytes;
    }
    void move(memory_keyring& k) {
        auto jobs = password_jobs(settings->accounts);
        run_password_jobs(k, jobs);
        apply_password_jobs(settings->accounts, jobs);
    }
    zv::testing::temp_dir dir;
    zv::testing::quiet_boxes boxes;
    t_registry_places places;
    std::unique_ptr<t_registry> settings;
};

TEST_F(AccountPasswords, LeaveTheFileOnlyAfterTheKeyringHoldsThem) {
    memory_keyring k;
    move(k);
    EXPECT_EQ(k.items.at("pop.one.example:110:ann"), "first-secret");
    settings->save_accounts();
    const std::string text = file_text();
    EXPECT_EQ(text.find("first-secret"), std::string::npos);
    EXPECT_EQ(text.find("second-secret"), std::string::npos);
    // Memory keeps them for the sessions of this run.
    EXPECT_EQ(settings->accounts.get_item(0)->get_asstring("password"), "first-secret");

    // The next start reads the mark and no password; a look-up brings it back into memory.
    t_registry again(places, boxes);
    t_record* one = again.accounts.get_item(0);
    EXPECT_TRUE(password_in_keyring(*one));
    EXPECT_EQ(one->get_asstring("password"), "");
    auto jobs = password_jobs(again.accounts);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].kind, t_password_job_kind::lookup);
    run_password_jobs(k, jobs);
    EXPECT_FALSE(apply_password_jobs(again.accounts, jobs));  // nothing for the file to lose
    EXPECT_EQ(one->get_asstring("password"), "first-secret");
    EXPECT_EQ(again.accounts.get_item(1)->get_asstring("password"), "second-secret");
}

TEST_F(AccountPasswords, FailuresAndEditsKeepThePasswordInTheFile) {
    struct {
        const char* name;
        bool there, refuse, edit_meanwhile;
    } cases[] = {
        {"no keyring on the bus", false, false, false},
        {"the keyring refuses", true, true, false},
        {"the password changed while it was stored", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.path / "zidirevor.inf");
        SetUp();
        memory_keyring k;
        k.there = c.there;
        k.refuse = c.refuse;
        auto jobs = password_jobs(settings->accounts);
        run_password_jobs(k, jobs);
        if (c.edit_meanwhile) settings->accounts.get_item(0)->set_asstring("password", "typed-meanwhile");
        // Only the untouched second account may leave the file, and only when it was stored.
        EXPECT_EQ(apply_password_jobs(settings->accounts, jobs), c.edit_meanwhile);
        settings->save_accounts();
        EXPECT_FALSE(password_in_keyring(*settings->accounts.get_item(0)));
        EXPECT_NE(file_text().find(c.edit_meanwhile ? "typed-meanwhile" : "first-secret"), std::string::npos);
    }
}

// The keyring gone on a later start: no look-up fills anything, and saving writes no empty
// password anywhere: the file stays as it was and nothing is stored.
TEST_F(AccountPasswords, KeyringGoneLaterChangesNothing) {
    memory_keyring k;
    move(k);
    settings->save_accounts();
    const std::string before = read_file(dir.path / "zidirevor.inf");

    t_registry again(places, boxes);
    k.there = false;
    k.calls = 0;
    auto jobs = password_jobs(again.accounts);
    run_password_jobs(k, jobs);
    EXPECT_EQ(k.calls, 0);
    EXPECT_EQ(jobs[0].status, t_keyring_status::unavailable);
    EXPECT_FALSE(apply_password_jobs(again.accounts, jobs));
    again.save_accounts();
    EXPECT_EQ(read_file(dir.path / "zidirevor.inf"), before);
    // With the keyring back, no job stores the empty password over the kept one.
    for (const auto& j : password_jobs(again.accounts)) EXPECT_EQ(j.kind, t_password_job_kind::lookup);
    EXPECT_EQ(k.items.at("pop.one.example:110:ann"), "first-secret");
}

// The editor on an account whose password is in the keyring: what its OK does to the mark and to
// the password in memory.
TEST_F(AccountPasswords, EditorKeepsOrReleasesTheKeyringMark) {
    struct {
        const char* name;
        const char* memory;   // the password memory had when the editor opened
        const char* box;      // what the password box holds at OK
        const char* server;   // the server box at OK
        bool marked;          // still in the keyring afterwards
        const char* after;    // the password in memory afterwards
    } cases[] = {
        {"not fetched yet, box left empty", "", "", "pop.one.example", true, ""},
        {"fetched, unchanged", "first-secret", "first-secret", "pop.one.example", true, "first-secret"},
        {"a new password", "first-secret", "typed", "pop.one.example", false, "typed"},
        {"a new password, not fetched before", "", "typed", "pop.one.example", false, "typed"},
        {"the same password on another server", "first-secret", "first-secret", "pop.moved.example", false,
         "first-secret"},
        {"fetched, box emptied", "first-secret", "", "pop.one.example", true, "first-secret"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        t_record* r = settings->accounts.get_item(0);
        r->set_asinteger("flags", flag_password_in_keyring);
        r->set_asstring("server", "pop.one.example");
        r->set_asstring("password", c.memory);
        t_account_values v = load_account(*r);
        v.password = c.box;
        v.server = c.server;
        store_account(v, *r);
        EXPECT_EQ(password_in_keyring(*r), c.marked);
        EXPECT_EQ(r->get_asstring("password"), c.after);
        // A released password is stored again by the next keyring run; a kept mark stores nothing.
        const auto jobs = password_jobs(settings->accounts);
        const bool stores = std::any_of(jobs.begin(), jobs.end(), [](const t_password_job& j) {
            return j.kind == t_password_job_kind::store && j.key.user == "ann";
        });
        EXPECT_EQ(stores, !c.marked);
    }
}

// An account in the keyring whose server changes, or which is removed: its item follows it to
// the new key or leaves the keyring, and never goes while an account still needs it or before
// the new item holds the password.
TEST_F(AccountPasswords, AnEditedOrRemovedAccountTakesItsKeyringItemAlong) {
    enum class change { server, server_and_password, remove };
    struct {
        const char* name;
        change what;
        bool fetched;         // memory had the password before the change
        bool twin;            // the second account has the first one's server and user
        bool keyring_there;   // at the first run; the second run always has it
        const char* new_item; // what the keyring holds under the new key afterwards, "" for none
        bool old_item_stays;
    } cases[] = {
        {"server changed, password never fetched", change::server, false, false, true, "first-secret", false},
        {"server changed, password in memory", change::server, true, false, true, "first-secret", false},
        {"server and password changed", change::server_and_password, true, false, true, "typed", false},
        {"removed", change::remove, false, false, true, "", false},
        {"removed, another account has its key", change::remove, false, true, true, "", true},
        {"server changed, another account has the old key", change::server, false, true, true, "first-secret", true},
        {"server changed while the keyring is gone", change::server, false, false, false, "first-secret", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.path / "zidirevor.inf");
        SetUp();
        memory_keyring k;
        settings->keyring = std::shared_ptr<t_keyring>(&k, [](t_keyring*) {});
        move(k);  // both passwords in the keyring, marked
        if (c.twin) set(1, "two", "pop.one.example", "ann", "first-secret");
        if (!c.fetched) settings->accounts.get_item(0)->set_asstring("password", "");
        t_record* one = settings->accounts.get_item(0);
        if (c.what == change::remove) {
            ASSERT_TRUE(remove_account(*settings, 0, [] {}));
        } else {
            ASSERT_TRUE(edit_account(*settings, *one, [&](t_record& r) {
                t_account_values v = load_account(r);
                v.server = "pop.moved.example";
                if (c.what == change::server_and_password) v.password = "typed";
                store_account(v, r);
                return true;
            }));
        }
        k.there = c.keyring_there;
        for (int run = 0; run < 2; ++run) {
            auto jobs = password_jobs(settings->accounts, &settings->keyring_leftovers);
            run_password_jobs(k, jobs);
            apply_password_jobs(settings->accounts, jobs, &settings->keyring_leftovers);
            k.there = true;  // what the first run could not do, the second does
        }
        EXPECT_TRUE(settings->keyring_leftovers.empty());
        const auto new_item = k.items.find("pop.moved.example:110:ann");
        EXPECT_EQ(new_item == k.items.end() ? "" : new_item->second, c.new_item);
        EXPECT_EQ(k.items.count("pop.one.example:110:ann"), c.old_item_stays ? 1u : 0u);
        if (c.what != change::remove) {
            // The account finds its password again: marked, and in memory from the moved item.
            EXPECT_TRUE(password_in_keyring(*one));
            EXPECT_EQ(one->get_asstring("password"), c.new_item);
        }
    }
}

}  // namespace
}  // namespace zv
