/*
 * Exercises the record table through its public calls. typed_table builds a table with one field
 * of each type, and each test writes values through one typed setter and reads them back through
 * another, which pins down the conversion, null and change-flag rules. Later tests cover field
 * lookup and its errors, search, the edit table that keeps a record's earlier values, copies
 * between tables and into the same table, and slot handling. failing_table wraps a table type so
 * that one cell allocation can be made to throw, while it books every cell it hands out; a test
 * uses this to check that a failed set keeps the old value and gives nothing back twice.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/locale.h"
#include "records/MemoBaseX.h"
#include "support/messages.h"

using namespace zv;
using zv::testing::message_of;

namespace {

// One field of each type: i:ftIntg d:ftDttm p:ftPres c:ftChar m:ftMemo b:ftBlob l:ftLong.
std::unique_ptr<TMemoTableX> typed_table(int kind = 0) {
    // kind is passed straight to create_table, and the tests use 0, 1 and 2. The order of the
    // addfield calls fixes each field's index, so "c" is field 3 and "l" is field 6.
    auto t = create_table(kind);
    t->addfield("i", ftIntg, 4);
    t->addfield("d", ftDttm, 8);
    t->addfield("p", ftPres, 8);
    t->addfield("c", ftChar, 32);
    t->addfield("m", ftMemo, 0);
    t->addfield("b", ftBlob, 0);
    t->addfield("l", ftLong, 8);
    return t;
}

}  // namespace

// Zero is a real value, not null. INT_MIN reads back as null, so the most negative int cannot be
// stored as a number in an integer slot. INT_MAX comes back unchanged.
TEST(Record, IntegerSlotsHoldZeroButNotTheMostNegative) {
    auto t = typed_table();
    t_record* r = t->add();
    r->set_asinteger("i", 0);
    EXPECT_FALSE(r->get_asnull("i"));
    EXPECT_EQ(r->get_asstring("i"), "0");
    r->set_asinteger("i", INT_MIN);
    EXPECT_TRUE(r->get_asnull("i"));
    r->set_asinteger("i", INT_MAX);
    EXPECT_EQ(r->get_asinteger("i"), INT_MAX);
}

// One row of the SetAsString table: the text written into field by set_asstring, and the text that
// get_asstring must return afterwards. A rendering of "null" means the field reads as null.
struct text_case {
    const char* name;
    const char* field;
    const char* text;
    const char* rendering;  // what get_asstring gives afterwards
};
// Prints only the case name, so a gtest failure names the case instead of dumping its pointers.
std::ostream& operator<<(std::ostream& out, const text_case& c) { return out << c.name; }


class SetAsString : public ::testing::TestWithParam<text_case> {};

// Each case gets a fresh table and record, so no value carries over from one case to the next.
TEST_P(SetAsString, ParsesByFieldType) {
    auto t = typed_table();
    t_record* r = t->add();
    const auto& c = GetParam();
    r->set_asstring(c.field, c.text);
    EXPECT_EQ(r->get_asstring(c.field), c.rendering);
}

// Integer and text fields both drop trailing blanks, and text keeps leading ones. Empty text makes
// integer and memo fields null but leaves an empty string in a text field, and the word "null"
// makes a text field null. A blob ignores text. A date at midnight prints without a time, and a
// bare time prints without a date. A long field rounds 2.5 to 2, and 19 digits print as 15
// significant digits in exponent form. The lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetAsString,
    ::testing::Values(
        text_case{"int_trailing_blanks", "i", "12  ", "12"}, text_case{"char_trailing_blanks", "c", "12  ", "12"},
        text_case{"char_leading_blanks_kept", "c", "  12", "  12"}, text_case{"int_empty_is_null", "i", "", "null"},
        text_case{"char_empty_is_text", "c", "", ""}, text_case{"char_null_text_is_null", "c", "null", "null"},
        text_case{"memo_empty_is_null", "m", "", "null"}, text_case{"memo_text", "m", "a b", "a b"},
        text_case{"blob_ignores_text", "b", "(BLOB)", "null"}, text_case{"dttm_time_only", "d", "12:00:00", "12:00:00"},
        text_case{"dttm_date_and_time", "d", "01.01.2000 12:00:00", "01.01.2000 12:00:00"},
        text_case{"dttm_midnight", "d", "01.01.2000", "01.01.2000"}, text_case{"pres", "p", "0.1", "0.1"},
        text_case{"pres_exponent", "p", "1E20", "1E20"}, text_case{"long_rounds", "l", "2.5", "2"},
        text_case{"long_fifteen_digits", "l", "1234567890123456789", "1.23456789012346E18"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same empty input gives opposite null states: the integer field becomes null, while the text
// field holds an empty string.
TEST(Record, EmptyTextDiffersByType) {
    auto t = typed_table();
    t_record* r = t->add();
    r->set_asstring("i", "");
    r->set_asstring("c", "");
    EXPECT_TRUE(r->get_asnull("i"));
    EXPECT_FALSE(r->get_asnull("c"));
}

// Blob bytes go in and out only as a t_memo. The zero byte inside "a\0b" shows that the length,
// not a terminator, bounds the data.
TEST(Record, BlobIsSetOnlyAsMemo) {
    auto t = typed_table();
    t_record* r = t->add();
    std::string bytes("a\0b", 3);
    r->set_asmemo("b", t_memo{3, bytes.data()});
    // Text written to a blob is ignored. The three bytes stay, and get_asstring only shows the
    // placeholder.
    r->set_asstring("b", "anything");
    EXPECT_EQ(r->get_asstring("b"), "(BLOB)");
    t_memo m = r->get_asmemo("b");
    EXPECT_EQ(std::string(m.data, static_cast<size_t>(m.length)), bytes);
    EXPECT_EQ(r->get_asmemo("c").data, nullptr);  // not a memo type
    r->set_asmemo("b", t_memo{});                  // a nil address is null
    EXPECT_TRUE(r->get_asnull("b"));
}

// A value below one day prints as a time only, and a larger one as date and time: 0.5 is noon, and
// 36526.5 is noon of 01.01.2000.
TEST(Record, DateTimeRenderingByMagnitude) {
    auto t = typed_table();
    t_record* r = t->add();
    r->set_asdatetime("d", 0.5);
    EXPECT_EQ(r->get_asstring("d"), "12:00:00");
    r->set_asdatetime("d", 36526.5);
    EXPECT_EQ(r->get_asstring("d"), "01.01.2000 12:00:00");
    r->set_asdatetime("c", 36526.5);  // a text field gets the date-time rendering
    EXPECT_EQ(r->get_asstring("c"), "01.01.2000 12:00:00");
    // The text field parses its own date-time rendering back into the same number.
    EXPECT_DOUBLE_EQ(r->get_asdatetime("c"), 36526.5);
}

TEST(Record, ConversionsBetweenTypes) {
    auto t = typed_table();
    t_record* r = t->add();
    r->set_asfloat("i", 2.5);  // rounded half to even
    EXPECT_EQ(r->get_asinteger("i"), 2);
    // 3.5 gives 4 in the ftPres field. Together with 2.5 giving 2 above, both values round to the
    // even neighbour.
    r->set_asfloat("p", 3.5);
    EXPECT_EQ(r->get_asinteger("p"), 4);
    // A number written to a text field is stored as its text and parsed back when read as a
    // number.
    r->set_asinteger("c", 42);
    EXPECT_EQ(r->get_asstring("c"), "42");
    EXPECT_EQ(r->get_asinteger("c"), 42);
    r->set_asfloat("c", 0.25);
    EXPECT_EQ(r->get_asstring("c"), "0.25");
    // 2^40 does not fit an int. The ftLong field keeps it exactly, and it reads as the double
    // 1099511627776.
    r->set_aslong("l", 1LL << 40);
    EXPECT_EQ(r->get_aslong("l"), 1LL << 40);
    EXPECT_DOUBLE_EQ(r->get_asfloat("l"), 1099511627776.0);
    r->set_asinteger("m", 5);  // no effect on memo and blob
    EXPECT_TRUE(r->get_asnull("m"));
    EXPECT_EQ(r->get_asinteger("m"), 0);
    EXPECT_EQ(r->get_asinteger("d"), 0);  // null reads as 0
    EXPECT_THROW(r->set_asfloat("i", 1e20), EConvertError);  // never wraps
    r->set_asstring("c", "abc");
    // Text that is not a number cannot be read as an integer: the read throws instead of returning
    // 0.
    EXPECT_THROW(r->get_asinteger("c"), EConvertError);
    // inc_asfloat adds to the stored value, so 3.5 from above plus 1.5 gives 5.
    r->inc_asfloat("p", 1.5);
    EXPECT_DOUBLE_EQ(r->get_asfloat("p"), 5.0);
}

// Clearing null stores 0 in the numeric and date fields and an empty string in the text field. The
// memo field stays null.
TEST(Record, SettingNotNullWritesTheTypesZero) {
    auto t = typed_table();
    t_record* r = t->add();
    for (const char* f : {"i", "d", "p", "l"}) {
        r->set_asnull(f, false);
        EXPECT_FALSE(r->get_asnull(f)) << f;
        EXPECT_EQ(r->get_asfloat(f), 0.0) << f;
    }
    r->set_asnull("c", false);
    EXPECT_FALSE(r->get_asnull("c"));
    EXPECT_EQ(r->get_asstring("c"), "");
    r->set_asnull("m", false);
    EXPECT_TRUE(r->get_asnull("m"));
}

// A failed parse throws before anything is stored. The integer keeps 7, and the date field, never
// set, stays null; 31.02.2020 is refused as a date.
TEST(Record, RejectedTextKeepsTheOldValue) {
    auto t = typed_table();
    t_record* r = t->add();
    r->set_asstring("i", "7");
    EXPECT_THROW(r->set_asstring("i", "seven"), EConvertError);
    EXPECT_THROW(r->set_asstring("d", "31.02.2020"), EConvertError);
    EXPECT_EQ(r->get_asinteger("i"), 7);
    EXPECT_TRUE(r->get_asnull("d"));
}

TEST(Record, ChangeFlagsFollowEffectiveChanges) {
    auto t = typed_table();
    // addvalues takes one text per field, in field order. It leaves changed set and modified
    // clear.
    t_record* r = t->addvalues({"1", "null", "null", "x", "null", "null", "null"});
    EXPECT_TRUE(r->changed);
    EXPECT_FALSE(r->modified);  // setvalues clears modified only
    // Resets both flags, so that each write below can be checked on its own.
    r->clear_changes();
    r->set_asstring("i", "1");  // the same value: nothing happens
    r->set_asstring("c", "x");
    r->set_asnull("d", true);
    EXPECT_FALSE(r->changed);
    // A write that really alters a value sets both changed and modified.
    r->set_asstring("c", "y");
    EXPECT_TRUE(r->changed);
    EXPECT_TRUE(r->modified);
}

// For every table kind, a text cell is reused for a shorter value and must be replaced when a
// longer one arrives. Both the last, longest text and a 5000-byte memo shrunk to one character
// must read back whole.
TEST(Record, TextCellsAreReusedAndGrown) {
    for (int kind : {0, 1, 2}) {
        auto t = typed_table(kind);
        t_record* r = t->add();
        r->set_asstring("c", "a long text for the first value");
        r->set_asstring("c", "short");
        r->set_asstring("c", "a text longer than every text before it, by far");
        EXPECT_EQ(r->get_asstring("c"), "a text longer than every text before it, by far") << kind;
        std::string big(5000, 'q');
        r->set_asstring("m", big);
        r->set_asstring("m", "x");
        EXPECT_EQ(r->get_asstring("m"), "x");
    }
}

TEST(Table, FieldsAndTheirErrors) {
    auto t = typed_table();
    EXPECT_EQ(t->fieldindex("C"), 3);  // names match ignoring ASCII case
    EXPECT_EQ(t->fieldindex("zz"), -1);
    // A 40-character name is cut to 32 characters.
    EXPECT_EQ(t->addfield(std::string(40, 'n'), ftChar, 1).name.size(), 32u);
    // A name that differs only in case is a duplicate of "i".
    EXPECT_EQ(message_of([&] { t->addfield("I", ftChar, 1); }), "Поле \"I\" существует в таблице метод \"addfield\"");
    t->addfield("", ftChar, 1);
    t->addfield("", ftChar, 1);  // empty names may repeat
    EXPECT_EQ(message_of([&] { t->fields(99); }), "Индекс поля \"99\" вне диапазона метод \"fields\"");
    // The table has no records yet, so index 0 is already out of range.
    EXPECT_EQ(message_of([&] { t->get_item(0); }), "Индекс записи \"0\" вне диапазона метод \"get_item\"");
    t_record* r = t->add();
    // An unknown name resolves to index -1, so the error reports -1 under get_asnull rather than
    // the name.
    EXPECT_EQ(message_of([&] { r->get_asstring("nope"); }), "Индекс поля \"-1\" вне диапазона метод \"get_asnull\"");
    EXPECT_EQ(message_of([&] { r->set_asinteger(-1, 1); }), "Индекс поля \"-1\" вне диапазона метод \"get_asnull\"");
    // By now the table has ten fields (seven, the long name and two empty names), so one value is
    // too few.
    EXPECT_EQ(message_of([&] { r->setvalues({"1"}); }), "Несовпадение количества полей и значений метод \"setvalues\"");
    EXPECT_EQ(message_of([&] { r->setvaluerec("c", *r, "nope"); }), "Несуществующее поле \"nope\" метод \"setvaluerec\"");
    EXPECT_EQ(message_of([&] { r->compareval(0, {"c"}, {}); }), "Несовпадение количества полей и значений метод \"compareval\"");
    EXPECT_EQ(message_of([&] { t->find({"c"}, {}); }), "Несовпадение количества полей и значений метод \"find\"");
    EXPECT_EQ(message_of([&] { t->findfrom(0, {}, {"x"}); }), "Несовпадение количества полей и значений метод \"findfrom\"");
    EXPECT_EQ(message_of([&] { t->add_fieldskey({"c", "nope"}); }), "Несуществующее поле метод \"add_fieldskey\"");
    // Refused because of the record added above.
    EXPECT_EQ(message_of([&] { t->fieldsall_clear(); }), "В таблице существуют записи метод \"fieldsall_clear\"");
}

// Adding a field after records exist gives each record one more slot, and that slot is null.
TEST(Table, AddingAFieldGivesEveryRecordANull) {
    auto t = create_table(0);
    t->fields_set({"a", "b"});
    t->addvalues({"1", "2"});
    t->addvalues({"3", "4"});
    t->addfield("c", ftIntg, 4);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(t->get_item(i)->count(), 3);
        EXPECT_TRUE(t->get_item(i)->get_asnull("c"));
    }
}

// find compares with case, so "home" hits record 2, not "Home" at record 1. With several fields,
// all of them must match. The result -1 means not found.
TEST(Table, FindAndCompareval) {
    auto t = create_table(0);
    t->fields_set({"name", "server"});
    t->addvalues({"Work", "pop.example.com"});
    t->addvalues({"Home", "mail.example.org"});
    t->addvalues({"home", "other"});
    EXPECT_EQ(t->find({"name"}, {"home"}), 2);
    EXPECT_EQ(t->find({"name", "server"}, {"Home", "mail.example.org"}), 1);
    EXPECT_EQ(t->find({"name"}, {"nobody"}), -1);
    // findfrom starts at the given index, so "Home" at 1 is not seen from 2. A negative start
    // finds nothing.
    EXPECT_EQ(t->findfrom(2, {"name"}, {"Home"}), -1);
    EXPECT_EQ(t->findfrom(-1, {"name"}, {"Home"}), -1);
    // The first argument decides the outcome here: 1 matches "Work" against "WORK", 0 does not,
    // and 7 passes whatever the value is.
    EXPECT_TRUE(t->get_item(0)->compareval(1, {"name"}, {"WORK"}));
    EXPECT_FALSE(t->get_item(0)->compareval(0, {"name"}, {"WORK"}));
    EXPECT_TRUE(t->get_item(0)->compareval(7, {"name"}, {"anything"}));
}

// On a kind-1 table with an edit table attached, the first write to a record copies its earlier
// values into the edit table, with source pointing back at the record. Later writes to the same
// record add nothing, so "before" and 1 survive rather than 10 or 11.
TEST(Table, EditTableKeepsValuesFromBeforeTheFirstChange) {
    auto t = typed_table(1);
    t_record* r = t->addvalues({"1", "null", "null", "before", "null", "null", "null"});
    t->addvalues({"2", "null", "null", "other", "null", "null", "null"});
    TMemoTableX edits;
    // set_edittable gives the empty edit table the same seven fields.
    t->set_edittable(&edits);
    EXPECT_EQ(edits.fieldscount(), 7);
    r->set_asstring("c", "after");
    r->set_asinteger("i", 10);
    r->set_asinteger("i", 11);
    ASSERT_EQ(edits.count(), 1);
    EXPECT_EQ(edits.get_item(0)->source, r);
    EXPECT_EQ(edits.get_item(0)->get_asstring("c"), "before");
    EXPECT_EQ(edits.get_item(0)->get_asinteger("i"), 1);
    t->delete_(1);  // a freed record hands its old values over too
    ASSERT_EQ(edits.count(), 2);
    EXPECT_EQ(edits.get_item(1)->get_asstring("c"), "other");
    // edits is declared after t and is therefore destroyed first, so it is detached here.
    t->set_edittable(nullptr);

    TMemoTableX busy;
    busy.fields_set({"x"});
    busy.add();
    // Only an empty table is accepted as an edit table.
    EXPECT_EQ(message_of([&] { t->set_edittable(&busy); }), "Таблица для редактирования не пуста.");
}

TEST(Table, CopiesAssignAndFilters) {
    auto t = typed_table();
    for (int i = 0; i < 5; ++i) {
        t_record* r = t->addvalues({std::to_string(i), "01.02.2003 04:05:06", "1.5", "t" + std::to_string(i), "memo\n",
                                    "null", "7"});
        r->checked = i % 2;
        r->flag_a = false;
    }
    TMemoSystTableX copy;
    // assign copies the fields and every record with its text and its checked and flag_a states,
    // and clears changed in each copy.
    copy.assign(*t);
    ASSERT_EQ(copy.count(), 5);
    for (int i = 0; i < 5; ++i) {
        for (int f = 0; f < 7; ++f) EXPECT_EQ(copy.get_item(i)->get_asstring(f), t->get_item(i)->get_asstring(f));
        EXPECT_EQ(copy.get_item(i)->checked, i % 2 == 1);
        EXPECT_FALSE(copy.get_item(i)->flag_a);
        EXPECT_FALSE(copy.get_item(i)->changed);
    }
    TMemoTableX odd;
    odd.assign_fields(*t);
    // assign_records copies only the records the predicate accepts. Integers 1 and 3 pass, so copy
    // 1 comes from record 3.
    odd.assign_records(*t, [](const t_record& r) { return r.get_asinteger("i") % 2 == 1; });
    ASSERT_EQ(odd.count(), 2);
    EXPECT_EQ(odd.get_item(1)->source, t->get_item(3));
    EXPECT_EQ(odd.get_item(1)->get_asstring("c"), "t3");

    t_record* r = copy.get_item(0);
    // setvaluerec writes field "c" of this record from field "i" of the other record, turning the
    // integer 4 into text.
    r->setvaluerec("c", *t->get_item(4), "i");  // an integer copied into a text field
    EXPECT_EQ(r->get_asstring("c"), "4");
}

// ---- copying a table's records into itself -------------------------------------------------

struct self_copy_case {
    const char* name;
    int records;
    std::function<bool(int)> keep;  // by the record's number
    std::vector<int> appended;      // the numbers of the copies, in order
};

// With the table itself as the source, add_records visits only the records present at the call. So
// the visit count equals the starting count, and the copies follow in their original order with
// source set to the record each was copied from.
TEST(Table, AddRecordsFromItselfCopiesWhatWasThere) {
    const self_copy_case cases[] = {
        {"every record", 3, [](int) { return true; }, {0, 1, 2}},
        {"odd records", 4, [](int n) { return n % 2 == 1; }, {1, 3}},
        {"no record passes", 2, [](int) { return false; }, {}},
        {"empty table", 0, [](int) { return true; }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoSystTableX t;
        t.fields_set({"n", "text"});
        for (int i = 0; i < c.records; ++i) t.addvalues({std::to_string(i), "text " + std::to_string(i)});
        // A copy that visits its own copies would grow the table without end; the visit count
        // bounds the test instead of the table's memory.
        int visits = 0;
        // The predicate counts a visit before filtering, so rejected records are counted as well.
        t.add_records(t, [&](const t_record& r) { return ++visits <= 100 && c.keep(r.get_asinteger("n")); });
        EXPECT_EQ(visits, c.records);
        ASSERT_EQ(t.count(), c.records + static_cast<int>(c.appended.size()));
        for (std::size_t k = 0; k < c.appended.size(); ++k) {
            const t_record* copy = t.get_item(c.records + static_cast<int>(k));
            EXPECT_EQ(copy->get_asinteger("n"), c.appended[k]);
            EXPECT_EQ(copy->get_asstring("text"), "text " + std::to_string(c.appended[k]));
            EXPECT_EQ(copy->source, t.get_item(c.appended[k]));
        }
    }
}

// ---- a failed allocation while a value is set ----------------------------------------------

// A table whose next cell allocation can be made to fail. It books every cell it hands out, and
// a cell given back is kept (not freed) until the table goes, so that a cell given back twice is
// counted here instead of corrupting the heap.
template <class Base>
class failing_table : public Base {
public:
    // One-shot: the next alloc or alloc_memo throws std::bad_alloc and clears this flag, so the
    // allocation after it succeeds.
    bool fail_next = false;
    // Counts cells given back that are not booked as live, whether given back a second time or
    // never handed out.
    int freed_twice = 0;

    ~failing_table() override {
        // The records go while this class's overrides still book their cells.
        this->set_edittable(nullptr);
        this->clear();
        for (void* cell : given_back_values_) Base::free_value(cell);
        for (void* cell : given_back_memos_) Base::free_memo(cell);
    }
    // Cells handed out and not yet given back. Zero after clear means the table holds no cell.
    std::size_t live_cells() const { return live_.size(); }

    // The forced failure is checked before the real allocation, so a refusal allocates nothing.
    void* alloc(std::size_t size) override {
        refuse_when_asked();
        return book(Base::alloc(size));
    }
    void* alloc_memo(std::size_t size) override {
        refuse_when_asked();
        return book(Base::alloc_memo(size));
    }
    // A given-back cell is only parked here. The destructor frees it through Base once the records
    // are gone.
    void free_value(void* cell) override { give_back(cell, given_back_values_); }
    void free_memo(void* cell) override { give_back(cell, given_back_memos_); }

private:
    void refuse_when_asked() {
        if (!fail_next) return;
        fail_next = false;
        throw std::bad_alloc();
    }
    void* book(void* cell) {
        live_.insert(cell);
        return cell;
    }
    void give_back(void* cell, std::vector<void*>& list) {
        // erase returns 0 for a cell that is not live; that cell is counted instead of being
        // parked a second time.
        if (!live_.erase(cell)) {
            ++freed_twice;
            return;
        }
        list.push_back(cell);
    }

    std::set<void*> live_;
    std::vector<void*> given_back_values_, given_back_memos_;
};

struct failed_set_case {
    const char* name;
    int kind;  // 0: pool table, 1: heap table
    t_fieldtype type;
};

// For text and memo in both the pool and the heap table, a set that needs a larger cell throws
// when that allocation fails. The record must still read the old text, the next set must work, and
// clear must give back every cell exactly once.
TEST(Record, FailedAllocationKeepsTheOldValue) {
    const failed_set_case cases[] = {
        {"text of a heap table", 1, ftChar},
        {"memo of a heap table", 1, ftMemo},
        {"memo of a pool table", 0, ftMemo},
        {"text of a pool table", 0, ftChar},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = [&](auto& t) {
            t.addfield("v", c.type, 0);
            t_record* r = t.add();
            // Writing "short" first means the longer text below cannot fit the cell already held,
            // so a new allocation is forced.
            r->set_asstring(0, "short");
            t.fail_next = true;
            EXPECT_THROW(r->set_asstring(0, "a text longer than the cell"), std::bad_alloc);
            EXPECT_EQ(r->get_asstring(0), "short");
            r->set_asstring(0, "a text longer than the cell");  // the table works on
            EXPECT_EQ(r->get_asstring(0), "a text longer than the cell");
            t.clear();
            EXPECT_EQ(t.freed_twice, 0);
            EXPECT_EQ(t.live_cells(), 0u);
        };
        // Each kind wraps a different base type and needs its own object type, so run is generic
        // to accept either.
        if (c.kind == 1) {
            failing_table<TMemoSystTableX> t;
            run(t);
        } else {
            failing_table<TMemoTableX> t;
            run(t);
        }
    }
}

// Starting from a b c, insertvalues(0) gives first a b c, and insertvalues(4) appends at the end.
// insert(9) lies past the five slots and throws. exchange(1,2) gives first b a c last.
// free_item(0) empties slot 0 without shrinking the table, and pack drops the empty slot, leaving
// b a c last.
TEST(Table, InsertExchangeFreeAndPack) {
    auto t = create_table(0);
    t->fields_set({"n"});
    for (const char* n : {"a", "b", "c"}) t->addvalues({n});
    t->insertvalues(0, {"first"});
    t->insertvalues(4, {"last"});
    EXPECT_THROW(t->insert(9), Exception);
    t->exchange(1, 2);
    t->free_item(0);
    EXPECT_EQ(t->count(), 5);
    EXPECT_EQ(t->get_item(0), nullptr);
    t->pack();
    ASSERT_EQ(t->count(), 4);
    std::string order;
    for (int i = 0; i < t->count(); ++i) order += t->get_item(i)->get_asstring(0) + " ";
    EXPECT_EQ(order, "b a c last ");
    // After pack, indexof finds the record holding "c" at its new position, 2.
    EXPECT_EQ(t->indexof(t->get_item(2)), 2);
}

// Two kind-2 tables with the same fields. The checks show that a text field there yields no memo
// data, and that copyvalue copies text directly between the tables but converts other types.
TEST(LinkTable, EqualTextsShareOneCellAcrossTables) {
    auto a = create_table(2);
    auto b = create_table(2);
    for (auto* t : {a.get(), b.get()}) t->fields_set({"name", "other"});
    t_record* ra = a->addvalues({"shared text", "x"});
    t_record* rb = b->addvalues({"shared text", "y"});
    EXPECT_EQ(ra->get_asmemo("name").data, nullptr);
    // Equal texts are one cell: writing one never changes the other.
    ra->set_asstring("name", "changed");
    EXPECT_EQ(rb->get_asstring("name"), "shared text");
    // copyvalue(target field, source record, source field): field 0 of ra, now "changed", goes
    // into field 1 of rb.
    rb->copyvalue(1, *ra, 0);
    EXPECT_EQ(rb->get_asstring("other"), "changed");
    b->addfield("n", ftIntg, 4);
    rb->set_asinteger("n", 5);
    ra->copyvalue(1, *rb, 2);  // an integer is not a shared text: converted instead
    EXPECT_EQ(ra->get_asstring("other"), "5");
}
