// One running watcher per user: an exclusive lock on a file in the user's runtime folder, held
// for the life of the program and released by the system when the process ends, however it ends.
#pragma once

#include <filesystem>

namespace zv {

class t_instance_lock {
public:
    // Tries to take the lock on folder/"RI_VIREDADOZ-<uid>.lock" (folder: runtime_dir() by default).
    explicit t_instance_lock(const std::filesystem::path& folder = {});
    ~t_instance_lock();
    t_instance_lock(const t_instance_lock&) = delete;
    t_instance_lock& operator=(const t_instance_lock&) = delete;

    // False when another instance holds it (or the file cannot be made: then the program runs
    // rather than refusing to start for a reason the user cannot see).
    bool acquired() const { return acquired_; }

private:
    int fd_ = -1;
    bool acquired_ = false;
};

}  // namespace zv
