#include "mime/header.h"

#include <algorithm>
#include <cstring>

#include "mime/codecs.h"
#include "mime/text_search.h"
#include "platform/codepage.h"

namespace zv {
namespace {

bool below_0x21(char c) { return static_cast<unsigned char>(c) < 0x21; }

// The start of a field's value (behind its colon) in the header, or nullptr.
const char* find_field(std::string_view header, std::string_view name) {
    for (std::size_t at = 0;;) {
        std::size_t cr = find_crlf(header, at);
        if (cr == std::string_view::npos) break;
        std::size_t n = cr + 2;
        if (n + name.size() < header.size() && starts_with_ci(header.substr(n), name) && header[n + name.size()] == ':')
            return header.data() + n + name.size() + 1;
        at = cr + 1;
    }
    // A field on the very first line has no line break in front of it.
    if (header.size() > name.size() && starts_with_ci(header, name) && header[name.size()] == ':')
        return header.data() + name.size() + 1;
    return nullptr;
}

// The characters sets of text by their lower-cased names.
std::string convert_charset(std::string_view text, std::string_view charset) {
    if (charset == "koi8-r") return koi8_to_win(text);
    if (charset == "iso-8859-5") return iso5_to_win(text);
    if (charset == "utf8" || charset == "utf-8") return utf_to_win(cp_utf8, text);
    if (charset == "utf7" || charset == "utf-7") return utf_to_win(cp_utf7, text);
    if (charset == "iso-2022-jp") return jis_to_win(text);
    return std::string(text);
}

}  // namespace

t_mimepart header_part(std::string_view header) {
    t_mimepart p;
    p.part_start = p.header_start = header.data();
    p.part_end = p.header_end = p.body_start = p.body_end = header.data() + header.size();
    return p;
}

std::string_view trim_value(std::string_view text) { return trim_controls(text); }

std::string field_value(const t_mimepart& part, std::string_view name) {
    const std::string_view header = part.header();
    const char* value = find_field(header, name);
    if (!value) return {};
    const char* end = part.header_end;
    // The value runs to a line break whose next byte is above 0x20; other breaks are folds.
    const char* stop = end;
    for (const char* p = value; p + 1 < end;) {
        const void* cr = std::memchr(p, '\r', static_cast<std::size_t>(end - p));
        if (!cr) break;
        p = static_cast<const char*>(cr);
        if (p + 1 < end && p[1] == '\n' && (p + 2 >= end || static_cast<unsigned char>(p[2]) > 0x20)) {
            stop = p;
            break;
        }
        ++p;
    }
    // Unfolding: each CR goes with every byte below 0x21 behind it, and nothing takes their place.
    std::string out;
    out.reserve(static_cast<std::size_t>(stop - value));
    for (const char* p = value; p < stop;) {
        if (*p == '\r') {
            ++p;
            while (p < stop && below_0x21(*p)) ++p;
            continue;
        }
        out += *p++;
    }
    return out;
}

std::string field_param(const t_mimepart& part, std::string_view name, std::string_view param) {
    const std::string value = field_value(part, name);
    const std::string_view v = value;
    if (param.empty()) return std::string(v.substr(0, v.find(';')));

    std::string result;
    bool starred = false;
    for (std::size_t at = 0;;) {
        std::size_t m = find_ci(v, param, at);
        if (m == std::string_view::npos) break;
        at = m + 1;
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
        } else {
            while (p < v.size() && (v[p] == ' ' || v[p] == '=')) ++p;
        }
        if (p < v.size() && v[p] == '=') ++p;
        if (p < v.size() && v[p] == '"') ++p;
        std::size_t end = v.find(';', p);
        if (end == std::string_view::npos) end = v.find('\r', p);
        if (end == std::string_view::npos) end = v.size();
        std::size_t value_end = end;
        if (value_end > p && v[value_end - 1] == '"') --value_end;
        result.append(v.substr(p, value_end - p));
        if (!star) break;
        starred = true;
        at = end;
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
    std::string decoded;
    if (with_transfer && transfer == "quoted-printable") decoded = qp_decode(text);
    else if (with_transfer && transfer == "base64") decoded = base64_decode(text);
    else decoded = std::string(text);
    if (charset.empty() && looks_like_koi8(decoded)) return koi8_to_win(decoded);
    return convert_charset(decoded, charset);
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
