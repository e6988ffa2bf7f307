// Encoded words (RFC 2047) and extended parameter values (RFC 2231) in header texts.
#include <string>

#include "mime/charsets.h"
#include "mime/codecs.h"
#include "mime/header.h"
#include "mime/text_search.h"

namespace zv {
namespace {

enum class transfer { base64, q, percent, none };

// A header with more encoded words than this is not a real one; the rest is left as it stands,
// so that a hostile text cannot keep the decoder busy.
constexpr int max_words = 4096;
constexpr std::size_t max_charset = 64;

bool is_lws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool charset_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == ':' || c == '+';
}

bool same_ci(std::string_view a, std::string_view b) { return a.size() == b.size() && starts_with_ci(a, b); }

struct t_word {
    std::size_t start = 0;       // the marker, with its "=" when it has one
    std::size_t text_start = 0;  // the encoded text
    std::size_t text_end = 0;    // behind the encoded text; npos when the word has no end
    std::size_t end = 0;         // behind the word
    transfer how = transfer::none;
    std::string_view charset;
};

// An encoded word "=?charset?B?text?=" (or Q) whose first "?" is at q. The language of RFC 2231
// ("charset*ru") is dropped. "=" may be missing in front when the set is one we know; the old
// form "?koi8-r?text?=" has no letter and no transfer encoding. The word ends at "?=" within its
// line, failing that at "?"; an opening "=?" before that end means it has none.
bool read_word(std::string_view s, std::size_t q, std::size_t floor, t_word& w) {
    std::size_t j = q + 1;
    while (j < s.size() && j - q <= max_charset && (charset_char(s[j]) || s[j] == '*')) ++j;
    if (j == q + 1 || j >= s.size() || s[j] != '?') return false;
    std::string_view cs = s.substr(q + 1, j - q - 1);
    cs = cs.substr(0, cs.find('*'));
    if (cs.empty()) return false;
    const bool with_equals = q > floor && s[q - 1] == '=';
    if (j + 2 < s.size() && s[j + 2] == '?' && (s[j + 1] == 'B' || s[j + 1] == 'b')) {
        w.how = transfer::base64;
        w.text_start = j + 3;
    } else if (j + 2 < s.size() && s[j + 2] == '?' && (s[j + 1] == 'Q' || s[j + 1] == 'q')) {
        w.how = transfer::q;
        w.text_start = j + 3;
    } else if (same_ci(cs, "koi8-r")) {
        w.how = transfer::none;
        w.text_start = j + 1;
    } else {
        return false;
    }
    if (!with_equals && !charset_known(cs)) return false;
    w.start = with_equals ? q - 1 : q;
    w.charset = cs;

    std::size_t line_end = s.find_first_of("\r\n", w.text_start);
    if (line_end == std::string_view::npos) line_end = s.size();
    const std::string_view line = s.substr(0, line_end);
    std::size_t e = line.find("?=", w.text_start);
    std::size_t closer = 2;
    if (e == std::string_view::npos) {
        e = line.find('?', w.text_start);
        closer = 1;
    }
    if (e != std::string_view::npos && s.substr(w.text_start, e - w.text_start).find("=?") != std::string_view::npos)
        e = std::string_view::npos;  // another word opens first: this one never closed
    w.text_end = e;
    w.end = e == std::string_view::npos ? w.text_start : e + closer;
    return true;
}

// An RFC 2231 value "charset'language'%XX..." at a word's start; it runs to the end of the text.
bool read_extended(std::string_view s, std::size_t i, t_word& w) {
    std::size_t j = i;
    while (j < s.size() && j - i <= max_charset && charset_char(s[j])) ++j;
    if (j == i || j >= s.size() || s[j] != '\'') return false;
    std::size_t k = j + 1;
    while (k < s.size() && k - j <= max_charset &&
           ((s[k] >= 'a' && s[k] <= 'z') || (s[k] >= 'A' && s[k] <= 'Z') || s[k] == '-'))
        ++k;
    if (k >= s.size() || s[k] != '\'') return false;
    const std::string_view cs = s.substr(i, j - i);
    if (!charset_known(cs)) return false;
    w.start = i;
    w.text_start = k + 1;
    w.text_end = w.end = s.size();
    w.how = transfer::percent;
    w.charset = cs;
    return true;
}

std::string transfer_decode(std::string_view encoded, transfer how) {
    switch (how) {
    case transfer::base64: return base64_decode(encoded);
    case transfer::q: {
        std::string text(encoded);
        for (char& c : text)
            if (c == '_') c = ' ';
        return qp_decode(text);
    }
    case transfer::percent: return qp_decode(encoded, true);
    case transfer::none: break;
    }
    return std::string(encoded);
}

bool has_hex_escape(std::string_view text) {
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); };
    for (std::size_t i = 0; i + 2 < text.size(); ++i)
        if (text[i] == '=' && hex(text[i + 1]) && hex(text[i + 2])) return true;
    return false;
}

// A text that is plainly an encoded word the decoder could not take (a broken marker): it opens
// with "=?" and closes with "?=" later on.
bool looks_encoded(std::string_view text) {
    const std::size_t open = text.find("=?");
    return open != std::string_view::npos && text.find("?=", open + 2) != std::string_view::npos;
}

// The quoted-printable of an encoded word too broken to read as one; any other text stays:
// "=30" in "Set timeout=30" is text.
std::string decode_broken_word(std::string text) {
    if (!looks_encoded(text) || !has_hex_escape(text)) return text;
    for (char& c : text)
        if (c == '_') c = ' ';
    return qp_decode(text);
}

std::string decode_all(std::string_view s, bool& seen) {
    std::string out;
    std::string pending;  // bytes of adjacent words in one character set, converted together so
    std::string_view pending_charset;  // that a character split between two words stays whole
    bool have_pending = false;
    auto flush = [&] {
        if (!have_pending) return;
        std::string text = charset_to_win(pending, pending_charset);
        for (char& c : text)
            if (c == 0) c = '\x01';
        out += text;
        pending.clear();
        have_pending = false;
    };

    const bool apostrophes = s.find('\'') != std::string_view::npos;
    std::size_t copied = 0;                          // the text before this is handled
    std::size_t last_word_end = std::string_view::npos;  // behind the last decoded word
    int words = 0;
    for (std::size_t i = 0; i < s.size() && words < max_words;) {
        if (!apostrophes) {
            i = s.find('?', i);
            if (i == std::string_view::npos) break;
        }
        t_word w;
        bool found = s[i] == '?' && read_word(s, i, copied, w);
        if (!found && apostrophes && (i == 0 || static_cast<unsigned char>(s[i - 1]) <= ' ' || s[i - 1] == '"'))
            found = read_extended(s, i, w);
        if (!found) {
            ++i;
            continue;
        }
        ++words;
        seen = true;
        const std::string_view gap = s.substr(copied, w.start - copied);
        bool adjacent = last_word_end == copied;
        for (char c : gap) adjacent = adjacent && is_lws(c);
        if (!adjacent) {
            flush();
            out += gap;
        }
        if (w.text_end == std::string_view::npos) {
            // No end: the marker goes, its text stays as it was.
            flush();
            copied = w.text_start;
            last_word_end = std::string_view::npos;
            i = w.text_start;
            continue;
        }
        std::string bytes = transfer_decode(s.substr(w.text_start, w.text_end - w.text_start), w.how);
        if (!have_pending || !same_ci(pending_charset, w.charset)) {
            flush();
            pending_charset = w.charset;
            have_pending = true;
        }
        pending += bytes;
        copied = last_word_end = i = w.end;
    }
    flush();
    out += s.substr(copied);
    return out;
}

}  // namespace

std::string decode_encoded_words(std::string_view text) {
    bool seen = false;
    std::string out = decode_all(text, seen);
    return seen ? out : decode_broken_word(std::move(out));
}

std::string decode_words(std::string_view text) {
    bool seen = false;
    std::string out = decode_all(text, seen);
    // No encoded word: raw 8-bit text, or an encoded word too broken to read as one.
    return seen ? out : decode_broken_word(raw_to_win(out));
}

}  // namespace zv
