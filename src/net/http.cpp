/*
 * Fetches one address with HTTP GET. split_url cuts the address into its parts. run refuses any
 * scheme other than http or https, connects (over TLS for https), sends the request, reads the
 * header through read_reply and the body through read_body, and moves the state from connect to
 * done or failed. Once the state is failed, later error reports are dropped, so the caller hears
 * of only the first error. http_get wraps one session.
 */
#include "net/http.h"

#include <cctype>

#include "mime/header.h"
#include "mime/text_search.h"

namespace zv {
namespace {

// The time in ms to wait for the first bytes of the header; each later wait uses timeout.
constexpr int first_reply_wait = 20000;

// "HTTP/1.1 404 Not Found" gives 404. A line with no blank gives 0, and the cap on n stops a long
// run of digits from overflowing.
std::int32_t status_code(std::string_view line) {
    std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return 0;
    std::int32_t n = 0;
    for (std::size_t i = blank + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && n < 100000; ++i)
        n = n * 10 + (line[i] - '0');
    return n;
}

// The port a scheme means when the address names none.
int scheme_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

}  // namespace

t_url split_url(std::string_view url) {
    t_url u;
    std::size_t scheme = url.find("://");
    std::string_view rest = url;
    if (scheme != std::string_view::npos) {
        u.scheme = win_lowercase(url.substr(0, scheme));
        rest = url.substr(scheme + 3);
    }
    // The scheme's port is set first, so a port written after the host can override it.
    u.port = scheme_port(u.scheme);
    std::size_t slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    u.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    // A port after the host is honoured (the address "host:8080" names that port).
    std::size_t colon = host.rfind(':');
    // When the host contains "]", port parsing is skipped, so the host is kept whole and the
    // scheme's port is used.
    if (colon != std::string_view::npos && host.find(']') == std::string_view::npos) {
        int port = 0;
        bool digits = colon + 1 < host.size();
        for (char c : host.substr(colon + 1)) {
            digits = digits && std::isdigit(static_cast<unsigned char>(c));
            // Digits past the cap are still checked but no longer counted, so the value cannot
            // overflow and is then refused by the range test.
            if (digits && port < 100000) port = port * 10 + (c - '0');
        }
        // A port of 0, a port above 65535, or a non-digit after the colon leaves the ":…" text in
        // the host.
        if (digits && port > 0 && port < 65536) {
            u.port = port;
            host = host.substr(0, colon);
        }
    }
    u.host = std::string(host);
    std::size_t last = url.rfind('/');
    u.referrer = std::string(last == std::string_view::npos ? url : url.substr(0, last));
    return u;
}

bool fetchable_url(std::string_view url) {
    const std::string scheme = split_url(url).scheme;
    return scheme == "http" || scheme == "https";
}

// parts_ is built from the member url, which is declared before parts_ and so is already set. The
// base class's port 80 and empty host are then replaced.
t_http::t_http(std::string url_) : t_client(80, {}), url(std::move(url_)), parts_(split_url(url)) {
    host = parts_.host;
    port = parts_.port;
}

void t_http::on_protocol_error(std::int32_t error) {
    if (failed()) return;
    set(http_state::failed);
    std::string text;
    if (error == 806) text = "User Cancel Download";
    else if (error == http_unsupported_address)
        text = "Not fetched: the address does not begin with http:// or https:// (" + url.substr(0, 200) + ")";
    else if (error == 807 && past_deadline())
        text = "No Response within " + std::to_string(deadline_ms / 1000) + " s";
    else if (error == 807) text = "No Response";
    else if (!lines.empty()) {
        // The reason phrase: the status line after its second blank.
        std::string_view line = lines.front();
        std::size_t first = line.find(' ');
        std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        // "HTTP/1.1 404 Not Found" gives "Not Found", at most 1024 bytes; without a second blank
        // the text stays empty.
        if (second != std::string_view::npos) text = std::string(line.substr(second + 1, 1024));
    }
    notify(ev_protocol_error, error, text);
}

void t_http::on_socket_error(std::int32_t error, std::string_view text) {
    if (failed()) return;
    set(http_state::failed);
    t_client::on_socket_error(error, text);
}

bool t_http::read_reply() {
    // Bytes left over from earlier reads are dropped, so the header is searched from a fresh
    // buffer.
    rbuf.reset();
    if (wait_readable(first_reply_wait)) {
        while (rbuf.unread().find("\r\n\r\n") == std::string_view::npos) {
            // A header that is still unfinished after more than 64 KiB stops the reading, and the
            // function then reports error 807.
            if (rbuf.available() > 65536 || !wait_readable(timeout) || !receive_into_buffer()) break;
        }
    }
    std::size_t end = rbuf.unread().find("\r\n\r\n");
    if (end == std::string_view::npos) {
        on_protocol_error(807);
        return false;
    }
    // The text keeps the last header line's CR LF. The skip then leaves the buffer at the body's
    // first byte.
    header_text = std::string(rbuf.unread().substr(0, end + 2));
    rbuf.skip(end + 4);
    rbuf.compact();
    set_lines(header_text);
    code = status_code(lines.empty() ? std::string_view{} : std::string_view(lines.front()));
    notify(ev_received, 0, header_text);
    return true;
}

std::string t_http::header_value(std::string_view name) const {
    // The search starts at 1 to skip the status line. The name is matched without regard to case
    // and must be followed directly by ":". The first match wins, and a missing header gives "".
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (line.size() > name.size() && starts_with_ci(line, name) && line[name.size()] == ':')
            return std::string(trim_value(line.substr(name.size() + 1)));
    }
    return {};
}

bool t_http::need(std::size_t count) {
    while (rbuf.available() < count) {
        // Each round checks for cancellation, waits at most timeout, and receives once.
        if (check_cancel() || !wait_readable(timeout) || !receive_into_buffer()) return false;
    }
    return true;
}

bool t_http::read_chunked() {
    for (;;) {
        // A chunk's size line: hexadecimal digits, an optional extension after ";".
        std::size_t line_end;
        while ((line_end = rbuf.unread().find("\r\n")) == std::string_view::npos) {
            // A size line longer than 4096 bytes without a CR LF fails. Otherwise the code waits
            // for at least one more byte.
            if (rbuf.available() > 4096 || !need(rbuf.available() + 1)) return false;
        }
        std::string_view size_text = rbuf.unread().substr(0, line_end);
        std::size_t size = 0;
        bool any = false;
        for (char c : size_text.substr(0, size_text.find(';'))) {
            if (c == ' ' || c == '\t') continue;
            // The test against max_body comes before the multiply, so the size cannot overflow.
            // "1a;x" gives 26.
            if (!std::isxdigit(static_cast<unsigned char>(c)) || size > max_body) return false;
            size = size * 16 + static_cast<std::size_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
            any = true;
        }
        if (!any) return false;
        rbuf.skip(line_end + 2);
        if (size == 0) return true;  // the last chunk; trailers are not needed
        // need waits for the 2 bytes after the data as well; those bytes are then skipped without
        // being checked.
        if (body.size() + size > max_body || !need(size + 2)) return false;
        body.append(rbuf.unread().substr(0, size));
        rbuf.skip(size + 2);
        rbuf.compact();
    }
}

bool t_http::read_body() {
    body.clear();
    // Chunked coding takes precedence over Content-Length.
    if (win_lowercase(header_value("Transfer-Encoding")).find("chunked") != std::string::npos) return read_chunked();
    const std::string length_text = header_value("Content-Length");
    if (!length_text.empty()) {
        std::size_t length = 0;
        for (char c : length_text) {
            // Any non-digit character, as in "12x", fails the whole body.
            if (!std::isdigit(static_cast<unsigned char>(c)) || length > max_body) return false;
            length = length * 10 + static_cast<std::size_t>(c - '0');
        }
        if (length > max_body || !need(length)) return false;
        // Only the announced bytes become the body; any bytes after them are ignored.
        body.assign(rbuf.unread().substr(0, length));
        return true;
    }
    // No length: the body runs until the server closes the connection.
    while (!at_end() && rbuf.available() <= max_body) {
        if (check_cancel() || !wait_readable(timeout)) break;
        if (!receive_into_buffer() && !at_end()) break;
    }
    if (rbuf.available() > max_body) return false;
    body.assign(rbuf.unread());
    // A body that stops because of a timeout or a cancel, before the server closes the connection,
    // fails.
    return at_end();
}

bool t_http::run() {
    if (!fetchable_url(url)) {
        // Another scheme (ftp, file...) or none: never sent as plain HTTP to whatever answers.
        on_protocol_error(http_unsupported_address);
        return false;
    }
    set(http_state::connect);
    set_deadline(deadline_ms);
    // https: TLS from the first byte, the certificate and host name verified; no plain fallback.
    if (!start_session(parts_.scheme == "https", false)) {
        set(http_state::failed);
        return false;
    }
    set(http_state::request);
    // With path_only the request line reads "GET /a/b.txt HTTP/1.1".
    std::string request = "GET " + (path_only ? parts_.path : url) + " HTTP/1.1\r\n";
    request += "User-Agent: Mozilla/4.0 (User)\r\n";
    request += "Host: " + parts_.host + (parts_.port != scheme_port(parts_.scheme) ? ":" + std::to_string(parts_.port) : std::string()) + "\r\n";
    request += "Accept: */*\r\n";
    request += "Referer: " + parts_.referrer + "\r\n";
    request += "Pragma: no-cache\r\n";
    request += "Cache-Control: no-cache\r\n";
    request += "Proxy-Connection: Keep-Alive";
    send_line(request + "\r\n");
    if (failed()) return false;
    set(http_state::header);
    if (!read_reply() || failed()) return false;
    // Every answer outside 2xx, redirects included, is reported with its status code.
    if (code < 200 || code >= 300) {
        on_protocol_error(code);
        return false;
    }
    set(http_state::body);
    if (!read_body() || failed()) {
        // The body is cleared so that a partial body is never returned.
        body.clear();
        on_protocol_error(807);
        return false;
    }
    set(http_state::done);
    close();
    // The state is read after close, so only a session that is still done counts as a success.
    return current() == http_state::done;
}

std::string http_get(const std::string& url, const std::atomic<std::int32_t>* cancel_flag, int deadline_ms) {
    t_http session(url);
    session.cancel_flag = cancel_flag;
    session.deadline_ms = deadline_ms;
    // An empty string stands for both a failure and an empty body.
    return session.run() ? session.body : std::string();
}

}  // namespace zv
