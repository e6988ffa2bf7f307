/*
 * Tests the windows-1251 text helpers: conversion to and from UTF-8, a checked conversion that
 * reports the first character it cannot keep, upper and lower case, and case-sensitive and
 * case-insensitive ordering. The single-byte table is compared with the system's iconv through a
 * local helper; the other cases use fixed strings. The win helper turns UTF-8 literals into
 * windows-1251 so that expectations can be written readably.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "platform/errors.h"

using namespace zv;

namespace {

// Converts in one iconv call, with an output buffer of four bytes per input byte plus four. If the
// converter cannot be opened or the call fails, it returns a marker string instead, so the
// comparison fails with a readable value.
std::string iconv_convert(const char* from, const char* to, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return "<no iconv>";
    std::string out(in.size() * 4 + 4, '\0');
    // iconv takes a non-const char** for its input, hence the cast.
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char* dst = out.data();
    size_t dst_left = out.size();
    size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return "<fail>";
    // dst_left is the room iconv left unused, so the output is cut to the bytes actually written.
    out.resize(out.size() - dst_left);
    return out;
}

}  // namespace

TEST(Codepage, EveryByteMatchesTheSystemTable) {
    // Starts at 1, leaving the NUL byte out of the round trip.
    for (int c = 1; c < 256; ++c) {
        if (c == 0x98) continue;  // unassigned in windows-1251
        std::string one(1, static_cast<char>(c));
        std::string utf8 = win_to_utf8(one);
        EXPECT_EQ(utf8, iconv_convert("CP1251", "UTF-8", one)) << "byte " << c;
        // Each byte must also come back unchanged, so the two conversions are inverses over the
        // whole table.
        EXPECT_EQ(utf8_to_win(utf8), one) << "byte " << c;
    }
}

TEST(Codepage, Utf8WithoutAWindowsCharacterOrMalformedBecomesReplacement) {
    EXPECT_EQ(utf8_to_win("\xE4\xB8\xAD"), "?");            // a CJK letter
    EXPECT_EQ(utf8_to_win("a\xC3(b"), "a?(b");                // truncated sequence
    // Each of the surrogate's three bytes is replaced separately, while the truncated sequence
    // above costs only its lead byte.
    EXPECT_EQ(utf8_to_win("\xED\xA0\x80x"), "???x");          // a surrogate is malformed
    // The second argument sets the replacement character in place of the default '?'.
    EXPECT_EQ(utf8_to_win("\xF0\x9F\x98\x80", '_'), "_");     // outside the BMP
    EXPECT_EQ(utf8_to_win("Привет"), "\xCF\xF0\xE8\xE2\xE5\xF2");
}

// Typed text is converted only when nothing would be lost; otherwise the first character that
// windows-1251 lacks is named, so that the user can be told which one to change.
TEST(Codepage, CheckedConversionNamesTheFirstCharacterItCannotKeep) {
    const struct {
        const char* name;
        const char* utf8;
        bool kept;
        std::string text;  // windows-1251, when kept
        char32_t unkept;
        std::size_t at;
    } cases[] = {
        {"empty", "", true, "", 0, 0},
        {"latin", "pop.example.com", true, "pop.example.com", 0, 0},
        {"cyrillic_and_symbols", "Пароль №1 — «да» €", true, win("Пароль №1 — «да» €"), 0, 0},
        {"cjk_letter", "user中", false, "", 0x4E2D, 4},
        {"after_cyrillic", "Ключ\xC5\x81x", false, "", 0x0141, 4},  // Ł, a Polish letter
        {"first_of_two", "a\xC3\xA9\xE4\xB8\xAD", false, "", 0x00E9, 1},  // é before 中
        {"outside_the_bmp", "\xF0\x9F\x98\x80!", false, "", 0x1F600, 0},
        {"malformed", "ab\xC3(", false, "", 0xFFFD, 2},
        {"replacement_character", "\xEF\xBF\xBD", false, "", 0xFFFD, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // unkept_at counts code points, not bytes. In after_cyrillic the four Cyrillic letters
        // take eight bytes, yet the index is 4. Malformed input is reported as U+FFFD, and a real
        // U+FFFD is not kept either.
        const t_win_conversion r = utf8_to_win_checked(c.utf8);
        EXPECT_EQ(r.kept, c.kept);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.unkept, c.unkept);
        EXPECT_EQ(r.unkept_at, c.at);
        if (c.kept) {
            // When the text is kept, the checked result must agree with the unchecked conversion.
            EXPECT_EQ(r.text, utf8_to_win(c.utf8));
        }
    }
    // Names are uppercase hex padded to at least four digits, with more digits beyond the BMP.
    EXPECT_EQ(code_point_name(0x4E2D), "U+4E2D");
    EXPECT_EQ(code_point_name(0xE9), "U+00E9");
    EXPECT_EQ(code_point_name(0x1F600), "U+1F600");
}

TEST(Codepage, CaseOfLatinAndCyrillicLetters) {
    // Ё, Ї, Є, І, Ў and Ґ change case too, not only the letters of the basic alphabet.
    EXPECT_EQ(win_lowercase(win("ПРИВЕТ Ёж ЇЄІЎҐ Hello")), win("привет ёж їєіўґ hello"));
    EXPECT_EQ(win_uppercase(win("привет ёж їєіўґ hello")), win("ПРИВЕТ ЁЖ ЇЄІЎҐ HELLO"));
    EXPECT_EQ(win_lower('1'), '1');
}

// One ordering case: two UTF-8 texts and the value expected from comparing a with b.
struct order_case {
    const char* name;
    const char* a;  // UTF-8
    const char* b;
    int expected;
};
// Lets gtest print a failing parameter by its name instead of its bytes.
std::ostream& operator<<(std::ostream& out, const order_case& c) { return out << c.name; }


class CompareOrder : public ::testing::TestWithParam<order_case> {};

TEST_P(CompareOrder, CaseSensitiveLocaleOrder) {
    const auto& c = GetParam();
    EXPECT_EQ(win_compare(win(c.a), win(c.b)), c.expected);
    // Swapping the arguments must negate the result, so each case checks the order both ways.
    EXPECT_EQ(win_compare(win(c.b), win(c.a)), -c.expected);
}

// Together the cases fix the order: symbols, then digits, then Latin, then Cyrillic with ё between
// е and ж. Letters decide before case, and lowercase comes first only when the letters tie. The
// lambda names each generated test after its case.
INSTANTIATE_TEST_SUITE_P(
    Texts, CompareOrder,
    ::testing::Values(order_case{"equal", "abc", "abc", 0},
                      order_case{"letters_before_case", "a", "B", -1},
                      order_case{"lower_before_upper", "a", "A", -1},
                      order_case{"case_only_decides_last", "Ab", "ac", -1},
                      order_case{"prefix_first", "ab", "abc", -1},
                      order_case{"empty_first", "", "a", -1},
                      order_case{"digits_before_letters", "9", "a", -1},
                      order_case{"symbols_before_digits", "-", "0", -1},
                      order_case{"latin_before_cyrillic", "z", "а", -1},
                      order_case{"yo_after_ye", "е", "ё", -1},
                      order_case{"yo_before_zhe", "ё", "ж", -1},
                      order_case{"cyrillic_alphabet", "Юрий", "Яков", -1},
                      order_case{"cyrillic_case", "ёж", "Ёж", -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Codepage, CaseInsensitiveComparison) {
    EXPECT_TRUE(win_same_text(win("Привет World"), win("пРИВЕТ wORLD")));
    // Plain ASCII needs no win conversion, since those bytes are the same in both encodings.
    EXPECT_FALSE(win_same_text("abc", "abd"));
    // Case is ignored before ordering, so ABC sorts before abd by its letters alone.
    EXPECT_LT(win_compare_text("ABC", "abd"), 0);
}
