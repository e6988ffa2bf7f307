#include "platform/instance_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/desktop.h"

namespace zv {
namespace {

// What a later start sends: one line.
constexpr std::string_view show_request = "show\n";

bool socket_address(const std::filesystem::path& file, sockaddr_un& address) {
    const std::string path = file.string();
    std::memset(&address, 0, sizeof address);
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

t_instance_lock::t_instance_lock(const std::filesystem::path& folder) {
    const std::filesystem::path dir = folder.empty() ? runtime_dir() : folder;
    const std::string name = "RI_VIREDADOZ-" + std::to_string(::getuid());
    const std::filesystem::path file = dir / (name + ".lock");
    socket_file_ = dir / (name + ".socket");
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
    listen();
}

t_instance_lock::~t_instance_lock() {
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        ::unlink(socket_file_.c_str());
    }
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

void t_instance_lock::listen() {
    sockaddr_un address;
    if (!socket_address(socket_file_, address)) return;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    // A socket file left by an instance that died goes: the lock is ours, so nobody listens on it.
    ::unlink(socket_file_.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(socket_file_.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return;
    }
    listen_fd_ = fd;
}

bool t_instance_lock::call_running_instance() const {
    sockaddr_un address;
    if (!socket_address(socket_file_, address)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool sent = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        ssize_t n;
        do n = ::send(fd, show_request.data(), show_request.size(), MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        sent = n == static_cast<ssize_t>(show_request.size());
    }
    ::close(fd);
    return sent;
}

int t_instance_lock::take_calls() {
    int asked = 0;
    while (listen_fd_ >= 0) {
        const int call = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (call < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            break;  // EAGAIN: no more calls
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        const bool own = ::getsockopt(call, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
        // The caller sends its line right after connecting; a caller that sends nothing within
        // half a second is dropped, so a stray connection cannot hold up the program.
        pollfd wait{call, POLLIN, 0};
        char line[16];
        if (own && ::poll(&wait, 1, 500) > 0) {
            const ssize_t n = ::recv(call, line, sizeof line, 0);
            if (n >= static_cast<ssize_t>(show_request.size()) &&
                std::string_view(line, show_request.size()) == show_request)
                ++asked;
        }
        ::close(call);
    }
    return asked;
}

}  // namespace zv
