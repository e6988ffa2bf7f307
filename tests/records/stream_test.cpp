/*
 * Pins the table stream format. It is an "MT1.1" header padded with blanks to a fixed width, then
 * NUL-terminated texts: the table name and field count; for each field its name, type name, sort
 * direction, size and tag; then the record count and the values. Memo and blob values are a length
 * followed by raw bytes. saved and load pass a table through an in-memory stream. The tests check
 * exact bytes, round trips over three table kinds, text rules applied on load, messages for
 * malformed input, what survives a failed load, and files on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "records/MemoBaseX.h"
#include "support/messages.h"

using namespace zv;
using zv::testing::message_of;
using namespace std::string_literals;

namespace {

// The stream's bytes come back as a std::string, so embedded zeros are kept.
std::string saved(const t_table& t) {
    t_memorystream s;
    t.savetostream(s);
    return s.data();
}

void load(t_table& t, const std::string& bytes) {
    t_memorystream s(bytes);
    t.loadfromstream(s);
}


// The s suffix keeps the trailing NUL; a plain literal would stop at it.
const std::string header = "MT1.1           \0"s;

}  // namespace

TEST(Stream, EmptyTableIsHeaderNameAndTwoZeros) {
    TMemoTableX t;
    t.name = "abook";
    // An empty table writes its name, then 0 fields and 0 records.
    EXPECT_EQ(saved(t), header + "abook\0" "0\0" "0\0"s);
}

TEST(Stream, ExactBytesOfEveryKindOfValue) {
    TMemoTableX t;
    t.name = "t";
    t.addfield("n", ftIntg, 4).tag = 9;
    t.addfield("d", ftDttm, 8);
    t.addfield("s", ftChar, 20);
    t.addfield("m", ftMemo, 0);
    t.addfield("b", ftBlob, 0);
    // Descending order on field n appears as -1 in its sort slot; the other fields write 0.
    t.sort_add(0, false);
    t_record* r = t.addvalues({"-5", "01.02.2003 04:05:06", "text", "null", "null"});
    // A memo is written as its length, "3", then its three raw bytes with no terminator.
    r->set_asmemo("b", t_memo{3, "a\0b"});
    // Null integers and dates are written "null", an empty text as an empty string, and an empty
    // memo as "null" too.
    t.addvalues({"null", "null", "", "", "null"});
    const std::string expected = header + "t\0" "5\0"
        "n\0ftIntg\0-1\0" "4\0" "9\0"
        "d\0ftDttm\0" "0\0" "8\0" "0\0"
        "s\0ftChar\0" "0\0" "20\0" "0\0"
        "m\0ftMemo\0" "0\0" "0\0" "0\0"
        "b\0ftBlob\0" "0\0" "0\0" "0\0"
        "2\0"
        "-5\0" "01.02.2003 04:05:06\0" "text\0" "null\0" "3\0a\0b"
        "null\0" "null\0" "\0" "null\0" "null\0"s;
    EXPECT_EQ(saved(t), expected);

    // Loading and saving again gives the same bytes: fields, values and sort directions survive.
    TMemoTableX back;
    load(back, expected);
    EXPECT_EQ(saved(back), expected);
    // The -1 sort direction is kept in the field and written back, but no sort keys are active
    // after loading.
    EXPECT_EQ(back.sort_count(), 0);  // a loaded table is not sorted
    EXPECT_EQ(back.fields(0).tag, 9);
    // Loading clears each record's changed flag.
    for (int i = 0; i < back.count(); ++i) EXPECT_FALSE(back.get_item(i)->changed);
}

TEST(Stream, RoundTripOfEveryTypeAndTableKind) {
    for (int kind : {0, 1, 2}) {
        auto t = create_table(kind);
        t->addfield("i", ftIntg, 4);
        t->addfield("p", ftPres, 8);
        t->addfield("l", ftLong, 8);
        t->addfield("c", ftChar, 8);
        t->addfield("m", ftMemo, 8);
        std::string binary;
        // All 256 byte values, zero included, go into the memo to prove it is stored as raw bytes.
        for (int c = 0; c < 256; ++c) binary += static_cast<char>(c);
        t_record* r = t->add();
        r->set_asinteger(0, 0);
        r->set_asfloat(1, 1.0 / 3);
        r->set_aslong(2, 123456789012345LL);
        r->set_asstring(3, "\xCF\xF0\xE8\xE2\xE5\xF2");
        r->set_asmemo(4, t_memo{256, binary.data()});
        auto back = create_table(kind);
        load(*back, saved(*t));
        ASSERT_EQ(back->count(), 1);
        const t_record* b = back->get_item(0);
        EXPECT_EQ(b->get_asstring(0), "0");
        // Floats are written with 15 significant digits, so 1/3 comes back as 0.333333333333333
        // rather than the exact double.
        EXPECT_DOUBLE_EQ(b->get_asfloat(1), 0.333333333333333);  // 15 significant digits
        EXPECT_EQ(b->get_aslong(2), 123456789012345LL);
        EXPECT_EQ(b->get_asstring(3), "\xCF\xF0\xE8\xE2\xE5\xF2");
        EXPECT_EQ(b->get_asstring(4), binary);  // zero bytes survive
    }
}

TEST(Stream, LoadingAppliesTheTextRules) {
    TMemoTableX t;
    // Record 1 is "trail  ", a memo of length 0 with no bytes after it, and "v"; record 2 is null,
    // a "null" memo and an empty text.
    load(t, header + "x\0" "3\0" "c\0ftChar\0" "0\0" "8\0" "0\0" "m\0ftMemo\0" "0\0" "8\0" "0\0"
                      "q\0ftUnknown\0" "1\0" "8\0" "0\0"
                      "2\0" "trail  \0" "0\0" "v\0" "null\0" "null\0" "\0"s);
    EXPECT_EQ(t.fields(2).type, ftChar);  // an unknown type name reads as text
    // Trailing blanks are trimmed from text values on load.
    EXPECT_EQ(t.get_item(0)->get_asstring(0), "trail");
    EXPECT_TRUE(t.get_item(0)->get_asnull(1));  // a memo of length 0 is null
    EXPECT_TRUE(t.get_item(1)->get_asnull(0));  // the text "null" is null
    EXPECT_EQ(t.get_item(1)->get_asstring(2), "");
}

TEST(Stream, HeaderWithoutBlanksLoads) {
    TMemoTableX t;
    // The header may be "MT1.1" with no padding blanks.
    load(t, "MT1.1\0n\0" "1\0" "a\0ftIntg\0" "0\0" "4\0" "0\0" "1\0" "7\0"s);
    EXPECT_EQ(t.get_item(0)->get_asinteger(0), 7);
}

struct bad_stream {
    const char* name;
    std::string bytes;
    const char* message;  // UTF-8; empty: any conversion error
};
std::ostream& operator<<(std::ostream& out, const bad_stream& c) { return out << c.name; }


class MalformedStream : public ::testing::TestWithParam<bad_stream> {};

// message_of returns the exception's text or "(no exception)"; an empty expected message accepts
// any exception.
TEST_P(MalformedStream, FailsWithAClearErrorAndNoCrash) {
    const auto& c = GetParam();
    TMemoTableX t;
    std::string m = message_of([&] { load(t, c.bytes); });
    if (*c.message) EXPECT_EQ(m, c.message);
    else EXPECT_NE(m, "(no exception)");
}

// Version 1.2 is reported as unimplemented, while other versions are rejected. Counts far larger
// than the remaining bytes end with an unexpected-end message, a negative memo length is rejected,
// and a record count with no fields is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedStream,
    ::testing::Values(
        bad_stream{"empty", "", "Неправильный формат потока метод \"loadfromstream\""},
        bad_stream{"not_mt", "XX1.1\0"s, "Неправильный формат потока метод \"loadfromstream\""},
        bad_stream{"version_1_2", "MT1.2           \0"s, "Формат версии \"1.2\" не реализован."},
        bad_stream{"other_version", "MT 2.0 \0"s, "Неправильная версия потока \"2.0\"метод \"loadfromstream\""},
        bad_stream{"field_count_not_a_number", header + "n\0x\0"s, "'x' is not a valid integer value"},
        bad_stream{"cut_in_the_fields", header + "n\0" "2000000000\0" "a\0ftIntg\0"s,
                   "Неожиданный конец потока метод \"loadfromstream\""},
        bad_stream{"cut_in_the_records", header + "n\0" "1\0" "a\0ftIntg\0" "0\0" "0\0" "0\0" "2000000000\0" "1\0"s,
                   "Неожиданный конец потока метод \"loadfromstream\""},
        bad_stream{"memo_longer_than_the_stream",
                   header + "n\0" "1\0" "m\0ftMemo\0" "0\0" "0\0" "0\0" "1\0" "2000000000\0abc"s,
                   "Неожиданный конец потока метод \"loadfromstream\""},
        bad_stream{"negative_memo_length", header + "n\0" "1\0" "m\0ftBlob\0" "0\0" "0\0" "0\0" "1\0" "-5\0"s,
                   "Неверная длина значения \"-5\" метод \"loadfromstream\""},
        bad_stream{"records_without_fields", header + "n\0" "0\0" "2000000000\0"s,
                   "Неверное количество записей \"2000000000\" метод \"loadfromstream\""},
        bad_stream{"value_rejected_by_type", header + "n\0" "1\0" "a\0ftDttm\0" "0\0" "0\0" "0\0" "1\0" "99.99.9999\0"s,
                   ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Stream, FailedLoadKeepsWhatWasRead) {
    TMemoTableX t;
    // The records "1" and "2" load, but "x" fails conversion after its record was already added,
    // so the count is 3.
    std::string bytes = header + "n\0" "1\0" "a\0ftIntg\0" "0\0" "0\0" "0\0" "3\0" "1\0" "2\0" "x\0"s;
    EXPECT_THROW(load(t, bytes), EConvertError);
    EXPECT_EQ(t.count(), 3);  // the third record was added before its value failed
    EXPECT_EQ(t.get_item(1)->get_asinteger(0), 2);
}

TEST(Stream, FilesAreWrittenWholeAndReadBack) {
    char dir_name[] = "/tmp/zv-stream-XXXXXX";
    // mkdtemp gives a unique directory, and remove_all deletes it at the end.
    std::filesystem::path dir = mkdtemp(dir_name);
    TMemoSystTableX t;
    t.fields_set({"name", "email"});
    t.addvalues({"\xC8\xE2\xE0\xED", "ivan@example.com"});
    t.savetofile(dir / "abook.tbl");
    TMemoSystTableX back;
    back.loadfromfile(dir / "abook.tbl");
    // Tables are compared through their saved bytes, so the file round trip must keep fields and
    // values exactly.
    EXPECT_EQ(saved(back), saved(t));
    // A missing file throws the library's Exception.
    EXPECT_THROW(back.loadfromfile(dir / "missing.tbl"), Exception);
    std::filesystem::remove_all(dir);
}
