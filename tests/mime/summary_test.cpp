/*
 * Checks header_summary, which turns a raw message header into an ordered list of named display
 * values and answers lookups by field name. A fixed mail clock makes the local-time rendering of
 * Date repeatable. The whole flag tells whether the text is the full message or only its top
 * lines, which changes the Attachment value. The cases cover encoded words, raw 8-bit headers,
 * folding, time zones, priority and spam words, and attachment detection.
 */
#include "mime/summary.h"

#include <gtest/gtest.h>

#include "mime/codecs.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/locale.h"

using namespace zv;

namespace {

// The 180 matches the three-hour shift the Date cases expect: 10:33:41 +0000 is shown as 13:33:41.
const t_fixed_mailclock clock_msk(encode_date(2026, 12, 12) + 0.5, 180);

// whole defaults to true; false stands for a message of which only the top lines were fetched.
t_header_summary summary_of(const std::string& text, bool whole = true) { return header_summary(text, whole, clock_msk); }

}  // namespace

TEST(Summary, DisplayValues) {
    const std::string text =
        "From: =?utf-8?B?0JjQstCw0L0=?= <ivan@example.com>\r\n"
        "To: <me@example.com>\r\n"
        "Subject: =?windows-1251?Q?=CF=F0=E8=E2=E5=F2?=\r\n"
        "Date: Mon, 5 Dec 2026 10:33:41 +0000\r\n"
        "Message-ID:  <id@example.com> \r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "X-Mailer: Test 1.0\r\n"
        "\r\nbody\r\n";
    t_header_summary s = summary_of(text);
    // X-Priority, X-Spam and Attachment have items although the text has no such fields, so the
    // list length does not follow the input.
    ASSERT_EQ(s.items().size(), 11u);
    EXPECT_EQ(s.items()[0].first, "From");
    EXPECT_EQ(s.items()[10].first, "Attachment");
    // Lookups ignore case: "from" and "Message-Id" find From and Message-ID.
    EXPECT_EQ(s.value("from"), win("Иван") + " <ivan@example.com>");
    EXPECT_EQ(s.value("Subject"), win("Привет"));
    EXPECT_EQ(s.value("Date"), "05.12.2026 13:33:41");  // shown in local time
    // The blanks around the Message-ID value are trimmed.
    EXPECT_EQ(s.value("Message-Id"), "<id@example.com>");
    EXPECT_EQ(s.value("Content-Type"), "text/plain; charset=utf-8");
    // Absent fields give the defaults "3" and "0".
    EXPECT_EQ(s.value("X-Priority"), "3");
    EXPECT_EQ(s.value("X-Spam"), "0");
    EXPECT_EQ(s.value("Attachment"), "");
}

// Without a charset the raw 8-bit Subject is read as KOI8-R, and with charset=UTF-8 in
// Content-Type it is read as UTF-8; either way the value comes out in windows-1251.
TEST(Summary, RawHeadersInTheBodyCharsetOrKoi8) {
    const std::string koi8 = "Subject: " + win_to_koi8(win("Счёт за декабрь")) + "\r\n\r\n";
    EXPECT_EQ(summary_of(koi8).value("Subject"), win("Счёт за декабрь"));
    const std::string utf8 = "Subject: " + win_to_utf8(win("Счёт")) + "\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n";
    EXPECT_EQ(summary_of(utf8).value("Subject"), win("Счёт"));
}

struct display_case {
    const char* name;
    std::string header;
    const char* field;
    std::string value;  // windows-1251
};
// Lets googletest print a case by its name instead of its bytes.
std::ostream& operator<<(std::ostream& out, const display_case& c) { return out << c.name; }

class HeaderDisplay : public ::testing::TestWithParam<display_case> {};

TEST_P(HeaderDisplay, Shows) {
    // The case's header lines, then a blank line and a body, so the header is complete.
    EXPECT_EQ(summary_of(GetParam().header + "\r\nbody\r\n").value(GetParam().field), GetParam().value);
}

// Case names become test names, so each must be unique and made of letters, digits and
// underscores. In the EST case, 10:33:41 at UTC-5 is 15:33:41 UTC and 18:33:41 on the clock's
// three-hour offset. The Latin-1 e with acute has no windows-1251 letter, hence the '?'.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderDisplay,
    ::testing::Values(
        display_case{"folded_subject_keeps_its_blank", "Subject: Report for the\r\n second quarter\r\n", "Subject",
                     "Report for the second quarter"},
        display_case{"folded_display_name", "From: Ivan\r\n Petrov <ivan@example.com>\r\n", "From",
                     "Ivan Petrov <ivan@example.com>"},
        display_case{"folded_date", "Date: Mon, 5 Dec 2026\r\n 10:33:41 +0000\r\n", "Date", "05.12.2026 13:33:41"},
        display_case{"folded_date_with_tab", "Date: Mon, 5 Dec 2026\r\n\t10:33:41 +0000\r\n", "Date",
                     "05.12.2026 13:33:41"},
        display_case{"encoded_words_over_a_fold", "Subject: =?utf-8?B?0J/RgNC4?=\r\n =?utf-8?B?0LLQtdGC?=\r\n",
                     "Subject", win("Привет")},
        display_case{"equals_sign_in_subject", "Subject: Set timeout=30 for my_host\r\n", "Subject",
                     "Set timeout=30 for my_host"},
        display_case{"raw_utf8_over_a_koi8_body",
                     "Subject: " + win_to_utf8(win("Счёт за декабрь")) + "\r\nContent-Type: text/plain; charset=koi8-r\r\n",
                     "Subject", win("Счёт за декабрь")},
        display_case{"raw_utf8_capitals_without_charset", "Subject: " + win_to_utf8(win("СЧЁТ ЗА ДЕКАБРЬ")) + "\r\n",
                     "Subject", win("СЧЁТ ЗА ДЕКАБРЬ")},
        display_case{"raw_latin1_in_declared_charset",
                     "Subject: Caf\xE9 ok\r\nContent-Type: text/plain; charset=\"iso-8859-1\" ;\r\n", "Subject",
                     "Caf? ok"},
        display_case{"date_in_eastern_time", "Date: Mon, 5 Dec 2026 10:33:41 EST\r\n", "Date", "05.12.2026 18:33:41"}),
    [](const auto& info) { return std::string(info.param.name); });

struct priority_case {
    const char* name;
    const char* header;
    const char* priority;
    const char* spam;
};
std::ostream& operator<<(std::ostream& out, const priority_case& c) { return out << c.name; }

class PriorityAndSpam : public ::testing::TestWithParam<priority_case> {};

TEST_P(PriorityAndSpam, Read) {
    t_header_summary s = summary_of(std::string(GetParam().header) + "\r\n");
    EXPECT_EQ(s.value("X-Priority"), GetParam().priority);
    EXPECT_EQ(s.value("X-Spam"), GetParam().spam);
}

// Words map to numbers, high to 1 and low to 5, while Precedence: bulk leaves the default 3; the
// spam flag matches in capitals, and a "Probable spam" text counts as spam.
INSTANTIATE_TEST_SUITE_P(
    Cases, PriorityAndSpam,
    ::testing::Values(priority_case{"number_with_comment", "X-Priority: 2 (High)\r\n", "2", "0"},
                      priority_case{"high_word", "X-Priority: high\r\n", "1", "0"},
                      priority_case{"low_word", "X-Priority: low\r\n", "5", "0"},
                      priority_case{"bulk_precedence", "Precedence: bulk\r\n", "3", "0"},
                      priority_case{"spam_flag_capitals", "X-Spam-Flag: YES\r\n", "3", "1"},
                      priority_case{"probable_spam", "X-Spam: Probable spam\r\n", "3", "1"},
                      priority_case{"not_spam", "X-Spam: no\r\n", "3", "0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Summary, AttachmentOfTopAndWholeMessage) {
    const std::string top =
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nfirst lines\r\n";
    // Only the top was read and the multipart is not closed, so whether an attachment follows is
    // unknown, shown as "?".
    EXPECT_EQ(summary_of(top, false).value("Attachment"), "?");
    EXPECT_EQ(summary_of(top, true).value("Attachment"), "");
    const std::string named = top + "--b\r\nContent-Type: application/pdf; name=\"bill.pdf\"\r\n"
                                    "Content-Disposition: attachment\r\n\r\nxx\r\n--b--\r\n";
    // A named attachment part gives its file name.
    EXPECT_EQ(summary_of(named, true).value("Attachment"), "bill.pdf");
    const std::string forwarded = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                                  "Content-Type: message/rfc822\r\n\r\nSubject: Old news\r\n\r\nbody\r\n--b--\r\n";
    // A forwarded message shows its Subject in place of a file name.
    EXPECT_EQ(summary_of(forwarded, true).value("Attachment"), "Old news");
}

// Empty text gives an empty summary, not one with default items.
TEST(Summary, EmptyTextHasNoSummary) { EXPECT_TRUE(summary_of("").empty()); }
