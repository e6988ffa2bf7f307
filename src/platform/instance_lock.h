// One running watcher per user: an exclusive lock on a file in the user's runtime folder, held
// for the life of the program and released by the system when the process ends, however it ends.
// Beside the lock file the running instance listens on a local socket, so that a second start
// can ask it to bring its window forward before that second start ends.
#pragma once

#include <filesystem>

namespace zv {

class t_instance_lock {
public:
    // Tries to take the lock on folder/"RI_VIREDADOZ-<uid>.lock" (folder: runtime_dir() by default);
    // when it does, listens on folder/"RI_VIREDADOZ-<uid>.socket".
    explicit t_instance_lock(const std::filesystem::path& folder = {});
    ~t_instance_lock();
    t_instance_lock(const t_instance_lock&) = delete;
    t_instance_lock& operator=(const t_instance_lock&) = delete;

    // False when another instance holds it (or the file cannot be made: then the program runs
    // rather than refusing to start for a reason the user cannot see).
    bool acquired() const { return acquired_; }

    // ---- the second start ----
    // Asks the running instance to bring its window forward; false when none listens.
    bool call_running_instance() const;

    // ---- the running instance ----
    // The listening socket, readable while a call waits; -1 when it could not be made (a path
    // too long for a socket, a folder one cannot write).
    int call_socket() const { return listen_fd_; }
    // Takes the waiting calls; how many asked for the window. Calls from other users are refused.
    int take_calls();

private:
    void listen();

    int fd_ = -1;
    int listen_fd_ = -1;
    bool acquired_ = false;
    std::filesystem::path socket_file_;
};

}  // namespace zv
