/*
 * Builds the record tables' failure messages and throws them. Fixed text is written in UTF-8 and
 * converted by win before it is thrown. Names and stream items, which are already in the code
 * page, are joined on after conversion. Most messages end with the word for method and the
 * operation name in quotes. Stream content that cannot be read is raised as EConvertError and
 * everything else as Exception.
 */
#include "records/messages.h"

#include "platform/errors.h"

namespace zv::msg {
namespace {

// Both helpers convert the whole UTF-8 message at once. They differ only in the exception type
// they throw.
[[noreturn]] void raise(std::string_view utf8) { throw Exception(win(utf8)); }
[[noreturn]] void raise_convert(std::string_view utf8) { throw EConvertError(win(utf8)); }

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }
// For example, method("get_item") yields a leading space, the word for method and "get_item" in
// double quotes, ready to append to the end of a message.
std::string method(std::string_view name) { return " метод " + quoted(name); }

}  // namespace

// Field names and stream items are windows-1251 already; they are joined to the converted text.
void record_index(int index) { raise("Индекс записи " + quoted(std::to_string(index)) + " вне диапазона" + method("get_item")); }
// The index is shown in quotes, followed by the name of the operation that was passed in.
void field_index(int index, std::string_view m) { raise("Индекс поля " + quoted(std::to_string(index)) + " вне диапазона" + method(m)); }
void field_exists(std::string_view name) {
    // The fixed parts go through win but the name does not, because mixing it into the UTF-8 text
    // before conversion would convert it a second time.
    throw Exception(win("Поле \"") + std::string(name) + win("\" существует в таблице" + method("addfield")));
}
void table_has_records() { raise("В таблице существуют записи" + method("fieldsall_clear")); }
void too_many_values() { raise("Количество значений больше количества полей таблицы" + method("rebuild")); }
void count_mismatch(std::string_view m) { raise("Несовпадение количества полей и значений" + method(m)); }
void no_such_field(std::string_view name) {
    // The closing quote and the method suffix are joined before win, so they are converted
    // together as one piece.
    throw Exception(win("Несуществующее поле \"") + std::string(name) + win("\"" + method("setvaluerec")));
}
void bad_sort() { raise("Неверная сортировка таблицы" + method("findorder")); }
void no_such_key() { raise("Несуществующее поле" + method("add_fieldskey")); }
void edit_table_not_empty() { raise("Таблица для редактирования не пуста."); }
void bad_stream_format() { raise("Неправильный формат потока" + method("loadfromstream")); }
void version_not_implemented() { raise("Формат версии \"1.2\" не реализован."); }
void bad_stream_version(std::string_view version) {
    // The closing quote is followed directly by the next word, as the program always wrote it.
    throw Exception(win("Неправильная версия потока \"") + std::string(version) + win("\"метод \"loadfromstream\""));
}
// Thrown as EConvertError, unlike bad_stream_format, so callers can tell truncated content from a
// wrong format.
void stream_ended() { raise_convert("Неожиданный конец потока" + method("loadfromstream")); }
void bad_value_length(std::string_view item) {
    // The item read from the stream is inserted unconverted between the two converted parts.
    throw EConvertError(win("Неверная длина значения \"") + std::string(item) + win("\"" + method("loadfromstream")));
}
void bad_record_count(std::string_view item) {
    throw EConvertError(win("Неверное количество записей \"") + std::string(item) + win("\"" + method("loadfromstream")));
}

}  // namespace zv::msg
