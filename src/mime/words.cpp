// Encoded words (RFC 2047) and extended parameter values (RFC 2231) in header texts.
#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>

#include "mime/codecs.h"
#include "mime/header.h"
#include "mime/text_search.h"

namespace zv {
namespace {

enum class transfer { base64, q, qp_only, none };

struct marker {
    std::string_view text;
    transfer how;
    std::string_view charset;
    bool extended;  // an RFC 2231 value: it may run to the end of the text
};

// Tried in this order; the first that occurs anywhere in the text is handled first.
constexpr marker markers[] = {
    {"?koi8-r?B?", transfer::base64, "koi8-r", false},
    {"?koi8-r?Q?", transfer::q, "koi8-r", false},
    {"?koi8-r?", transfer::none, "koi8-r", false},
    {"?koi8-u?B?", transfer::base64, "koi8-u", false},
    {"?us-ascii?B?", transfer::base64, "", false},
    {"?iso-8859-1?B?", transfer::base64, "", false},
    {"?iso-8859-5?B?", transfer::base64, "iso-8859-5", false},
    {"?iso-8859-1?Q?", transfer::q, "", false},
    {"?iso-8859-5?Q?", transfer::q, "iso-8859-5", false},
    {"?iso-2022-jp?B?", transfer::base64, "iso-2022-jp", false},
    {"?iso-2022-jp?Q?", transfer::q, "iso-2022-jp", false},
    {"?windows-1251?B?", transfer::base64, "", false},
    {"?windows-1251?Q?", transfer::q, "", false},
    {"?windows-1252?B?", transfer::base64, "", false},
    {"?cp866?Q?", transfer::qp_only, "", false},
    {"?cp1251?B?", transfer::base64, "", false},
    {"?utf-8?B?", transfer::base64, "utf-8", false},
    {"?utf-8?Q?", transfer::q, "utf-8", false},
    {"?utf-7?B?", transfer::base64, "utf-7", false},
    {"?utf-7?Q?", transfer::q, "utf-7", false},
    {"utf-8'", transfer::qp_only, "utf-8", true},
    {"windows-1251'", transfer::qp_only, "", true},
    {"koi8-r'", transfer::qp_only, "koi8-r", true},
};
constexpr int marker_count = static_cast<int>(std::size(markers));

// A header with more encoded words than this is not a real one; the rest is left as it stands,
// so that a hostile text cannot keep the decoder busy.
constexpr int max_words = 256;

// An RFC 2231 value begins with charset'language' where the language may be empty
// ("utf-8''", "utf-8'ru'"): the length of the whole prefix at `at`, or 0 when it is none.
std::size_t extended_prefix(std::string_view text, std::size_t at, std::string_view charset_quote) {
    std::size_t i = at + charset_quote.size();
    while (i < text.size() && (std::isalpha(static_cast<unsigned char>(text[i])) || text[i] == '-')) ++i;
    return i < text.size() && text[i] == '\'' ? i + 1 - at : 0;
}

// The first marker of the list that occurs in text, where, and how long it is there; -1 when
// none does. One pass over the question marks finds every "?...?" marker; the RFC 2231 prefixes
// are searched apart.
int first_marker(std::string_view text, std::size_t& position, std::size_t& length) {
    std::size_t first[marker_count];
    std::fill(std::begin(first), std::end(first), std::string_view::npos);
    for (std::size_t at = text.find('?'); at != std::string_view::npos; at = text.find('?', at + 1)) {
        if (at + 1 >= text.size()) break;
        const char second = win_lower(text[at + 1]);
        for (int m = 0; m < marker_count && !markers[m].extended; ++m) {
            if (first[m] != std::string_view::npos || markers[m].text[1] != second) continue;
            if (starts_with_ci(text.substr(at), markers[m].text)) first[m] = at;
        }
        if (first[0] != std::string_view::npos) break;  // nothing can come before the first marker
    }
    for (int m = 0; m < marker_count; ++m) {
        length = markers[m].text.size();
        if (markers[m].extended) {
            for (std::size_t at = find_ci(text, markers[m].text); at != std::string_view::npos;
                 at = find_ci(text, markers[m].text, at + 1)) {
                if ((length = extended_prefix(text, at, markers[m].text)) != 0) {
                    first[m] = at;
                    break;
                }
            }
        }
        if (first[m] != std::string_view::npos) {
            position = first[m];
            return m;
        }
    }
    return -1;
}

std::string decode_word(std::string_view encoded, const marker& m) {
    std::string bytes;
    switch (m.how) {
    case transfer::base64: bytes = base64_decode(encoded); break;
    case transfer::q: {
        std::string text(encoded);
        for (char& c : text)
            if (c == '_') c = ' ';
        bytes = qp_decode(text);
        break;
    }
    case transfer::qp_only: bytes = qp_decode(encoded, true); break;
    case transfer::none: bytes = std::string(encoded); break;
    }
    const std::string_view cs = m.charset;
    if (cs == "koi8-r" || cs == "koi8-u") return koi8_to_win(bytes);
    if (cs == "iso-8859-5") return iso5_to_win(bytes);
    if (cs == "iso-2022-jp") return jis_to_win(bytes);
    if (cs == "utf-8") return utf_to_win(cp_utf8, bytes);
    if (cs == "utf-7") return utf_to_win(cp_utf7, bytes);
    return bytes;
}

bool has_hex_escape(std::string_view text) {
    for (std::size_t i = 0; i + 2 < text.size(); ++i)
        if (text[i] == '=' && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return true;
    return false;
}

}  // namespace

std::string decode_words(std::string_view text) {
    std::string buf(text);
    bool seen = false;
    for (int words = 0; words < max_words; ++words) {
        std::size_t start = 0, length = 0;
        const int m = first_marker(buf, start, length);
        if (m < 0) break;
        if (start > 0 && buf[start - 1] == '=') {  // "=?" belongs to the marker
            --start;
            ++length;
        }
        buf.erase(start, length);
        seen = true;

        // The word ends at "?=" (else "?") within the rest of its line.
        std::size_t line_end = buf.find('\r', start);
        if (line_end == std::string::npos) line_end = buf.size();
        std::string_view line(buf.data(), line_end);
        std::size_t end = line.find("?=", start);
        if (end == std::string_view::npos) end = line.find('?', start);
        if (end == std::string_view::npos) {
            if (!markers[m].extended) continue;  // no end: the text stays as it was, without its marker
            end = buf.size();
        }

        std::string decoded = decode_word(std::string_view(buf).substr(start, end - start), markers[m]);
        for (char& c : decoded)
            if (c == 0) c = '\x01';
        // Everything up to the byte behind the closing "?=" goes; a blank followed by "=" there
        // goes too, so that two adjacent encoded words join without the blank between them.
        std::size_t after = std::min(end + 2, buf.size());
        if (after + 1 < buf.size() && buf[after] == ' ' && buf[after + 1] == '=') ++after;
        buf.replace(start, after - start, decoded);
    }
    if (seen) return buf;

    // No encoded word: raw KOI8-R bytes, or a quoted-printable header written without markers.
    if (looks_like_koi8(buf)) return koi8_to_win(buf);
    if (has_hex_escape(buf)) {
        for (char& c : buf)
            if (c == '_') c = ' ';
        return qp_decode(buf);
    }
    return buf;
}

}  // namespace zv
