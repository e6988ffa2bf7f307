// The account editor without widgets: the lists it offers (double-click actions, where the
// account colour is used), the values of its boxes read from and written to an account record,
// the server presets, the port and interval rules, the checks before the login test and the login
// test itself (POP3 and SMTP sessions that log in and quit).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "accounts/RegistryN.h"
#include "accounts/account_flags.h"

namespace zv {

// What an emptied number box stands for.
inline constexpr std::int32_t default_pop3_port = 110;
inline constexpr std::int32_t default_smtp_port = 25;
inline constexpr std::int32_t default_interval_minutes = 5;
// The longest interval whose milliseconds fit the 32-bit `interval` field.
inline constexpr std::int32_t max_interval_minutes = 35791;

// The actions of a double click on an account's row: fields `name` (UI text) and `sign`, rows
// "oap", "chn", "odc", "ohp", "omm". The table is emptied first.
void fill_action_table(TMemoTableX& table, t_registry& settings);

// Where the account colour is used: fields `name` (UI text) and `flag`, rows 1 (main window),
// 2 (mail manager), 4 (popup window). The table is emptied first.
void fill_use_for_table(TMemoTableX& table, t_registry& settings);
// Checks the rows whose `flag` is set in `colorf`, unchecks the others.
void check_use_for(t_table& table, std::int32_t colorf);
// The bitwise or of the `flag` of the checked rows; 0 when none is checked.
std::int32_t use_for_bits(const t_table& table);

// The sixteen custom colours of the colour dialog, ColorA to ColorP, as Windows values 0x00BBGGRR.
const std::array<std::uint32_t, 16>& custom_colours();
// A colour as the colour box shows it: "$" and six (or, for a system colour, eight) hex digits.
std::string colour_text(std::uint32_t colour);

// The editor's values: the texts of its boxes (windows-1251), its check boxes and its choices.
struct t_account_values {
    std::string name, email;
    std::string server, port;    // POP3 host and port box
    std::string server2, port2;  // SMTP host and port box
    std::string user, password;
    std::string interval;        // whole minutes
    std::string homepage;
    t_security pop3_security = t_security::none, smtp_security = t_security::none;  // the choice per server
    bool use_top = false, accept_unverified = false;
    bool password_in_keyring = false;  // shown beside the password box; not stored from here
    std::string action1, action2;  // signs of the chosen actions; empty: none chosen
    std::uint32_t color = 0;       // Windows colour value
    std::int32_t colorf = 0;       // bits of "Use for"
};

// The values an account record gives the editor; the interval in whole minutes.
t_account_values load_account(const t_record& account);

// Writes the values into the record in this order: name, email, server, port, server2, port2,
// user, password, homepage, action1, action2 (each kept when no action is chosen), the flags bits
// of the check boxes and of the two security choices (other bits kept), interval (minutes times 60,000), colorf, color. Empty
// number boxes store their defaults (110, 25, 5 minutes).
void store_account(const t_account_values& values, t_record& account);

// ---- the boxes' rules ----

// The connection bits of `flags` that the values choose (TLS, STARTTLS, an unverified certificate).
std::int32_t connection_bits(const t_account_values& values);

// The port box text that a security choice puts in.
std::string pop3_port_for(t_security security);  // "110", "995", "110" (STLS)
std::string smtp_port_for(t_security security);  // "25", "465", "587" (STARTTLS)

// The number a box holds: `empty_value` when it is empty (after trimming), its value when it is a
// number, 0 when it is not (a session takes port 0 as its default port).
std::int32_t box_number(std::string_view text, std::int32_t empty_value);
// The interval box in minutes: empty or not a number gives 5; limited to 0..max_interval_minutes.
std::int32_t interval_minutes(std::string_view text);
// The text a number box shows once it is left: its number, or the default when it is empty.
std::string box_text_when_left(std::string_view text, std::int32_t empty_value);

// The preset of that name (exactly), or nullptr.
const t_record* find_preset(const t_table& presets, std::string_view name);
// A POP3 preset fills the port (by its security when the preset has none), the homepage, the
// security ("1" SSL/TLS, "2" STARTTLS, else none) and TOP; an SMTP preset fills the SMTP port and
// security.
void apply_pop3_preset(const t_record& preset, t_account_values& values);
void apply_smtp_preset(const t_record& preset, t_account_values& values);

// ---- the login test ----

// The control a refused test names.
enum class t_test_control { none, pop3_server, user, password };

struct t_test_refusal {
    t_test_control control = t_test_control::none;
    std::string message;  // tagged text for the field note
};

// The checks before the test, in order: a server (POP3 or SMTP), the user, the password.
// control none when the test may run.
t_test_refusal check_before_test(const t_account_values& values);

// The UI texts the test's error message is made of, taken in the main thread.
struct t_test_texts {
    std::string error = "Error";
    std::string pop3_server = "POP3 Server";
    std::string smtp_server = "Server SMTP";
};
t_test_texts test_texts(t_registry& settings);

// Logs in to the POP3 server (when its box is not empty) and then to the SMTP server (when its
// box is not empty), each session quitting right after the login. Returns empty when both went
// well, else "Error: POP3 Server" (or "Server SMTP"), two CRs and the last error the session
// reported. A non-zero `*stop` ends the sessions. Runs on any thread.
std::string run_account_test(const t_account_values& values, const t_test_texts& texts,
                             const std::atomic<std::int32_t>* stop);

}  // namespace zv
