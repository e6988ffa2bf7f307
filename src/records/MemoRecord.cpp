// Records of the record tables: typed reading and writing of every value, with conversions.
#include <cmath>
#include <limits>

#include "platform/codepage.h"
#include "platform/locale.h"
#include "records/MemoBaseX.h"
#include "records/cells.h"
#include "records/messages.h"

namespace zv {

using namespace cells;

namespace {

// Only spaces are removed, and only at the end: "12  " becomes "12", while leading blanks and tabs
// stay. A text of blanks alone becomes empty, which set_asstring then treats as null for every
// type but ftChar and ftBlob.
std::string_view trim_trailing_blanks(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// ftChar holds text without NUL characters: a text is stored up to its first NUL.
std::string_view up_to_nul(std::string_view text) {
    // For example, "ab\0cd" is stored as "ab"; a text without a NUL is kept whole.
    std::size_t n = text.find('\0');
    return n == std::string_view::npos ? text : text.substr(0, n);
}

// Floats are rounded half to even. Getters saturate at the ends of the integer range.
std::int32_t saturate_int(double v) {
    if (std::isnan(v)) return 0;
    // With the default rounding mode nearbyint gives 2.5 -> 2 and 3.5 -> 4. The range tests work
    // on the rounded double before the cast, so a value such as 3e9 becomes INT32_MAX instead of
    // reaching a static_cast it does not fit.
    double r = std::nearbyint(v);
    if (r >= 2147483647.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return static_cast<std::int32_t>(r);
}
std::int64_t saturate_long(double v) {
    // NaN reads as 0, not as an end of the range.
    if (std::isnan(v)) return 0;
    double r = std::nearbyint(v);
    // The literal 9223372036854775807.0 is 2^63 as a double, so any rounded value at or above 2^63
    // saturates to INT64_MAX.
    if (r >= 9223372036854775807.0) return INT64_MAX;
    if (r <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(r);
}

// Setters refuse a float that does not fit the field, so that no value silently wraps.
std::int32_t checked_int(double v) {
    // The negated test also rejects NaN, since every comparison with NaN is false. For example,
    // 2147483647.4 rounds to 2147483647 and passes, but 2147483647.6 rounds to 2147483648 and
    // throws.
    double r = std::nearbyint(v);
    if (!(r >= -2147483648.0 && r <= 2147483647.0))
        throw EConvertError("'" + float_to_str(v) + "' is not a valid integer value");
    return static_cast<std::int32_t>(r);
}
std::int64_t checked_long(double v) {
    double r = std::nearbyint(v);
    // The upper bound is exclusive because 2^63 itself does not fit an int64, while -2^63 does.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
        throw EConvertError("'" + float_to_str(v) + "' is not a valid integer value");
    return static_cast<std::int64_t>(r);
}

// A date-time text: with the date separator a date and a time, otherwise a time alone.
double text_to_datetime(std::string_view text) {
    // A text without the separator, such as "12:30", is read by str_to_time alone.
    return text.find(date_separator) != std::string_view::npos ? str_to_datetime(text) : str_to_time(text);
}

}  // namespace

// ---- by-name forms -------------------------------------------------------------------------

void t_record::set_asstring(std::string_view n, std::string_view text) { set_asstring(fieldindex(n), text); }
// Each by-name form resolves the name through the virtual fieldindex and then forwards to the
// virtual index form, so an override of either one changes both.
void t_record::get_asstring(std::string_view n, std::string& out) const { get_asstring(fieldindex(n), out); }
void t_record::set_asinteger(std::string_view n, std::int32_t v) { set_asinteger(fieldindex(n), v); }
std::int32_t t_record::get_asinteger(std::string_view n) const { return get_asinteger(fieldindex(n)); }
void t_record::set_asfloat(std::string_view n, double v) { set_asfloat(fieldindex(n), v); }
double t_record::get_asfloat(std::string_view n) const { return get_asfloat(fieldindex(n)); }
void t_record::set_asdatetime(std::string_view n, double v) { set_asdatetime(fieldindex(n), v); }
double t_record::get_asdatetime(std::string_view n) const { return get_asdatetime(fieldindex(n)); }
void t_record::set_asnull(std::string_view n, bool null) { set_asnull(fieldindex(n), null); }
bool t_record::get_asnull(std::string_view n) const { return get_asnull(fieldindex(n)); }
void t_record::set_asmemo(std::string_view n, t_memo m) { set_asmemo(fieldindex(n), m); }
t_memo t_record::get_asmemo(std::string_view n) const { return get_asmemo(fieldindex(n)); }
void t_record::set_aslong(std::string_view n, std::int64_t v) { set_aslong(fieldindex(n), v); }
std::int64_t t_record::get_aslong(std::string_view n) const { return get_aslong(fieldindex(n)); }
void t_record::inc_asfloat(std::string_view n, double delta) { inc_asfloat(fieldindex(n), delta); }

// Builds its result through the virtual out-parameter form, so a subclass rendering is used here
// too.
std::string t_record::get_asstring(int i) const {
    std::string s;
    get_asstring(i, s);
    return s;
}
std::string t_record::get_asstring(std::string_view n) const { return get_asstring(fieldindex(n)); }

// ---- TMemoRecdX ----------------------------------------------------------------------------

TMemoRecdX::TMemoRecdX(TMemoTableX& owner) : owner_(&owner) {}

TMemoRecdX::~TMemoRecdX() {
    if (owner_->edittable()) {
        // Nulling every value hands the old values to the edit table.
        for (int i = 0; i < count(); ++i) put_null(i);
    } else {
        // Without an edit table nothing is told of the change: release frees each cell quietly and
        // leaves the flags untouched.
        for (int i = 0; i < count(); ++i) release(i);
    }
}

// No range check here; callers either pass through check first or loop below count().
t_fieldtype TMemoRecdX::type_of(int i) const { return owner_->type_unchecked(i); }

void TMemoRecdX::check(int i) const {
    if (i < 0 || i >= count()) msg::field_index(i, "get_asnull");
}

// An ftIntg value lives in the slot itself, from encode_int, so there is no cell to free. Memo and
// blob cells go back through free_memo and every other cell through free_value. Zeroing the slot
// afterwards is what makes the value null.
void TMemoRecdX::release(int i) {
    t_slot s = slot(i);
    if (!s) return;
    switch (type_of(i)) {
    case ftIntg: break;
    case ftMemo:
    case ftBlob: owner_->free_memo(reinterpret_cast<void*>(s)); break;
    default: owner_->free_value(reinterpret_cast<void*>(s)); break;
    }
    slot_ref(i) = 0;
}

void TMemoRecdX::will_change() {
    // Both flags are set and the table is notified before any slot is written, so note_change
    // still sees the record's old values.
    changed = modified = true;
    owner_->note_change(*this);
}

void TMemoRecdX::put_null(int i) {
    // Nulling a value that is already null is no change: the flags stay as they are and the edit
    // table is not told.
    if (!slot(i)) return;
    will_change();
    release(i);
}

void TMemoRecdX::put_int(int i, std::int32_t value) {
    t_slot s = encode_int(value);
    // The encoded slots are compared, so writing an equal integer costs nothing, and no store call
    // is needed.
    if (s == slot(i)) return;
    will_change();
    slot_ref(i) = s;
}

void TMemoRecdX::put_double(int i, double value) {
    t_slot s = slot(i);
    // NaN never equals itself, so storing NaN always counts as a change. The old cell, or nullptr
    // when the slot is null, goes to store_float, and the slot takes the cell it returns.
    if (s && get_double(s) == value) return;
    will_change();
    slot_ref(i) = slot_of(owner_->store_float(reinterpret_cast<void*>(s), value));
}

void TMemoRecdX::put_long(int i, std::int64_t value) {
    t_slot s = slot(i);
    // Same rule as put_double, with the int64 values compared exactly.
    if (s && get_long(s) == value) return;
    will_change();
    slot_ref(i) = slot_of(owner_->store_long(reinterpret_cast<void*>(s), value));
}

void TMemoRecdX::put_text(int i, std::string_view text) {
    // Truncation at the first NUL happens before the comparison, so writing "ab\0x" over a stored
    // "ab" is no change.
    text = up_to_nul(text);
    t_slot s = slot(i);
    if (s && text == get_text(s)) return;
    will_change();
    slot_ref(i) = slot_of(owner_->store_string(reinterpret_cast<char*>(s), text));
}

void TMemoRecdX::put_memo(int i, const char* data, std::int32_t length) {
    t_slot s = slot(i);
    if (s) {
        const memo_cell* m = get_memo(s);
        // The same length and the same bytes mean no change. A zero length skips memcmp, so an
        // empty memo never has its data pointer read.
        if (m->length == length && (length == 0 || std::memcmp(m->data, data, static_cast<std::size_t>(length)) == 0))
            return;
    }
    will_change();
    slot_ref(i) = slot_of(owner_->store_memo(reinterpret_cast<void*>(s), data, length));
}

void TMemoRecdX::get_asstring(int i, std::string& out) const {
    check(i);
    t_slot s = slot(i);
    if (!s) {
        // A null renders as "null", which set_asstring reads back as null. An ftChar holding the
        // text "null" renders the same way.
        out = "null";
        return;
    }
    switch (type_of(i)) {
    case ftIntg: out = int_to_str(decode_int(s)); break;
    case ftDttm: {
        double d = get_double(s);
        // A magnitude below 1 has no date part, so only the time is written: 0.5 renders as a
        // time, while 1.5 gets a date and a time.
        out = std::fabs(d) < 1.0 ? time_to_str(d) : datetime_to_str(d);
        break;
    }
    case ftPres: out = float_to_str(get_double(s)); break;
    // The int64 goes through a double, so values above 2^53 render rounded.
    case ftLong: out = float_to_str(static_cast<double>(get_long(s))); break;
    case ftChar: out = get_text(s); break;
    case ftMemo: {
        const memo_cell* m = get_memo(s);
        out.assign(m->data, static_cast<std::size_t>(m->length));
        break;
    }
    // Blob bytes are never rendered; a fixed placeholder is written instead.
    case ftBlob: out = "(BLOB)"; break;
    }
}

void TMemoRecdX::set_asstring(int i, std::string_view text) {
    check(i);
    text = trim_trailing_blanks(text);
    // Trimming comes first, so "null  " also clears the value.
    if (text == "null") return put_null(i);
    const t_fieldtype type = type_of(i);
    if (text.empty() && type != ftChar && type != ftBlob) return put_null(i);
    switch (type) {
    case ftIntg: put_int(i, str_to_int(text)); break;
    case ftDttm: put_double(i, text_to_datetime(text)); break;
    case ftPres: put_double(i, str_to_float(text)); break;
    // The text is parsed as a float, then rounded and range-checked by checked_long, so digits
    // beyond a double's 53-bit precision are lost.
    case ftLong: put_long(i, checked_long(str_to_float(text))); break;
    case ftChar: put_text(i, text); break;
    case ftMemo: put_memo(i, text.data(), static_cast<std::int32_t>(text.size())); break;
    case ftBlob: break;  // a blob is never set from text
    }
}

std::int32_t TMemoRecdX::get_asinteger(int i) const {
    check(i);
    t_slot s = slot(i);
    // A null reads as 0, and so do memo and blob fields; floats saturate instead of throwing.
    if (!s) return 0;
    switch (type_of(i)) {
    case ftIntg: return decode_int(s);
    case ftDttm:
    case ftPres: return saturate_int(get_double(s));
    case ftLong: return saturate_int(static_cast<double>(get_long(s)));
    case ftChar: return str_to_int(get_text(s));
    default: return 0;
    }
}

// Every int32 fits a double exactly, so ftDttm and ftPres store the value unchanged. Memo and blob
// fields ignore the call.
void TMemoRecdX::set_asinteger(int i, std::int32_t value) {
    check(i);
    switch (type_of(i)) {
    case ftIntg: put_int(i, value); break;
    case ftDttm:
    case ftPres: put_double(i, value); break;
    case ftLong: put_long(i, value); break;
    case ftChar: put_text(i, int_to_str(value)); break;
    default: break;
    }
}

double TMemoRecdX::get_asfloat(int i) const {
    check(i);
    t_slot s = slot(i);
    // A null, a memo or a blob reads as 0.
    if (!s) return 0;
    const t_fieldtype type = type_of(i);
    if (is_numeric(type)) return number(type, s);
    if (type == ftChar) return str_to_float(get_text(s));
    return 0;
}

// Unlike the getters, ftIntg and ftLong throw EConvertError through checked_int or checked_long
// for NaN or an out-of-range value, instead of saturating.
void TMemoRecdX::set_asfloat(int i, double value) {
    check(i);
    switch (type_of(i)) {
    case ftIntg: put_int(i, checked_int(value)); break;
    case ftDttm:
    case ftPres: put_double(i, value); break;
    case ftLong: put_long(i, checked_long(value)); break;
    case ftChar: put_text(i, float_to_str(value)); break;
    default: break;
    }
}

double TMemoRecdX::get_asdatetime(int i) const {
    check(i);
    t_slot s = slot(i);
    // Only an ftChar value is parsed as a date-time text; every other type reads its number as
    // get_asfloat does.
    if (s && type_of(i) == ftChar) return text_to_datetime(get_text(s));
    return get_asfloat(i);
}

void TMemoRecdX::set_asdatetime(int i, double value) {
    check(i);
    // An ftChar always gets a full date and time, even for values below 1, which get_asstring of
    // an ftDttm would render as a time alone.
    if (type_of(i) == ftChar) return put_text(i, datetime_to_str(value));
    set_asfloat(i, value);
}

std::int64_t TMemoRecdX::get_aslong(int i) const {
    check(i);
    t_slot s = slot(i);
    if (!s) return 0;
    switch (type_of(i)) {
    case ftIntg: return decode_int(s);
    case ftLong: return get_long(s);
    case ftDttm:
    case ftPres: return saturate_long(get_double(s));
    // Texts pass through a float, so long integers above 2^53 lose precision.
    case ftChar: return saturate_long(str_to_float(get_text(s)));
    default: return 0;
    }
}

void TMemoRecdX::set_aslong(int i, std::int64_t value) {
    check(i);
    switch (type_of(i)) {
    // For example, 5 stores 5, but 3000000000 does not fit an int32 and throws.
    case ftIntg: put_int(i, checked_int(static_cast<double>(value))); break;
    case ftDttm:
    case ftPres: put_double(i, static_cast<double>(value)); break;
    case ftLong: put_long(i, value); break;
    case ftChar: put_text(i, float_to_str(static_cast<double>(value))); break;
    default: break;
    }
}

bool TMemoRecdX::get_asnull(int i) const {
    check(i);
    // A slot of 0 means null for every field type.
    return slot(i) == 0;
}

void TMemoRecdX::set_asnull(int i, bool null) {
    check(i);
    if (null) return put_null(i);
    // Setting not-null on a value that is already present does nothing.
    if (slot(i)) return;
    switch (type_of(i)) {  // not null: the type's zero; memo and blob stay null
    case ftIntg: put_int(i, 0); break;
    case ftDttm:
    case ftPres: {
        will_change();
        slot_ref(i) = slot_of(owner_->store_float(nullptr, 0.0));
        break;
    }
    case ftLong: {
        will_change();
        slot_ref(i) = slot_of(owner_->store_long(nullptr, 0));
        break;
    }
    case ftChar: put_text(i, {}); break;
    default: break;
    }
}

t_memo TMemoRecdX::get_asmemo(int i) const {
    check(i);
    t_slot s = slot(i);
    // A non-memo field reads as the null memo; the returned pointer stays valid only until the
    // value changes.
    if (!s || !is_memo(type_of(i))) return {};
    const memo_cell* m = get_memo(s);
    return {m->length, m->data};
}

void TMemoRecdX::set_asmemo(int i, t_memo memo) {
    check(i);
    if (!is_memo(type_of(i))) return;
    // Nil data means null, and a negative length is taken as 0.
    if (!memo.data) return put_null(i);
    put_memo(i, memo.data, memo.length < 0 ? 0 : memo.length);
}

void TMemoRecdX::clear() {
    // Values are nulled through put_null so that the edit table is told. The slots are then
    // dropped, and count() is 0 until rebuild.
    for (int i = 0; i < count(); ++i) put_null(i);
    values_.clear();
}

int TMemoRecdX::fieldindex(std::string_view name) const { return owner_->fieldindex(name); }

void TMemoRecdX::rebuild() {
    const auto fields = static_cast<std::size_t>(owner_->fieldscount());
    // More slots than fields goes to msg::too_many_values. Added slots start at 0, which is null.
    if (values_.size() > fields) msg::too_many_values();
    values_.resize(fields, 0);
}

void TMemoRecdX::reset() {
    // Leaves exactly fieldscount() slots, all null.
    clear();
    rebuild();
}

void TMemoRecdX::assign(const t_record& other) { copyvalues(other); }

void TMemoRecdX::copyvalue(int i, const t_record& src, int j) {
    check(i);
    // The value converts through the typed accessors by the destination type. For example, an
    // ftIntg field copying an ftChar "42" gets 42 from get_asinteger.
    if (src.get_asnull(j)) return put_null(i);
    switch (type_of(i)) {
    case ftIntg: set_asinteger(i, src.get_asinteger(j)); break;
    case ftDttm: set_asdatetime(i, src.get_asdatetime(j)); break;
    case ftPres: set_asfloat(i, src.get_asfloat(j)); break;
    case ftLong: set_aslong(i, src.get_aslong(j)); break;
    // A text is copied as it stands: no blanks are trimmed and "null" stays a text.
    case ftChar: put_text(i, src.get_asstring(j)); break;
    case ftMemo:
    case ftBlob: set_asmemo(i, src.get_asmemo(j)); break;
    }
}

void TMemoRecdX::copyvalues(const t_record& src) {
    // The loop runs over the source's count, so every index must also exist here. Only modified is
    // cleared; changed stays set after a copy.
    for (int i = 0; i < src.count(); ++i) copyvalue(i, src, i);
    modified = false;
}

void TMemoRecdX::setvalues(const t_texts& texts) {
    if (static_cast<int>(texts.size()) != count()) msg::count_mismatch("setvalues");
    // As in copyvalues, modified is cleared after the writes while changed keeps any change made.
    for (int i = 0; i < count(); ++i) set_asstring(i, texts[static_cast<std::size_t>(i)]);
    modified = false;
}

void TMemoRecdX::setvaluerec(std::string_view name, const t_record& src, std::string_view source_name) {
    // Each name is resolved on its own record's table, so the two fields may sit at different
    // indexes.
    int i = fieldindex(name);
    if (i < 0) msg::no_such_field(name);
    int j = src.fieldindex(source_name);
    if (j < 0) msg::no_such_field(source_name);
    copyvalue(i, src, j);
}

bool TMemoRecdX::compareval(int mode, const t_texts& names, const t_texts& texts) const {
    if (names.size() != texts.size()) msg::count_mismatch("compareval");
    // Mode 0 compares exact texts and mode 1 ignores case through win_lowercase; any other mode
    // matches every record. Values are compared as rendered texts, so a null field matches "null"
    // and a blob matches "(BLOB)".
    if (mode != 0 && mode != 1) return true;
    std::string value;
    for (std::size_t k = 0; k < names.size(); ++k) {
        get_asstring(fieldindex(names[k]), value);
        bool same = mode == 0 ? value == texts[k] : win_lowercase(value) == win_lowercase(texts[k]);
        if (!same) return false;
    }
    return true;
}

// A null reads as 0, so incrementing it by 5 stores 5. On ftIntg the sum goes through checked_int.
void TMemoRecdX::inc_asfloat(int i, double delta) { set_asfloat(i, get_asfloat(i) + delta); }

// ---- TMemoLinkRecdX ------------------------------------------------------------------------

void TMemoLinkRecdX::copyvalue(int i, const t_record& src, int j) {
    // A text of another link record is shared, not copied: both slots point at the interned cell.
    // Both fields must be texts, or the slot would take a cell of another kind.
    auto* link = dynamic_cast<const TMemoLinkRecdX*>(&src);
    // Every guard must hold for the shortcut. Otherwise, for example when the source value is null
    // or either field is not ftChar, the base conversion runs.
    if (link && i >= 0 && i < count() && j >= 0 && j < link->count() && type_of(i) == ftChar &&
        link->type_of(j) == ftChar && link->slot(j)) {
        // The slot is written directly: no flags are set, the edit table is not told, and the old
        // cell is not released.
        slot_ref(i) = link->slot(j);
        return;
    }
    TMemoRecdX::copyvalue(i, src, j);
}

}  // namespace zv
