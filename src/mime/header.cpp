#include "mime/header.h"

#include <algorithm>
#include <cstring>

#include "mime/charsets.h"
#include "mime/codecs.h"
#include "mime/text_search.h"
#include "platform/codepage.h"

namespace zv {
namespace {

bool below_0x21(char c) { return static_cast<unsigned char>(c) < 0x21; }

// The start of a field's value (behind its colon) in the header, or nullptr. Lines end in CR LF
// or in LF alone, as in messages stored by Unix programs.
const char* find_field(std::string_view header, std::string_view name) {
    auto names_it = [&](std::size_t line) {
        return line + name.size() < header.size() && starts_with_ci(header.substr(line), name) &&
               header[line + name.size()] == ':';
    };
    for (std::size_t line = 0; line != std::string_view::npos;) {
        if (names_it(line)) return header.data() + line + name.size() + 1;
        const std::size_t lf = header.find('\n', line);
        line = lf == std::string_view::npos ? lf : lf + 1;
    }
    return nullptr;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A quoted parameter value from its opening quote: up to the closing quote, where "\"" and "\\"
// stand for the quote and the backslash (RFC 2045 quoted strings); any other backslash stays,
// as in the Windows paths that some programs send. An unclosed quote runs to the end.
std::size_t read_quoted(std::string_view v, std::size_t p, std::string& out) {
    for (++p; p < v.size(); ++p) {
        const char c = v[p];
        if (c == '"') return p + 1;
        if (c == '\\' && p + 1 < v.size() && (v[p + 1] == '"' || v[p + 1] == '\\')) ++p;
        out += v[p];
    }
    return p;
}

}  // namespace

t_mimepart header_part(std::string_view header) {
    t_mimepart p;
    p.part_start = p.header_start = header.data();
    p.part_end = p.header_end = p.body_start = p.body_end = header.data() + header.size();
    return p;
}

t_header_end find_header_end(std::string_view text) {
    auto empty_line_at = [&](std::size_t at) -> std::size_t {
        if (at < text.size() && text[at] == '\n') return 1;
        if (at + 1 < text.size() && text[at] == '\r' && text[at + 1] == '\n') return 2;
        return 0;
    };
    if (const std::size_t n = empty_line_at(0)) return {0, n};
    for (std::size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', lf + 1))
        if (const std::size_t n = empty_line_at(lf + 1)) return {lf + 1, lf + 1 + n};
    return {text.size(), text.size()};
}

std::string_view trim_value(std::string_view text) { return trim_controls(text); }

std::string field_value(const t_mimepart& part, std::string_view name) {
    const std::string_view header = part.header();
    const char* value = find_field(header, name);
    if (!value) return {};
    const char* end = part.header_end;
    // The value runs to a line break whose next byte is above 0x20; other breaks are folds.
    const char* stop = end;
    for (const char* p = value; p < end;) {
        const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (!lf) break;
        p = static_cast<const char*>(lf) + 1;
        if (p >= end || static_cast<unsigned char>(*p) > 0x20) {
            stop = p - 1;
            if (stop > value && stop[-1] == '\r') --stop;
            break;
        }
    }
    // Unfolding (RFC 5322): a line break with the blanks behind it is one blank, so that the
    // words on both sides of a fold stay apart.
    std::string out;
    out.reserve(static_cast<std::size_t>(stop - value));
    for (const char* p = value; p < stop;) {
        if (*p == '\r' || *p == '\n') {
            ++p;
            while (p < stop && below_0x21(*p)) ++p;
            out += ' ';
            continue;
        }
        out += *p++;
    }
    return out;
}

std::string field_param(const t_mimepart& part, std::string_view name, std::string_view param, bool* encoded) {
    if (encoded) *encoded = false;
    const std::string value = field_value(part, name);
    const std::string_view v = value;
    if (param.empty()) return std::string(v.substr(0, v.find(';')));

    std::string result;
    bool starred = false;
    bool quoted = false;  // inside a quoted value, where no parameter name begins
    for (std::size_t m = 0; m + param.size() <= v.size(); ++m) {
        if (v[m] == '"' && (m == 0 || v[m - 1] != '\\')) quoted = !quoted;
        if (quoted || !starts_with_ci(v.substr(m), param)) continue;
        const std::size_t after = m + param.size();
        const bool before_ok = m == 0 || below_0x21(v[m - 1]) || v[m - 1] == ':' || v[m - 1] == ';';
        const bool after_ok = after >= v.size() || below_0x21(v[after]) || v[after] == '*' || v[after] == '=';
        if (!before_ok || !after_ok) continue;
        const bool star = after < v.size() && v[after] == '*';
        if (starred && !star) continue;  // after a starred piece only its continuations count

        std::size_t p = after;
        if (star) {
            p = v.find('=', p);
            if (p == std::string_view::npos) p = v.size();
            // "name*=" and "name*0*=" carry a character set and percent escapes.
            if (encoded && !starred && p < v.size() && v[p - 1] == '*') *encoded = true;
            if (p < v.size()) ++p;
        } else {
            while (p < v.size() && (is_blank(v[p]) || v[p] == '=')) ++p;
        }
        while (p < v.size() && is_blank(v[p])) ++p;
        // Trimmed, then unquoted: a quoted value keeps its ";" and ends at its closing quote.
        std::size_t end;
        if (p < v.size() && v[p] == '"') {
            end = read_quoted(v, p, result);
            const std::size_t next = v.find(';', end);
            end = next == std::string_view::npos ? v.size() : next;
        } else {
            end = v.find(';', p);
            if (end == std::string_view::npos) end = v.size();
            std::string_view piece = trim_value(v.substr(p, end - p));
            if (!piece.empty() && piece.back() == '"') piece.remove_suffix(1);
            result.append(piece);
        }
        if (!star) break;
        starred = true;
        m = end;  // the loop steps over the ";"
        quoted = false;
    }
    return result;
}

std::string decode_text(const t_mimepart& part, std::string_view text, bool with_transfer) {
    const std::string transfer = win_lowercase(trim_value(field_param(part, "Content-Transfer-Encoding", "")));
    const std::string charset = win_lowercase(trim_value(field_param(part, "Content-Type", "charset")));
    return decode_text_as(text, transfer, charset, with_transfer);
}

std::string decode_text_as(std::string_view text, std::string_view transfer, std::string_view charset,
                           bool with_transfer) {
    if (with_transfer && transfer == "quoted-printable") return charset_to_win(qp_decode(text), charset);
    if (with_transfer && transfer == "base64") return charset_to_win(base64_decode(text), charset);
    return charset_to_win(text, charset);
}

std::string decode_header_text(std::string_view raw, std::string_view charset) {
    // Valid UTF-8 is UTF-8 whatever the body says: 8-bit text in another set is almost never
    // valid UTF-8 by chance, and mail programs now write headers in UTF-8 (RFC 6532).
    const std::string text = is_utf8_text(raw) ? utf_to_win(cp_utf8, raw) : charset_to_win(raw, charset);
    return decode_encoded_words(text);
}

std::string line_of(std::string_view listing, std::string_view key) {
    std::size_t at = std::string_view::npos;
    if (listing.size() > key.size() && listing.substr(0, key.size()) == key && listing[key.size()] == ' ') {
        at = 0;
    } else {
        std::string needle = "\r\n";
        needle.append(key);
        needle += ' ';
        std::size_t m = listing.find(needle);
        if (m != std::string_view::npos) at = m + 2;
    }
    if (at == std::string_view::npos) return {};
    std::size_t end = listing.find_first_of("\r\n", at);
    return std::string(listing.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
}

}  // namespace zv
