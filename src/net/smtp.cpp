/*
 * Sends one mail message over SMTP as a state machine. smtp_send fills a t_smtp and calls run(),
 * which checks the addresses, starts the deadline and the connection, and then calls step() until
 * the state is done or failed. Each step sends its commands, reads the replies and picks the next
 * state: greeting, EHLO, optional STARTTLS and login, envelope, DATA, attachments, the final dot
 * and QUIT. The message text passes through put_line and put_text into out_ (as sent) and
 * composed_ (as written), which go out in blocks. Errors go through on_protocol_error,
 * on_socket_error or fail; each acts only on the first error.
 */
#include "net/smtp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "mime/codecs.h"
#include "mime/dates.h"
#include "mime/html.h"
#include "net/Encryption.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/locale.h"

namespace zv {
namespace {

// The wait for the first bytes of each reply; once data has begun, the session's own timeout
// applies to the rest.
constexpr int first_reply_wait = 20000;
// Caps the server text copied into error reports and the AUTH list read from EHLO.
constexpr std::size_t max_error_text = 1024;
// The boundaries of the mixed part (body plus attachments) and of the text/HTML alternative part;
// the alternative part nests inside the mixed one when both are used.
constexpr std::string_view mixed_boundary = "---this_multipart_boundary";
constexpr std::string_view alt_boundary = "---this_alt_multipart_boundary";

// Trims only spaces and tabs at both ends; it is used on each ';'-separated attachment path.
std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// An SMTP reply is complete at its last line: three digits followed by a blank or the line end.
bool reply_complete(std::string_view data) {
    // Example: "250-a\r\n250 b\r\n" has a first line with '-', so the scan goes on, and the second
    // line ends the reply. A last line still missing its CR LF reads as not yet complete.
    std::size_t start = 0;
    while (start < data.size()) {
        std::size_t end = data.find("\r\n", start);
        if (end == std::string_view::npos) return false;
        std::string_view line = data.substr(start, end - start);
        const bool numbered = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                              std::isdigit(static_cast<unsigned char>(line[1])) &&
                              std::isdigit(static_cast<unsigned char>(line[2]));
        // A line without a three-digit code also ends the reply, so a stray text line cannot make
        // the read wait for ever.
        if (!numbered || line.size() == 3 || line[3] != '-') return true;
        start = end + 2;
    }
    return false;
}

// Whether an EHLO answer names the extension ("250-STARTTLS", "250 STARTTLS"), in any case.
bool extension_offered(const std::vector<std::string>& lines, std::string_view name) {
    for (const std::string& line : lines) {
        // The first four characters are the code and its separator, so "250-STARTTLS" yields the
        // keyword "STARTTLS"; shorter lines cannot hold one.
        if (line.size() < 4) continue;
        std::string_view keyword = std::string_view(line).substr(4);
        keyword = keyword.substr(0, keyword.find(' '));
        if (keyword.size() == name.size() &&
            std::equal(keyword.begin(), keyword.end(), name.begin(), [](char a, char b) {
                return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
            }))
            return true;
    }
    return false;
}

// Reads the reply code from the leading digits and gives 0 when the line does not begin with one.
// Example: "354 go ahead" gives 354.
std::int32_t leading_number(std::string_view line) {
    std::int32_t n = 0;
    for (char c : line) {
        // Stops once the value passes 100000000, so at most nine digits are read and the result
        // (at most 999999999) fits an int32.
        if (c < '0' || c > '9' || n > 100000000) break;
        n = n * 10 + (c - '0');
    }
    return n;
}

// A file that cannot be stat'ed counts as 0 bytes, so it only lowers the size estimate; the open
// in step_next_attachment reports it.
std::int64_t file_size(const std::string& path_win) {
    struct stat st {};
    return ::stat(win_to_utf8(path_win).c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

// A file name for a header parameter: printable ASCII as it is, anything else (line ends and
// other control bytes included, which would otherwise end the header line) as an encoded word.
std::string header_file_name(std::string_view name) {
    // A single control byte, quote or byte from 0x7F up makes the whole name an encoded word,
    // since a quote would also end the quoted parameter.
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x7F || static_cast<unsigned char>(c) < 0x20 || c == '"')
            return "=?windows-1251?B?" + TEncryption::base64_encode(name) + "?=";
    return std::string(name);
}

}  // namespace

t_smtp::t_smtp(int port_, std::string host_) : t_client(port_, std::move(host_)) {}

t_smtp::~t_smtp() {
    // Only here when run() did not close the file itself.
    if (attach_file_) std::fclose(attach_file_);
}

void t_smtp::on_protocol_error(std::int32_t error) {
    // Setting failed first makes any later error report on this session do nothing.
    if (failed()) return;
    set(smtp_state::failed);
    std::string text;
    switch (error) {
    case 801: text = "Can Not Open Attachment File"; break;
    case 802: text = "Can Not Read Attachment File"; break;
    case 803: text = "No Data For Read"; break;
    case 804: text = "Encode String Error"; break;
    case 805: text = "Connection Closed"; break;
    case 806: text = "User cancel send mail"; break;
    case 807: text = "No Response"; break;
    default:
        // With no fixed text, the server's own words are reported: the first reply line without
        // its code and separator, at most max_error_text characters.
        if (!lines.empty() && lines.front().size() > 4) text = lines.front().substr(4, max_error_text);
        break;
    }
    // A wait cut short by the session's deadline says so, not that the server said nothing.
    if (error != 806 && past_deadline()) text = deadline_report();
    notify(ev_protocol_error, error, text);
}

void t_smtp::on_socket_error(std::int32_t error, std::string_view text) {
    if (failed()) return;
    set(smtp_state::failed);
    // The base class reports; only the text is replaced when the deadline has passed.
    if (past_deadline()) return t_client::on_socket_error(error, deadline_report());
    t_client::on_socket_error(error, text);
}

bool t_smtp::read_reply() {
    // Any bytes left unread from an earlier reply are dropped, so each reply is read from empty.
    rbuf.reset();
    // If the first wait brings nothing, the buffer stays empty and the check below reports 807.
    if (wait_readable(first_reply_wait)) {
        while (!reply_complete(rbuf.unread())) {
            if (!wait_readable(timeout) || !receive_into_buffer()) break;
        }
    }
    // A reply cut short by the session's deadline is none: its code may not be the one meant.
    if (rbuf.available() == 0 || (past_deadline() && !reply_complete(rbuf.unread()))) {
        on_protocol_error(807);
        return false;
    }
    // The reply is copied before the buffer is reset, since unread() views the buffer's memory.
    const std::string reply(rbuf.unread());
    rbuf.reset();
    set_lines(reply);
    // code is 0 when the first line has no leading digits.
    code = leading_number(lines.empty() ? std::string_view{} : std::string_view(lines.front()));
    notify(ev_received, 0, reply);
    return true;
}

// ---- writing the message -------------------------------------------------------------------

void t_smtp::flush() {
    // Nothing is sent once the session has failed; the buffers still hold what was composed.
    if (out_.empty() || failed()) return;
    // The report carries the message as composed, without the dots added for the wire, so that a
    // copy kept from it is the message the server stores.
    if (send(out_.data(), out_.size()))
        notify(ev_sent_bytes, reinterpret_cast<std::intptr_t>(composed_.data()), std::to_string(composed_.size()));
    // Both buffers are cleared whether or not the send worked; a failed send has set the failed
    // state.
    out_.clear();
    composed_.clear();
}

// The same line goes to both buffers; put_text adds the extra leading dot to out_ alone, before
// calling here.
void t_smtp::put_line(std::string_view text) {
    out_.append(text);
    out_ += "\r\n";
    composed_.append(text);
    composed_ += "\r\n";
    // Sent out once within 4096 bytes of the send buffer's size, so a large message is written in
    // blocks instead of held whole.
    if (out_.size() >= send_buffer_size - 4096) flush();
}

void t_smtp::put_text(std::string_view text) {
    // Every line end becomes CR LF and a line that begins with "." gets another, so that no line
    // of the text can end the message early.
    std::size_t start = 0;
    // Example: "a\n.b" gives "a\r\n..b\r\n" on the wire and "a\r\n.b\r\n" in the composed copy. An
    // empty text still puts one empty line.
    while (start <= text.size() && !failed()) {
        std::size_t end = text.find_first_of("\r\n", start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line[0] == '.') out_ += '.';
        put_line(line);
        if (end == std::string_view::npos) break;
        // CR LF counts as one line end; a lone CR or a lone LF counts as one too.
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
        if (start == text.size()) break;  // a final line end ends the last line
    }
}

std::string t_smtp::local_name() const {
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    // Without the socket's own address, the loopback literal is used as the EHLO name.
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &len) != 0) return "[127.0.0.1]";
    char host_name[NI_MAXHOST] = {};
    std::string name;
    // NI_NAMEREQD makes the lookup fail instead of giving a numeric address when the host has no
    // name; ehlo_name may still reject the name.
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&local), len, host_name, sizeof host_name, nullptr, 0, NI_NAMEREQD) == 0)
        name = ehlo_name(host_name);
    if (!name.empty()) return name;
    char address[INET6_ADDRSTRLEN] = {};
    ::getnameinfo(reinterpret_cast<sockaddr*>(&local), len, address, sizeof address, nullptr, 0, NI_NUMERICHOST);
    // An address literal in brackets, with the "IPv6:" tag for IPv6 addresses.
    return local.ss_family == AF_INET6 ? "[IPv6:" + std::string(address) + "]" : "[" + std::string(address) + "]";
}

bool t_smtp::html_body() const {
    // Only the first ten characters count: the body must start with "<html>", in any case, to be
    // sent as HTML.
    return win_lowercase(std::string_view(body).substr(0, 10)).find("<html>") != std::string::npos;
}

std::string t_smtp::unsafe_field_text() const {
    // Only the two address fields are checked; subject and file names are encoded before they
    // reach the wire.
    const struct {
        const std::string* value;
        const char* name;
    } fields[] = {{&mail_from, "sender address"}, {&mail_to, "recipient address"}};
    for (const auto& f : fields)
        if (f.value->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return std::string("The ") + f.name + " holds a line break or a NUL byte";
    return {};
}

// ---- the session's deadline ----------------------------------------------------------------

// What goes on the wire, at most: the header, the body (twice as text and HTML), the attachments
// in base64 (4 bytes for 3, and the line ends).
long long t_smtp::message_bytes() const {
    // Example: with 570 attachment bytes, 570 / 57 * 78 + 78 = 858 bytes; each 57 raw bytes become
    // 76 base64 characters and CR LF.
    constexpr long long header_bytes = 4096;
    const long long text = static_cast<long long>(subject.size() + mail_to.size() + mail_from.size()) +
                           2 * static_cast<long long>(body.size());
    return header_bytes + text + bytes_total / 57 * 78 + 78;
}

// The commands answered one by one: greeting, EHLO (twice with STARTTLS), STARTTLS, three for a
// login, MAIL, DATA, the final dot and QUIT, and a RCPT per recipient.
long long t_smtp::session_commands() const {
    // Counts recipients by their separators: "a,b;c" gives 3 and so 13 commands; an empty field
    // still counts as one.
    long long recipients = 1;
    for (char c : mail_to) recipients += c == ',' || c == ';';
    return 10 + recipients;
}

// ---- the states ----------------------------------------------------------------------------

void t_smtp::step_greeting() {
    // The "220" greeting comes unasked, so an empty command only reads the reply.
    if (command("", "220")) set(smtp_state::ehlo);
}

void t_smtp::fail(std::int32_t kind, std::intptr_t value, std::string_view text) {
    // Like on_protocol_error, only the first failure is reported.
    if (failed()) return;
    set(smtp_state::failed);
    notify(kind, value, text);
}

void t_smtp::step_ehlo() {
    if (!command("ehlo " + local_name(), "250")) return;
    // After a STARTTLS handshake tls_active() holds, so the second EHLO goes on to read the login
    // methods.
    if ((flags & smtp_starttls) && !tls_active()) {
        // The account asked for TLS: without it nothing more is sent, least of all a password.
        if (!extension_offered(lines, "STARTTLS")) {
            fail(ev_protocol_error, 0, "The server does not offer STARTTLS: nothing was sent without TLS");
            return;
        }
        set(smtp_state::starting_tls);
        return;
    }
    // The AUTH list is taken from the last reply line holding "AUTH ", with blanks turned into
    // commas: "250-AUTH LOGIN PLAIN" gives "LOGIN,PLAIN".
    aux.clear();
    for (const auto& line : lines) {
        std::size_t at = line.find("AUTH ");
        if (at == std::string::npos) continue;
        aux = line.substr(at + 5, max_error_text);
        for (char& c : aux)
            if (c == ' ') c = ',';
    }
    auto offered = [&](std::string_view method) {
        for (std::string_view rest = aux; !rest.empty();) {
            std::size_t comma = rest.find(',');
            if (rest.substr(0, comma) == method) return true;
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        }
        return false;
    };
    // LOGIN is preferred over PLAIN; with no password, or neither method offered, no login is
    // tried.
    if (!password.empty() && offered("LOGIN")) set(smtp_state::auth_login);
    else if (!password.empty() && offered("PLAIN")) set(smtp_state::auth_plain);
    else set(smtp_state::logged_in);
}

// The extensions EHLO named before the handshake are forgotten: EHLO is sent again under TLS, and
// only its answer counts (what came in plain text may have been forged).
void t_smtp::step_starting_tls() {
    put_command("STARTTLS");
    if (!read_reply()) return;
    // Any code but 220 ends the session, so nothing goes on in plain text after TLS was asked for.
    if (code != 220) {
        const std::string said = lines.empty() ? std::string() : lines.front().substr(0, 200);
        fail(ev_protocol_error, code, "The server refused STARTTLS (" + said + "): nothing was sent without TLS");
        return;
    }
    if (!start_tls(flags & smtp_accept_unverified)) {
        set(smtp_state::failed);  // the handshake's failure is reported already
        return;
    }
    set(smtp_state::ehlo);
}

bool t_smtp::tls_permits_login() {
    // Passes when neither TLS flag is set or when TLS is running.
    if (!(flags & (smtp_tls | smtp_starttls)) || tls_active()) return true;
    fail(ev_protocol_error, 0, "TLS was asked for but is not active: the password is not sent");
    return false;
}

void t_smtp::step_auth_login() {
    if (!tls_permits_login()) return;
    // The user name and password go base64-encoded; the report shows "******" in their place.
    if (command("auth LOGIN", "334") && command_secret(TEncryption::base64_encode(user), "******", "334") &&
        command_secret(TEncryption::base64_encode(password), "******", "235"))
        set(smtp_state::logged_in);
}

void t_smtp::step_auth_plain() {
    if (!tls_permits_login()) return;
    // The PLAIN form: an empty authorization id, then user and password, each after a NUL byte;
    // aux is cleared once the exchange is over.
    aux = std::string(1, '\0') + user + std::string(1, '\0') + password;
    const bool ok = command("auth PLAIN", "334") && command_secret(TEncryption::base64_encode(aux), "******", "235");
    aux.clear();
    if (ok) set(smtp_state::logged_in);
}

void t_smtp::step_envelope() {
    // The envelope form of the addresses, split on ';' below, one RCPT per address; any refused
    // recipient stops the session.
    if (!command("MAIL from: " + format_addresses(mail_from, ";", address_mode::envelope), "250")) return;
    const std::string recipients = format_addresses(mail_to, ";", address_mode::envelope);
    for (std::string_view rest = recipients; !rest.empty();) {
        std::size_t semi = rest.find(';');
        if (!command("RCPT to: " + std::string(rest.substr(0, semi)), "250")) return;
        rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    }
    set(smtp_state::data);
}

void t_smtp::step_data() {
    // Everything from here to the final dot goes through put_line and put_text, not through
    // command(), so no reply is read until the end.
    if (!command("DATA", "354")) return;
    out_.clear();
    composed_.clear();
    const bool html = html_body();
    // The subject is always sent as a base64 encoded word in windows-1251, whatever it holds.
    put_line("Subject: =?windows-1251?B?" + TEncryption::base64_encode(subject) + "?=");
    put_line("To: " + format_addresses(mail_to, ",\r\n\t", address_mode::header));
    put_line("From: " + format_addresses(mail_from, ",\r\n\t", address_mode::header));
    put_line("Mime-Version: 1.0");
    // Three layouts: multipart/mixed with attachments, multipart/alternative for HTML alone, or a
    // single plain windows-1251 text part.
    if (has_attachments_) {
        put_line("Content-Type: multipart/mixed; boundary=\"" + std::string(mixed_boundary) + "\"");
    } else if (html) {
        put_line("Content-Type: multipart/alternative; boundary=\"" + std::string(alt_boundary) + "\"");
    } else {
        put_line("Content-Type: text/plain; charset=windows-1251");
        put_line("Content-Transfer-Encoding: 8bit");
    }
    put_line("Date: " + format_date(system_mailclock().local_now()));
    put_line("X-Priority: " + priority);
    if (const std::string m = mailer_name(); !m.empty()) put_line("X-Mailer: " + m);
    if (const std::string l = library_name(); !l.empty()) put_line("X-Library: " + l);
    // The empty line ends the header; the body follows.
    put_line("");
    if (has_attachments_) put_line("--" + std::string(mixed_boundary));
    if (!html) {
        if (has_attachments_) {
            put_line("Content-Type: text/plain; charset=windows-1251");
            put_line("Content-Transfer-Encoding: 8bit");
            put_line("");
        }
        put_text(body);
    } else {
        if (has_attachments_) {
            put_line("Content-Type: multipart/alternative; boundary=\"" + std::string(alt_boundary) + "\"");
            put_line("");
        }
        put_line("--" + std::string(alt_boundary));
        put_line("Content-Type: text/plain; charset=koi8-r");
        put_line("Content-Transfer-Encoding: 8bit");
        put_line("");
        // The HTML body also goes as plain text, converted from HTML and then to koi8-r, so both
        // alternatives use the same charset.
        put_text(win_to_koi8(html_to_text(body)));
        put_line("");
        put_line("--" + std::string(alt_boundary));
        put_line("Content-Type: text/html; charset=koi8-r");
        put_line("Content-Transfer-Encoding: 8bit");
        put_line("");
        put_text(win_to_koi8(body));
        put_line("");
        put_line("--" + std::string(alt_boundary) + "--");
    }
    // Without attachments the mixed part is never opened, so end_of_data closes only what was
    // opened.
    if (!failed()) set(has_attachments_ ? smtp_state::next_attachment : smtp_state::end_of_data);
}

std::string t_smtp::next_attachment_path() {
    // Takes paths from the front of attachments and removes each one, skipping empty entries; an
    // empty result means no more files.
    while (!attachments.empty()) {
        std::size_t semi = attachments.find(';');
        std::string path(trim_blanks(std::string_view(attachments).substr(0, semi)));
        attachments = semi == std::string::npos ? std::string() : attachments.substr(semi + 1);
        if (!path.empty()) return path;
    }
    return {};
}

void t_smtp::step_next_attachment() {
    if (attach_file_) {
        std::fclose(attach_file_);
        attach_file_ = nullptr;
    }
    attach_name = next_attachment_path();
    if (attach_name.empty()) {
        set(smtp_state::end_of_data);
        return;
    }
    std::size_t slash = attach_name.find_last_of("/\\");
    // Only the file name after the last '/' or '\\' goes into the header, encoded when it holds
    // unsafe bytes.
    const std::string name = header_file_name(slash == std::string::npos ? attach_name : attach_name.substr(slash + 1));
    put_line("");
    put_line("--" + std::string(mixed_boundary));
    put_line("Content-Type: " + attachment_type(attach_name) + "; name=\"" + name + "\"");
    put_line("Content-Transfer-Encoding: base64");
    put_line("Content-Disposition: attachment; filename=\"" + name + "\"");
    put_line("");
    // The part's header is already queued when the open fails; 801 ends the session before it is
    // sent.
    attach_file_ = std::fopen(win_to_utf8(attach_name).c_str(), "rb");
    if (!attach_file_) {
        on_protocol_error(801);
        return;
    }
    set(smtp_state::attachment_data);
}

void t_smtp::step_attachment_data() {
    // One chunk per step, so cancel and the deadline are checked between chunks in run().
    std::vector<char> chunk(attachment_chunk);
    const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), attach_file_);
    if (n == 0 && std::ferror(attach_file_)) {
        on_protocol_error(802);
        return;
    }
    // At end of file, another path may still be left; next_attachment also handles lists left
    // holding only blanks.
    if (n == 0) {
        set(attachments.empty() ? smtp_state::end_of_data : smtp_state::next_attachment);
        return;
    }
    // 57 raw bytes per line give base64 lines of 76 characters.
    for (std::size_t at = 0; at < n && !failed(); at += 57) {
        const std::string line = TEncryption::base64_encode(std::string_view(chunk.data() + at, std::min<std::size_t>(57, n - at)));
        if (line.empty()) {
            on_protocol_error(804);
            return;
        }
        put_line(line);
    }
    // The progress report compares bytes read so far with the total measured in run().
    bytes_sent += static_cast<std::int64_t>(n);
    if (!failed()) notify(ev_progress, static_cast<std::intptr_t>(bytes_total), std::to_string(bytes_sent));
}

void t_smtp::step_end_of_data() {
    if (has_attachments_) {
        put_line("");
        put_line("--" + std::string(mixed_boundary) + "--");
    }
    // A multipart message ends with an empty line after its last boundary; a plain text ends with
    // its own last line, so that it arrives exactly as written.
    if (has_attachments_ || html_body()) put_line("");
    flush();
    // The final dot is sent as a command so that its 250 reply, the server's acceptance, is read.
    if (!failed() && command(".", "250")) set(smtp_state::quit);
}

void t_smtp::step_quit() {
    // An empty expected code takes any reply to QUIT.
    if (command("quit", "")) set(smtp_state::done);
}

void t_smtp::step() {
    switch (current()) {
    case smtp_state::greeting: return step_greeting();
    case smtp_state::ehlo: return step_ehlo();
    case smtp_state::starting_tls: return step_starting_tls();
    case smtp_state::auth_login: return step_auth_login();
    case smtp_state::auth_plain: return step_auth_plain();
    // Login-only sessions stop here, after a login check, without sending mail.
    case smtp_state::logged_in: return set((flags & smtp_login_only) ? smtp_state::quit : smtp_state::envelope);
    case smtp_state::envelope: return step_envelope();
    case smtp_state::data: return step_data();
    case smtp_state::next_attachment: return step_next_attachment();
    case smtp_state::attachment_data: return step_attachment_data();
    case smtp_state::end_of_data: return step_end_of_data();
    case smtp_state::quit: return step_quit();
    // Nothing is left to do; run() ends its loop on these states.
    case smtp_state::failed:
    case smtp_state::done: return;
    }
}

bool t_smtp::run() {
    // Scans the list without using it up, since step_next_attachment removes paths from it later.
    for (std::string_view rest = attachments; !rest.empty();) {
        std::size_t semi = rest.find(';');
        std::string path(trim_blanks(rest.substr(0, semi)));
        if (!path.empty()) {
            has_attachments_ = true;
            bytes_total += file_size(path);
        }
        rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    }
    bytes_sent = 0;
    priority = (flags & smtp_high_priority) ? "1" : "3";
    set(smtp_state::greeting);
    // Checked before start_session, so a field with a line end never opens a connection.
    if (const std::string refusal = unsafe_field_text(); !refusal.empty()) {
        // Nothing is sent: a line end inside an address would start a command or a header field
        // of its own.
        set(smtp_state::failed);
        notify(ev_protocol_error, 804, refusal);
        return false;
    }
    // The deadline grows with the message size and the number of commands estimated above.
    start_deadline(message_bytes(), session_commands());
    if (!start_session(flags & smtp_tls, flags & smtp_accept_unverified)) set(smtp_state::failed);
    // Cancel and the deadline are checked before each step, and a step may be long, such as an
    // attachment chunk.
    while (!failed() && current() != smtp_state::done) {
        check_cancel();
        if (failed()) break;
        if (past_deadline()) {
            fail(ev_protocol_error, 807, deadline_report());
            break;
        }
        step();
    }
    if (attach_file_) {
        std::fclose(attach_file_);
        attach_file_ = nullptr;
    }
    close();
    // Only done counts as success; failed, cancelled or out of time gives false.
    const bool ok = current() == smtp_state::done;
    // The message is sent: a stop asked for in answer to this last report comes too late.
    if (ok) event(ev_progress, static_cast<std::intptr_t>(bytes_total), std::to_string(bytes_sent).c_str());
    return ok;
}

int smtp_default_port(int port, std::uint32_t flags) {
    // 0 picks the port from the flags: 465 for TLS from the start, 587 for STARTTLS, else 25.
    if (port != 0) return port;
    return (flags & smtp_tls) ? 465 : (flags & smtp_starttls) ? 587 : 25;
}

bool smtp_send(const std::string& host, const std::string& mail_to, const std::string& mail_from,
               const std::string& subject, const std::string& body, const std::string& attachments,
               const std::string& user, const std::string& password, int port, t_event_proc event_proc,
               void* event_data, const std::atomic<std::int32_t>* cancel_flag, std::uint32_t flags) {
    // One session per call; its state, socket and file end with this function.
    t_smtp session(smtp_default_port(port, flags), host);
    session.mail_to = mail_to;
    session.mail_from = mail_from;
    session.subject = subject;
    session.body = body;
    session.attachments = attachments;
    session.user = user;
    session.password = password;
    session.event_proc = std::move(event_proc);
    session.event_data = event_data;
    session.cancel_flag = cancel_flag;
    session.flags = flags;
    return session.run();
}

}  // namespace zv
