// Record tables: typed records in memory, every value readable and writable as text, searching,
// sorting, filtered copies and the "MT1.1" stream format.
//
// Three table classes differ only in where values live: TMemoTableX takes cells from its pool and
// gives them back only when cleared; TMemoSystTableX uses the heap, freeing each value when it is
// overwritten (for tables whose values are rewritten all the time); TMemoLinkTableX interns its
// texts in one process-wide index shared by all link tables.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "records/MemoryX.h"
#include "records/MemoStream.h"

namespace zv {

enum t_fieldtype : std::uint8_t { ftIntg, ftDttm, ftPres, ftChar, ftMemo, ftBlob, ftLong };

// "ftIntg" ... "ftLong"; a name that is none of the seven reads as ftChar.
std::string_view fieldtype_name(t_fieldtype type);
t_fieldtype fieldtype_of(std::string_view name);

struct t_field {
    static constexpr std::size_t max_name = 32;
    t_fieldtype type = ftChar;
    std::string name;          // at most 32 characters, matched ignoring the case of ASCII letters
    std::int16_t sortdir = 0;  // 0 not a sort key, 1 ascending, -1 descending
    std::int32_t size = 16;    // width hint, kept and written, not interpreted
    std::int32_t tag = 0;      // kept and written, not interpreted
};

// A memo or blob value: a nil address means null. The bytes belong to the table and stay valid
// until the value is changed.
struct t_memo {
    std::int32_t length = 0;
    const char* data = nullptr;
};

using t_texts = std::vector<std::string>;
using t_slot = std::uintptr_t;

class TMemoTableX;

// A record: one value slot per field, each possibly null. Records are made and freed by their table.
class t_record {
public:
    virtual ~t_record() = default;

    bool changed = false;   // set by every effective change of a value
    bool modified = false;  // the same, but cleared also by setvalues and copyvalues
    bool flag_a = true;
    bool checked = false;   // the row's check mark in list controls
    t_record* source = nullptr;  // edit tables: the record changed; filtered copies: the original

    virtual int count() const = 0;
    virtual void get_asstring(int i, std::string& out) const = 0;
    virtual void set_asstring(int i, std::string_view text) = 0;
    virtual std::int32_t get_asinteger(int i) const = 0;
    virtual void set_asinteger(int i, std::int32_t value) = 0;
    virtual double get_asfloat(int i) const = 0;
    virtual void set_asfloat(int i, double value) = 0;
    virtual double get_asdatetime(int i) const = 0;
    virtual void set_asdatetime(int i, double value) = 0;
    virtual bool get_asnull(int i) const = 0;
    virtual void set_asnull(int i, bool null) = 0;
    virtual t_memo get_asmemo(int i) const = 0;
    virtual void set_asmemo(int i, t_memo memo) = 0;
    virtual std::int64_t get_aslong(int i) const = 0;
    virtual void set_aslong(int i, std::int64_t value) = 0;

    // The same by field name; an unknown name is index -1 and fails as get_asnull does.
    virtual void set_asstring(std::string_view name, std::string_view text);
    virtual void get_asstring(std::string_view name, std::string& out) const;
    virtual void set_asinteger(std::string_view name, std::int32_t value);
    virtual std::int32_t get_asinteger(std::string_view name) const;
    virtual void set_asfloat(std::string_view name, double value);
    virtual double get_asfloat(std::string_view name) const;
    virtual void set_asdatetime(std::string_view name, double value);
    virtual double get_asdatetime(std::string_view name) const;
    virtual void set_asnull(std::string_view name, bool null);
    virtual bool get_asnull(std::string_view name) const;
    virtual void set_asmemo(std::string_view name, t_memo memo);
    virtual t_memo get_asmemo(std::string_view name) const;
    virtual void set_aslong(std::string_view name, std::int64_t value);
    virtual std::int64_t get_aslong(std::string_view name) const;

    // The rendering as a returned text.
    std::string get_asstring(int i) const;
    std::string get_asstring(std::string_view name) const;

    virtual void clear() = 0;
    virtual int fieldindex(std::string_view name) const = 0;
    virtual void rebuild() = 0;
    virtual void reset() = 0;
    virtual void assign(const t_record& other) = 0;
    virtual void copyvalue(int i, const t_record& source_record, int j) = 0;
    virtual void copyvalues(const t_record& source_record) = 0;
    virtual void setvalues(const t_texts& texts) = 0;
    virtual void setvaluerec(std::string_view name, const t_record& source_record, std::string_view source_name) = 0;
    virtual bool compareval(int mode, const t_texts& names, const t_texts& texts) const = 0;
    virtual void inc_asfloat(int i, double delta) = 0;
    virtual void inc_asfloat(std::string_view name, double delta);
    virtual void clear_changes() = 0;
};

class TMemoRecdX : public t_record {
public:
    explicit TMemoRecdX(TMemoTableX& owner);
    ~TMemoRecdX() override;

    using t_record::get_asstring;
    using t_record::set_asstring;
    using t_record::get_asinteger;
    using t_record::set_asinteger;
    using t_record::get_asfloat;
    using t_record::set_asfloat;
    using t_record::get_asdatetime;
    using t_record::set_asdatetime;
    using t_record::get_asnull;
    using t_record::set_asnull;
    using t_record::get_asmemo;
    using t_record::set_asmemo;
    using t_record::get_aslong;
    using t_record::set_aslong;
    using t_record::inc_asfloat;

    int count() const override { return static_cast<int>(values_.size()); }
    void get_asstring(int i, std::string& out) const override;
    void set_asstring(int i, std::string_view text) override;
    std::int32_t get_asinteger(int i) const override;
    void set_asinteger(int i, std::int32_t value) override;
    double get_asfloat(int i) const override;
    void set_asfloat(int i, double value) override;
    double get_asdatetime(int i) const override;
    void set_asdatetime(int i, double value) override;
    bool get_asnull(int i) const override;
    void set_asnull(int i, bool null) override;
    t_memo get_asmemo(int i) const override;
    void set_asmemo(int i, t_memo memo) override;
    std::int64_t get_aslong(int i) const override;
    void set_aslong(int i, std::int64_t value) override;

    void clear() override;
    int fieldindex(std::string_view name) const override;
    void rebuild() override;
    void reset() override;
    void assign(const t_record& other) override;
    void copyvalue(int i, const t_record& source_record, int j) override;
    void copyvalues(const t_record& source_record) override;
    void setvalues(const t_texts& texts) override;
    void setvaluerec(std::string_view name, const t_record& source_record, std::string_view source_name) override;
    bool compareval(int mode, const t_texts& names, const t_texts& texts) const override;
    void inc_asfloat(int i, double delta) override;
    void clear_changes() override { changed = modified = false; }

    TMemoTableX& owner() const { return *owner_; }
    // The raw slot and field type, for comparisons that must not render texts.
    t_slot slot(int i) const { return values_[static_cast<std::size_t>(i)]; }
    t_fieldtype type_of(int i) const;

protected:
    void check(int i) const;
    // Writers that apply the effective-change rule; each tells the edit table first.
    void put_null(int i);
    void put_int(int i, std::int32_t value);
    void put_double(int i, double value);
    void put_long(int i, std::int64_t value);
    void put_text(int i, std::string_view text);
    void put_memo(int i, const char* data, std::int32_t length);
    void will_change();
    t_slot& slot_ref(int i) { return values_[static_cast<std::size_t>(i)]; }

private:
    void release(int i);  // frees the cell of slot i without any notice

    TMemoTableX* owner_;
    std::vector<t_slot> values_;
};

class TMemoLinkRecdX : public TMemoRecdX {
public:
    using TMemoRecdX::TMemoRecdX;
    void copyvalue(int i, const t_record& source_record, int j) override;
};

using t_filter = std::function<bool(const t_record&)>;

// The table interface shared by the three classes.
class t_table {
public:
    virtual ~t_table() = default;
    std::string name;

    virtual int count() const = 0;
    virtual t_record* get_item(int index) const = 0;
    virtual void set_fieldscount(int n) = 0;
    virtual std::vector<std::string>& get_strings() = 0;
    virtual void exchange(int i, int j) = 0;
    virtual void assign(const t_table& source) = 0;
    virtual void set_field(int i, const t_field& field) = 0;
    virtual void fieldsall_clear() = 0;
    virtual void set_sort(std::string_view spec) = 0;
    virtual void get_sort(std::string& out) const = 0;
    virtual void sort() = 0;
    virtual void sort_by(std::string_view spec) = 0;
    virtual void sort_clear() = 0;
    virtual void sort_add(int field, bool ascending) = 0;
    virtual std::unique_ptr<t_record> newrecord() = 0;
    virtual int find(const t_texts& names, const t_texts& texts) const = 0;
    virtual int findfrom(int start, const t_texts& names, const t_texts& texts) const = 0;
    virtual bool findorder(int& position, const t_texts& texts) const = 0;
    virtual void pack() = 0;
    virtual t_record* add() = 0;
    virtual t_record* insert(int index) = 0;
    virtual t_record* addvalues(const t_texts& texts) = 0;
    virtual t_record* insertvalues(int index, const t_texts& texts) = 0;
    virtual void setvalues(int index, const t_texts& texts) = 0;
    virtual void delete_(int index) = 0;  // "delete" is a C++ keyword
    virtual void free_item(int index) = 0;
    virtual void clear() = 0;
    virtual void fields_set(const t_texts& names) = 0;
    virtual void add_fieldskey(const t_texts& names) = 0;
    virtual void savetostream(t_stream& stream) const = 0;
    virtual void loadfromstream(t_stream& stream) = 0;
    virtual void savetofile(const std::filesystem::path& file) const = 0;
    virtual void loadfromfile(const std::filesystem::path& file) = 0;
    virtual void set_capacity(int capacity) = 0;
    virtual int indexof(const t_record* record) const = 0;
    virtual t_field& addfield(std::string_view name, t_fieldtype type, std::int32_t size) = 0;
    virtual int fieldindex(std::string_view name) const = 0;
    virtual int fieldindexof(const t_field* field) const = 0;
    virtual int compare_item(int index, const t_record& record) const = 0;
    virtual void assign_fields(const t_table& source) = 0;
    virtual void assign_records(const t_table& source, const t_filter& filter) = 0;
    virtual void add_records(const t_table& source, const t_filter& filter) = 0;
    virtual void set_edittable(TMemoTableX* table) = 0;
    virtual int fieldscount() const = 0;
    virtual t_field& fields(int i) const = 0;
    virtual t_field& field(std::string_view name) const = 0;
    virtual int sort_count() const = 0;
    virtual int sort_field(int i) const = 0;
    virtual void clear_changes() = 0;
    virtual void mark_all() = 0;

    std::string get_sort() const {
        std::string s;
        get_sort(s);
        return s;
    }
};

class TMemoTableX : public t_table {
public:
    TMemoTableX();
    ~TMemoTableX() override;
    TMemoTableX(const TMemoTableX&) = delete;
    TMemoTableX& operator=(const TMemoTableX&) = delete;

    using t_table::get_sort;

    int count() const override { return static_cast<int>(records_.size()); }
    t_record* get_item(int index) const override;
    void set_fieldscount(int n) override;
    std::vector<std::string>& get_strings() override { return strings_; }
    void exchange(int i, int j) override;
    void assign(const t_table& source) override;
    void set_field(int i, const t_field& field) override;
    void fieldsall_clear() override;
    void set_sort(std::string_view spec) override;
    void get_sort(std::string& out) const override;
    void sort() override;
    void sort_by(std::string_view spec) override;
    void sort_clear() override;
    void sort_add(int field, bool ascending) override;
    std::unique_ptr<t_record> newrecord() override;
    int find(const t_texts& names, const t_texts& texts) const override;
    int findfrom(int start, const t_texts& names, const t_texts& texts) const override;
    bool findorder(int& position, const t_texts& texts) const override;
    void pack() override { records_.pack(); }
    t_record* add() override;
    t_record* insert(int index) override;
    t_record* addvalues(const t_texts& texts) override;
    t_record* insertvalues(int index, const t_texts& texts) override;
    void setvalues(int index, const t_texts& texts) override;
    void delete_(int index) override { records_.remove(index); }
    void free_item(int index) override { records_.free_item(index); }
    void clear() override;
    void fields_set(const t_texts& names) override;
    void add_fieldskey(const t_texts& names) override;
    void savetostream(t_stream& stream) const override;
    void loadfromstream(t_stream& stream) override;
    void savetofile(const std::filesystem::path& file) const override;
    void loadfromfile(const std::filesystem::path& file) override;
    void set_capacity(int capacity) override;
    int indexof(const t_record* record) const override { return static_cast<int>(records_.indexof(record)); }
    t_field& addfield(std::string_view name, t_fieldtype type, std::int32_t size) override;
    int fieldindex(std::string_view name) const override;
    int fieldindexof(const t_field* field) const override;
    int compare_item(int index, const t_record& record) const override;
    void assign_fields(const t_table& source) override;
    void assign_records(const t_table& source, const t_filter& filter) override;
    void add_records(const t_table& source, const t_filter& filter) override;
    void set_edittable(TMemoTableX* table) override;
    int fieldscount() const override { return static_cast<int>(fields_.size()); }
    t_field& fields(int i) const override;
    t_field& field(std::string_view name) const override { return fields(fieldindex(name)); }
    int sort_count() const override { return static_cast<int>(sort_.size()); }
    int sort_field(int i) const override { return sort_.at(static_cast<std::size_t>(i)); }
    void clear_changes() override;
    void mark_all() override;

    // Value storage. The slot of a record holds the address of the cell these return.
    virtual void* alloc(std::size_t size);
    virtual void free_value(void* cell);
    virtual void free_memo(void* cell);
    // The heap block of a memo cell (memo cells never come from the pool).
    virtual void* alloc_memo(std::size_t size);
    virtual void* store_float(void* old, double value);
    virtual const char* store_string(char* old, std::string_view text);
    virtual void* store_datetime(void* old, double value);
    virtual void* store_memo(void* old, const char* data, std::int32_t length);
    virtual void* store_long(void* old, std::int64_t value);

    const std::vector<std::unique_ptr<t_field>>& fields_list() const { return fields_; }
    const std::vector<int>& keys_list() const { return keys_; }
    const std::vector<int>& sort_list() const { return sort_; }

    TMemoTableX* edittable() const { return edit_; }
    // Called by a record before the first effective change of any of its values.
    void note_change(TMemoRecdX& record);
    // The field type of field i without a range check (records keep their slots in step).
    t_fieldtype type_unchecked(int i) const { return fields_[static_cast<std::size_t>(i)]->type; }

protected:
    // Writes the record's values as the stream items, for savetostream.
    void write_values(const t_record& record, std::string& out) const;

private:
    t_record* place(std::unique_ptr<t_record> record, int index);
    void read_body(t_stream& stream);

    t_data<t_record> records_;
    std::vector<std::unique_ptr<t_field>> fields_;
    std::vector<int> keys_;
    std::vector<int> sort_;
    std::vector<std::string> strings_;
    t_memory pool_;
    TMemoTableX* edit_ = nullptr;
};

class TMemoSystTableX : public TMemoTableX {
public:
    ~TMemoSystTableX() override;
    void* alloc(std::size_t size) override;
    void free_value(void* cell) override;
};

class TMemoLinkTableX : public TMemoTableX {
public:
    TMemoLinkTableX();
    ~TMemoLinkTableX() override;
    std::unique_ptr<t_record> newrecord() override;
    const char* store_string(char* old, std::string_view text) override;
};

// kind 0: TMemoTableX, 1: TMemoSystTableX, any other: TMemoLinkTableX.
std::unique_ptr<TMemoTableX> create_table(int kind);

}  // namespace zv
