/*
 * Turns the reply window's fields into a decision and an SMTP request. check_reply tests the
 * fields in a fixed order and returns the first refusal with a tagged note taken from the
 * settings' texts; attachment_error opens each attachment to be sure it is a readable regular
 * file. send_request copies the account record and the fields into a self-contained
 * t_send_request, joining the attachment paths into one ";"-separated windows-1251 string, which
 * is why check_reply refuses names holding ";" or characters the code page cannot keep. The
 * remaining functions compute display texts and a list height.
 */
#include "reply/reply_logic.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "accounts/account_flags.h"
#include "net/smtp.h"
#include "platform/codepage.h"
#include "platform/file_store.h"
#include "platform/locale.h"

namespace zv {

namespace {

// Opens a colour tag in the tag syntax that draw_tagged reads; the attachment note closes it with
// "</c>" so the file name and reason after it use the base colour.
std::string note(const std::string& text) { return "<c=clnavy>" + text; }

// Inserts a comma before each digit that has a multiple of three digits after it: 1234567 has
// seven digits, commas go before indices 1 and 4, giving "1,234,567".
std::string grouped(std::int64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace

int attachment_error(const std::filesystem::path& file) {
    // O_NONBLOCK keeps the open of a FIFO without a writer from hanging; fstat on the opened
    // descriptor describes exactly what was opened.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    struct stat st {};
    int err = ::fstat(fd, &st) != 0 ? errno : 0;
    // A folder opens for reading here, and a pipe would block the session: neither can be sent.
    if (err == 0 && S_ISDIR(st.st_mode)) err = EISDIR;
    else if (err == 0 && !S_ISREG(st.st_mode)) err = EINVAL;
    ::close(fd);
    return err;
}

t_reply_refusal check_reply(t_registry& settings, const t_reply_fields& fields) {
    // A field holding nothing but what trim_controls removes counts as empty.
    if (trim_controls(fields.recipient).empty()) return {t_reply_control::recipient, note(settings.text(185))};
    if (trim_controls(fields.subject).empty()) return {t_reply_control::subject, note(settings.text(186))};
    // Stops at the first refused attachment; its index goes in the refusal so the window can point
    // at that row.
    for (std::size_t i = 0; i < fields.attachments.size(); ++i) {
        const std::filesystem::path& file = fields.attachments[i];
        const t_win_conversion name = utf8_to_win_checked(file.string());
        std::string reason;
        if (int err = attachment_error(file); err != 0) reason = system_message(err);
        // The session takes the paths as one ";"-separated windows-1251 list.
        else if (!name.kept) reason = "The file name has a character that cannot be sent";
        else if (name.text.find(';') != std::string::npos) reason = "The file name holds \";\", which cannot be sent";
        if (!reason.empty())
            return {t_reply_control::attachments,
                    note(settings.text(183)) + "</c>\r" + utf8_to_win(file.string()) + "\r" + reason, static_cast<int>(i)};
    }
    // Without an account there is no server to send through.
    if (!fields.has_sender) return {t_reply_control::sender, note(settings.text(36))};
    return {};
}

t_send_request send_request(const t_record& account, const t_reply_fields& fields, std::shared_ptr<t_keyring> keyring) {
    t_send_request r;
    r.account_name = account.get_asstring("name");
    r.host = account.get_asstring("server2");
    std::int32_t port = 0;  // an empty or wrong port box means the protocol's own port
    // port stays 0 when the box does not parse as a number.
    if (try_str_to_int(account.get_asstring("port2"), port)) r.port = port;
    r.mail_from = account.get_asstring("email");
    r.user = account.get_asstring("user");
    r.login = login_password(account, std::move(keyring));
    const std::int32_t flags = account.get_asinteger("flags");
    r.flags |= smtp_connection_flags(flags);
    r.mail_to = fields.recipient;
    r.subject = fields.subject;
    r.body = fields.body;
    // No separator before the first path, so two files give "a;b"; the ";" check in check_reply
    // keeps this split unambiguous.
    for (const auto& file : fields.attachments) {
        if (!r.attachments.empty()) r.attachments += ';';
        r.attachments += utf8_to_win(file.string());
    }
    return r;
}

std::string reply_mailer_name(const std::string& program_build) {
    const std::size_t first = program_build.find('.');
    const std::size_t second = first == std::string::npos ? first : program_build.find('.', first + 1);
    return "Zidirevor " + program_build.substr(0, second) + " (" + program_build + ")";
}

std::string attachment_size_text(std::int64_t bytes, const std::string& kb) {
    // Rounds up: 0 bytes give 0, 1 to 1024 bytes give 1, 1025 bytes give 2.
    const std::int64_t k = (bytes + 1023) / 1024;  // a file of a few bytes is 1 KB, not 0
    return grouped(k) + " " + kb;
}

int attachment_list_height(int files, int row_height, int first_height) {
    // With 5 files and rows of 18 pixels: min(5, 3) * 18 + 18 / 3 = 60, so the list never grows
    // past three rows.
    if (files < 2) return first_height;
    return std::min(files, 3) * row_height + row_height / 3;
}

}  // namespace zv
