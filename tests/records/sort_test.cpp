/*
 * Checks multi-key sorting of tables made by create_table: the key syntax of sort_by and set_sort,
 * null and locale order, float tolerance, and a large random table. It also covers findorder, the
 * binary search that needs the table sorted first and one text per sort key. people() builds a
 * six-row fixture whose n column numbers the rows 1 to 6, so any order can be read off as a string
 * through column().
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "records/MemoBaseX.h"

using namespace zv;

namespace {

std::unique_ptr<TMemoTableX> people() {
    auto t = create_table(0);
    t->addfield("name", ftChar, 32);
    t->addfield("date", ftDttm, 8);
    t->addfield("n", ftIntg, 4);
    t->addvalues({"bob", "01.01.2020", "1"});
    t->addvalues({"null", "02.01.2020", "2"});
    t->addvalues({"Alice", "01.01.2020", "3"});
    t->addvalues({"bob", "05.01.2020", "4"});
    t->addvalues({"alice", "03.01.2020", "5"});
    t->addvalues({"bob", "03.01.2020", "6"});
    return t;
}

// column joins a field's values as text in the current row order, each followed by a space, so
// expected strings end in a space.
std::string column(const t_table& t, const char* field) {
    std::string s;
    for (int i = 0; i < t.count(); ++i) s += t.get_item(i)->get_asstring(field) + " ";
    return s;
}

}  // namespace

TEST(Sort, ByNameThenDateDescending) {
    auto t = people();
    // sort_by takes comma-separated field names with spaces ignored, and a trailing "-" makes a
    // key descending: the two "alice" rows come before the bobs, which then run 4, 6, 1 by date.
    t->sort_by("name, date -");
    // Nulls first, names in locale order (lower case first among equal letters), later dates first.
    EXPECT_EQ(column(*t, "n"), "2 5 3 4 6 1 ");
    // get_sort writes the keys back without spaces, with "-" for descending and no sign for
    // ascending.
    EXPECT_EQ(t->get_sort(), "name,date-");
    EXPECT_EQ(t->fields(1).sortdir, -1);
    // An explicit "+" means ascending and is dropped by get_sort.
    t->set_sort("n+");
    EXPECT_EQ(t->fields(1).sortdir, 0);  // a new sort forgets the old keys
    EXPECT_EQ(t->get_sort(), "n");
    try {
        // An unknown name resolves to field index -1, so the error comes from the fields lookup
        // and names that index.
        t->set_sort("missing");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.utf8(), "Индекс поля \"-1\" вне диапазона метод \"fields\"");
    }
}

TEST(Sort, FloatsWithinTheToleranceAreEqual) {
    auto t = create_table(1);
    t->addfield("p", ftPres, 8);
    t->add()->set_asfloat(0, 1.0);
    t->add()->set_asfloat(0, 1.0 + 1e-12);
    t->add()->set_asfloat(0, 0.5);
    t->sort_by("p");
    // After sorting, rows 1 and 2 hold 1.0 and 1.0 + 1e-12, which compare as equal; row 0 holds
    // 0.5, which compares below them as -1.
    EXPECT_EQ(t->compare_item(1, *t->get_item(2)), 0);
    EXPECT_EQ(t->compare_item(0, *t->get_item(1)), -1);
    EXPECT_DOUBLE_EQ(t->get_item(0)->get_asfloat(0), 0.5);
}

TEST(Sort, LargeRandomTableMatchesAReferenceOrder) {
    auto t = create_table(0);
    t->addfield("k", ftIntg, 4);
    t->addfield("s", ftChar, 8);
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
        t_record* r = t->add();
        // About one row in 50 skips the set and keeps a null key.
        if (rng() % 50) r->set_asinteger(0, static_cast<int>(rng() % 100));  // some nulls
        r->set_asstring(1, std::string(1, static_cast<char>('a' + rng() % 26)) + std::to_string(rng() % 1000));
    }
    t->sort_by("k-,s");
    // Adjacent pairs are checked instead of a stored order: under descending k nulls must come
    // last, and rows with equal k must rise by s under win_compare.
    for (int i = 1; i < t->count(); ++i) {
        const t_record* a = t->get_item(i - 1);
        const t_record* b = t->get_item(i);
        if (a->get_asnull(0) != b->get_asnull(0)) {
            ASSERT_FALSE(a->get_asnull(0)) << i;  // descending: nulls last
            continue;
        }
        ASSERT_GE(a->get_asinteger(0), b->get_asinteger(0)) << i;
        if (a->get_asinteger(0) == b->get_asinteger(0)) {
            ASSERT_LE(win_compare(a->get_asstring(1), b->get_asstring(1)), 0) << i;
        }
    }
}

struct findorder_case {
    const char* name;
    const char* text;
    bool found;
    int position;
};
std::ostream& operator<<(std::ostream& out, const findorder_case& c) { return out << c.name; }


class FindOrder : public ::testing::TestWithParam<findorder_case> {};

// After sorting, positions 0 to 5 hold null, 10, 20, 20, 20, 30. A hit reports the first of a run
// (20 gives 2); a miss reports the insertion point (15 gives 2, 5 gives 1, after the null), capped
// at the last index, so 99 gives 5.
TEST_P(FindOrder, BinarySearchOnOneKey) {
    auto t = create_table(0);
    t->addfield("k", ftIntg, 4);
    for (const char* v : {"null", "10", "20", "20", "20", "30"}) t->addvalues({v});
    t->sort_by("k");
    const auto& c = GetParam();
    int position = -1;
    EXPECT_EQ(t->findorder(position, {c.text}), c.found);
    EXPECT_EQ(position, c.position);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindOrder,
    ::testing::Values(findorder_case{"first_of_a_run", "20", true, 2}, findorder_case{"single", "10", true, 1},
                      findorder_case{"last", "30", true, 5}, findorder_case{"null", "null", true, 0},
                      findorder_case{"between", "15", false, 2}, findorder_case{"below_all", "5", false, 1},
                      findorder_case{"past_the_end_limited", "99", false, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FindOrderErrors, NeedsOneTextPerSortKey) {
    auto t = people();
    int position = -1;
    // Without sort keys, findorder throws; once sorted, it needs exactly one text per key, here
    // two.
    EXPECT_THROW(t->findorder(position, {"bob"}), Exception);  // no sort keys
    t->sort_by("name,date-");
    EXPECT_THROW(t->findorder(position, {}), Exception);
    EXPECT_THROW(t->findorder(position, {"bob"}), Exception);
    EXPECT_TRUE(t->findorder(position, {"bob", "05.01.2020"}));
    EXPECT_EQ(t->get_item(position)->get_asinteger("n"), 4);
    EXPECT_TRUE(t->findorder(position = -1, {"bob", "03.01.2020"}));  // a descending key is searched as sorted
    EXPECT_EQ(t->get_item(position)->get_asinteger("n"), 6);
    // A miss leaves position at the insertion point, the record where the missing key would go
    // among the bobs.
    EXPECT_FALSE(t->findorder(position = -1, {"bob", "04.01.2020"}));
    EXPECT_EQ(t->get_item(position)->get_asinteger("n"), 6);  // the insertion point
    position = t->count() - 1;  // searching after the last record finds nothing and moves nothing
    EXPECT_FALSE(t->findorder(position, {"bob", "05.01.2020"}));
    EXPECT_EQ(position, t->count() - 1);
    position = -1;
    // A text that cannot convert to the key's type fails with EConvertError rather than a plain
    // miss.
    EXPECT_THROW(t->findorder(position, {"bob", "not a date"}), EConvertError);
}
