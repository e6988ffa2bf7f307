/*
 * Reply handling shared by the protocol sessions: set_lines splits a reply into lines, check_reply
 * reads one through the overridable read_reply and tests its code against a comma-separated list,
 * and command and command_secret send a line and then check its reply. ask_credentials lets the
 * event callback replace the user name and password.
 */
#include <algorithm>
#include <cstring>

#include "net/ObjSockX.h"

namespace zv {

// "A\r\nB\r\n" gives "A" and "B" and no empty third line, because the rest is empty after the last
// line end.
void t_client::set_lines(std::string_view reply) {
    lines.clear();
    while (!reply.empty()) {
        std::size_t end = reply.find('\n');
        std::string_view line = reply.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        reply.remove_prefix(end + 1);
    }
}

bool t_client::check_reply(std::string_view expected) {
    bool ok = read_reply();
    if (ok && !expected.empty()) {
        const std::string wanted = std::to_string(code);
        ok = false;
        // With expected "250,251" and code 251: the field "250" (0..3) fails, the field "251"
        // (4..7) matches, and at becomes 8, which ends the loop; "<=" makes the field after the
        // last comma count.
        for (std::size_t at = 0; at <= expected.size();) {
            std::size_t comma = std::min(expected.find(',', at), expected.size());
            if (expected.substr(at, comma - at) == wanted) ok = true;
            at = comma + 1;
        }
    }
    // When read_reply fails, code still holds whatever value it had before.
    if (!ok) on_protocol_error(code);
    // A callback that asked to stop while the reply was reported has ended the session.
    return ok && !stopped();
}

bool t_client::command(std::string_view text, std::string_view expected) {
    // Empty text sends nothing and only reads a reply.
    if (!text.empty()) put_command(text);
    return check_reply(expected) && !check_cancel();
}

bool t_client::command_secret(std::string_view text, std::string_view shown, std::string_view expected,
                              const std::vector<std::string>& behind) {
    send_secret_line(text, shown, behind);
    return check_reply(expected) && !check_cancel();
}

bool t_client::ask_credentials() {
    t_credentials fields;
    // Longer texts than a field holds are cut to its 64 bytes.
    std::strncpy(fields.user, user.c_str(), sizeof fields.user - 1);
    std::strncpy(fields.password, password.c_str(), sizeof fields.password - 1);
    notify(ev_credentials, 0, reinterpret_cast<const char*>(&fields));
    // At most 64 bytes are read, even if the callback filled a field with no zero byte.
    const std::string new_user(fields.user, strnlen(fields.user, sizeof fields.user - 1));
    const std::string new_password(fields.password, strnlen(fields.password, sizeof fields.password - 1));
    // The old values are compared only up to the 64 bytes a field could hold, so an unchanged
    // answer from the callback returns false.
    if (new_user == user.substr(0, 64) && new_password == password.substr(0, 64)) return false;
    user = new_user;
    password = new_password;
    return true;
}

}  // namespace zv
