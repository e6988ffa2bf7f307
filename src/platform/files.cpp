#include "platform/files.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/posix_io.h"

namespace zv {
namespace {

[[noreturn]] void file_error(const char* what, const std::filesystem::path& path, int err) {
    // Messages are windows-1251; the path and the system's text are UTF-8 on Linux.
    throw Exception(std::string(what) + " \"" + utf8_to_win(path.string()) + "\". " +
                    utf8_to_win(std::strerror(err)));
}

}  // namespace

std::string read_file(const std::filesystem::path& path) {
    fd_guard f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) file_error("Cannot open file", path, errno);
    std::string data;
    struct stat st {};
    if (::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode)) data.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            file_error("Cannot open file", path, errno);
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    return data;
}

void write_file_atomic(const std::filesystem::path& path, std::string_view data, mode_t mode,
                       file_mode_rule rule) {
    // A name of our own beside the target, so the rename never crosses file systems.
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temp = path;
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);

    // A new file gets `mode` less the umask, as the kernel applies it at creation.
    fd_guard f{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode)};
    if (f.fd < 0) file_error("Cannot create file", path, errno);

    struct stat st {};
    int err = 0;
    if (rule == file_mode_rule::force) {
        if (::fchmod(f.fd, mode) != 0) err = errno;
    } else if (::stat(path.c_str(), &st) == 0) {
        if (::fchmod(f.fd, st.st_mode & 07777) != 0) err = errno;
    }
    if (err == 0 && (!write_all(f.fd, data) || ::fsync(f.fd) != 0)) err = errno;
    if (err == 0 && ::close(f.fd) != 0) err = errno;
    f.fd = -1;
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        file_error("Cannot create file", path, err);
    }
    // Make the rename itself durable.
    std::filesystem::path dir_path = path.parent_path().empty() ? "." : path.parent_path();
    fd_guard dir{::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) ::fsync(dir.fd);
}

}  // namespace zv
