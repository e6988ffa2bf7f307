// Record tables: fields, records, value storage, searching and filtered copies.
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>

#include "records/MemoBaseX.h"
#include "records/MemoIndxX.h"
#include "records/cells.h"
#include "records/messages.h"

namespace zv {

using namespace cells;

namespace {

// Each name's position is the t_fieldtype value it stands for: fieldtype_name indexes by the type
// and fieldtype_of casts the found position back, so this order and the enum order must agree.
constexpr std::string_view type_names[] = {"ftIntg", "ftDttm", "ftPres", "ftChar", "ftMemo", "ftBlob", "ftLong"};

// Case is folded only for ASCII A to Z, and every other byte must match exactly, so "Name" equals
// "NAME" but accented letters in different case do not match.
bool same_ascii_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Only the space character is trimmed; tabs and other blanks stay part of the name.
std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

}  // namespace

// A type past ftLong renders as "ftChar", and fieldtype_of maps an unknown name to ftChar, so both
// directions fall back to the same type.
std::string_view fieldtype_name(t_fieldtype type) { return type_names[type <= ftLong ? type : ftChar]; }

t_fieldtype fieldtype_of(std::string_view name) {
    for (std::size_t t = 0; t < std::size(type_names); ++t)
        if (type_names[t] == name) return static_cast<t_fieldtype>(t);
    return ftChar;
}

TMemoTableX::TMemoTableX() = default;

TMemoTableX::~TMemoTableX() {
    // The edit table may be gone already; a table being destroyed has no old values to report.
    edit_ = nullptr;
    TMemoTableX::clear();
}

// The index is checked, but the slot is returned as stored and can be null where a record was
// freed, which is why assign, findfrom and add_records test for null.
t_record* TMemoTableX::get_item(int index) const {
    if (index < 0 || index >= count()) msg::record_index(index);
    return records_[static_cast<std::size_t>(index)];
}

// The old fields, keys and sort go first through fieldsall_clear, which refuses a table holding
// records; the new fields have empty names, which addfield exempts from its duplicate check.
void TMemoTableX::set_fieldscount(int n) {
    fieldsall_clear();
    for (int i = 0; i < n; ++i) addfield("", ftChar, 16);
}

void TMemoTableX::exchange(int i, int j) {
    // Both get_item calls only validate the indexes, so a bad index is reported before anything
    // moves.
    get_item(i);
    get_item(j);
    records_.exchange(static_cast<std::size_t>(i), static_cast<std::size_t>(j));
}

// Null slots are skipped, so the copy's record indexes can differ from the source's. clear_changes
// at the end makes the copy start with no recorded changes.
void TMemoTableX::assign(const t_table& source) {
    assign_fields(source);
    for (int i = 0; i < source.count(); ++i) {
        const t_record* from = source.get_item(i);
        if (!from) continue;
        t_record* to = add();
        to->copyvalues(*from);
        to->flag_a = from->flag_a;
        to->checked = from->checked;
    }
    clear_changes();
}

// The name is cut to max_name after the whole field is copied.
void TMemoTableX::set_field(int i, const t_field& field) {
    t_field& f = fields(i);
    f = field;
    if (f.name.size() > t_field::max_name) f.name.resize(t_field::max_name);
}

void TMemoTableX::fieldsall_clear() {
    if (count() > 0) msg::table_has_records();
    fields_.clear();
    keys_.clear();
    sort_.clear();
}

// Items are split on commas, trimmed, and a trailing sign sets the direction: "Name, Age -" sorts
// Name ascending, then Age descending. Empty items, as in "a,,b", are skipped, and an unknown name
// gives -1, which fields() reports.
void TMemoTableX::set_sort(std::string_view spec) {
    sort_clear();
    while (!spec.empty()) {
        std::size_t comma = spec.find(',');
        std::string_view item = trim_blanks(spec.substr(0, comma));
        spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
        if (item.empty()) continue;
        bool ascending = true;
        if (item.back() == '+' || item.back() == '-') {
            ascending = item.back() == '+';
            item = trim_blanks(item.substr(0, item.size() - 1));
        }
        sort_add(fieldindex(item), ascending);
    }
}

// Ascending keys get no sign and descending keys a '-', which set_sort reads back to the same key
// list and directions.
void TMemoTableX::get_sort(std::string& out) const {
    out.clear();
    for (std::size_t k = 0; k < sort_.size(); ++k) {
        const t_field& f = fields(sort_[k]);
        if (k) out += ',';
        out += f.name;
        if (f.sortdir < 0) out += '-';
    }
}

void TMemoTableX::sort_by(std::string_view spec) {
    set_sort(spec);
    sort();
}

// Every field's sortdir goes back to 0, so a nonzero sortdir marks only fields in sort_, whose
// comparisons are multiplied by it.
void TMemoTableX::sort_clear() {
    sort_.clear();
    for (auto& f : fields_) f->sortdir = 0;
}

// Because the direction lives on the field, adding one field twice puts it twice in sort_ with the
// last call's direction for both entries.
void TMemoTableX::sort_add(int field, bool ascending) {
    fields(field).sortdir = ascending ? 1 : -1;
    sort_.push_back(field);
}

std::unique_ptr<t_record> TMemoTableX::newrecord() {
    auto r = std::make_unique<TMemoRecdX>(*this);
    r->rebuild();
    return r;
}

// The raw pointer is taken before the move, since record is empty afterwards and records_ then
// owns the record; a negative index appends.
t_record* TMemoTableX::place(std::unique_ptr<t_record> record, int index) {
    t_record* r = record.get();
    if (index < 0) records_.add(std::move(record));
    else records_.insert(index, std::move(record));
    return r;
}

t_record* TMemoTableX::add() { return place(newrecord(), -1); }

t_record* TMemoTableX::insert(int index) {
    // An index equal to count is allowed and appends after the last record.
    if (index < 0 || index > count()) list_index_error(index);
    return place(newrecord(), index);
}

t_record* TMemoTableX::addvalues(const t_texts& texts) {
    t_record* r = add();
    r->setvalues(texts);
    return r;
}

t_record* TMemoTableX::insertvalues(int index, const t_texts& texts) {
    t_record* r = insert(index);
    r->setvalues(texts);
    return r;
}

void TMemoTableX::setvalues(int index, const t_texts& texts) { get_item(index)->setvalues(texts); }

int TMemoTableX::find(const t_texts& names, const t_texts& texts) const {
    if (names.size() != texts.size()) msg::count_mismatch("find");
    return findfrom(0, names, texts);
}

// A negative start finds nothing, a start at or past count skips the loop, and freed null slots
// never match; the result is the first matching index or -1.
int TMemoTableX::findfrom(int start, const t_texts& names, const t_texts& texts) const {
    if (names.size() != texts.size()) msg::count_mismatch("findfrom");
    if (start < 0) return -1;
    for (int i = start; i < count(); ++i) {
        const t_record* r = records_[static_cast<std::size_t>(i)];
        if (r && r->compareval(0, names, texts)) return i;
    }
    return -1;
}

// The records go before the pool whose cells hold their values.
void TMemoTableX::clear() {
    records_.clear();
    pool_.clear();
}

void TMemoTableX::fields_set(const t_texts& names) {
    set_fieldscount(static_cast<int>(names.size()));
    for (std::size_t i = 0; i < names.size(); ++i) {
        t_field& f = *fields_[i];
        // Names longer than max_name are cut, as in addfield.
        f.name = names[i].substr(0, t_field::max_name);
    }
}

// The whole list is resolved before keys_ is replaced, so the old keys stay until every name has
// been looked up.
void TMemoTableX::add_fieldskey(const t_texts& names) {
    std::vector<int> keys;
    for (const auto& n : names) {
        int i = fieldindex(n);
        if (i < 0) msg::no_such_key();
        keys.push_back(i);
    }
    keys_ = std::move(keys);
}

void TMemoTableX::set_capacity(int capacity) {
    // A capacity of zero or less leaves the list as it is.
    if (capacity > 0) records_.set_capacity(static_cast<std::size_t>(capacity));
}

t_field& TMemoTableX::addfield(std::string_view name, t_fieldtype type, std::int32_t size) {
    // Empty names skip the duplicate check, so several unnamed fields can exist; a type past
    // ftLong is stored as ftChar.
    if (!name.empty() && !fields_.empty() && fieldindex(name) >= 0) msg::field_exists(name);
    auto f = std::make_unique<t_field>();
    f->type = type <= ftLong ? type : ftChar;
    f->name = std::string(name.substr(0, t_field::max_name));
    f->size = size;
    fields_.push_back(std::move(f));
    for (std::size_t r = 0; r < records_.size(); ++r)
        if (records_[r]) records_[r]->rebuild();
    return *fields_.back();
}

// The first field whose name matches ignoring ASCII case wins.
int TMemoTableX::fieldindex(std::string_view name) const {
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (same_ascii_text(fields_[i]->name, name)) return static_cast<int>(i);
    return -1;
}

// Fields are matched by address, not by name.
int TMemoTableX::fieldindexof(const t_field* field) const {
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].get() == field) return static_cast<int>(i);
    return -1;
}

t_field& TMemoTableX::fields(int i) const {
    if (i < 0 || i >= fieldscount()) msg::field_index(i, "fields");
    return *fields_[static_cast<std::size_t>(i)];
}

void TMemoTableX::assign_fields(const t_table& source) {
    // Records are cleared first because fieldsall_clear refuses a table that still holds records.
    clear();
    fieldsall_clear();
    set_fieldscount(source.fieldscount());
    for (int i = 0; i < source.fieldscount(); ++i) set_field(i, source.fields(i));
}

void TMemoTableX::assign_records(const t_table& source, const t_filter& filter) {
    clear();
    add_records(source, filter);
}

void TMemoTableX::add_records(const t_table& source, const t_filter& filter) {
    // The count is taken once: copying a table into itself copies the records it held when the
    // copy began, not the copies it appends.
    const int n = source.count();
    for (int i = 0; i < n; ++i) {
        t_record* from = source.get_item(i);
        // An empty filter lets every record through; null slots are never copied.
        if (!from || (filter && !filter(*from))) continue;
        t_record* to = add();
        to->copyvalues(*from);
        // source keeps the record copied from, the same link note_change uses to find a record
        // already entered in the edit table.
        to->source = from;
    }
}

void TMemoTableX::set_edittable(TMemoTableX* table) {
    if (!table) {
        edit_ = nullptr;
        return;
    }
    // Only an empty table can become the edit table. Each field is added unnamed and then
    // overwritten whole, so names, sizes and sort directions match this table's without tripping
    // the duplicate-name check.
    if (table->count() > 0) msg::edit_table_not_empty();
    table->fieldsall_clear();
    for (const auto& f : fields_) {
        t_field& copy = table->addfield("", f->type, f->size);
        copy = *f;
    }
    edit_ = table;
}

// Only the first change of a record is kept: once the edit table holds an entry whose source is
// this record, later changes add nothing, so it holds each record's values from before its first
// edit. The search is linear in the edit table's size.
void TMemoTableX::note_change(TMemoRecdX& record) {
    if (!edit_ || edit_ == this) return;
    for (int i = 0; i < edit_->count(); ++i) {
        const t_record* r = edit_->records_[static_cast<std::size_t>(i)];
        if (r && r->source == &record) return;
    }
    t_record* old = edit_->add();
    old->source = &record;
    // Values are copied by position up to the smaller field count of the two records.
    for (int i = 0; i < record.count() && i < old->count(); ++i) old->copyvalue(i, record, i);
}

void TMemoTableX::clear_changes() {
    for (std::size_t r = 0; r < records_.size(); ++r)
        if (records_[r]) records_[r]->clear_changes();
}

void TMemoTableX::mark_all() {
    for (std::size_t r = 0; r < records_.size(); ++r)
        if (records_[r]) records_[r]->flag_a = true;
}

// ---- value storage -------------------------------------------------------------------------

void* TMemoTableX::alloc(std::size_t size) { return pool_.get(size); }

void TMemoTableX::free_value(void*) {}  // pool cells are given back only by clear

void TMemoTableX::free_memo(void* cell) { std::free(cell); }

void* TMemoTableX::alloc_memo(std::size_t size) {
    void* p = std::malloc(size);
    if (!p) throw std::bad_alloc();
    return p;
}

void* TMemoTableX::store_float(void* old, double value) {
    // A float cell has a fixed size, so an existing cell is overwritten in place and only a
    // missing one is allocated.
    void* cell = old ? old : alloc(sizeof value);
    std::memcpy(cell, &value, sizeof value);
    return cell;
}

void* TMemoTableX::store_datetime(void* old, double value) { return store_float(old, value); }

void* TMemoTableX::store_long(void* old, std::int64_t value) {
    void* cell = old ? old : alloc(sizeof value);
    std::memcpy(cell, &value, sizeof value);
    return cell;
}

// A grown cell is taken before the old one is given back: when the allocation throws, the
// record's slot still holds its old, live cell, which the record frees once when it goes.
const char* TMemoTableX::store_string(char* old, std::string_view text) {
    // The old cell is reused when the new text is no longer than the text it holds, as "hi" into a
    // cell holding "hello": two bytes copied, a zero at index 2. memmove allows text to point into
    // the old cell.
    if (old && std::strlen(old) >= text.size()) {
        if (!text.empty()) std::memmove(old, text.data(), text.size());
        old[text.size()] = 0;
        return old;
    }
    auto* cell = static_cast<char*>(alloc(text.size() + 1));
    if (!text.empty()) std::memcpy(cell, text.data(), text.size());
    cell[text.size()] = 0;
    if (old) free_value(old);
    return cell;
}

void* TMemoTableX::store_memo(void* old, const char* data, std::int32_t length) {
    auto* cell = static_cast<memo_cell*>(old);
    // The header and the bytes share one allocation, with data pointing just past the header. A
    // cell of capacity 10 takes a 4-byte value in place and keeps its capacity of 10.
    if (cell && cell->capacity >= length) {
        cell->length = length;
        if (length) std::memmove(cell->data, data, static_cast<std::size_t>(length));
        return cell;
    }
    cell = static_cast<memo_cell*>(alloc_memo(sizeof(memo_cell) + static_cast<std::size_t>(length)));
    cell->capacity = length;
    cell->data = reinterpret_cast<char*>(cell + 1);
    cell->length = length;
    if (length) std::memcpy(cell->data, data, static_cast<std::size_t>(length));
    if (old) free_memo(old);
    return cell;
}

// ---- TMemoSystTableX -----------------------------------------------------------------------

TMemoSystTableX::~TMemoSystTableX() {
    // The records go while this class's free_value still frees their heap cells.
    set_edittable(nullptr);
    clear();
}

void* TMemoSystTableX::alloc(std::size_t size) {
    // A zero size asks for one byte, so malloc is never called with zero.
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void TMemoSystTableX::free_value(void* cell) { std::free(cell); }

// ---- TMemoLinkTableX -----------------------------------------------------------------------

namespace {

// The process-wide set of value indexes of the link tables: made with the first link table and
// freed with the last. Link tables may live on different threads, so the set has a lock.
struct link_indexes {
    t_charindex text;
    t_intgindex intg;
    t_presindex pres;
    t_dttmindex dttm;
};
std::mutex link_lock;
link_indexes* link_set = nullptr;
// Counts the live link tables; the first constructor creates link_set and the last destructor
// deletes it, both under link_lock.
int link_tables = 0;

}  // namespace

TMemoLinkTableX::TMemoLinkTableX() {
    std::lock_guard<std::mutex> hold(link_lock);
    if (link_tables++ == 0) link_set = new link_indexes;
}

TMemoLinkTableX::~TMemoLinkTableX() {
    set_edittable(nullptr);
    // The records are cleared before the count drops, so they go while the shared set still
    // exists.
    clear();
    std::lock_guard<std::mutex> hold(link_lock);
    if (--link_tables == 0) {
        delete link_set;
        link_set = nullptr;
    }
}

std::unique_ptr<t_record> TMemoLinkTableX::newrecord() {
    auto r = std::make_unique<TMemoLinkRecdX>(*this);
    r->rebuild();
    return r;
}

const char* TMemoLinkTableX::store_string(char*, std::string_view text) {
    // The copy gives lookup_text a zero-terminated text, which a string_view does not promise; the
    // old cell is ignored and the returned text lives in the shared index.
    std::string copy(text);
    std::lock_guard<std::mutex> hold(link_lock);
    return link_set->text.lookup_text(copy.c_str());
}

std::unique_ptr<TMemoTableX> create_table(int kind) {
    // Kind 0 gives a plain table, 1 a TMemoSystTableX, and any other value a link table.
    switch (kind) {
    case 0: return std::make_unique<TMemoTableX>();
    case 1: return std::make_unique<TMemoSystTableX>();
    default: return std::make_unique<TMemoLinkTableX>();
    }
}

}  // namespace zv
