// The settings file that stands in for the original program's registry key: an INI file of
// typed values (text and 32-bit integers) under one section, read whole and written atomically.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

class t_settings_file {
public:
    // Values are windows-1251 inside the program; the file holds UTF-8.
    explicit t_settings_file(std::filesystem::path path);

    bool exists() const;
    // Reads the file; false when it does not exist or cannot be read (the values stay empty).
    bool load();
    // Why the last load() could not read a file that is there (a folder in its place, a read
    // error); empty when it read the file or found nothing at the path.
    const std::string& load_error() const { return load_error_; }
    // Writes the file atomically; raises Exception on failure.
    void save() const;

    bool has(std::string_view name) const;
    std::optional<std::string> get_string(std::string_view name) const;
    std::optional<std::int32_t> get_integer(std::string_view name) const;
    void set_string(std::string_view name, std::string_view value);
    void set_integer(std::string_view name, std::int32_t value);

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::string load_error_;
    std::map<std::string, std::string, std::less<>> values_;  // integers kept as "dword:hex"
};

}  // namespace zv
