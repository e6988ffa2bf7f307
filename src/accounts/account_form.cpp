/*
 * The account editor's logic, kept apart from widgets: it fills the two choice lists, turns an
 * account record into box values and back, applies the port, interval and preset rules, and runs
 * the login test. load_account splits the record's `flags` into the two security choices and the
 * check boxes. store_account merges them back, keeping any flag bits it does not own, and first
 * settles the keyring mark through keyring_mark_after_edit. run_account_test builds its session
 * flags through connection_bits from the same values, so the test connects the way store_account
 * would save.
 */
#include "accounts/account_form.h"

#include "accounts/account_passwords.h"

#include <algorithm>
#include <cstdio>

#include "net/events.h"
#include "net/pop3.h"
#include "net/smtp.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/locale.h"

namespace zv {
namespace {

// A record's value as box text: a null value shows as an empty box, not as "null".
std::string text_of(const t_record& record, std::string_view field) {
    return record.get_asnull(field) ? std::string() : record.get_asstring(field);
}

// Sets or clears one bit and leaves the rest alone: flags 0x300 with bit 0x200 turned off gives
// 0x100.
std::int32_t with_bit(std::int32_t flags, std::int32_t bit, bool on) { return on ? (flags | bit) : (flags & ~bit); }

// The event callback of the test's sessions: keeps the text of the last protocol or socket error.
t_event_proc keep_last_error(std::string& last_error) {
    // The lambda holds last_error by reference, so the string must outlive the session;
    // run_account_test declares it in the same block as the call. A later error overwrites an
    // earlier one.
    return [&last_error](std::int32_t kind, std::intptr_t, const char* text, void*) -> std::int32_t {
        if ((kind == ev_protocol_error || kind == ev_socket_error) && text) last_error = text;
        return 0;
    };
}

// If the session reported no error text, the message ends with the two CRs.
std::string failure(const t_test_texts& texts, const std::string& server_label, const std::string& last_error) {
    return texts.error + ": " + server_label + "\r\r" + last_error;
}

}  // namespace

void fill_action_table(TMemoTableX& table, t_registry& settings) {
    table.clear();
    table.fieldsall_clear();
    table.addfield("name", ftChar, 0);
    table.addfield("sign", ftChar, 0);
    // Each pair is a UI text number and the sign stored in action1 or action2; the rows appear in
    // this order.
    const std::pair<int, const char*> rows[] = {{77, "oap"}, {78, "chn"}, {55, "odc"}, {79, "ohp"}, {56, "omm"}};
    for (const auto& [text, sign] : rows) {
        t_record* r = table.add();
        r->set_asstring("name", settings.text(text));
        r->set_asstring("sign", sign);
    }
}

void fill_use_for_table(TMemoTableX& table, t_registry& settings) {
    table.clear();
    table.fieldsall_clear();
    table.addfield("name", ftChar, 0);
    table.addfield("flag", ftIntg, 0);
    // The flags are single bits, so `colorf` can hold any combination of them.
    const std::pair<int, std::int32_t> rows[] = {{109, 1}, {32, 2}, {108, 4}};
    for (const auto& [text, flag] : rows) {
        t_record* r = table.add();
        r->set_asstring("name", settings.text(text));
        r->set_asinteger("flag", flag);
    }
}

void check_use_for(t_table& table, std::int32_t colorf) {
    for (int i = 0; i < table.count(); ++i)
        if (t_record* r = table.get_item(i)) r->checked = (colorf & r->get_asinteger("flag")) != 0;
}

std::int32_t use_for_bits(const t_table& table) {
    std::int32_t bits = 0;
    for (int i = 0; i < table.count(); ++i)
        if (const t_record* r = table.get_item(i); r && r->checked) bits |= r->get_asinteger("flag");
    return bits;
}

const std::array<std::uint32_t, 16>& custom_colours() {
    static constexpr std::array<std::uint32_t, 16> colours = {
        0x0BDDF4, 0x00BDF4, 0x00BDD4, 0x84A8FD, 0x75B9F7, 0x87CCFA, 0xD1FFC1, 0xC4D9C4,
        0x94E188, 0xA0C9A6, 0xFAA470, 0xF08E79, 0x817DEC, 0xF3A9F5, 0x9B92C9, 0xA0BAA8,
    };
    return colours;
}

std::string colour_text(std::uint32_t colour) {
    char text[16];
    // `%06X` pads to at least six digits, and a 32-bit value needs at most eight, so "$", the
    // digits and the terminator fit in 16 chars: 0x00BDF4 gives "$00BDF4".
    std::snprintf(text, sizeof text, "$%06X", static_cast<unsigned>(colour));
    return text;
}

t_account_values load_account(const t_record& account) {
    t_account_values v;
    v.name = text_of(account, "name");
    v.email = text_of(account, "email");
    v.server = text_of(account, "server");
    v.port = text_of(account, "port");
    v.user = text_of(account, "user");
    v.password = text_of(account, "password");
    v.password_in_keyring = password_in_keyring(account);
    // `interval` is in milliseconds and the division truncates: 300000 gives "5", and 90000 gives
    // "1".
    v.interval = account.get_asnull("interval") ? std::string() : int_to_str(account.get_asinteger("interval") / 60000);
    v.homepage = text_of(account, "homepage");
    v.server2 = text_of(account, "server2");
    v.port2 = text_of(account, "port2");
    v.action1 = text_of(account, "action1");
    v.action2 = text_of(account, "action2");
    const std::int32_t flags = account.get_asinteger("flags");
    v.pop3_security = pop3_security(flags);
    v.smtp_security = smtp_security(flags);
    v.use_top = (flags & flag_use_top) != 0;
    v.accept_unverified = (flags & flag_accept_unverified) != 0;
    v.colorf = account.get_asinteger("colorf");
    v.color = static_cast<std::uint32_t>(account.get_asinteger("color"));
    return v;
}

// The keyring mark after an edit. An empty box keeps a password that is in the keyring (memory may
// not have fetched it yet): no empty password is ever written over it. A new password, or the
// known one under another server, port or user, goes back into the file until the keyring has
// stored it again, so an edit is never lost to an older keyring item.
namespace {
std::int32_t keyring_mark_after_edit(const t_account_values& v, const t_record& account, std::int32_t flags) {
    // An unmarked account, or an empty password box, leaves the mark as it is.
    if (!(flags & flag_password_in_keyring) || v.password.empty()) return flags;
    const t_keyring_key before = keyring_key_of(account);
    // The port is compared after box_number, so an emptied port box counts as 110, just as
    // store_account will save it.
    const bool same_item = before.server == v.server && before.user == v.user &&
                           before.port == box_number(v.port, default_pop3_port);
    // The mark stays only when server, user, port and password are all unchanged.
    if (same_item && v.password == account.get_asstring("password")) return flags;
    return flags & ~flag_password_in_keyring;
}
}  // namespace

void store_account(const t_account_values& v, t_record& account) {
    // This must run before any field is written, because it compares the values against the
    // record's old server, user, port and password.
    const std::int32_t keyring_flags = keyring_mark_after_edit(v, account, account.get_asinteger("flags"));
    account.set_asstring("name", v.name);
    account.set_asstring("email", v.email);
    account.set_asstring("server", v.server);
    // The port is stored as a number and port2 as the text of a number, both through box_number:
    // an empty box gives 110 or 25, and a non-number gives 0.
    account.set_asinteger("port", box_number(v.port, default_pop3_port));
    account.set_asstring("server2", v.server2);
    account.set_asstring("port2", int_to_str(box_number(v.port2, default_smtp_port)));
    account.set_asstring("user", v.user);
    // An empty box is written only when the account is not marked; a marked account with an empty
    // box keeps its stored password.
    if (!v.password.empty() || !(keyring_flags & flag_password_in_keyring)) account.set_asstring("password", v.password);
    account.set_asstring("homepage", v.homepage);
    // An empty choice keeps the record's previous action.
    if (!v.action1.empty()) account.set_asstring("action1", v.action1);
    if (!v.action2.empty()) account.set_asstring("action2", v.action2);
    std::int32_t flags = keyring_flags;
    constexpr std::int32_t connection_mask =
        flag_pop3_ssl | flag_pop3_stls | flag_smtp_ssl | flag_smtp_starttls | flag_accept_unverified;
    // All the connection bits are replaced, so a change from SSL to none clears the SSL bit; bits
    // outside the mask, such as the keyring mark, are kept.
    flags = (flags & ~connection_mask) | connection_bits(v);
    flags = with_bit(flags, flag_use_top, v.use_top);
    account.set_asinteger("flags", flags);
    // "10" gives 600000, and an empty box gives 300000. The largest value, 35791 × 60000 =
    // 2147460000, still fits in a 32-bit int.
    account.set_asinteger("interval", interval_minutes(v.interval) * 60000);
    account.set_asinteger("colorf", v.colorf);
    account.set_asinteger("color", static_cast<std::int32_t>(v.color));
}

std::int32_t connection_bits(const t_account_values& v) {
    // Each security choice holds one enum value, so at most one of its server's two bits is set.
    std::int32_t bits = v.accept_unverified ? flag_accept_unverified : 0;
    if (v.pop3_security == t_security::ssl) bits |= flag_pop3_ssl;
    if (v.pop3_security == t_security::starttls) bits |= flag_pop3_stls;
    if (v.smtp_security == t_security::ssl) bits |= flag_smtp_ssl;
    if (v.smtp_security == t_security::starttls) bits |= flag_smtp_starttls;
    return bits;
}

// STLS starts on the plain port, so it gets "110" as well.
std::string pop3_port_for(t_security security) { return security == t_security::ssl ? "995" : "110"; }

std::string smtp_port_for(t_security security) {
    switch (security) {
    case t_security::ssl: return "465";
    case t_security::starttls: return "587";
    case t_security::none: break;
    }
    return "25";
}

std::int32_t box_number(std::string_view text, std::int32_t empty_value) {
    text = trim_controls(text);
    if (text.empty()) return empty_value;
    std::int32_t value = 0;
    // Text that is not a number gives 0, not `empty_value`: "abc" gives 0.
    return try_str_to_int(text, value) ? value : 0;
}

std::int32_t interval_minutes(std::string_view text) {
    text = trim_controls(text);
    std::int32_t minutes = 0;
    // A non-number gives 5, a negative value becomes 0, and "99999" becomes 35791.
    if (text.empty() || !try_str_to_int(text, minutes)) return default_interval_minutes;
    return std::clamp(minutes, 0, max_interval_minutes);
}

std::string box_text_when_left(std::string_view text, std::int32_t empty_value) {
    return int_to_str(box_number(text, empty_value));
}

const t_record* find_preset(const t_table& presets, std::string_view name) {
    for (int i = 0; i < presets.count(); ++i)
        if (const t_record* r = presets.get_item(i); r && r->get_asstring("name") == name) return r;
    return nullptr;
}

namespace {

t_security preset_security(const t_record& preset) {
    const std::string s = text_of(preset, "ssl");
    // Any other value, empty included, means no TLS.
    return s == "1" ? t_security::ssl : s == "2" ? t_security::starttls : t_security::none;
}

}  // namespace

void apply_pop3_preset(const t_record& preset, t_account_values& values) {
    values.pop3_security = preset_security(preset);
    values.use_top = text_of(preset, "top") == "1";
    values.homepage = text_of(preset, "http");
    values.port = text_of(preset, "port");
    // A port in the preset wins; only a missing one follows the security choice, so SSL with no
    // port gives "995".
    if (values.port.empty()) values.port = pop3_port_for(values.pop3_security);
}

void apply_smtp_preset(const t_record& preset, t_account_values& values) {
    values.smtp_security = preset_security(preset);
    values.port2 = text_of(preset, "port");
    if (values.port2.empty()) values.port2 = smtp_port_for(values.smtp_security);
}

t_test_refusal check_before_test(const t_account_values& values) {
    // Either server is enough, and hosts are trimmed. The password is not trimmed, so a password
    // of spaces passes.
    if (trim_controls(values.server).empty() && trim_controls(values.server2).empty())
        return {t_test_control::pop3_server, win("<c=clnavy>Укажите почтовый сервер")};
    if (trim_controls(values.user).empty()) return {t_test_control::user, win("<c=clnavy>Укажите пользователя")};
    if (values.password.empty()) return {t_test_control::password, win("<c=clnavy>Укажите пароль")};
    return {};
}

t_test_texts test_texts(t_registry& settings) {
    return {settings.text(35), settings.text(15), settings.text(187)};
}

std::string run_account_test(const t_account_values& values, const t_test_texts& texts,
                             const std::atomic<std::int32_t>* stop) {
    const std::string pop3_host(trim_controls(values.server));
    if (!pop3_host.empty()) {
        std::string last_error;
        const std::uint32_t flags = pop3_login_only | pop3_connection_flags(connection_bits(values));
        // The POP3 test runs first, and its failure returns at once without trying SMTP.
        if (!pop3_read(pop3_host, values.user, values.password, "", box_number(values.port, default_pop3_port),
                       keep_last_error(last_error), nullptr, stop, flags))
            return failure(texts, texts.pop3_server, last_error);
    }

    const std::string smtp_host(trim_controls(values.server2));
    if (!smtp_host.empty()) {
        std::string last_error;
        const std::uint32_t flags = smtp_login_only | smtp_connection_flags(connection_bits(values));
        // SMTP logs in with the same user and password as POP3.
        if (!smtp_send(smtp_host, "", "", "", "", "", values.user, values.password,
                       box_number(values.port2, default_smtp_port), keep_last_error(last_error), nullptr, stop, flags))
            return failure(texts, texts.smtp_server, last_error);
    }
    // With both hosts empty, nothing connects and the result is also empty; check_before_test
    // refuses that case before the test is started.
    return {};
}

}  // namespace zv
