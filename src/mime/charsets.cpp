/*
 * Converts text in a named character set into windows-1251 bytes, with "?" for characters that set
 * cannot hold. A name is first stripped of blanks and quotes and matched against a built-in list
 * that goes straight to the program's own converters. Any other name that passes a character check
 * is studied once through iconv into a cached t_conversion: a set in which every byte is one
 * character becomes a 256-byte table applied byte by byte, and any other set is converted through
 * iconv to UTF-32LE each time and mapped character by character. Names that fail the check or that
 * iconv cannot open fall back to raw_to_win, which guesses UTF-8 or KOI8 from the bytes.
 */
#include "mime/charsets.h"

#include <array>
#include <cerrno>
#include <iconv.h>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "mime/codecs.h"
#include "platform/codepage.h"

namespace zv {
namespace {

// `none` sends a name on to the iconv path.
enum class t_builtin { none, win1251, ascii, koi8r, koi8u, iso5, utf8, utf7, jis };

struct builtin_name {
    std::string_view name;
    t_builtin kind;
};

// Names that never reach iconv: the sets of everyday Russian mail and their common spellings.
constexpr builtin_name builtins[] = {
    {"windows-1251", t_builtin::win1251}, {"cp1251", t_builtin::win1251},    {"x-cp1251", t_builtin::win1251},
    {"win-1251", t_builtin::win1251},     {"cp-1251", t_builtin::win1251},   {"us-ascii", t_builtin::ascii},
    {"ascii", t_builtin::ascii},          {"koi8-r", t_builtin::koi8r},      {"koi8r", t_builtin::koi8r},
    {"koi8-u", t_builtin::koi8u},         {"koi8u", t_builtin::koi8u},       {"iso-8859-5", t_builtin::iso5},
    {"utf-8", t_builtin::utf8},           {"utf8", t_builtin::utf8},         {"utf-7", t_builtin::utf7},
    {"utf7", t_builtin::utf7},            {"unicode-1-1-utf-7", t_builtin::utf7}, {"iso-2022-jp", t_builtin::jis},
};

// Names that mail programs write but iconv spells otherwise.
constexpr std::string_view aliases[][2] = {
    {"ks_c_5601-1987", "CP949"},
    {"x-mac-cyrillic", "MAC-CYRILLIC"},
    {"x-mac-ukrainian", "MACUKRAINIAN"},
    {"iso-8859-8-i", "ISO-8859-8"},
    {"x-sjis", "SHIFT_JIS"},
};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool same_name(std::string_view a, std::string_view b) {
    // Only `a` is lower-cased, so `b` must already be lower case, as every table entry is.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != b[i]) return false;
    return true;
}

// The name without blanks and quotes around it.
std::string_view bare_name(std::string_view name) {
    // Bytes up to the space (controls and blanks) and double quotes are stripped from both ends,
    // so "\"UTF-8\" " gives UTF-8; bytes from 0x80 up are compared unsigned and stay.
    while (!name.empty() && (static_cast<unsigned char>(name.front()) <= ' ' || name.front() == '"'))
        name.remove_prefix(1);
    while (!name.empty() && (static_cast<unsigned char>(name.back()) <= ' ' || name.back() == '"'))
        name.remove_suffix(1);
    return name;
}

t_builtin builtin_of(std::string_view name) {
    for (const auto& b : builtins)
        if (same_name(name, b.name)) return b.kind;
    return t_builtin::none;
}

// A name iconv may be asked about: letters, digits and the punctuation of registered names, so
// that a message cannot pass iconv's "//" options or an unbounded text.
bool plausible_name(std::string_view name) {
    // The name has to be 1 to 40 characters long; "/" is not among the allowed characters.
    if (name.empty() || name.size() > 40) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.' || c == ':' || c == '+';
        if (!ok) return false;
    }
    return true;
}

// How iconv converts one character set: through a table of 256 windows-1251 bytes when every
// byte is one character, else through iconv itself each time.
struct t_conversion {
    bool known = false;
    bool single_byte = false;
    std::array<unsigned char, 256> table{};
    std::string iconv_name;
};

// UTF-32LE gives every character as four little-endian bytes, which utf32_at reads back.
iconv_t open_to_utf32(const std::string& name) { return iconv_open("UTF-32LE", name.c_str()); }

char32_t utf32_at(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<char32_t>(b[0]) | static_cast<char32_t>(b[1]) << 8 | static_cast<char32_t>(b[2]) << 16 |
           static_cast<char32_t>(b[3]) << 24;
}

char win_of(char32_t cp) {
    // Code points above 0x10FFFF, and those unicode_to_win gives no byte for, become "?".
    const int b = cp < 0x110000 ? unicode_to_win(cp) : -1;
    return b < 0 ? '?' : static_cast<char>(b);
}

std::shared_ptr<const t_conversion> study(std::string_view name) {
    auto conv = std::make_shared<t_conversion>();
    // A rejected name leaves known false, so charset_known says no and charset_to_win falls back
    // to guessing.
    if (!plausible_name(name)) return conv;
    conv->iconv_name = std::string(name);
    for (const auto& a : aliases)
        if (same_name(name, a[0])) conv->iconv_name = std::string(a[1]);
    iconv_t cd = open_to_utf32(conv->iconv_name);
    // When iconv cannot open the set, known stays false.
    if (cd == reinterpret_cast<iconv_t>(-1)) return conv;
    conv->known = true;
    // Each byte alone: one character, or a byte the set does not define, in a single-byte set.
    // A byte that starts a longer sequence or changes a state marks a multi-byte set.
    conv->single_byte = true;
    for (int b = 0; b < 256 && conv->single_byte; ++b) {
        // The state is reset before each byte so that one byte's result never depends on the byte
        // before it.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char in_byte = static_cast<char>(b);
        char* in = &in_byte;
        std::size_t in_left = 1;
        char out[16];
        char* dst = out;
        std::size_t dst_left = sizeof out;
        const std::size_t r = iconv(cd, &in, &in_left, &dst, &dst_left);
        const std::size_t produced = sizeof out - dst_left;
        // EILSEQ marks a byte the set does not define and keeps the set single-byte. Exactly four
        // output bytes are one character and are mapped. Anything else, such as an incomplete
        // sequence or a byte producing nothing or more than one character, marks the set
        // multi-byte and ends the loop.
        if (r == static_cast<std::size_t>(-1) && errno == EILSEQ) conv->table[b] = '?';
        else if (r != static_cast<std::size_t>(-1) && produced == 4) conv->table[b] = static_cast<unsigned char>(win_of(utf32_at(out)));
        else conv->single_byte = false;
    }
    iconv_close(cd);
    return conv;
}

// Conversions studied so far, by lower-cased name. A message may name any number of sets, so
// the cache is bounded: when full it starts again.
class t_conversions {
public:
    std::shared_ptr<const t_conversion> get(std::string_view name) {
        std::string key(name);
        // Lower-casing the key lets every spelling of a name share one entry.
        for (char& c : key) c = ascii_lower(c);
        {
            std::lock_guard lock(mutex_);
            auto it = cache_.find(key);
            if (it != cache_.end()) return it->second;
        }
        // The study runs outside the lock, so two threads may study one name at once. emplace
        // keeps the first entry, and each thread returns an equivalent conversion.
        auto conv = study(key);
        std::lock_guard lock(mutex_);
        // At 64 entries the whole cache is emptied; conversions already returned live on through
        // their shared pointers.
        if (cache_.size() >= 64) cache_.clear();
        cache_.emplace(std::move(key), conv);
        return conv;
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const t_conversion>> cache_;
};

t_conversions& conversions() {
    static t_conversions instance;
    return instance;
}

// A multi-byte set through iconv: bytes it cannot read become "?" one by one, an incomplete
// sequence at the end one "?".
std::string through_iconv(const std::string& iconv_name, std::string_view text) {
    iconv_t cd = open_to_utf32(iconv_name);
    // If iconv cannot open the set now, the text is guessed instead.
    if (cd == reinterpret_cast<iconv_t>(-1)) return raw_to_win(text);
    std::string out;
    out.reserve(text.size());
    char* in = const_cast<char*>(text.data());
    std::size_t in_left = text.size();
    char buffer[4096];
    bool flushed = false;
    // Output is collected in chunks of 4096 bytes. Once the input is used up, calls with no input
    // flush any shift state, repeating while the buffer is too small.
    while (!flushed) {
        char* dst = buffer;
        std::size_t dst_left = sizeof buffer;
        const std::size_t before = in_left;
        std::size_t r;
        if (in_left > 0) {
            r = iconv(cd, &in, &in_left, &dst, &dst_left);
        } else {
            r = iconv(cd, nullptr, nullptr, &dst, &dst_left);  // the end of a shifted state
            flushed = r != static_cast<std::size_t>(-1) || errno != E2BIG;
        }
        const int error = r == static_cast<std::size_t>(-1) ? errno : 0;
        const std::size_t produced = sizeof buffer - dst_left;
        // Only whole four-byte characters are appended.
        for (std::size_t i = 0; i + 4 <= produced; i += 4) out += win_of(utf32_at(buffer + i));
        // An unreadable byte becomes one "?" and is skipped, and conversion goes on from the next
        // byte. An incomplete sequence at the end becomes one "?" and drops the rest, after which
        // the next pass flushes.
        if (error == EILSEQ && in_left > 0) {
            out += '?';
            ++in;
            --in_left;
        } else if (error == EINVAL) {
            out += '?';
            in_left = 0;
        } else if (error != 0 && error != E2BIG) {
            // Any other error ends the conversion with what has been produced so far.
            break;
        } else if (error == E2BIG && produced == 0 && before == in_left) {
            break;  // no room for one character: not a real set
        }
    }
    iconv_close(cd);
    return out;
}

bool has_8bit(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

struct koi8u_table {
    std::array<unsigned char, 256> map{};
    // The table is first the KOI8 conversion of all 256 bytes, and then eight positions are
    // replaced from the pairs below.
    koi8u_table() {
        std::string all(256, '\0');
        for (int b = 0; b < 256; ++b) all[b] = static_cast<char>(b);
        const std::string r = koi8_to_win(all);
        for (int b = 0; b < 256; ++b) map[b] = static_cast<unsigned char>(r[b]);
        // KOI8-U byte, windows-1251 byte: є і ї ґ Є І Ї Ґ.
        constexpr unsigned char ukrainian[][2] = {{0xA4, 0xBA}, {0xA6, 0xB3}, {0xA7, 0xBF}, {0xAD, 0xB4},
                                                  {0xB4, 0xAA}, {0xB6, 0xB2}, {0xB7, 0xAF}, {0xBD, 0xA5}};
        for (const auto& u : ukrainian) map[u[0]] = u[1];
    }
};

}  // namespace

// True only when at least one byte is 0x80 or above and every sequence is well formed, so plain
// ASCII gives false. Lead bytes C0, C1 and anything above F4 are rejected, as are overlong three-
// and four-byte forms, code points above 0x10FFFF and surrogates. Example: E0 80 80 decodes to 0,
// which is below 0x800, so the text is rejected.
bool is_utf8_text(std::string_view text) {
    bool high = false;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        high = true;
        std::size_t len;
        char32_t cp;
        if (b >= 0xC2 && b <= 0xDF) len = 2, cp = b & 0x1F;
        else if (b >= 0xE0 && b <= 0xEF) len = 3, cp = b & 0x0F;
        else if (b >= 0xF0 && b <= 0xF4) len = 4, cp = b & 0x07;
        else return false;
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return high;
}

// UTF-8 is tried first, then KOI8; otherwise the bytes are taken as windows-1251 unchanged.
std::string raw_to_win(std::string_view text) {
    if (is_utf8_text(text)) return utf8_to_win(text);
    if (looks_like_koi8(text)) return koi8_to_win(text);
    return std::string(text);
}

std::string koi8u_to_win(std::string_view text) {
    // The table is built once, on first use.
    static const koi8u_table t;
    std::string out(text);
    for (char& c : out) c = static_cast<char>(t.map[static_cast<unsigned char>(c)]);
    return out;
}

bool charset_known(std::string_view charset) {
    const std::string_view name = bare_name(charset);
    if (builtin_of(name) != t_builtin::none) return true;
    // Built-in names are always known; any other name needs a plausible spelling and an iconv that
    // opens it, and asking caches the study.
    return plausible_name(name) && conversions().get(name)->known;
}

std::string charset_to_win(std::string_view text, std::string_view charset) {
    const std::string_view name = bare_name(charset);
    switch (builtin_of(name)) {
    case t_builtin::win1251: return std::string(text);
    // An ASCII label is believed only when no byte has its high bit set; otherwise the bytes are
    // guessed.
    case t_builtin::ascii: return has_8bit(text) ? raw_to_win(text) : std::string(text);
    case t_builtin::koi8r: return koi8_to_win(text);
    case t_builtin::koi8u: return koi8u_to_win(text);
    case t_builtin::iso5: return iso5_to_win(text);
    case t_builtin::utf8: return utf_to_win(cp_utf8, text);
    case t_builtin::utf7: return utf_to_win(cp_utf7, text);
    case t_builtin::jis: return jis_to_win(text);
    case t_builtin::none: break;
    }
    // A name that fails the check, for example one containing "/", is never passed to iconv.
    if (!plausible_name(name)) return raw_to_win(text);
    const auto conv = conversions().get(name);
    if (!conv->known) return raw_to_win(text);
    // The table keeps the length: one output byte for each input byte.
    if (conv->single_byte) {
        std::string out(text);
        for (char& c : out) c = static_cast<char>(conv->table[static_cast<unsigned char>(c)]);
        return out;
    }
    return through_iconv(conv->iconv_name, text);
}

}  // namespace zv
