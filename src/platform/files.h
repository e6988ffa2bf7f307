// Whole-file reading and atomic writing. Paths are the file system's own (UTF-8 on Linux).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace zv {

// Reads the whole file; raises Exception "Cannot open file ..." when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Writes data to a temporary file beside `path`, flushes it to the disk and renames it over
// `path`, so a crash leaves either the old file or the new one, never half a file. A new file gets
// `mode` (less the umask); a file that exists keeps its own mode unless the rule is `force`.
// Raises Exception "Cannot create file ..." on failure; the old file is then untouched.
enum class file_mode_rule { keep_existing, force };
void write_file_atomic(const std::filesystem::path& path, std::string_view data, mode_t mode = 0666,
                       file_mode_rule rule = file_mode_rule::keep_existing);

}  // namespace zv
