// The column layout of the mail manager's grids, kept in the grid layout file: an INI file with
// one section per grid and three keys per column ("<field>#index", "#width", "#visible").
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

struct t_grid_column {
    std::string field;  // the column's field name
    int index = 0;      // its position, from 0
    int width = 64;     // pixels
    bool visible = true;
};

// "<form>_<grid><layout>"; without a layout name, the decimal sum of the bytes of all field names
// (nothing when that sum is 0).
std::string grid_section(std::string_view form, std::string_view grid, std::string_view layout,
                         const std::vector<t_grid_column>& columns);

// Applies the stored keys to the columns; a missing key keeps the designed value. Raises
// Exception "Error read inifile: ..." when the file exists but cannot be read.
void read_grid_layout(const std::filesystem::path& file, const std::string& section, std::vector<t_grid_column>& columns);
// Writes the section, keeping the file's other sections. Raises "Error save inifile: ...".
void write_grid_layout(const std::filesystem::path& file, const std::string& section,
                       const std::vector<t_grid_column>& columns);

}  // namespace zv
