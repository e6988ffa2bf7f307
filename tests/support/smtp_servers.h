// The SMTP and HTTP servers of the integration tests, started by tests/servers/smtp-servers:
// their addresses, the messages the SMTP server received (exact bytes, envelope, and what
// Python's email package reads in them), what the fault server heard, and the HTTP server's log.
//
// The servers' folder comes from the environment variable ZV_SMTP_SERVERS (or, when it is unset,
// from the macro ZV_SMTP_SERVERS_DIR if the build defines one); its file "env" holds KEY=VALUE
// lines. Without it available() is false, and a test should GTEST_SKIP().
#pragma once

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace zv::testing {

namespace smtp_detail {

// A JSON value; enough for the envelope files the SMTP server writes and the strings of
// smtp_inspect.py's "text" lines.
struct Json {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<Json> items;              // of an array; of an object, its values...
    std::vector<std::string> keys;        // ...whose keys these are

    const Json* get(std::string_view key) const {
        if (kind != Kind::object) return nullptr;
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) return &items[i];
        return nullptr;
    }
    std::string text(std::string_view key) const {
        auto* value = get(key);
        return value && value->kind == Kind::string ? value->string : std::string();
    }
    std::vector<std::string> texts(std::string_view key) const {
        std::vector<std::string> out;
        if (auto* value = get(key); value && value->kind == Kind::array)
            for (const auto& item : value->items)
                if (item.kind == Kind::string) out.push_back(item.string);
        return out;
    }
};

class JsonParser {
public:
    explicit JsonParser(std::string_view text) : text_(text) {}

    Json parse_document() {
        Json value = parse_value();
        skip_space();
        if (pos_ != text_.size()) fail("text after the value");
        return value;
    }

    Json parse_value() {
        skip_space();
        if (pos_ >= text_.size()) fail("unexpected end");
        char c = text_[pos_];
        Json value;
        if (c == '{') {
            value.kind = Json::Kind::object;
            ++pos_;
            skip_space();
            if (peek() == '}') { ++pos_; return value; }
            while (true) {
                skip_space();
                std::string key = parse_string();
                skip_space();
                expect(':');
                value.keys.push_back(std::move(key));
                value.items.push_back(parse_value());
                skip_space();
                if (peek() == ',') { ++pos_; continue; }
                expect('}');
                return value;
            }
        }
        if (c == '[') {
            value.kind = Json::Kind::array;
            ++pos_;
            skip_space();
            if (peek() == ']') { ++pos_; return value; }
            while (true) {
                value.items.push_back(parse_value());
                skip_space();
                if (peek() == ',') { ++pos_; continue; }
                expect(']');
                return value;
            }
        }
        if (c == '"') {
            value.kind = Json::Kind::string;
            value.string = parse_string();
            return value;
        }
        if (literal("null")) return value;
        if (literal("true")) { value.kind = Json::Kind::boolean; value.boolean = true; return value; }
        if (literal("false")) { value.kind = Json::Kind::boolean; return value; }
        std::size_t end = pos_;
        while (end < text_.size() && std::strchr("+-0123456789.eE", text_[end]) && text_[end]) ++end;
        if (end == pos_) fail("unexpected character");
        value.kind = Json::Kind::number;
        value.number = std::strtod(std::string(text_.substr(pos_, end - pos_)).c_str(), nullptr);
        pos_ = end;
        return value;
    }

    // A string literal at the current position, its escapes undone (\u escapes to UTF-8).
    std::string parse_string() {
        expect('"');
        std::string out;
        while (true) {
            if (pos_ >= text_.size()) fail("unterminated string");
            char c = text_[pos_++];
            if (c == '"') return out;
            if (c != '\\') { out += c; continue; }
            if (pos_ >= text_.size()) fail("unterminated escape");
            char e = text_[pos_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    std::uint32_t code = hex4();
                    if (code >= 0xD800 && code < 0xDC00 && text_.substr(pos_, 2) == "\\u") {
                        pos_ += 2;
                        std::uint32_t low = hex4();
                        if (low >= 0xDC00 && low < 0xE000) {
                            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                        } else {    // a lone high surrogate, then another escape
                            append_utf8(out, 0xFFFD);
                            code = low;
                        }
                    }
                    if (code >= 0xD800 && code < 0xE000) code = 0xFFFD;
                    append_utf8(out, code);
                    break;
                }
                default: fail("bad escape");
            }
        }
    }

private:
    [[noreturn]] void fail(const char* what) const {
        throw std::runtime_error("JSON: " + std::string(what) + " at offset " +
                                 std::to_string(pos_));
    }
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    void skip_space() {
        while (pos_ < text_.size() && std::strchr(" \t\r\n", text_[pos_]) && text_[pos_]) ++pos_;
    }
    void expect(char c) {
        if (peek() != c) fail("unexpected character");
        ++pos_;
    }
    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }
    std::uint32_t hex4() {
        if (pos_ + 4 > text_.size()) fail("short \\u escape");
        std::uint32_t code = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text_[pos_++];
            code <<= 4;
            if (c >= '0' && c <= '9') code |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') code |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') code |= static_cast<std::uint32_t>(c - 'A' + 10);
            else fail("bad \\u escape");
        }
        return code;
    }
    static void append_utf8(std::string& out, std::uint32_t code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

inline std::string base64_decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int v = value(c);
        if (v < 0) continue;    // "=" padding
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        if (++count == 4) {
            out += static_cast<char>((bits >> 16) & 0xFF);
            out += static_cast<char>((bits >> 8) & 0xFF);
            out += static_cast<char>(bits & 0xFF);
            bits = 0;
            count = 0;
        }
    }
    if (count == 3) {
        out += static_cast<char>((bits >> 10) & 0xFF);
        out += static_cast<char>((bits >> 2) & 0xFF);
    } else if (count == 2) {
        out += static_cast<char>((bits >> 4) & 0xFF);
    }
    return out;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// Splits "first rest" at the first space.
inline std::pair<std::string_view, std::string_view> split_word(std::string_view line) {
    auto space = line.find(' ');
    if (space == std::string_view::npos) return {line, {}};
    return {line.substr(0, space), line.substr(space + 1)};
}

}  // namespace smtp_detail

// The envelope of a received message (DIR/received/<n>.json).
struct SmtpEnvelope {
    int n = 0;
    std::string listener;                  // "plain", "tls", "noauth" or "starttls"
    bool tls = false;
    std::string helo;                      // the name the client gave in EHLO or HELO
    std::string mail_from;                 // without the angle brackets
    std::vector<std::string> mail_options; // "SIZE=123", "BODY=8BITMIME"...
    std::vector<std::string> rcpt_tos;
    std::optional<std::string> auth_user;  // none without a login
    std::size_t size = 0;                  // of the .eml file
    std::string sha256;                    // of the .eml file, hex
};

// A leaf part of a message as smtp_inspect.py reads it; numbered from 1.
struct InspectedPart {
    int index = 0;
    std::string content_type;   // "text/plain", "application/pdf"...
    std::string charset;        // lower case; empty when none is given
    std::string encoding;       // Content-Transfer-Encoding, lower case; may be empty
    std::string disposition;    // "inline", "attachment" or empty
    std::string filename;       // decoded; empty when none
    std::size_t size = 0;       // of the decoded payload
    std::string sha256;         // of the decoded payload, hex
    std::string data;           // the decoded payload
    std::optional<std::string> text;   // text/* parts: the payload decoded by its charset, UTF-8
    std::vector<std::string> defects;  // names of the email package's defect classes
};

// What smtp_inspect.py prints for a message.
struct InspectedMessage {
    bool ok = false;
    int exit_status = -1;
    std::string error;                  // the "error ..." line's text when not ok
    std::vector<std::string> lines;     // every line printed
    std::string subject, from, to;      // decoded
    std::string content_type;           // of the message: "multipart/mixed"...
    std::vector<std::pair<std::string, std::string>> headers;   // every field, decoded, in order
    std::vector<InspectedPart> parts;
    std::vector<std::string> defects;   // of the message itself

    // The first field of that name (any case), decoded; "" when there is none.
    std::string header(std::string_view name) const {
        for (const auto& [field, value] : headers)
            if (smtp_detail::iequals(field, name)) return value;
        return {};
    }
    // Part index (from 1); nullptr when there is none.
    const InspectedPart* part(int index) const {
        for (const auto& p : parts)
            if (p.index == index) return &p;
        return nullptr;
    }
    // The first part with that file name; nullptr when there is none.
    const InspectedPart* attachment(std::string_view filename) const {
        for (const auto& p : parts)
            if (p.filename == filename) return &p;
        return nullptr;
    }
};

// One request the HTTP server logged.
struct HttpRequest {
    std::string request_line;              // "GET http://127.0.0.1:1234/plain HTTP/1.1"
    std::vector<std::string> header_lines; // "Host: 127.0.0.1:1234"...
};

class SmtpServers {
public:
    // The servers named by ZV_SMTP_SERVERS, read once.
    static const SmtpServers& get() {
        static const SmtpServers servers(default_dir());
        return servers;
    }

    // The servers whose folder is dir; not available() when dir/env cannot be read.
    explicit SmtpServers(std::filesystem::path dir) : dir_(std::move(dir)) {
        if (dir_.empty()) return;
        std::ifstream in(dir_ / "env");
        if (!in) return;
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            auto eq = line.find('=');
            if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
            values_[line.substr(0, eq)] = line.substr(eq + 1);
        }
        available_ = values_.count("SMTP_PORT") && values_.count("HTTP_PORT");
    }

    bool available() const { return available_; }
    const std::filesystem::path& dir() const { return dir_; }

    // The value of key in the env file; "" when it has none.
    std::string value(std::string_view key) const {
        auto it = values_.find(std::string(key));
        return it == values_.end() ? std::string() : it->second;
    }

    // Every server listens on host() (127.0.0.1); the aiosmtpd ports on ::1 as well. The
    // certificate of the TLS port names only tls_host() ("localhost"): a client that checks
    // host names must refuse it when it connects by host().
    std::string host() const { return value("HOST"); }
    std::string tls_host() const { return value("TLS_HOST"); }
    // The certificate authority (PEM) that signed the server's certificate.
    std::string ca_file() const { return value("CA_FILE"); }

    // aiosmtpd: plain SMTP and SMTP over TLS from the first byte, both offering AUTH LOGIN and
    // PLAIN for user() / password(), without requiring a login; and plain SMTP without AUTH.
    std::uint16_t smtp_port() const { return port("SMTP_PORT"); }
    std::uint16_t smtps_port() const { return port("SMTPS_PORT"); }
    std::uint16_t smtp_noauth_port() const { return port("SMTP_NOAUTH_PORT"); }
    // aiosmtpd offering STARTTLS, taking no mail before it, and AUTH only under TLS.
    std::uint16_t smtp_starttls_port() const { return port("SMTP_STARTTLS_PORT"); }
    std::string user() const { return value("SMTP_USER"); }
    std::string password() const { return value("SMTP_PASSWORD"); }

    // The fault server's port for a scenario ("silent", "refusedrcpt", "slowdata"...); 0 if
    // unknown.
    std::uint16_t fault_port(std::string_view scenario) const {
        std::string key = "FAULT_SMTP_";
        for (char c : scenario) key += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        return port(key + "_PORT");
    }

    // The HTTP server, and the port that accepts connections and never answers.
    std::uint16_t http_port() const { return port("HTTP_PORT"); }
    std::uint16_t http_silent_port() const { return port("HTTP_SILENT_PORT"); }
    // "http://127.0.0.1:PORT" + path ("/plain").
    std::string http_url(std::string_view path) const {
        return "http://" + host() + ":" + std::to_string(http_port()) + std::string(path);
    }
    // Python's own file server (http.server) on the files of DIR/www: plain, and over TLS with
    // the certificate for tls_host(). "http://127.0.0.1:PORT" + path, or "https://localhost:PORT"
    // + path.
    std::string files_url(std::string_view path, bool tls = false) const {
        return (tls ? "https://" + tls_host() + ":" + std::to_string(port("FILES_TLS_PORT"))
                    : "http://" + host() + ":" + std::to_string(port("FILES_PORT"))) +
               std::string(path);
    }

    // --- what the SMTP server received ---

    std::filesystem::path received_dir() const {
        auto dir = value("SMTP_RECEIVED");
        return dir.empty() ? dir_ / "received" : std::filesystem::path(dir);
    }

    // Messages are numbered from 1 in the order they arrived, over all three ports.
    bool has_message(int n) const {
        std::error_code ec;
        return std::filesystem::exists(received_path(n, ".json"), ec);
    }

    // How many messages the SMTP server has received so far.
    int received_count() const {
        int n = 0;
        while (has_message(n + 1)) ++n;
        return n;
    }

    // Waits (up to timeout) until message n has been saved, with its envelope. False on time
    // out.
    bool wait_for_message(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (!has_message(n)) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // The number of the first message received after the first `after` ones whose bytes hold
    // needle (a unique subject, say); waits up to timeout for it. 0 on time out.
    int wait_for_message_containing(std::string_view needle, int after = 0,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        auto end = std::chrono::steady_clock::now() + timeout;
        int n = after;
        while (true) {
            while (has_message(n + 1)) {
                ++n;
                if (received_message(n).find(needle) != std::string::npos) return n;
            }
            if (std::chrono::steady_clock::now() > end) return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // The exact bytes of message n: the DATA content with the dot-stuffing undone.
    std::string received_message(int n) const {
        return smtp_detail::read_file(received_path(n, ".eml"));
    }

    std::filesystem::path received_path(int n, const char* suffix = ".eml") const {
        return received_dir() / (std::to_string(n) + suffix);
    }

    // The envelope of message n. Throws when it cannot be read.
    SmtpEnvelope envelope(int n) const {
        auto text = smtp_detail::read_file(received_path(n, ".json"));
        if (text.empty()) throw std::runtime_error("no envelope for message " + std::to_string(n));
        auto json = smtp_detail::JsonParser(text).parse_document();
        SmtpEnvelope e;
        if (auto* v = json.get("n")) e.n = static_cast<int>(v->number);
        e.listener = json.text("listener");
        if (auto* v = json.get("tls")) e.tls = v->boolean;
        e.helo = json.text("helo");
        e.mail_from = json.text("mail_from");
        e.mail_options = json.texts("mail_options");
        e.rcpt_tos = json.texts("rcpt_tos");
        if (auto* v = json.get("auth_user"); v && v->kind == smtp_detail::Json::Kind::string)
            e.auth_user = v->string;
        if (auto* v = json.get("size")) e.size = static_cast<std::size_t>(v->number);
        e.sha256 = json.text("sha256");
        return e;
    }

    // Message n as smtp_inspect.py reads it.
    InspectedMessage inspect(int n) const { return inspect_file(received_path(n, ".eml")); }

    // Any message file as smtp_inspect.py reads it.
    InspectedMessage inspect_file(const std::filesystem::path& file) const {
        InspectedMessage m;
        std::string python = value("PYTHON");
        if (python.empty()) python = "/usr/bin/python3";
        std::string script = value("SMTP_INSPECT");
        if (script.empty()) {
            m.error = "SMTP_INSPECT is not set";
            return m;
        }
        std::string output;
        m.exit_status = run({python, script, file.string()}, output);
        std::istringstream in(output);
        std::string line;
        while (std::getline(in, line)) m.lines.push_back(line);
        parse_inspection(m);
        if (m.exit_status != 0) {
            m.ok = false;
            if (m.error.empty()) m.error = "smtp_inspect.py exited with " + std::to_string(m.exit_status);
        }
        return m;
    }

    // --- the fault server ---

    // The lines that the fault server's n-th connection (from 1) of a scenario received,
    // without their line ends (the lines of a message as sent, dot-stuffed); empty when there
    // was no such connection.
    std::vector<std::string> transcript(std::string_view scenario, int n) const {
        std::vector<std::string> lines;
        std::ifstream in(transcript_path(scenario, n, ".log"), std::ios::binary);
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        return lines;
    }

    // The exact bytes that connection received.
    std::string raw_transcript(std::string_view scenario, int n) const {
        return smtp_detail::read_file(transcript_path(scenario, n, ".raw"));
    }

    // How many connections the fault server has had for a scenario so far.
    int connections(std::string_view scenario) const {
        int n = 0;
        while (std::filesystem::exists(transcript_path(scenario, n + 1, ".log"))) ++n;
        return n;
    }

    // Waits (up to timeout) until the fault server has closed its n-th connection of a
    // scenario, so that its transcript is complete. False on time out.
    bool wait_closed(std::string_view scenario, int n,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        auto done = transcript_path(scenario, n, ".closed");
        auto end = std::chrono::steady_clock::now() + timeout;
        while (!std::filesystem::exists(done)) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Message n (from 1) that the "normal" scenario received, unstuffed; "" when none yet.
    std::string fault_message(int n) const {
        return smtp_detail::read_file(fault_dir() / (std::to_string(n) + ".eml"));
    }
    bool wait_for_fault_message(int n,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        auto path = fault_dir() / (std::to_string(n) + ".eml");
        auto end = std::chrono::steady_clock::now() + timeout;
        while (!std::filesystem::exists(path)) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // --- the HTTP server ---

    // DIR/http.log: per request, its request line and header lines, then an empty line.
    std::string http_log() const {
        auto path = value("HTTP_LOG");
        return smtp_detail::read_file(path.empty() ? dir_ / "http.log" : std::filesystem::path(path));
    }

    // The requests of DIR/http.log, or of DIR/files.log (the file server's) with `files`.
    std::vector<HttpRequest> http_requests(bool files = false) const {
        std::vector<HttpRequest> requests;
        std::istringstream in(files ? smtp_detail::read_file(value("FILES_LOG")) : http_log());
        std::string line;
        HttpRequest current;
        bool open = false;
        while (std::getline(in, line)) {
            if (line.empty()) {
                if (open) requests.push_back(std::move(current));
                current = {};
                open = false;
            } else if (!open) {
                current.request_line = line;
                open = true;
            } else {
                current.header_lines.push_back(line);
            }
        }
        if (open) requests.push_back(std::move(current));
        return requests;
    }

private:
    static std::filesystem::path default_dir() {
        if (const char* dir = std::getenv("ZV_SMTP_SERVERS"); dir && *dir) return dir;
#ifdef ZV_SMTP_SERVERS_DIR
        return ZV_SMTP_SERVERS_DIR;
#else
        return {};
#endif
    }

    std::uint16_t port(const std::string& key) const {
        auto text = value(key);
        return text.empty() ? 0 : static_cast<std::uint16_t>(std::stoul(text));
    }

    std::filesystem::path fault_dir() const {
        auto dir = value("FAULT_MESSAGES");
        return dir.empty() ? dir_ / "fault" : std::filesystem::path(dir);
    }

    std::filesystem::path transcript_path(std::string_view scenario, int n,
                                          const char* suffix) const {
        auto dir = value("TRANSCRIPTS");
        std::filesystem::path base = dir.empty() ? dir_ / "transcripts" : std::filesystem::path(dir);
        return base / (std::string(scenario) + "-" + std::to_string(n) + suffix);
    }

    // Runs argv (no shell), its standard output into output; its exit status (-1 when it could
    // not run, 128 + signal when a signal ended it).
    static int run(const std::vector<std::string>& argv, std::string& output) {
        int fds[2];
        if (::pipe(fds) != 0) return -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = 0;
        int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            return -1;
        }
        char buffer[65536];
        while (true) {
            ssize_t got = ::read(fds[0], buffer, sizeof buffer);
            if (got > 0) {
                output.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                break;
            }
        }
        ::close(fds[0]);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) return -1;
        }
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return -1;
    }

    // Fills m from m.lines.
    static void parse_inspection(InspectedMessage& m) {
        using smtp_detail::split_word;
        m.ok = true;
        for (const auto& line : m.lines) {
            auto [key, rest] = split_word(line);
            if (key == "error") {
                m.ok = false;
                m.error = std::string(rest);
            } else if (key == "subject") {
                m.subject = rest;
            } else if (key == "from") {
                m.from = rest;
            } else if (key == "to") {
                m.to = rest;
            } else if (key == "content-type") {
                m.content_type = rest;
            } else if (key == "header") {
                auto [name, value] = split_word(rest);
                m.headers.emplace_back(std::string(name), std::string(value));
            } else if (key == "part") {
                parse_part(m, rest);
            } else if (key == "data" || key == "text" || key == "defect") {
                auto [number, value] = split_word(rest);
                int index = std::atoi(std::string(number).c_str());
                if (key == "defect" && index == 0) {
                    m.defects.emplace_back(value);
                    continue;
                }
                InspectedPart* part = nullptr;
                for (auto& p : m.parts)
                    if (p.index == index) part = &p;
                if (!part) continue;
                if (key == "data") {
                    part->data = smtp_detail::base64_decode(value);
                } else if (key == "text") {
                    part->text = smtp_detail::JsonParser(value).parse_string();
                } else {
                    part->defects.emplace_back(value);
                }
            }
        }
    }

    // "<i> <type> charset=.. encoding=.. disposition=.. size=.. sha256=.. filename=<rest>"
    static void parse_part(InspectedMessage& m, std::string_view rest) {
        using smtp_detail::split_word;
        InspectedPart p;
        auto [number, after_number] = split_word(rest);
        p.index = std::atoi(std::string(number).c_str());
        auto [type, fields] = split_word(after_number);
        p.content_type = type;
        while (!fields.empty()) {
            if (fields.substr(0, 9) == "filename=") {
                p.filename = fields.substr(9);
                break;
            }
            auto [field, more] = split_word(fields);
            auto eq = field.find('=');
            auto name = field.substr(0, eq);
            auto value = eq == std::string_view::npos ? std::string_view() : field.substr(eq + 1);
            if (name == "charset") p.charset = value;
            else if (name == "encoding") p.encoding = value;
            else if (name == "disposition") p.disposition = value;
            else if (name == "size") p.size = std::strtoull(std::string(value).c_str(), nullptr, 10);
            else if (name == "sha256") p.sha256 = value;
            fields = more;
        }
        m.parts.push_back(std::move(p));
    }

    std::filesystem::path dir_;
    std::map<std::string, std::string> values_;
    bool available_ = false;
};

// The servers named by ZV_SMTP_SERVERS.
inline const SmtpServers& smtp_servers() { return SmtpServers::get(); }

}  // namespace zv::testing
