// Small helpers of the platform's file code: a descriptor closed on every way out, and a write
// of all bytes through interruptions and partial writes.
#pragma once

#include <cerrno>
#include <string_view>
#include <unistd.h>

namespace zv {

struct fd_guard {
    int fd;
    ~fd_guard() {
        if (fd >= 0) ::close(fd);
    }
};

// False with errno set when a write fails.
inline bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace zv
