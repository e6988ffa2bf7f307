// The mail manager's files: messages saved as .eml files, the trash folder of deleted messages,
// the HTML part of a message opened in the desktop's browser, and the file table through which
// the trash reader lists its folder.
//
// Names are windows-1251 inside the program and UTF-8 on disk. Every file is written whole or not
// at all (a temporary file, flushed, then renamed), and a failure says why and where.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "accounts/RegistryN.h"
#include "manager/message_list.h"

namespace zv {

// Every LF, CR, double quote, "*", "/", ":", "<", ">", "?", "\" and "|" made "_".
std::string valid_file_name(std::string_view name);

// The file system's limit of one name, in bytes of its UTF-8 form.
constexpr std::size_t name_limit = 255;

// The full path of a new file for `name` (windows-1251) in the folder: "/" becomes ".", the base
// (the name before its last ".") is cut at a character boundary so that the name with a "[n]"
// stays within name_limit, and while the name is taken "[1]", "[2]"... go before the extension.
// With `reuse`, a taken name is first freed by deleting that file.
enum class t_reuse { no, yes };
std::filesystem::path unique_file_name(const std::filesystem::path& folder, std::string_view name, t_reuse reuse);

// The trash folder: the setting SaveDeleteFolder when it is not empty, else the data folder's
// Folders/Trash, made (mode 0700) when missing; raises Exception naming the folder and the reason
// when it cannot be.
std::filesystem::path trash_folder(t_registry& settings);

// Writes the record's source (nothing when it has none; false then) to the target: a file name
// (created or replaced), or a folder (its file-name part empty: "dir/"), where the file is
// unique_file_name(valid_file_name(subject) + ".eml"). On failure `error` is UI text 35 ("Error")
// + ": " + the system's message + " [" + path + "]".
// The name a message saved into a folder proposes: its subject as a valid file name, ".eml".
std::string subject_file_name(const t_record& record);

bool save_message(t_registry& settings, const t_record& record, const std::filesystem::path& target, std::string& error,
                  std::filesystem::path* written = nullptr);

// Writes the message (its source, or its header when it has no source) as a new file of the trash
// folder, flushed to the disk before this returns. When the trash list has been read, a record for
// the file goes to its top. On failure `error` is the system's message + " (" + path + ")".
bool save_to_trash(t_message_list& list, const t_record& record, const std::filesystem::path& folder, std::string& error,
                   std::filesystem::path* written = nullptr);

// Deletes the trash record's file, then the record. A file that cannot be deleted raises
// Exception with the system's message, CR CR and the file name; a file already gone is no error.
void delete_trash_file(t_message_list& list, t_record* record);

// Opens a path in the desktop's program for it (xdg-open); false with the reason.
using t_opener = std::function<bool(const std::filesystem::path& file, std::string& error)>;
t_opener desktop_opener();

// The HTML part of a message written as UTF-8 with its character set declared, as a file of this
// user's private folder ("qp_message.html", reused), then opened. False when the message has no
// HTML part (error empty) or the file cannot be written or opened (error says why).
bool open_html(std::string_view message_text, const t_opener& opener, std::string& error,
               std::filesystem::path* written = nullptr);

// The HTML text (windows-1251) as a UTF-8 document that declares its character set: a byte-order
// mark, which browsers trust above any declaration inside, and a meta charset.
std::string html_with_charset(std::string_view html);

// Reads the file (all of it with limit 0, else at most limit bytes) into the record's blob field;
// nothing when the field is already filled or the file cannot be read. True when it read.
bool read_file_into(t_record& record, int field, std::size_t limit, const std::filesystem::path& path);

// The file table: one record per regular file of the folder whose name ends with the pattern's
// text after "*" ("*.eml"), fields file_path (the folder with a trailing "/"), file_name,
// file_attributes, file_creationtime, file_lastaccesstime, file_lastwritetime, file_sizehigh,
// file_sizelow. An entry that cannot be examined (a dangling link) is listed with null times and
// sizes. Paths and names are kept as the file system has them (UTF-8), not as windows-1251 text:
// they are keys to files, and windows-1251 cannot hold every name a folder may have. Returns 0 or
// the error number of reading the folder.
int list_files(TMemoTableX& table, const std::filesystem::path& folder, std::string_view pattern);

// A file table record's size from its two halves; -1 when unknown.
std::int64_t file_size_of(const t_record& file);

}  // namespace zv
