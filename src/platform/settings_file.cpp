// The settings file.
//
// Layout: one section "[Setup]" and one line "name=value" per value, in the order of the names.
// The file is UTF-8; names and values are windows-1251 in memory and converted at this edge.
//
//   Text      name=the text, escaped as below
//   Integer   name=dword:0000002a   (8 hexadecimal digits, the 32-bit pattern, as a registry
//                                    export writes a DWORD; -1 is dword:ffffffff)
//
// Escapes, so that every name and every value comes back exactly as it was stored:
//   \\  backslash            \n  line feed        \r  carriage return      \t  tab
//   \s  blank (used only for the leading and trailing blanks; inner blanks stay as they are)
//   \xHH  any other control character, and the byte 0x98 that has no character in windows-1251
//   \c  any other character c stands for itself: "\=" in names, "\;", "\#" and "\[" at the start
//       of a name so that the line is not taken for a comment or a section, and "\d" at the start
//       of a text that begins with "dword:" so that it is not taken for an integer.
//
// Reading is forgiving: a byte order mark, CR LF line ends, blanks around the "=", any section
// header, comment lines (";" or "#") and lines without "=" are accepted or skipped; a later line
// with the same name wins. A broken escape is taken literally; a value in the dword form whose
// digits are not 1 to 8 hexadecimal digits reads neither as an integer nor as a text.
#include "platform/settings_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/codepage.h"
#include "platform/desktop.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace zv {
namespace {

constexpr std::string_view dword_prefix = "dword:";
constexpr char hex_digits[] = "0123456789abcdef";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool starts_with_dword(std::string_view text) {
    if (text.size() < dword_prefix.size()) return false;
    for (size_t i = 0; i < dword_prefix.size(); ++i) {
        if (win_lower(text[i]) != dword_prefix[i]) return false;
    }
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

enum class escape_kind { name, value };

std::string escape(std::string_view text, escape_kind kind) {
    std::string out;
    out.reserve(text.size() + 8);
    // The blanks at either end would be lost to the trimming of the reader.
    size_t first_inner = 0;
    while (first_inner < text.size() && text[first_inner] == ' ') ++first_inner;
    size_t last_inner = text.size();
    while (last_inner > first_inner && text[last_inner - 1] == ' ') --last_inner;

    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        auto u = static_cast<unsigned char>(c);
        if (c == ' ' && (i < first_inner || i >= last_inner)) {
            out += "\\s";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7F || u == 0x98) {
            out += "\\x";
            out += hex_digits[u >> 4];
            out += hex_digits[u & 15];
        } else if (kind == escape_kind::name && (c == '=' || (i == 0 && (c == ';' || c == '#' || c == '[')))) {
            out += '\\';
            out += c;
        } else if (kind == escape_kind::value && i == 0 && starts_with_dword(text)) {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        char e = text[++i];
        switch (e) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 's': out += ' '; break;
            case 'x': {
                int hi = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
                int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
                if (hi < 0 || lo < 0) {
                    out += "\\x";  // a broken escape stays as it was written
                } else {
                    out += static_cast<char>(hi * 16 + lo);
                    i += 2;
                }
                break;
            }
            default: out += e; break;
        }
    }
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    // Blanks that belong to a name or a value are written as "\s" at its ends, so the plain
    // blanks there are only layout.
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// The position of the first "=" that is not escaped, or npos.
size_t find_separator(std::string_view line) {
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\') {
            ++i;
        } else if (line[i] == '=') {
            return i;
        }
    }
    return std::string_view::npos;
}

std::optional<std::uint32_t> parse_dword(std::string_view stored) {
    if (!starts_with_dword(stored)) return std::nullopt;
    std::string_view digits = stored.substr(dword_prefix.size());
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        int d = hex_value(c);
        if (d < 0) return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(d);
    }
    return value;
}

}  // namespace

t_settings_file::t_settings_file(std::filesystem::path path) : path_(std::move(path)) {}

bool t_settings_file::exists() const {
    std::error_code ec;
    return std::filesystem::is_regular_file(path_, ec);
}

bool t_settings_file::load() {
    values_.clear();
    load_error_.clear();
    std::error_code ec;
    const std::filesystem::file_type type = std::filesystem::status(path_, ec).type();
    if (type == std::filesystem::file_type::not_found) return false;
    if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::none) {
        // A folder, a pipe or a device in the file's place: never opened (a pipe would block).
        const bool folder = type == std::filesystem::file_type::directory;
        load_error_ = "Cannot open file \"" + utf8_to_win(path_.string()) + "\". " +
                      (folder ? utf8_to_win(std::strerror(EISDIR)) : std::string("Not a regular file"));
        return false;
    }
    std::string data;
    try {
        data = read_file(path_);  // also reports what status() could not tell (a link loop)
    } catch (const Exception& e) {
        load_error_ = e.what();
        return false;
    }
    std::string_view rest = data;
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view raw = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

        std::string line = utf8_to_win(raw);
        std::string_view text = trim(line);
        if (text.empty() || text.front() == ';' || text.front() == '#' || text.front() == '[') continue;
        size_t eq = find_separator(text);
        if (eq == std::string_view::npos) continue;  // not a value: skipped
        // Kept as this program writes it, so that a hand-made line saves as its own value.
        std::string value(trim(text.substr(eq + 1)));
        if (!starts_with_dword(value)) value = escape(unescape(value), escape_kind::value);
        values_.insert_or_assign(unescape(trim(text.substr(0, eq))), std::move(value));
    }
    return true;
}

void t_settings_file::save() const {
    std::string text = "[Setup]\n";
    for (const auto& [name, stored] : values_) {
        text += escape(name, escape_kind::name);
        text += '=';
        text += stored;
        text += '\n';
    }
    if (path_.has_parent_path()) create_folders(path_.parent_path());
    // The settings hold the user's paths and choices: readable by the user alone.
    write_file_atomic(path_, win_to_utf8(text), 0600, file_mode_rule::force);
}

bool t_settings_file::has(std::string_view name) const { return values_.find(name) != values_.end(); }

std::optional<std::string> t_settings_file::get_string(std::string_view name) const {
    auto it = values_.find(name);
    if (it == values_.end() || starts_with_dword(it->second)) return std::nullopt;
    return unescape(it->second);
}

std::optional<std::int32_t> t_settings_file::get_integer(std::string_view name) const {
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    auto value = parse_dword(it->second);
    if (!value) return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

void t_settings_file::set_string(std::string_view name, std::string_view value) {
    values_.insert_or_assign(std::string(name), escape(value, escape_kind::value));
}

void t_settings_file::set_integer(std::string_view name, std::int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "dword:%08x", static_cast<unsigned>(static_cast<std::uint32_t>(value)));
    values_.insert_or_assign(std::string(name), std::string(text));
}

}  // namespace zv
