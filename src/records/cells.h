// How values sit in record slots: integers in the slot itself, everything else in a cell whose
// address the slot holds. An all-zero slot is null.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>

#include "records/MemoBaseX.h"

namespace zv::cells {

// 0 and the bit pattern 0x80000000 are exchanged, so that 0 is not null; the most negative
// integer cannot be held and writing it leaves the value null.
inline t_slot encode_int(std::int32_t v) {
    if (v == 0) return 0x80000000u;
    if (v == INT32_MIN) return 0;
    return static_cast<std::uint32_t>(v);
}
inline std::int32_t decode_int(t_slot s) {
    auto u = static_cast<std::uint32_t>(s);
    return u == 0x80000000u ? 0 : static_cast<std::int32_t>(u);
}

inline double get_double(t_slot s) {
    double d;
    std::memcpy(&d, reinterpret_cast<const void*>(s), sizeof d);
    return d;
}
inline std::int64_t get_long(t_slot s) {
    std::int64_t v;
    std::memcpy(&v, reinterpret_cast<const void*>(s), sizeof v);
    return v;
}
inline const char* get_text(t_slot s) { return reinterpret_cast<const char*>(s); }

// A memo cell: the bytes follow the header in the same heap block.
struct memo_cell {
    std::int32_t length;
    std::int32_t capacity;
    char* data;
};
inline const memo_cell* get_memo(t_slot s) { return reinterpret_cast<const memo_cell*>(s); }

template <class T>
inline t_slot slot_of(T* p) {
    return reinterpret_cast<t_slot>(p);
}

// A numeric value of a non-null slot of type ftIntg, ftDttm, ftPres or ftLong as a float.
inline double number(t_fieldtype type, t_slot s) {
    switch (type) {
    case ftIntg: return decode_int(s);
    case ftLong: return static_cast<double>(get_long(s));
    default: return get_double(s);
    }
}

inline bool is_numeric(t_fieldtype t) { return t == ftIntg || t == ftDttm || t == ftPres || t == ftLong; }
inline bool is_memo(t_fieldtype t) { return t == ftMemo || t == ftBlob; }

}  // namespace zv::cells
