// Files kept for the user: message files written whole or not at all, the entries of a folder with
// their times and sizes, and a private folder for files that only this user's programs may read.
// Paths are the file system's own (UTF-8); failures are the system's error numbers, so that the
// caller words the message its own way.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace zv {

// The system's message for an error number, as windows-1251 text.
std::string system_message(int error);

// Writes the data to a temporary file in the target's folder, flushes it to the disk, then gives it
// the target's name, so that the target is either absent (or as it was) or whole. `replace`
// overwrites a file of that name; `keep_existing` fails with EEXIST instead, even when the file
// turns up while the data is written. 0, or the error number; no temporary file is left behind.
enum class t_existing { replace, keep_existing };
int write_file_durable(const std::filesystem::path& path, std::string_view data, t_existing rule, mode_t mode);

// New files of one folder made durable together, for saving many messages at once: add() writes
// each to a temporary file of its own at once, not yet flushed; commit() flushes them all with one
// sync of the file system, then gives each its name (without replacing a file that is there) and
// syncs the folder once. No final name ever points at unflushed data, and the disk is not waited
// for once per file. Temporary files not committed go with the batch.
class t_file_batch {
public:
    t_file_batch(std::filesystem::path folder, mode_t mode) : folder_(std::move(folder)), mode_(mode) {}
    ~t_file_batch();
    t_file_batch(const t_file_batch&) = delete;
    t_file_batch& operator=(const t_file_batch&) = delete;

    // 0, or the error number (then nothing is left of this file).
    int add(std::string_view data, std::string name);
    // The files added since the last commit, and their bytes.
    std::size_t count() const { return staged_.size(); }
    std::uint64_t bytes() const { return bytes_; }

    struct t_placed {
        std::string name;            // as given to add()
        std::filesystem::path path;  // where it went
        int error = 0;               // 0, or the error number (the file is then not there)
    };
    // path_for(name) proposes a path for a name; it is asked again while the proposed path is taken.
    std::vector<t_placed> commit(const std::function<std::filesystem::path(const std::string&)>& path_for);

private:
    struct t_staged {
        std::filesystem::path temp;
        std::string name;
    };
    std::filesystem::path folder_;
    mode_t mode_;
    std::vector<t_staged> staged_;
    std::uint64_t bytes_ = 0;
};

// Removes the temporary files that a program writing into the folder left behind when it was
// killed before it could give them their names or remove them: ours are named after the process
// that wrote them, and only those of processes that are gone are touched. The number removed.
int remove_abandoned_temporaries(const std::filesystem::path& folder);

// Reads the file, all of it with limit 0, else at most `limit` bytes, into `out`. 0, or the error
// number (a file that is not a regular one is EINVAL: a pipe named like a message never blocks).
int read_file_part(const std::filesystem::path& path, std::size_t limit, std::string& out);

// True when something of that name is there (a dangling link included).
bool name_taken(const std::filesystem::path& path);

// Removes a file; 0 or the error number (a missing file is ENOENT).
int remove_file(const std::filesystem::path& path);

// One entry of a folder. The times are local date-times (days since 30 December 1899).
struct t_folder_entry {
    std::string name;       // the name on disk (UTF-8)
    int stat_error = 0;     // non-zero: the entry could not be examined (a dangling link); the rest is empty
    bool regular = false;   // a regular file (through a link, too)
    mode_t mode = 0;
    std::int64_t size = 0;
    double change_time = 0, access_time = 0, write_time = 0;
};

// The entries of a folder whose names end with `suffix` ("." and ".." left out), in no particular
// order. Returns 0 or the error number of opening the folder.
int list_folder(const std::filesystem::path& folder, std::string_view suffix, std::vector<t_folder_entry>& out);

// A file time as a local date-time.
double local_datetime(const struct timespec& time);

// A folder that only this user can enter: $XDG_RUNTIME_DIR/<name>, else <temp>/<name>-<uid>; made
// with mode 0700 when missing. One that is not a folder of this user's with mode 0700 (left by
// someone else, or a link) is refused: raises Exception naming the reason.
std::filesystem::path private_folder(std::string_view name);

}  // namespace zv
