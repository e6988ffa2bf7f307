// The failure messages of the record tables. They name the failing operation in the program's
// own words and are raised as Exception (EConvertError for stream content that cannot be read).
#pragma once

#include <string>
#include <string_view>

namespace zv::msg {

[[noreturn]] void record_index(int index);                            // get_item
[[noreturn]] void field_index(int index, std::string_view method);   // fields, get_asnull
[[noreturn]] void field_exists(std::string_view name);               // addfield
[[noreturn]] void table_has_records();                               // fieldsall_clear
[[noreturn]] void too_many_values();                                 // rebuild
[[noreturn]] void count_mismatch(std::string_view method);          // setvalues, compareval, find, findfrom
[[noreturn]] void no_such_field(std::string_view name);             // setvaluerec
[[noreturn]] void bad_sort();                                        // findorder
[[noreturn]] void no_such_key();                                     // add_fieldskey
[[noreturn]] void edit_table_not_empty();                            // set_edittable
[[noreturn]] void bad_stream_format();                               // loadfromstream
[[noreturn]] void version_not_implemented();                         // loadfromstream, "1.2"
[[noreturn]] void bad_stream_version(std::string_view version);      // loadfromstream
[[noreturn]] void stream_ended();                                    // loadfromstream, truncated
[[noreturn]] void bad_value_length(std::string_view item);          // loadfromstream, memo length
[[noreturn]] void bad_record_count(std::string_view item);          // loadfromstream, no fields

}  // namespace zv::msg
