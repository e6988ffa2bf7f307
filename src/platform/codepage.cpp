/*
 * Converts between windows-1251 bytes and Unicode, and supplies the code page's case mapping and
 * sort order. One case_tables value, built on first use, holds every derived table: case pairs,
 * sort weights, case tiers and the reverse map from code points to bytes, all computed from the
 * fixed arrays above. Conversion to UTF-8 goes byte by byte through win_to_unicode. Conversion
 * from UTF-8 decodes one sequence at a time and looks each code point up in the reverse map.
 * Comparison checks weights first, then case tiers, then raw bytes.
 */
#include "platform/codepage.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace zv {
namespace {

// Unicode code points of the bytes 0x80 to 0xBF; 0xC0 to 0xFF are U+0410 to U+044F in order.
constexpr char16_t high_half[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

// Upper-case letters of the code page outside A-Z and А-Я, each with its lower-case byte.
constexpr unsigned char case_pairs[][2] = {
    {0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D}, {0x8E, 0x9E},
    {0x8F, 0x9F}, {0xA1, 0xA2}, {0xA3, 0xBC}, {0xA5, 0xB4}, {0xA8, 0xB8}, {0xAA, 0xBA},
    {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE},
};

// The Cyrillic lower-case letters of the code page in alphabetic order (Russian, Ukrainian,
// Belarusian, Serbian and Macedonian letters merged into one sequence).
constexpr unsigned char cyrillic_order[] = {
    0xE0, 0xE1, 0xE2, 0xE3, 0xB4, 0xE4, 0x90, 0x83, 0xE5, 0xB8, 0xBA, 0xE6, 0xE7, 0xBE, 0xE8, 0xB3,
    0xBF, 0xE9, 0xBC, 0xEA, 0xEB, 0x9A, 0xEC, 0xED, 0x9C, 0xEE, 0xEF, 0xF0, 0xF1, 0xF2, 0x9E, 0x9D,
    0xF3, 0xA2, 0xF4, 0xF5, 0xF6, 0xF7, 0x9F, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

// Every lookup indexes an array by the unsigned byte, so each of the 256 values is a valid index.
struct case_tables {
    std::array<unsigned char, 256> lower{}, upper{};
    std::array<unsigned short, 256> weight{};  // primary: alphabetic order, case ignored
    std::array<unsigned char, 256> case_tier{};  // 0 lower case or no case, 1 upper case
    // Indexed directly by a code point below 0x10000; unicode_to_win rejects larger ones before
    // they reach it.
    std::array<int, 1 << 16> from_bmp{};        // code point to byte, -1 when absent

    case_tables() {
        // Bytes without a case partner map to themselves in both directions.
        for (int c = 0; c < 256; ++c) lower[c] = upper[c] = static_cast<unsigned char>(c);
        for (int c = 'A'; c <= 'Z'; ++c) link(c, c + 32);
        // Cyrillic capitals 0xC0 to 0xDF pair with 0xE0 to 0xFF, 32 apart, as ASCII letters are.
        for (int c = 0xC0; c <= 0xDF; ++c) link(c, c + 32);
        for (const auto& p : case_pairs) link(p[0], p[1]);

        // Controls, then blanks and symbols in byte order, then digits, Latin and Cyrillic letters.
        for (int c = 0; c < 256; ++c) weight[c] = static_cast<unsigned short>(100 + c);
        // Because every byte first gets 100 plus its value (100 to 355), symbols above 0x7F also
        // sort before digits (400 to 409), Latin letters (500 to 525) and Cyrillic letters (600
        // on).
        for (int c = '0'; c <= '9'; ++c) weight[c] = static_cast<unsigned short>(400 + c - '0');
        // Both cases of a letter share one weight, e.g. 'A' and 'a' are both 500, so case never
        // decides the primary order.
        for (int c = 'a'; c <= 'z'; ++c) weight[c] = weight[c - 32] = static_cast<unsigned short>(500 + c - 'a');
        int pos = 0;
        for (unsigned char c : cyrillic_order) {
            // Each capital, found through upper[], gets its small letter's weight, giving 600 to
            // 646 for the 47 entries; this relies on the link calls above having filled upper
            // first.
            weight[c] = weight[upper[c]] = static_cast<unsigned short>(600 + pos++);
        }

        // -1 marks code points without a byte; 0x98 decodes to U+FFFD and is skipped, so U+FFFD
        // itself gets no byte.
        from_bmp.fill(-1);
        for (int c = 0; c < 256; ++c) {
            char32_t u = win_to_unicode(static_cast<unsigned char>(c));
            if (u != 0xFFFD) from_bmp[u] = c;
        }
    }
    // Records the pair both ways and gives only the capital tier 1.
    void link(int up, int low) {
        lower[up] = static_cast<unsigned char>(low);
        upper[low] = static_cast<unsigned char>(up);
        case_tier[up] = 1;
    }
};

// A function-local static, built once on first use and then only read.
const case_tables& tables() {
    static const case_tables t;
    return t;
}

// Writes one to three bytes, which is enough because win_to_unicode never returns more than
// 0xFFFF; U+0410 gives 0xD0 0x90.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one UTF-8 sequence at text[i]; returns its length, 0 for a malformed one.
size_t decode_utf8(std::string_view text, size_t i, char32_t& cp) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b = byte(i);
    size_t len;
    char32_t min;
    if (b < 0x80) { cp = b; return 1; }
    if ((b & 0xE0) == 0xC0) { len = 2; cp = b & 0x1F; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { len = 3; cp = b & 0x0F; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { len = 4; cp = b & 0x07; min = 0x10000; }
    else return 0;
    // A sequence cut short by the end of the text counts as malformed.
    if (i + len > text.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and surrogates; C0 80 decodes to 0, below the
    // two-byte minimum 0x80, so it yields 0.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

int sign(int v) { return (v > 0) - (v < 0); }

// Primary order only: weights are compared position by position, then a text that is a prefix of
// the other sorts first. "b" against "A" gives 501 minus 500, so 1.
int compare_primary(std::string_view a, std::string_view b) {
    const auto& w = tables().weight;
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        int d = w[static_cast<unsigned char>(a[i])] - w[static_cast<unsigned char>(b[i])];
        if (d) return sign(d);
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

char32_t win_to_unicode(unsigned char c) {
    if (c < 0x80) return c;
    if (c >= 0xC0) return 0x0410 + (c - 0xC0);
    return high_half[c - 0x80];
}

int unicode_to_win(char32_t cp) {
    if (cp < 0x80) return static_cast<int>(cp);
    // Such code points never have a byte and would fall outside from_bmp.
    if (cp >= 0x10000) return -1;
    return tables().from_bmp[cp];
}

std::string win_to_utf8(std::string_view win_text) {
    std::string out;
    // Reserves one and a half times the input, since every high byte grows to two or three UTF-8
    // bytes.
    out.reserve(win_text.size() + win_text.size() / 2);
    for (char c : win_text) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x80) out += c;
        else append_utf8(out, win_to_unicode(b));
    }
    return out;
}

std::string utf8_to_win(std::string_view utf8_text, char replacement) {
    std::string out;
    out.reserve(utf8_text.size());
    for (size_t i = 0; i < utf8_text.size();) {
        char32_t cp;
        size_t len = decode_utf8(utf8_text, i, cp);
        if (len == 0) {  // a malformed byte stands for one character
            out += replacement;
            ++i;
            continue;
        }
        int w = unicode_to_win(cp);
        out += w < 0 ? replacement : static_cast<char>(w);
        i += len;
    }
    return out;
}

t_win_conversion utf8_to_win_checked(std::string_view utf8_text) {
    t_win_conversion result;
    result.text.reserve(utf8_text.size());
    std::size_t place = 0;
    // place advances once per decoded character, so unkept_at counts characters, not bytes.
    for (std::size_t i = 0; i < utf8_text.size(); ++place) {
        char32_t cp = 0xFFFD;
        std::size_t len = decode_utf8(utf8_text, i, cp);
        // A malformed sequence is handled like a character without a byte.
        const int w = len == 0 ? -1 : unicode_to_win(cp);
        if (w < 0) {
            result.kept = false;
            result.text.clear();
            result.unkept = len == 0 ? 0xFFFD : cp;
            result.unkept_at = place;
            return result;
        }
        result.text += static_cast<char>(w);
        i += len;
    }
    return result;
}

std::string code_point_name(char32_t cp) {
    char name[16];
    // Sixteen bytes hold "U+", up to eight hex digits and the terminator; code points above 0xFFFF
    // print more than four digits.
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(cp));
    return name;
}

char win_lower(char c) { return static_cast<char>(tables().lower[static_cast<unsigned char>(c)]); }
char win_upper(char c) { return static_cast<char>(tables().upper[static_cast<unsigned char>(c)]); }

std::string win_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = win_lower(c);
    return out;
}

std::string win_uppercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = win_upper(c);
    return out;
}

int win_compare(std::string_view a, std::string_view b) {
    // A zero primary result implies equal lengths, so the loop can index b by a's positions.
    if (int r = compare_primary(a, b)) return r;
    const auto& t = tables().case_tier;
    // At the first position that differs in case, lower case (tier 0) sorts before upper case
    // (tier 1), so "a" precedes "A".
    for (size_t i = 0; i < a.size(); ++i) {
        int d = t[static_cast<unsigned char>(a[i])] - t[static_cast<unsigned char>(b[i])];
        if (d) return sign(d);
    }
    // Different bytes of equal weight and case (none today) still order consistently.
    return a.empty() ? 0 : sign(std::memcmp(a.data(), b.data(), a.size()));
}

int win_compare_text(std::string_view a, std::string_view b) { return compare_primary(a, b); }

}  // namespace zv
