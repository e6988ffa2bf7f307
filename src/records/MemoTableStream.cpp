// The "MT1.1" table stream: a sequence of zero-terminated items, with raw bytes for memo values.
//
//   "MT1.1           "  name  F  (name type sortdir size tag) x F  R  (value x F) x R
//
// A memo or blob value is the item "null" or an item with the length followed by that many raw
// bytes. Every other value is its text rendering.
#include <algorithm>

#include "platform/files.h"
#include "platform/locale.h"
#include "records/MemoBaseX.h"
#include "records/messages.h"

namespace zv {

namespace {

constexpr std::string_view stream_header = "MT1.1           ";
// A stream of a table without fields can claim any number of records without a byte for them;
// past this many such a claim is refused instead of filling the memory with empty records.
constexpr std::int32_t max_records_without_fields = 1 << 20;
constexpr std::size_t read_chunk = 1 << 20;

void put_item(std::string& out, std::string_view text) {
    out.append(text);
    out += '\0';
}

// The next item; a stream that ends before the item's zero byte has been cut short.
void next_item(t_stream& s, std::string& item) {
    if (!s.read_item(item)) msg::stream_ended();
}

std::int32_t next_number(t_stream& s, std::string& item) {
    next_item(s, item);
    return str_to_int(item);
}

// Reads n raw bytes in pieces, so that a length the stream does not hold costs no huge allocation.
void read_raw(t_stream& s, std::int32_t n, std::string& bytes) {
    bytes.clear();
    std::size_t want = static_cast<std::size_t>(n);
    while (bytes.size() < want) {
        std::size_t piece = std::min(read_chunk, want - bytes.size());
        std::size_t at = bytes.size();
        bytes.resize(at + piece);
        std::size_t got = s.read(bytes.data() + at, piece);
        if (got < piece) msg::stream_ended();
    }
}

bool is_blank_or_control(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view trim_version(std::string_view v) {
    while (!v.empty() && is_blank_or_control(v.front())) v.remove_prefix(1);
    while (!v.empty() && is_blank_or_control(v.back())) v.remove_suffix(1);
    return v;
}

}  // namespace

void TMemoTableX::write_values(const t_record& record, std::string& out) const {
    std::string text;
    for (int i = 0; i < fieldscount(); ++i) {
        const t_fieldtype type = type_unchecked(i);
        if (type == ftMemo || type == ftBlob) {
            t_memo m = record.get_asmemo(i);
            if (!m.data) {
                put_item(out, "null");
            } else {
                put_item(out, int_to_str(m.length));
                out.append(m.data, static_cast<std::size_t>(m.length));
            }
        } else {
            record.get_asstring(i, text);
            put_item(out, text);
        }
    }
}

void TMemoTableX::savetostream(t_stream& stream) const {
    std::string out;
    put_item(out, stream_header);
    put_item(out, name);
    put_item(out, int_to_str(fieldscount()));
    for (const auto& f : fields_) {
        put_item(out, f->name);
        put_item(out, fieldtype_name(f->type));
        put_item(out, int_to_str(f->sortdir));
        put_item(out, int_to_str(f->size));
        put_item(out, int_to_str(f->tag));
    }
    // Empty slots left by free_item are not records and are not written.
    int records = 0;
    for (int i = 0; i < count(); ++i) records += records_[static_cast<std::size_t>(i)] != nullptr;
    put_item(out, int_to_str(records));
    for (int i = 0; i < count(); ++i)
        if (const t_record* r = records_[static_cast<std::size_t>(i)]) write_values(*r, out);
    stream.write(out.data(), out.size());
}

void TMemoTableX::loadfromstream(t_stream& stream) {
    std::string header;
    stream.read_item(header);
    if (header.size() < 2 || header[0] != 'M' || header[1] != 'T') msg::bad_stream_format();
    std::string_view version = trim_version(std::string_view(header).substr(2, 255));
    if (version == "1.2") msg::version_not_implemented();
    if (version != "1.1") msg::bad_stream_version(version);
    read_body(stream);
    clear_changes();
}

void TMemoTableX::read_body(t_stream& stream) {
    clear();
    fieldsall_clear();
    std::string item;
    next_item(stream, item);
    name = item;

    // Field definitions are added as they are read, so a count the stream does not hold ends at
    // the stream's end instead of making that many fields first.
    const std::int32_t field_count = next_number(stream, item);
    for (std::int32_t f = 0; f < field_count; ++f) {
        t_field def;
        next_item(stream, item);
        def.name = item.substr(0, t_field::max_name);
        next_item(stream, item);
        def.type = fieldtype_of(item);
        def.sortdir = static_cast<std::int16_t>(next_number(stream, item));
        def.size = next_number(stream, item);
        def.tag = next_number(stream, item);
        fields_.push_back(std::make_unique<t_field>(def));
    }

    const std::int32_t record_count = next_number(stream, item);
    if (fields_.empty() && record_count > max_records_without_fields) msg::bad_record_count(item);
    set_capacity(std::min(record_count, max_records_without_fields));
    std::string bytes;
    for (std::int32_t r = 0; r < record_count; ++r) {
        t_record* rec = add();
        for (int i = 0; i < fieldscount(); ++i) {
            next_item(stream, item);
            const t_fieldtype type = type_unchecked(i);
            if (type != ftMemo && type != ftBlob) {
                rec->set_asstring(i, item);
                continue;
            }
            if (item == "null") continue;
            const std::int32_t length = str_to_int(item);
            if (length < 0) msg::bad_value_length(item);
            if (length == 0) continue;  // an empty memo loads as null
            read_raw(stream, length, bytes);
            rec->set_asmemo(i, t_memo{length, bytes.data()});
        }
    }
}

void TMemoTableX::savetofile(const std::filesystem::path& file) const {
    t_memorystream stream;
    savetostream(stream);
    write_file_atomic(file, stream.data());
}

void TMemoTableX::loadfromfile(const std::filesystem::path& file) {
    t_memorystream stream(read_file(file));
    loadfromstream(stream);
}

}  // namespace zv
