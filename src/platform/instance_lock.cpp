#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/desktop.h"

namespace zv {

t_instance_lock::t_instance_lock(const std::filesystem::path& folder) {
    const std::filesystem::path dir = folder.empty() ? runtime_dir() : folder;
    const std::filesystem::path file = dir / ("RI_VIREDADOZ-" + std::to_string(::getuid()) + ".lock");
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        acquired_ = true;
        return;
    }
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        acquired_ = errno != EWOULDBLOCK;  // only another holder stops us
        return;
    }
    acquired_ = true;
}

t_instance_lock::~t_instance_lock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace zv
