#include "mime/codecs.h"

#include <array>
#include <cerrno>
#include <iconv.h>

#include "platform/codepage.h"
#include "platform/errors.h"

namespace zv {
namespace {

// KOI8-R byte of each windows-1251 byte 0x80-0xFF. The Cyrillic letters follow KOI8-R; the
// other rows are the program's own approximations and decide what the inverse gives outside them.
constexpr unsigned char koi8_of_win[128] = {
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x3C, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F,
    0x90, 0x91, 0x92, 0x93, 0x94, 0xA9, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x3E, 0xB0, 0x9D, 0xB7, 0x9F,
    0xA0, 0xF6, 0xF7, 0x4A, 0xA4, 0xE7, 0xA6, 0xA7, 0xB3, 0xA9, 0xB4, 0x3C, 0xAC, 0xAD, 0xAE, 0xB7,
    0x9C, 0xB1, 0x49, 0x69, 0xC7, 0xB5, 0xB6, 0x9E, 0xA3, 0xBF, 0xA4, 0x3E, 0x6A, 0xBD, 0xBE, 0xA7,
    0xE1, 0xE2, 0xF7, 0xE7, 0xE4, 0xE5, 0xF6, 0xFA, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xF0,
    0xF2, 0xF3, 0xF4, 0xF5, 0xE6, 0xE8, 0xE3, 0xFE, 0xFB, 0xFD, 0xFF, 0xF9, 0xF8, 0xFC, 0xE0, 0xF1,
    0xC1, 0xC2, 0xD7, 0xC7, 0xC4, 0xC5, 0xD6, 0xDA, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0,
    0xD2, 0xD3, 0xD4, 0xD5, 0xC6, 0xC8, 0xC3, 0xDE, 0xDB, 0xDD, 0xDF, 0xD9, 0xD8, 0xDC, 0xC0, 0xD1,
};

// ISO-8859-5 byte of windows-1251 bytes outside А-я (which map to 0xB0-0xEF in order).
constexpr unsigned char iso5_pairs[][2] = {
    {0xA8, 0xA1}, {0xB8, 0xF1}, {0xAA, 0xA4}, {0xBA, 0xF4}, {0xB2, 0xA6}, {0xB3, 0xF6}, {0xAF, 0xA7},
    {0xBF, 0xF7}, {0xBD, 0xA5}, {0xBE, 0xF5}, {0xB9, 0xF0}, {0xAD, 0xAD}, {0x98, 0x98},
};

struct tables {
    std::array<unsigned char, 256> koi8_to_win{}, iso5_to_win{};
    std::array<signed char, 256> base64{};  // -1 for bytes outside the alphabet
    std::array<signed char, 256> hex{};

    tables() {
        for (int c = 0; c < 256; ++c) koi8_to_win[c] = static_cast<unsigned char>(c);
        for (int w = 0; w < 128; ++w) koi8_to_win[koi8_of_win[w]] = static_cast<unsigned char>(0x80 + w);
        for (int c = 0; c < 128; ++c) koi8_to_win[c] = static_cast<unsigned char>(c);  // ASCII stays

        for (int c = 0; c < 128; ++c) iso5_to_win[c] = static_cast<unsigned char>(c);
        for (int w = 0xC0; w <= 0xFF; ++w) iso5_to_win[0xB0 + (w - 0xC0)] = static_cast<unsigned char>(w);
        for (const auto& p : iso5_pairs) iso5_to_win[p[1]] = p[0];

        base64.fill(-1);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) base64[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);

        hex.fill(-1);
        for (int c = '0'; c <= '9'; ++c) hex[c] = static_cast<signed char>(c - '0');
        for (int c = 'A'; c <= 'F'; ++c) hex[c] = hex[c + 32] = static_cast<signed char>(c - 'A' + 10);
    }
};

const tables& t() {
    static const tables instance;
    return instance;
}

int hex_value(char c) { return t().hex[static_cast<unsigned char>(c)]; }

std::string through(std::string_view text, const std::array<unsigned char, 256>& map) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(map[static_cast<unsigned char>(c)]);
    return out;
}

// UTF-7 through glibc's iconv, into UTF-8 first; false when the text is not valid UTF-7.
bool utf7_to_utf8(std::string_view text, std::string& out) {
    iconv_t cd = iconv_open("UTF-8", "UTF-7");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out.assign(text.size() * 3 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t in_left = text.size();
    char* dst = out.data();
    std::size_t dst_left = out.size();
    std::size_t r = iconv(cd, &in, &in_left, &dst, &dst_left);
    if (r != static_cast<std::size_t>(-1)) r = iconv(cd, nullptr, nullptr, &dst, &dst_left);  // flush
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1)) return false;
    out.resize(out.size() - dst_left);
    return true;
}

// Where a soft line break that starts with the "=" at `eq` ends, or npos when that "=" is no soft
// break. A soft break is "=", any blanks or tabs (RFC 2045 lets transports pad lines with them),
// then CR LF, a bare LF, or the end of the text: a body's last line ending in "=" has no line
// break behind it once the part is cut at its delimiter.
std::size_t soft_break_end(std::string_view text, std::size_t eq) {
    std::size_t k = eq + 1;
    while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
    if (k == text.size()) return k;
    if (text[k] == '\n') return k + 1;
    if (text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n') return k + 2;
    return std::string_view::npos;
}

}  // namespace

std::string qp_decode(std::string_view text, bool percent_escapes) {
    std::string out;
    out.reserve(text.size());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '=') {
            const std::size_t behind = soft_break_end(text, i);
            if (behind != std::string_view::npos) {
                i = behind - 1;
                continue;
            }
        }
        if ((c == '=' || (c == '%' && percent_escapes)) && i + 2 < n) {
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// RFC 2045: every byte outside the alphabet (line breaks, blanks, junk) is skipped. "=" padding
// that completes a group ends the data; an "=" where no padding can stand is junk like any other.
// A group cut short at the end gives the bytes its characters hold.
std::string base64_decode(std::string_view text) {
    const auto& rev = t().base64;
    std::string out;
    out.resize(text.size() / 4 * 3 + 3);
    char* o = out.data();
    unsigned group = 0;
    int count = 0;  // characters in the current group
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const int v = rev[c];
        if (v < 0) {
            if (c == '=' && count >= 2) break;
            continue;
        }
        group = (group << 6) | static_cast<unsigned>(v);
        if (++count == 4) {
            *o++ = static_cast<char>(group >> 16);
            *o++ = static_cast<char>(group >> 8);
            *o++ = static_cast<char>(group);
            group = 0;
            count = 0;
        }
    }
    if (count == 2) {
        *o++ = static_cast<char>(group >> 4);
    } else if (count == 3) {
        *o++ = static_cast<char>(group >> 10);
        *o++ = static_cast<char>(group >> 2);
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

std::string koi8_to_win(std::string_view text) { return through(text, t().koi8_to_win); }

std::string win_to_koi8(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        auto b = static_cast<unsigned char>(c);
        if (b >= 0x80) c = static_cast<char>(koi8_of_win[b - 0x80]);
    }
    return out;
}

std::string iso5_to_win(std::string_view text) {
    std::string out = through(text, t().iso5_to_win);
    for (char& c : out)
        if (c == 0) c = '?';
    return out;
}

std::string utf_to_win(int code_page, std::string_view text) {
    if (text.empty()) return {};
    if (code_page == cp_utf7) {
        std::string utf8;
        if (!utf7_to_utf8(text, utf8) || utf8.empty()) return std::string(text);
        return utf8_to_win(utf8);
    }
    return utf8_to_win(text);
}

std::string jis_to_win(std::string_view text) {
    static const std::string upper = win("АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ");
    static const std::string lower = win("абвгдеёжзийклмнопрстуфхцчшщъыьэюя");
    std::string out;
    out.reserve(text.size());
    bool two_byte = false;
    for (std::size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b == 0x1B) {  // a three-byte escape: ESC $ B opens two-byte mode, any other closes it
            two_byte = i + 2 < text.size() && text[i + 1] == '$' && text[i + 2] == 'B';
            i += 3;
            continue;
        }
        if (!two_byte || i + 1 >= text.size()) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        auto second = static_cast<unsigned char>(text[i + 1]);
        if (b == 0x27 && second >= 0x21 && second <= 0x41) out += upper[second - 0x21];
        else if (b == 0x27 && second >= 0x51 && second <= 0x71) out += lower[second - 0x51];
        else if (b == 0x21 && second == 0x3D) out += '\x97';
        else out += '?';
        i += 2;
    }
    return out;
}

bool looks_like_koi8(std::string_view text) {
    int upper = 0, lower = 0;
    for (char c : text) {
        if (static_cast<unsigned char>(c) <= 'z') continue;
        if (win_lower(c) == c) ++lower;
        else ++upper;
    }
    return upper + lower >= 4 && upper > lower;
}

}  // namespace zv
