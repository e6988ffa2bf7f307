// The reply window's rules without its widgets: what Send refuses and the note it shows, the SMTP
// session's arguments made from the window's fields and the sending account, the mailer name the
// messages carry, and the size text of an attachment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "accounts/RegistryN.h"
#include "accounts/account_passwords.h"

namespace zv {

// What the user filled in (windows-1251), and the attachments as the file system names them.
struct t_reply_fields {
    std::string recipient, subject, body;
    std::vector<std::filesystem::path> attachments;
    bool has_sender = false;  // an account is chosen in the sender list
};

// The control a refused Send points at, and the note (tagged text) shown beside it.
enum class t_reply_control { none, recipient, subject, attachments, sender };
struct t_reply_refusal {
    t_reply_control control = t_reply_control::none;
    std::string note;
    int attachment = -1;  // the attachment named by the note
};

// The checks before sending, in order: a recipient, a subject, every attachment readable (and
// nameable in the session's ";"-separated windows-1251 list), an account to send through.
// control none when Send may go on.
t_reply_refusal check_reply(t_registry& settings, const t_reply_fields& fields);

// Whether the file opens for reading as a regular file: 0, or the error number.
int attachment_error(const std::filesystem::path& file);

// Everything one smtp_send call needs, copied from the account record and the fields on the
// window's thread, so that the worker never reads the account table.
struct t_send_request {
    std::string account_name;
    std::string host, mail_to, mail_from, subject, body, attachments, user;
    // The account's password, or where the desktop's keyring keeps it (the worker fetches it).
    t_login_password login;
    int port = 0;
    std::uint32_t flags = 0;
};
// `keyring` (may be null) for an account whose password is in the keyring and not in memory.
t_send_request send_request(const t_record& account, const t_reply_fields& fields, std::shared_ptr<t_keyring> keyring);

// "Zidirevor <major>.<minor> (<four-number version>)", the X-Mailer text of every message sent.
std::string reply_mailer_name(const std::string& program_build);

// An attachment's size column: kilobytes, "#,##0" grouped, then " " + kb.
std::string attachment_size_text(std::int64_t bytes, const std::string& kb);

// The height of the attachment list: its first height with fewer than two files, else
// min(files, 3) rows plus a third of a row.
int attachment_list_height(int files, int row_height, int first_height);

}  // namespace zv
