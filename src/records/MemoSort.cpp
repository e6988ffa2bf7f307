// Comparing values, sorting by the sort keys, and the binary search over sorted records.
#include <cmath>

#include "platform/codepage.h"
#include "platform/locale.h"
#include "records/MemoBaseX.h"
#include "records/cells.h"
#include "records/messages.h"

namespace zv {

using namespace cells;

namespace {

constexpr double float_tolerance = 1e-11;

int compare_numbers(double a, double b) {
    if (std::fabs(a - b) <= float_tolerance) return 0;
    return a > b ? 1 : -1;
}

int sign(int v) { return (v > 0) - (v < 0); }

// Field i of record a against field j of record b, by the type of field i.
int compare_values(const TMemoRecdX& a, int i, const t_record& b, int j) {
    const t_slot sa = a.slot(i);
    const bool b_null = b.get_asnull(j);
    if (!sa) return b_null ? 0 : -1;
    if (b_null) return 1;
    const t_fieldtype type = a.type_of(i);
    const auto* fast = dynamic_cast<const TMemoRecdX*>(&b);
    const bool same_type = fast && fast->type_of(j) == type;
    if (is_numeric(type)) {
        double y = same_type ? number(type, fast->slot(j)) : b.get_asfloat(j);
        return compare_numbers(number(type, sa), y);
    }
    if (type == ftChar) {
        if (same_type) return win_compare(get_text(sa), get_text(fast->slot(j)));
        return win_compare(get_text(sa), b.get_asstring(j));
    }
    return 0;  // memo and blob values always compare equal
}

// The comparison of two records of one table on its sort keys, each key in its direction.
struct key_order {
    const TMemoTableX& table;

    int operator()(const t_record* x, const t_record* y) const {
        // Empty slots left by free_item go to the end.
        if (!x || !y) return x ? -1 : (y ? 1 : 0);
        const auto& a = static_cast<const TMemoRecdX&>(*x);
        const auto& b = static_cast<const TMemoRecdX&>(*y);
        for (int k : table.sort_list()) {
            const t_fieldtype type = table.type_unchecked(k);
            const t_slot sa = a.slot(k), sb = b.slot(k);
            int c;
            if (!sa || !sb) c = sa ? 1 : (sb ? -1 : 0);
            else if (is_numeric(type)) c = compare_numbers(number(type, sa), number(type, sb));
            else if (type == ftChar) c = win_compare(get_text(sa), get_text(sb));
            else c = 0;
            if (c) return c * table.fields_list()[static_cast<std::size_t>(k)]->sortdir;
        }
        return 0;
    }
};

// Quicksort with a middle pivot. The scans are bounded by the range as well as by the pivot, so
// a comparison that is not transitive (floats equal within a tolerance) can never run past it.
// The smaller side recurses and the larger loops, so the depth stays logarithmic.
void quicksort(std::vector<std::unique_ptr<t_record>>& v, long lo, long hi, const key_order& cmp) {
    while (lo < hi) {
        const t_record* pivot = v[static_cast<std::size_t>(lo + (hi - lo) / 2)].get();
        long i = lo, j = hi;
        while (i <= j) {
            while (i < hi && cmp(v[static_cast<std::size_t>(i)].get(), pivot) < 0) ++i;
            while (j > lo && cmp(v[static_cast<std::size_t>(j)].get(), pivot) > 0) --j;
            if (i <= j) {
                std::swap(v[static_cast<std::size_t>(i)], v[static_cast<std::size_t>(j)]);
                ++i;
                --j;
            }
        }
        if (j - lo < hi - i) {
            quicksort(v, lo, j, cmp);
            lo = i;
        } else {
            quicksort(v, i, hi, cmp);
            hi = j;
        }
    }
}

// One sort key's text for findorder, converted to the key's type on first use.
struct search_key {
    const std::string* text;
    bool converted = false;
    double number = 0;
};

// A record's value against a search text, in ascending order. Null equals the
// text "null" and is less than any other text; a value is greater than the text "null".
int compare_with_text(const TMemoRecdX& r, int field, search_key& key) {
    const t_slot s = r.slot(field);
    const bool text_null = *key.text == "null";
    if (!s) return text_null ? 0 : -1;
    if (text_null) return 1;
    const t_fieldtype type = r.type_of(field);
    if (is_numeric(type)) {
        if (!key.converted) {
            const std::string& t = *key.text;
            if (type == ftIntg) key.number = str_to_int(t);
            else if (type == ftDttm) key.number = t.find(date_separator) != std::string::npos ? str_to_datetime(t) : str_to_time(t);
            else key.number = str_to_float(t);
            key.converted = true;
        }
        return compare_numbers(number(type, s), key.number);
    }
    if (type == ftChar) return win_compare(get_text(s), *key.text);
    return 0;
}

}  // namespace

void TMemoTableX::sort() {
    if (sort_.empty() || count() < 2) return;
    quicksort(records_.items(), 0, count() - 1, key_order{*this});
}

int TMemoTableX::compare_item(int index, const t_record& record) const {
    const auto& a = static_cast<const TMemoRecdX&>(*get_item(index));
    for (int k : sort_) {
        int c = compare_values(a, k, record, k) * fields(k).sortdir;
        if (c) return sign(c);
    }
    return 0;
}

bool TMemoTableX::findorder(int& position, const t_texts& texts) const {
    if (texts.empty() || texts.size() != sort_.size()) msg::bad_sort();
    int lo = position + 1 < 0 ? 0 : position + 1;
    int hi = count() - 1;
    if (lo > hi) return false;

    std::vector<search_key> keys;
    keys.reserve(texts.size());
    for (const auto& t : texts) keys.push_back({&t});

    bool equal = false;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const auto* r = static_cast<const TMemoRecdX*>(records_[static_cast<std::size_t>(mid)]);
        equal = true;
        for (std::size_t k = 0; k < keys.size(); ++k) {
            // Each key compares in its own direction, so that a table sorted with a descending key
            // is searched in the order it is in. An empty slot counts as after every text.
            const int field = sort_[k];
            int c = r ? compare_with_text(*r, field, keys[k]) * fields_[static_cast<std::size_t>(field)]->sortdir : 1;
            if (c < 0) lo = mid + 1;
            if (c > 0) hi = mid - 1;
            if (c) {
                equal = false;
                break;
            }
        }
        if (equal) {
            hi = mid;  // keep going left to the first record of a run of equal keys
            if (lo == hi) break;
        }
    }
    position = lo;
    if (position > count() - 1) position = count() - 1;
    if (position < 0) position = 0;
    return equal;
}

}  // namespace zv
