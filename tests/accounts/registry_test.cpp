/*
 * Tests the settings registry against a throwaway folder tree: defaults and the locale's language,
 * the user's and system settings files, the scrambled accounts file with its damage handling and
 * its migration from old layouts, account removal while a check runs, server presets, language
 * texts, grid layouts, a relocated data folder and the autostart entry. Each Registry test gets a
 * fresh tree in SetUp, describes it in t_registry_places, and opens registries through open(),
 * which all share one recorded_boxes, so a test can read every message shown. Files a test wants
 * read are written before open(), and a second open() stands for the next program start, reading
 * what the first one saved. The parameterised suites derive from the fixture and so get the same
 * tree and boxes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "accounts/RegistryN.h"
#include "accounts/account_edits.h"
#include "accounts/grid_layout.h"
#include "accounts/unkept_note.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/settings_file.h"

using namespace zv;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// Records each message as its kind followed by the text instead of showing it, so tests compare
// the exact wording; every question is answered yes, which lets a removal go ahead with no user.
struct recorded_boxes : t_message_boxes {
    std::vector<std::string> shown;
    void warning(const std::string& t) override { shown.push_back("warning: " + t); }
    void error(const std::string& t) override { shown.push_back("error: " + t); }
    void information(const std::string& t) override { shown.push_back("information: " + t); }
    bool question(const std::string& t) override {
        shown.push_back("question: " + t);
        return true;
    }
};

// Each test gets its own root with bin and res/Languages; config and etc are not made here, so a
// plain open() finds neither settings file and works from the built-in values.
class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the six X characters of this writable array in place and creates the
        // folder, so the array must not be a string literal.
        char name[] = "/tmp/zv-registry-XXXXXX";
        root_ = mkdtemp(name);
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "res" / "Languages");
        // The accounts file zidirevor.inf is looked for beside the program file while data_folder
        // is empty, which is why bin exists before any save.
        places_.program_file = root_ / "bin" / "zidirevor";
        places_.settings_file = root_ / "config" / "Setup.ini";
        places_.system_settings_file = root_ / "etc" / "Setup.ini";
        places_.resource_folder = root_ / "res";
        // The locale picks the language when no settings file names one;
        // DefaultsAndTheLocalesLanguage changes it to see Russian chosen.
        places_.locale = "en_US.UTF-8";
    }
    // remove_all deletes links as links without following them, so the link loop and the /proc
    // link made by the refused-save cases go with the tree.
    void TearDown() override { fs::remove_all(root_); }

    // Each call builds a new registry from the current places_, so a test may change places_
    // between calls and see how the next start reads what an earlier one saved.
    std::unique_ptr<t_registry> open() { return std::make_unique<t_registry>(places_, boxes_); }

    // Writes a table to the accounts file in the exact stream format, every byte XOR 0x02.
    void write_accounts(const t_table& table) {
        // Writing through savetostream rather than through a registry lets a test put tables on
        // disk that the registry would never save itself: missing fields, wrong field types, old
        // layouts.
        t_memorystream s;
        table.savetostream(s);
        std::string bytes = s.data();
        for (char& c : bytes) c = static_cast<char>(c ^ 0x02);
        write_file_atomic(root_ / "bin" / "zidirevor.inf", bytes);
    }

    fs::path root_;
    t_registry_places places_;
    recorded_boxes boxes_;
};

}  // namespace

// With no settings file, every value here comes from the built-in defaults.
TEST_F(Registry, DefaultsAndTheLocalesLanguage) {
    auto r = open();
    EXPECT_EQ(r->get("Language"), "English");
    EXPECT_EQ(r->get("PopupStyle"), "st1");
    EXPECT_EQ(r->get_integer("ColorA"), 0x1C18AB);
    // ColorC is kept as a signed 32-bit value, so 0x80000012 comes back as -2147483630 and the
    // expectation casts it the same way.
    EXPECT_EQ(r->get_integer("ColorC"), static_cast<std::int32_t>(0x80000012u));
    EXPECT_EQ(r->text(26), "Messages");
    // An index with no string in the language gives this placeholder instead of failing.
    EXPECT_EQ(r->text(0), "(unknown string)");
    // Only the locale changes between the two opens, and the second one picks Russian, so the
    // default language follows places_.locale.
    places_.locale = "ru_RU.UTF-8";
    EXPECT_EQ(open()->get("Language"), "Russian");
}

// The file is written before open(), as an earlier session would have left it; the stored "RU" is
// read back as Russian.
TEST_F(Registry, ReadingTheUsersFile) {
    t_settings_file f(places_.settings_file);
    f.set_string("Language", "RU");
    f.set_string("FontContent", "72,Arial");
    f.set_string("FontSubject", "big,Verdana");
    f.set_integer("ColorB", 0x123456);
    // The sound path goes in and comes out through win(), so a non-ASCII file name survives the
    // round trip unchanged.
    f.set_string("SoundFile", win("/home/u/звук.wav"));
    f.save();
    auto r = open();
    EXPECT_EQ(r->get("Language"), "Russian");
    // A stored size of 72 is not kept as it is: the test pins 52 for it.
    EXPECT_EQ(r->get("FontContent"), "52,Arial");
    EXPECT_EQ(r->get("FontSubject"), "14,Verdana");  // a size that is not a number keeps the old one
    EXPECT_EQ(r->get_integer("ColorB"), 0x123456);
    EXPECT_EQ(r->get("SoundFile"), win("/home/u/звук.wav"));

    // A window storing a font follows the same rule.
    for (auto [stored, want] : {std::pair{",Verdana", "52,Verdana"}, {"x,Arial", "52,Arial"}, {"9,", "9,Arial"}}) {
        // Each store starts from what the previous one left: ",Verdana" has no size and keeps 52,
        // "x,Arial" has a size that is not a number and keeps 52, and "9," has no name and keeps
        // Arial.
        r->set("FontContent", stored);
        EXPECT_EQ(r->get("FontContent"), want) << stored;
    }
}

// The system file is read for this run, but only groups whose marker key is there are copied into
// the user's file: PC_Speaker brings its whole notice group, while Action2 without Action1 is used
// now and never copied.
TEST_F(Registry, SystemWideValuesCopyOnlyTheirGroups) {
    t_settings_file system(places_.system_settings_file);
    system.set_string("Language", "English");
    system.set_string("PC_Speaker", "no");
    system.set_string("Action2", "omm");  // its group's marker (Action1) is missing
    system.save();
    auto r = open();
    EXPECT_EQ(r->get("PC_Speaker"), "no");
    EXPECT_EQ(r->get("Action2"), "omm");  // read for this run
    t_settings_file user(places_.settings_file);
    // No save is called, yet the user's file exists and loads here: open() itself writes the
    // copied groups.
    ASSERT_TRUE(user.load());
    EXPECT_TRUE(user.has("Language"));
    EXPECT_TRUE(user.has("SoundTime"));  // the whole notice group
    EXPECT_FALSE(user.has("Action2"));
    EXPECT_FALSE(user.has("PopupStyle"));
}

// The mask passed to save picks the groups written: BeepCount belongs to the notice group and is
// written, while PopupStyle, set in this same run, and Language stay out of the file.
TEST_F(Registry, SaveWritesOnlyTheGroupsOfTheMask) {
    auto r = open();
    r->set("BeepCount", "3");
    r->set("PopupStyle", "st2");
    r->save(group_notice);
    t_settings_file user(places_.settings_file);
    ASSERT_TRUE(user.load());
    EXPECT_EQ(user.get_string("BeepCount"), "3");
    EXPECT_FALSE(user.has("PopupStyle"));
    EXPECT_FALSE(user.has("Language"));
}

// The settings file keeps the groups that a save leaves out. When the file is there but cannot be
// read, a save would write only its own groups over it: it is refused and reported instead, and
// what is at the path stays as it was. (The tests run as root, whom file modes do not stop.)
TEST_F(Registry, SaveRefusesASettingsFileItCannotRead) {
    // Each case puts something at the settings path that exists but cannot be read as a file: a
    // folder, a link to itself, and a link to /proc/self/mem, whose read fails.
    const struct {
        const char* name;
        void (*make)(const fs::path& file);
    } cases[] = {
        {"folder", [](const fs::path& f) { fs::create_directories(f / "inside"); }},
        {"link_loop", [](const fs::path& f) { fs::create_symlink(f, f); }},
        {"read_fails", [](const fs::path& f) { fs::create_symlink("/proc/self/mem", f); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The config folder is rebuilt on every pass, so nothing an earlier case made is left at
        // the path or beside it.
        fs::remove_all(places_.settings_file.parent_path());
        fs::create_directories(places_.settings_file.parent_path());
        c.make(places_.settings_file);
        // symlink_status looks at the path itself and not at a link's target, so the loop counts
        // as a link and the comparison after the refused save works for all three cases.
        const auto before = fs::symlink_status(places_.settings_file).type();
        boxes_.shown.clear();
        auto r = open();
        EXPECT_EQ(r->get("PopupStyle"), "st1");  // the defaults hold
        EXPECT_TRUE(boxes_.shown.empty());       // reading says nothing; the save will
        r->set("BeepCount", "3");
        // The save returns false and writes nothing; the single message is checked below.
        EXPECT_FALSE(r->save(group_notice));
        ASSERT_EQ(boxes_.shown.size(), 1u);
        const std::string shown = boxes_.shown[0];
        // rfind with position 0 is a starts-with test: the error must begin with the quoted path,
        // and the "\r" part must follow somewhere after it.
        EXPECT_EQ(shown.rfind("error: Cannot open file \"" + places_.settings_file.string() + "\". ", 0), 0u) << shown;
        EXPECT_NE(shown.find("\rThe settings are not saved"), std::string::npos) << shown;
        EXPECT_EQ(fs::symlink_status(places_.settings_file).type(), before);
        // Only the original entry may remain in config; a temporary file left over from a replace
        // would show up here as a second entry.
        for (const auto& entry : fs::directory_iterator(places_.settings_file.parent_path()))
            EXPECT_EQ(entry.path(), places_.settings_file);  // no temporary file left behind
    }
}

// Keys outside the mask, even one the registry does not know, are read back from the file at save
// time and written again, so a save merges into the file instead of replacing it.
TEST_F(Registry, SaveKeepsTheGroupsOutsideTheMask) {
    t_settings_file f(places_.settings_file);
    f.set_string("PopupStyle", "st3");
    f.set_string("Unknown", "kept too");
    f.save();
    auto r = open();
    r->set("BeepCount", "2");
    EXPECT_TRUE(r->save(group_notice));
    // A save that succeeds shows no message at all.
    EXPECT_TRUE(boxes_.shown.empty());
    t_settings_file user(places_.settings_file);
    ASSERT_TRUE(user.load());
    EXPECT_EQ(user.get_string("PopupStyle"), "st3");
    EXPECT_EQ(user.get_string("Unknown"), "kept too");
    EXPECT_EQ(user.get_string("BeepCount"), "2");
}

// With no accounts file, open() starts with a single sample account of 24 fields.
TEST_F(Registry, SampleAccountSavedScrambledAndPrivate) {
    auto r = open();
    ASSERT_EQ(r->accounts.count(), 1);
    EXPECT_EQ(r->accounts.fieldscount(), 24);
    t_record* a = r->accounts.get_item(0);
    EXPECT_EQ(a->get_asstring("name"), "user");
    EXPECT_EQ(a->get_asinteger("color"), 0x00BDF4);
    EXPECT_EQ(a->get_asstring("server2"), "smtp.example.com");
    EXPECT_EQ(a->get_asstring("port2"), "25");
    EXPECT_EQ(a->get_asinteger("tick"), 300000);  // due at the first pass
    EXPECT_TRUE(a->checked);
    a->set_asstring("password", "secret");
    r->save_accounts();
    const fs::path file = root_ / "bin" / "zidirevor.inf";
    // The accounts file holds passwords, so it must be saved as mode 0600, read and write for the
    // owner only.
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string bytes = read_file(file);
    // The raw bytes must not contain the password; after XOR 0x02 they start with the stream
    // header "MT1.1" at offset 0 and hold the password in plain.
    EXPECT_EQ(bytes.find("secret"), std::string::npos);  // scrambled
    for (char& c : bytes) c = static_cast<char>(c ^ 0x02);
    EXPECT_EQ(bytes.rfind("MT1.1", 0), 0u);
    EXPECT_NE(bytes.find("secret"), std::string::npos);

    // The second open reads the file just saved, so the password and the order of every field name
    // must survive the round trip.
    auto again = open();
    ASSERT_EQ(again->accounts.count(), 1);
    EXPECT_EQ(again->accounts.get_item(0)->get_asstring("password"), "secret");
    for (int f = 0; f < r->accounts.fieldscount(); ++f)
        EXPECT_EQ(again->accounts.fields(f).name, r->accounts.fields(f).name);
}

TEST_F(Registry, DamagedFileIsKeptAsTildeAndTheProgramGoesOn) {
    // The s suffix makes a std::string that keeps the embedded NUL bytes; a plain literal would
    // end at the first NUL.
    std::string bytes = "MT1.1           \0n\0" "5\0"s;
    for (char& c : bytes) c = static_cast<char>(c ^ 0x02);
    write_file_atomic(root_ / "bin" / "zidirevor.inf", bytes);
    // An older "~" copy is already there; the test expects the newly damaged file to replace it.
    write_file_atomic(root_ / "bin" / "zidirevor.inf~", "older damaged copy");
    auto r = open();
    EXPECT_EQ(r->accounts.count(), 1);  // the sample account
    ASSERT_EQ(boxes_.shown.size(), 1u);
    // The path in the warning is converted with utf8_to_win, and the text has two spaces before it
    // and two after it.
    EXPECT_EQ(boxes_.shown[0], "warning: Error reading file: Accounts.  " + utf8_to_win((root_ / "bin" / "zidirevor.inf").string()) + "  ");
    EXPECT_FALSE(fs::exists(root_ / "bin" / "zidirevor.inf"));
    EXPECT_EQ(read_file(root_ / "bin" / "zidirevor.inf~"), bytes);
}

// Files that read as a table stream but are not an account table this program can use: each is a
// damaged file like any other, kept under "~", and the program starts with the sample account.
struct broken_table {
    const char* name;
    const char* field;    // the field that is changed
    t_fieldtype type;     // its type in the file
    const char* value;    // its value in the one account; nullptr: the field is left out
    const char* dropped;  // another field left out, or nullptr
};
// Lets gtest print a failing case by its name.
std::ostream& operator<<(std::ostream& out, const broken_table& c) { return out << c.name; }

class BrokenTable : public Registry, public ::testing::WithParamInterface<broken_table> {};

// The broken table copies a freshly opened sample's fields with their types, except the changed
// one, which takes c.type or is left out, and the one named by dropped; one record then takes the
// sample's values, with c.value in the changed field.
TEST_P(BrokenTable, IsADamagedFile) {
    const auto& c = GetParam();
    TMemoTableX table;
    {
        // The sample registry lives only in this block; table is declared outside it and keeps the
        // fields and values copied from it.
        auto sample = open();  // the fields and values of a sound table
        const t_table& good = sample->accounts;
        for (int f = 0; f < good.fieldscount(); ++f) {
            const t_field& field = good.fields(f);
            const bool changed = field.name == c.field;
            // A null value leaves the changed field out entirely, and dropped takes out one more,
            // as the old layouts lack several fields.
            if ((changed && !c.value) || (c.dropped && field.name == c.dropped)) continue;
            table.addfield(field.name, changed ? c.type : field.type, 0);
        }
        t_record* a = table.add();
        for (int f = 0; f < table.fieldscount(); ++f) {
            const std::string& name = table.fields(f).name;
            // Reaching the changed field here means c.value is not null, since a null value
            // skipped that field in the loop above.
            a->set_asstring(name, name == c.field ? std::string(c.value) : good.get_item(0)->get_asstring(name));
        }
    }
    write_accounts(table);
    const fs::path file = root_ / "bin" / "zidirevor.inf";
    // Kept to compare with the "~" copy, which must be these exact bytes.
    const std::string bytes = read_file(file);

    std::unique_ptr<t_registry> r;
    // No broken table may make open() throw; each must take the damaged-file path instead.
    ASSERT_NO_THROW(r = open());
    ASSERT_EQ(r->accounts.count(), 1);
    EXPECT_EQ(r->accounts.get_item(0)->get_asstring("name"), "user");  // the sample account
    EXPECT_EQ(r->accounts.fieldscount(), 24);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0], "warning: Error reading file: Accounts.  " + utf8_to_win(file.string()) + "  ");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(read_file(root_ / "bin" / "zidirevor.inf~"), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenTable,
    ::testing::Values(broken_table{"interval_missing", "interval", ftIntg, nullptr, nullptr},
                      broken_table{"thread_missing", "thread", ftIntg, nullptr, nullptr},
                      broken_table{"count_holds_a_word", "count", ftChar, "many", nullptr},
                      broken_table{"check_holds_a_word", "check", ftChar, "yes", nullptr},
                      broken_table{"state_is_a_number", "state", ftIntg, "5", nullptr},
                      broken_table{"name_is_a_date", "name", ftDttm, "01.02.2003", nullptr},
                      broken_table{"old_file_with_flags_as_a_word", "flags", ftChar, "tls", "port2"},
                      broken_table{"old_file_without_user", "user", ftChar, nullptr, "name"}),
    [](const auto& info) { return std::string(info.param.name); });

// One account in an old file: its POP server, its flags (-1 for a file with no flags field), and
// what the migration must derive from them: server2, port2 and the new flags.
struct old_account {
    const char* name;
    const char* server;
    std::int32_t flags;
    const char* server2;
    const char* port2;
    std::int32_t new_flags;
};
std::ostream& operator<<(std::ostream& out, const old_account& c) { return out << c.name; }

class Migration : public Registry, public ::testing::WithParamInterface<old_account> {};

TEST_P(Migration, OldFilesGainTheirNewFields) {
    // A file of an old version: no name, email, server2, port2, action or colour fields.
    TMemoTableX old;
    // The old layout: character fields first, then integer fields, with flags only when the case
    // has it.
    for (const char* f : {"server", "user", "password", "state"}) old.addfield(f, ftChar, 0);
    for (const char* f : {"port", "count", "interval", "tick", "thread", "check"}) old.addfield(f, ftIntg, 0);
    if (GetParam().flags >= 0) old.addfield("flags", ftIntg, 0);
    t_record* a = old.add();
    a->set_asstring("server", GetParam().server);
    a->set_asstring("user", "ann");
    a->set_asinteger("count", -1);
    a->set_asstring("state", "No response");
    a->set_asinteger("interval", 60000);
    a->set_asinteger("check", 1);
    if (GetParam().flags >= 0) a->set_asinteger("flags", GetParam().flags);
    write_accounts(old);

    auto r = open();
    ASSERT_EQ(r->accounts.count(), 1);
    t_record* m = r->accounts.get_item(0);
    // The missing name is made from user and server, for example "ann (pop.example.com)", and the
    // email from that name followed by " <ann>".
    EXPECT_EQ(m->get_asstring("name"), "ann (" + std::string(GetParam().server) + ")");
    EXPECT_EQ(m->get_asstring("email"), m->get_asstring("name") + " <ann>");
    EXPECT_EQ(m->get_asstring("server2"), GetParam().server2);
    EXPECT_EQ(m->get_asstring("port2"), GetParam().port2);
    EXPECT_EQ(m->get_asinteger("flags"), GetParam().new_flags);
    EXPECT_EQ(m->get_asstring("action1"), "chn");
    EXPECT_EQ(m->get_asinteger("colorf"), 6);
    EXPECT_EQ(m->get_asinteger("count"), -1);  // a failed check keeps its result over a restart
    EXPECT_EQ(m->get_asstring("state"), "No response");
    // tick starts at the interval, 60000.
    EXPECT_EQ(m->get_asinteger("tick"), 60000);
    EXPECT_TRUE(m->get_asnull("uidl"));
}

// A first label pop or POP3, in any case, becomes smtp and the rest is kept as written, so
// POP3.Mail.example.org gives smtp.Mail.example.org; any other first label, or a name with no dot,
// is taken whole. Flags 0x100 turn into 0x500 with port2 465; the other cases give port2 25.
INSTANTIATE_TEST_SUITE_P(
    Cases, Migration,
    ::testing::Values(old_account{"pop_label", "pop.example.com", 0, "smtp.example.com", "25", 0},
                      old_account{"pop3_in_capitals", "POP3.Mail.example.org", 0, "smtp.Mail.example.org", "25", 0},
                      old_account{"other_label", "mail.example.com", 0, "mail.example.com", "25", 0},
                      old_account{"no_dot", "localhost", 0, "localhost", "25", 0},
                      old_account{"tls", "pop.example.com", 0x100, "smtp.example.com", "465", 0x500},
                      old_account{"no_flags_field", "pop.example.com", -1, "smtp.example.com", "25", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// After one good save, the file path is pointed into a folder that does not exist: the save
// reports one error, empties accounts_file so later saves do nothing and say nothing, and the file
// written first is left untouched.
TEST_F(Registry, FailedSaveKeepsTheOldFileAndStopsSaving) {
    auto r = open();
    r->save_accounts();
    const std::string before = read_file(r->accounts_file);
    const fs::path file = r->accounts_file;
    r->accounts_file = root_ / "missing-folder" / "x.inf";
    r->save_accounts();
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].rfind("error: Error save accounts file: ", 0), 0u);
    EXPECT_TRUE(r->accounts_file.empty());
    r->save_accounts();  // nothing more is tried
    EXPECT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(read_file(file), before);
}

TEST_F(Registry, DeleteWaitsForTheCheckWhileServing) {
    auto r = open();
    // A second record, with "null" in every field, lets the count fall to 1 after the removal.
    r->accounts.addvalues(std::vector<std::string>(r->accounts.fieldscount(), "null"));
    r->accounts.get_item(0)->set_asinteger("thread", 7);
    int served = 0;
    // A nonzero thread keeps the removal waiting, and it calls the callback while it waits; at the
    // third call the thread is cleared, so the removal goes ahead and returns true.
    EXPECT_TRUE(r->delete_account(r->accounts.get_item(0), [&] {
        if (++served == 3) r->accounts.get_item(0)->set_asinteger("thread", 0);
    }));
    EXPECT_EQ(served, 3);
    EXPECT_EQ(r->accounts.count(), 1);
    r->accounts.get_item(0)->set_asinteger("thread", 9);
    try {
        // Here the thread never clears; with the limit of 100 the wait ends in this exception, and
        // the record stays.
        r->delete_account(r->accounts.get_item(0), [] {}, 100);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Can't remove. Executed check.  ");
    }
    EXPECT_EQ(r->accounts.count(), 1);
}

// While the removal waits for the account's check, other code of the main thread runs and may
// move or remove records; the removal still takes the account the user asked about, or none.
struct change_during_wait {
    const char* name;
    std::vector<const char*> accounts;  // names, in table order
    int remove;                         // the row the user removes; its account's check runs
    std::function<void(TMemoSystTableX&)> change;
    bool removed;
    std::vector<const char*> left;
};
std::ostream& operator<<(std::ostream& out, const change_during_wait& c) { return out << c.name; }

class RemovalDuringTheWait : public Registry, public ::testing::WithParamInterface<change_during_wait> {};

// The asked record is held by pointer: the first callback changes the table, and the third clears
// the thread on that record only if indexof still finds it in the table.
TEST_P(RemovalDuringTheWait, TakesTheAccountAskedAbout) {
    const auto& c = GetParam();
    auto r = open();
    TMemoSystTableX& table = r->accounts;
    while (table.count() < static_cast<int>(c.accounts.size())) table.add()->copyvalues(*table.get_item(0));
    for (int i = 0; i < table.count(); ++i) table.get_item(i)->set_asstring("name", c.accounts[static_cast<size_t>(i)]);
    t_record* asked = table.get_item(c.remove);
    // A nonzero thread marks the check as running, so the removal has to wait and serve.
    asked->set_asinteger("thread", 7);

    int served = 0;
    const bool removed = remove_account(*r, c.remove, [&] {
        ++served;
        if (served == 1) c.change(table);
        // The check ends a little later; its record may be gone by then.
        if (served == 3)
            if (int i = table.indexof(asked); i >= 0) table.get_item(i)->set_asinteger("thread", 0);
    });
    EXPECT_EQ(removed, c.removed);
    std::vector<std::string> left;
    for (int i = 0; i < table.count(); ++i) left.push_back(table.get_item(i)->get_asstring("name"));
    EXPECT_EQ(left, std::vector<std::string>(c.left.begin(), c.left.end()));
    ASSERT_FALSE(boxes_.shown.empty());
    // The question names the account in the asked row at the time of the call, before any change,
    // and ends with two spaces and "\r".
    EXPECT_EQ(boxes_.shown[0], "question: Remove account: " + std::string(c.accounts[static_cast<size_t>(c.remove)]) + "?  \r");
}

// In moved_down, a is swapped to row 1 and is still the one removed; in a_row_above_removed, c
// moves from row 2 to row 1 and is still removed, leaving b; in removed_already, a is gone before
// the removal can act, so it returns false.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemovalDuringTheWait,
    ::testing::Values(
        change_during_wait{"nothing_changes", {"a", "b"}, 0, [](TMemoSystTableX&) {}, true, {"b"}},
        change_during_wait{"moved_down", {"a", "b", "c"}, 0, [](TMemoSystTableX& t) { t.exchange(0, 1); }, true, {"b", "c"}},
        change_during_wait{"moved_up", {"a", "b", "c"}, 2, [](TMemoSystTableX& t) { t.exchange(2, 1); }, true, {"a", "b"}},
        change_during_wait{"a_row_above_removed", {"a", "b", "c"}, 2, [](TMemoSystTableX& t) { t.delete_(0); }, true, {"b"}},
        change_during_wait{"removed_already", {"a", "b"}, 0, [](TMemoSystTableX& t) { t.delete_(0); }, false, {"b"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Registry, RemovalOfARowThatIsNotThereAsksNothing) {
    auto r = open();
    // Row 1 is one past the only account; each row outside the table returns false before any
    // question is asked.
    for (int row : {-1, 1, 5}) EXPECT_FALSE(remove_account(*r, row, [] {})) << row;
    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_EQ(r->accounts.count(), 1);
}

// Without srv.txt the built-in presets are used; once the file is written, load_presets replaces
// both tables with its contents.
TEST_F(Registry, PresetsFromTheFileOrBuiltIn) {
    auto r = open();
    EXPECT_EQ(r->pop3_presets.count(), 4);  // no srv.txt: four providers
    EXPECT_EQ(r->smtp_presets.count(), 5);  // and one with STARTTLS
    EXPECT_EQ(r->smtp_presets.get_item(3)->get_asstring("name"), "smtp.office365.com");
    EXPECT_EQ(r->smtp_presets.get_item(3)->get_asstring("ssl"), "2");
    // Lines starting with "*" and empty lines are skipped, fields are split on tabs or spaces with
    // leading spaces allowed, and a section holds lines up to the next bracketed name.
    write_file_atomic(root_ / "res" / "srv.txt",
                      "* comment\r\n[POP3]\r\npop.a.com\t995 1 1 https://a.com\r\n  pop.b.com 110 x 0\r\n"
                      "pop.c.com bad\r\n\r\n[SMTP]\r\nsmtp.a.com 465 1\r\nsmtp.b.com\r\nsmtp.c.com 587 STARTTLS\r\n");
    r->load_presets();
    ASSERT_EQ(r->pop3_presets.count(), 3);
    t_record* a = r->pop3_presets.get_item(0);
    EXPECT_EQ(a->get_asstring("name"), "pop.a.com");
    EXPECT_EQ(a->get_asinteger("port"), 995);
    EXPECT_EQ(a->get_asstring("ssl"), "1");
    EXPECT_EQ(a->get_asstring("http"), "https://a.com");
    // "x" where the ssl value stands gives "0", as a missing ssl does for smtp.b.com; STARTTLS
    // gives "2".
    EXPECT_EQ(r->pop3_presets.get_item(1)->get_asstring("ssl"), "0");
    EXPECT_TRUE(r->pop3_presets.get_item(2)->get_asnull("port"));  // not a number: the host still counts
    ASSERT_EQ(r->smtp_presets.count(), 3);
    EXPECT_EQ(r->smtp_presets.get_item(1)->get_asstring("name"), "smtp.b.com");
    EXPECT_EQ(r->smtp_presets.get_item(1)->get_asstring("ssl"), "0");
    EXPECT_EQ(r->smtp_presets.get_item(2)->get_asstring("ssl"), "2");
}

// After the "TXT" header line, line n of a language file is text(n); an empty line, a line beyond
// the end, or a language with no file gives the English text.
TEST_F(Registry, LanguagesAndTexts) {
    write_file_atomic(root_ / "res" / "Languages" / "Test.lng", "TXT\r\nEdit-T\r\n\r\nRemove-T\r\n");
    auto r = open();
    // languages() lists both the file found in res/Languages and the built-in English.
    EXPECT_NE(std::find(r->languages().begin(), r->languages().end(), "Test"), r->languages().end());
    EXPECT_NE(std::find(r->languages().begin(), r->languages().end(), "English"), r->languages().end());
    r->set("Language", "Test");
    EXPECT_EQ(r->text(1), "Edit-T");
    EXPECT_EQ(r->text(2), "New");  // an empty line falls back
    EXPECT_EQ(r->text(3), "Remove-T");
    EXPECT_EQ(r->text(26), "Messages");
    r->set("Language", "Missing");
    EXPECT_EQ(r->text(1), "Edit");
}

TEST_F(Registry, NoteForACharacterThatCannotBeKept) {
    fs::copy_file(fs::path(ZV_SOURCE_DIR) / "data" / "Languages" / "Russian.lng", root_ / "res" / "Languages" / "Russian.lng");
    std::string lines = "TXT\r\n";
    for (int i = 1; i < 194; ++i) lines += "\r\n";
    write_file_atomic(root_ / "res" / "Languages" / "Test.lng", lines + "Cannot keep\r\n");
    const struct {
        const char* language;
        char32_t character;
        std::string note;
    } cases[] = {
        {"English", 0x4E2D, "<c=clnavy>This character cannot be kept, change it: U+4E2D"},
        {"English", 0x1F600, "<c=clnavy>This character cannot be kept, change it: U+1F600"},
        {"Russian", 0x0141, "<c=clnavy>" + win("Этот символ нельзя сохранить, замените его: U+0141")},
        {"Test", 0xE9, "<c=clnavy>Cannot keep U+00E9"},  // a translation without "%s"
    };
    auto r = open();
    // English and Russian put the code point into their sentence, written as U+ with at least four
    // hex digits; the Test text has no "%s", so the code is added after it with a space.
    for (const auto& c : cases) {
        r->set("Language", c.language);
        EXPECT_EQ(unkept_char_note(*r, c.character), c.note) << c.language;
    }
}

// A grid's section name joins the form, the grid and the suffix; values are read per column as
// name#key, and writing keeps the other sections of the file.
TEST(GridLayout, SectionsKeysAndLimits) {
    char name[] = "/tmp/zv-grid-XXXXXX";
    fs::path dir = mkdtemp(name);
    std::vector<t_grid_column> columns = {{"from", 0, 120, true}, {"subject", 1, 300, true}, {"date", 2, 80, false}};
    EXPECT_EQ(grid_section("Form5", "mg_main", "list", columns), "Form5_mg_mainlist");
    EXPECT_EQ(grid_section("Form5", "mg_x", "", {{"a", 0, 1, true}}), "Form5_mg_x97");
    write_file_atomic(dir / "g.ini", "[Other]\r\nkeep=1\r\n[Form5_mg_mainlist]\r\nfrom#width=0x10\r\nsubject#index=9\r\n"
                                      "date#width=1\r\ndate#visible=1\r\n");
    read_grid_layout(dir / "g.ini", "Form5_mg_mainlist", columns);
    // "0x10" is read as hexadecimal, giving 16.
    EXPECT_EQ(columns[0].width, 16);   // "0x" values are hexadecimal
    EXPECT_EQ(columns[1].index, 2);    // beyond the last column: the last
    EXPECT_EQ(columns[2].width, 1);    // below 2: 1
    EXPECT_TRUE(columns[2].visible);
    EXPECT_EQ(columns[0].index, 0);    // a missing key keeps the designed value
    write_grid_layout(dir / "g.ini", "Form5_mg_mainlist", columns);
    const std::string text = read_file(dir / "g.ini");
    EXPECT_NE(text.find("[Other]\r\nkeep=1"), std::string::npos);
    EXPECT_NE(text.find("subject#index=2\r\n"), std::string::npos);
    // Every width starts at 5 here, so reading 300 back shows that write_grid_layout stored the
    // widths with the section.
    std::vector<t_grid_column> back = {{"from", 0, 5, true}, {"subject", 0, 5, true}, {"date", 0, 5, true}};
    read_grid_layout(dir / "g.ini", "Form5_mg_mainlist", back);
    EXPECT_EQ(back[1].width, 300);
    fs::remove_all(dir);
}

// An accounts file saved beside the program is copied into a newly set data folder once; after
// that, saves go to the data folder and the copy is not overwritten from beside the program.
TEST_F(Registry, RelocatedDataFolderTakesTheOldFileOnce) {
    {
        // The block ends this registry after its save, before the data folder is set.
        auto beside = open();  // the sample account, saved beside the program
        beside->accounts.get_item(0)->set_asstring("name", "kept");
        beside->save_accounts();
    }
    places_.data_folder = root_ / "data" / "zidirevor";
    auto r = open();
    // The accounts file, trash folder, address book and grid layout file all move into the data
    // folder.
    EXPECT_EQ(r->accounts_file, places_.data_folder / "zidirevor.inf");
    EXPECT_EQ(r->accounts.get_item(0)->get_asstring("name"), "kept");  // copied over
    EXPECT_EQ(r->trash_folder, places_.data_folder / "Folders" / "Trash");
    EXPECT_EQ(r->address_book, places_.data_folder / "abook.tbl");
    EXPECT_EQ(r->grid_layout_file, places_.data_folder / "zidirevor.ini");
    r->accounts.get_item(0)->set_asstring("name", "moved");
    r->save_accounts();
    auto again = open();  // the copy is never overwritten from beside the program
    EXPECT_EQ(again->accounts.get_item(0)->get_asstring("name"), "moved");
}

TEST_F(Registry, AutostartEntryFollowsTheLanguage) {
    // Line 154 of the language file names the entry.
    std::string lines = "TXT\r\n";
    for (int i = 1; i < 154; ++i) lines += "\r\n";
    write_file_atomic(root_ / "res" / "Languages" / "Test.lng", lines + "Mail check T\r\n");
    const fs::path config = root_ / "config";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    auto r = open();
    // XDG_CONFIG_HOME points to the test's config folder, so the entry is made in
    // config/autostart.
    r->set_autostart(true);
    EXPECT_TRUE(fs::exists(config / "autostart"));
    EXPECT_TRUE(r->autostart());
    r->set("Language", "Test");
    // The entry's name comes from the language, so after switching to Test the English entry no
    // longer counts as autostart.
    EXPECT_FALSE(r->autostart());
    r->set_autostart(true);  // the English entry gives way to the new one
    EXPECT_TRUE(r->autostart());
    // The new entry replaces the English one: exactly one file is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(config / "autostart"), fs::directory_iterator()), 1);
    r->set_autostart(false);
    EXPECT_EQ(std::distance(fs::directory_iterator(config / "autostart"), fs::directory_iterator()), 0);
    ::unsetenv("XDG_CONFIG_HOME");
}
