/*
 * Reads and writes grid column layouts kept as sections of an INI-style text file. The parser
 * turns the text into sections in file order, each holding its key and value pairs, and both the
 * reader and the writer go through it. Reading applies the numeric keys of the matching section to
 * the columns. Writing copies every other section back and appends this grid's section anew.
 * Values pass through read_number, so a value that is not a number is ignored rather than raising.
 */
#include "accounts/grid_layout.h"

#include <map>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace zv {
namespace {

using section_lines = std::vector<std::pair<std::string, std::string>>;

// Sections in file order, each with its keys in order.
std::vector<std::pair<std::string, section_lines>> parse(std::string_view text) {
    std::vector<std::pair<std::string, section_lines>> out;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = trim_controls(text.substr(0, end));
        // A last line without a newline gives npos: substr takes the rest, text becomes empty and
        // the loop ends.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Blank lines and lines starting with ';' are skipped.
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            std::size_t close = line.find(']');
            // The name is what lies between '[' and ']', or the rest of the line when ']' is
            // missing. A repeated name gives a second entry rather than joining the first.
            out.emplace_back(std::string(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)),
                             section_lines{});
            continue;
        }
        std::size_t eq = line.find('=');
        // Lines without '=' and key lines before any section header are dropped. The split is at
        // the first '=', so a value may itself hold '='.
        if (eq == std::string_view::npos || out.empty()) continue;
        out.back().second.emplace_back(std::string(trim_controls(line.substr(0, eq))), std::string(trim_controls(line.substr(eq + 1))));
    }
    return out;
}

// Decimal, or hexadecimal after "0x"; false when it is neither.
bool read_number(std::string_view text, int& value) {
    int base = 10;
    // The prefix needs at least one character after it, so "0x" alone is read as decimal and fails
    // on the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // The sign comes after the hex prefix: "0x-1A" reads as -26, while "-0x1A" fails on the 'x'.
    bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    // At most nine digits after the prefix and sign are accepted.
    if (text.empty() || text.size() > 9) return false;
    long v = 0;
    for (char c : text) {
        // Any character that is not a hex digit gets 99, so it fails in both bases. Letters a to f
        // fail in decimal because they reach 10 or more.
        int d = c >= '0' && c <= '9' ? c - '0' : (c | 32) >= 'a' && (c | 32) <= 'f' ? (c | 32) - 'a' + 10 : 99;
        if (d >= base) return false;
        v = v * base + d;
    }
    value = static_cast<int>(negative ? -v : v);
    return true;
}

}  // namespace

std::string grid_section(std::string_view form, std::string_view grid, std::string_view layout,
                         const std::vector<t_grid_column>& columns) {
    std::string section = std::string(form) + "_" + std::string(grid);
    // For example, form "main", grid "list" and layout "X" give "main_listX". Without a layout and
    // with fields "a" and "b", the sum 97+98 gives "main_list195".
    if (!layout.empty()) return section + std::string(layout);
    long sum = 0;
    for (const auto& c : columns)
        for (char ch : c.field) sum += static_cast<unsigned char>(ch);
    return sum ? section + std::to_string(sum) : section;
}

void read_grid_layout(const std::filesystem::path& file, const std::string& section, std::vector<t_grid_column>& columns) {
    std::error_code ec;
    // A missing file leaves every column at its designed values and raises nothing.
    if (!std::filesystem::exists(file, ec)) return;
    std::string text;
    try {
        text = read_file(file);
    } catch (const Exception& e) {
        throw Exception(std::string("Error read inifile: ") + e.what());
    }
    // Every section with the matching name is applied in file order, so a later duplicate
    // overrides an earlier one.
    for (const auto& [name, keys] : parse(text)) {
        if (name != section) continue;
        // The index is clamped to 0..last: with five columns, #index=9 becomes 4 and -3 becomes 0.
        const int last = columns.empty() ? 0 : static_cast<int>(columns.size()) - 1;
        for (auto& column : columns) {
            for (const auto& [key, value] : keys) {
                int n;
                // A value that does not parse is skipped, so that key keeps the column's current
                // value.
                if (!read_number(value, n)) continue;
                if (key == column.field + "#index") column.index = n > last ? last : (n < 0 ? 0 : n);
                else if (key == column.field + "#width") column.width = n < 2 ? 1 : n;
                else if (key == column.field + "#visible") column.visible = n != 0;
            }
        }
    }
}

void write_grid_layout(const std::filesystem::path& file, const std::string& section,
                       const std::vector<t_grid_column>& columns) {
    std::string existing;
    std::error_code ec;
    try {
        // A missing file starts from empty text, so only this grid's section is written.
        if (std::filesystem::exists(file, ec)) existing = read_file(file);
    } catch (const Exception& e) {
        throw Exception(std::string("Error save inifile: ") + e.what());
    }
    std::string out;
    for (const auto& [name, keys] : parse(existing)) {
        // The old copy of this section is dropped and written afresh at the end. Other sections
        // keep their order and keys, but comment lines and lines without '=' are lost, and every
        // line ends with CRLF.
        if (name == section) continue;
        out += "[" + name + "]\r\n";
        for (const auto& [k, v] : keys) out += k + "=" + v + "\r\n";
        out += "\r\n";
    }
    out += "[" + section + "]\r\n";
    for (const auto& c : columns) {
        out += c.field + "#index=" + std::to_string(c.index) + "\r\n";
        out += c.field + "#width=" + std::to_string(c.width) + "\r\n";
        out += c.field + "#visible=" + std::string(c.visible ? "1" : "0") + "\r\n";
    }
    try {
        write_file_atomic(file, out);
    } catch (const Exception& e) {
        throw Exception(std::string("Error save inifile: ") + e.what());
    }
}

}  // namespace zv
