// The account table and its file: loading (with the rename of a damaged file, the sample account
// and the migration of older files), the reset of the fields that mean something only while the
// program runs, saving, and removing an account.
#include <chrono>
#include <thread>

#include "accounts/account_store.h"

#include "accounts/RegistryN.h"
#include "accounts/account_passwords.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace zv {
namespace {

// Every byte of the accounts file is exclusive-ored with 0x02; doing it twice restores it.
void scramble(std::string& bytes) {
    for (char& c : bytes) c = static_cast<char>(c ^ 0x02);
}

struct field_spec {
    const char* name;
    t_fieldtype type;
};

// The fields of a new table, in order; email, server2 and port2 are added by the migration.
constexpr field_spec first_fields[] = {
    {"name", ftChar},    {"server", ftChar},  {"port", ftIntg},    {"user", ftChar},    {"password", ftChar},
    {"state", ftChar},   {"count", ftIntg},   {"interval", ftIntg}, {"tick", ftIntg},   {"thread", ftIntg},
    {"check", ftIntg},   {"action1", ftChar}, {"action2", ftChar}, {"flags", ftIntg},   {"homepage", ftChar},
    {"color", ftIntg},   {"colorf", ftIntg},  {"prbmp", ftIntg},   {"prvl", ftIntg},    {"pcount", ftIntg},
    {"uidl", ftChar},
};

// Fields that older files lack, with the text every record gets.
constexpr struct {
    const char* name;
    t_fieldtype type;
    const char* text;
} default_fields[] = {
    {"action1", ftChar, "chn"}, {"action2", ftChar, "ohp"},  {"flags", ftIntg, "0"},  {"homepage", ftChar, "http://"},
    {"color", ftIntg, "$00BDF4"}, {"colorf", ftIntg, "6"}, {"prbmp", ftIntg, "null"}, {"prvl", ftIntg, "null"},
    {"pcount", ftIntg, "null"}, {"uidl", ftChar, "null"},
};

// The fields that the migration adds last.
constexpr field_spec added_fields[] = {{"email", ftChar}, {"server2", ftChar}, {"port2", ftChar}};

// Every field the program uses must have its own type: a value of another type (a text in a
// number field) would fail later, in the middle of a check or a drawing of the grid.
void check_field_types(const TMemoSystTableX& accounts) {
    auto check = [&](const field_spec& f) {
        const int i = accounts.fieldindex(f.name);
        if (i < 0 || accounts.fields(i).type != f.type)
            throw Exception(win("Неправильное поле \"") + f.name + win("\" метод \"load_accounts\""));
    };
    for (const auto& f : first_fields) check(f);
    for (const auto& f : added_fields) check(f);
}

// The SMTP host of an old account: "pop.x" and "pop3.x" become "smtp.x"; anything else stays.
std::string smtp_host_for(const std::string& server) {
    std::size_t dot = server.find('.');
    if (dot == std::string::npos) return server;
    const std::string first = win_lowercase(server.substr(0, dot));
    if (first == "pop" || first == "pop3") return "smtp" + server.substr(dot);
    return server;
}

}  // namespace

void t_registry::define_account_fields() {
    for (const auto& f : first_fields) accounts.addfield(f.name, f.type, 0);
}

void t_registry::add_sample_account() {
    t_record* r = accounts.add();
    const std::pair<const char*, const char*> values[] = {
        {"name", "user"}, {"server", "pop.example.com"}, {"port", "110"}, {"user", "user@example.com"},
        {"password", ""}, {"state", ""}, {"count", "0"}, {"interval", "300000"}, {"tick", ""}, {"thread", ""},
        {"check", "1"}, {"action1", "chn"}, {"action2", "ohp"}, {"flags", "0"}, {"homepage", "http://"},
        {"color", "$00BDF4"}, {"colorf", "6"}, {"prbmp", "null"}, {"prvl", "null"}, {"pcount", "null"}, {"uidl", "null"},
    };
    for (const auto& [field, text] : values) r->set_asstring(field, text);
}

void migrate_accounts(TMemoSystTableX& accounts) {
    auto each = [&](auto&& f) {
        for (int i = 0; i < accounts.count(); ++i)
            if (t_record* r = accounts.get_item(i)) f(*r);
    };
    auto missing = [&](const char* field) { return accounts.fieldindex(field) < 0; };

    if (missing("name")) {
        accounts.addfield("name", ftChar, 0);
        each([](t_record& r) { r.set_asstring("name", r.get_asstring("user") + " (" + r.get_asstring("server") + ")"); });
    }
    for (const auto& d : default_fields) {
        if (!missing(d.name)) continue;
        accounts.addfield(d.name, d.type, 0);
        each([&](t_record& r) { r.set_asstring(d.name, d.text); });
    }
    if (missing("email")) {
        accounts.addfield("email", ftChar, 0);
        each([](t_record& r) { r.set_asstring("email", r.get_asstring("name") + " <" + r.get_asstring("user") + ">"); });
    }
    if (missing("server2")) {
        accounts.addfield("server2", ftChar, 0);
        each([](t_record& r) { r.set_asstring("server2", smtp_host_for(r.get_asstring("server"))); });
    }
    if (missing("port2")) {
        accounts.addfield("port2", ftChar, 0);
        each([](t_record& r) {
            const std::int32_t flags = r.get_asinteger("flags");
            if (flags & 0x100) {
                r.set_asstring("port2", "465");
                r.set_asinteger("flags", flags | 0x400);
            } else {
                r.set_asstring("port2", "25");
            }
        });
    }
}

void reset_runtime_fields(TMemoSystTableX& accounts) {
    for (int i = 0; i < accounts.count(); ++i) {
        t_record* r = accounts.get_item(i);
        if (!r) continue;
        r->checked = r->get_asinteger("check") != 0;
        if (r->get_asinteger("count") >= 0) {
            r->set_asinteger("count", 0);
            r->set_asstring("state", "");
        }
        // Every enabled account is due at the first pass of the scheduler.
        r->set_asinteger("tick", r->get_asinteger("interval"));
        r->set_asinteger("thread", 0);
        // No listing survives a restart: the first check treats all waiting mail as new.
        for (const char* f : {"prbmp", "prvl", "pcount", "uidl"}) r->set_asnull(f, true);
    }
    accounts.clear_changes();
}

void load_account_table(TMemoSystTableX& accounts, std::string stream_bytes) {
    t_memorystream stream(std::move(stream_bytes));
    accounts.loadfromstream(stream);
    // A table that reads as a stream can still lack a field or hold one of another type: the
    // migration and the reset then raise, and the file counts as damaged like any other.
    migrate_accounts(accounts);
    check_field_types(accounts);
    reset_runtime_fields(accounts);
}

void t_registry::load_accounts() {
    accounts.clear();
    accounts.fieldsall_clear();
    bool loaded = false;
    std::error_code ec;
    accounts_file_existed = !accounts_file.empty() && std::filesystem::exists(accounts_file, ec);
    if (accounts_file_existed) {
        try {
            std::string bytes = read_file(accounts_file);
            scramble(bytes);
            load_account_table(accounts, std::move(bytes));
            loaded = true;
        } catch (const std::exception&) {
            accounts.clear();
            accounts.fieldsall_clear();
            boxes_.warning(text(155) + ": " + text(9) + ".  " + utf8_to_win(accounts_file.string()) + "  ");
            // The damaged file is kept under the same name with "~" appended.
            if (!places_.read_only) {
                std::filesystem::path kept = accounts_file;
                kept += "~";
                std::filesystem::remove(kept, ec);
                std::filesystem::rename(accounts_file, kept, ec);
            }
        }
    }
    if (!loaded) {
        define_account_fields();
        add_sample_account();
        migrate_accounts(accounts);
        reset_runtime_fields(accounts);
    }
}

void t_registry::save_accounts() {
    if (accounts_file.empty() || places_.read_only) return;
    try {
        t_memorystream stream;
        with_file_passwords(accounts, [&] { accounts.savetostream(stream); });
        std::string bytes = stream.data();
        scramble(bytes);
        // The file holds passwords: only its owner may read it.
        write_file_atomic(accounts_file, bytes, 0600, file_mode_rule::force);
    } catch (const std::exception&) {
        const std::string path = utf8_to_win(accounts_file.string());
        accounts_file.clear();  // no later save is tried in this run
        boxes_.error("Error save accounts file: " + path);
    }
}

bool t_registry::delete_account(const t_record* account, const std::function<void()>& serve, int timeout_ms) {
    // serve() runs other code of the main thread, which may move or remove records: the account
    // is looked for again by its identity after every call, never kept as an index or read once
    // it has left the table.
    auto running = [&] {
        const int i = accounts.indexof(account);
        return i >= 0 && accounts.get_item(i)->get_asinteger("thread") != 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (running() && std::chrono::steady_clock::now() < deadline) {
        if (serve) serve();  // the worker clears `thread` only after its completion call has run
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int index = accounts.indexof(account);
    if (index < 0) return false;  // removed meanwhile
    if (running()) throw Exception(text(27) + "  ");
    accounts.delete_(index);
    return true;
}

}  // namespace zv
