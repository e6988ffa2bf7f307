#include "platform/file_store.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/codepage.h"
#include "platform/desktop.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/posix_io.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

// Gives the written temporary file its name without ever replacing a file that is there: the
// kernel's no-replace rename, else a hard link (file systems without the first), else a check
// and a rename (file systems without either, such as FAT).
int place_new(const fs::path& temp, const fs::path& path) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
    if (::link(temp.c_str(), path.c_str()) == 0) {
        ::unlink(temp.c_str());
        return 0;
    }
    err = errno;
    if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP) return err;
    if (name_taken(path)) return EEXIST;
    return ::rename(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
}

void sync_folder(const fs::path& folder) {
    fd_guard dir{::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) ::fsync(dir.fd);
}

}  // namespace

std::string system_message(int error) { return utf8_to_win(std::strerror(error)); }

namespace {

// A new temporary file of our own in the folder, open for writing: a short hidden name, so that a
// rename never crosses file systems and the name stays within the file system's limit. The kernel
// applies the umask to `mode` at creation, as for any new file. 0, or the error number.
int open_temp(const fs::path& folder, mode_t mode, fs::path& temp, fd_guard& f) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; f.fd < 0; ++attempt) {
        temp = (folder.empty() ? fs::path(".") : folder) /
               (".zv-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp");
        f.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (f.fd < 0 && (errno != EEXIST || attempt > 100)) return errno;
    }
    return 0;
}

// Writes the data to a new temporary file, flushed to the disk when `flush` is set.
int write_temp(const fs::path& folder, std::string_view data, mode_t mode, bool flush, fs::path& temp) {
    fd_guard f{-1};
    if (const int err = open_temp(folder, mode, temp, f)) return err;
    int err = 0;
    if (!write_all(f.fd, data) || (flush && ::fsync(f.fd) != 0)) err = errno;
    if (err == 0 && ::close(f.fd) != 0) err = errno;
    f.fd = -1;
    if (err != 0) ::unlink(temp.c_str());
    return err;
}

}  // namespace

int write_file_durable(const fs::path& path, std::string_view data, t_existing rule, mode_t mode) {
    const fs::path folder = path.parent_path();
    fs::path temp;
    int err = write_temp(folder, data, mode, true, temp);
    if (err != 0) return err;
    if (rule == t_existing::replace) err = ::rename(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
    else err = place_new(temp, path);
    if (err != 0) {
        ::unlink(temp.c_str());
        return err;
    }
    sync_folder(folder);  // the new name itself survives a crash
    return 0;
}

t_file_batch::~t_file_batch() {
    for (const t_staged& s : staged_) ::unlink(s.temp.c_str());
}

int t_file_batch::add(std::string_view data, std::string name) {
    fs::path temp;
    const int err = write_temp(folder_, data, mode_, false, temp);
    if (err == 0) {
        staged_.push_back({std::move(temp), std::move(name)});
        bytes_ += data.size();
    }
    return err;
}

std::vector<t_file_batch::t_placed> t_file_batch::commit(const std::function<fs::path(const std::string&)>& path_for) {
    std::vector<t_placed> placed;
    if (staged_.empty()) return placed;
    // One sync of the file system flushes every file; where it cannot be had, each file is flushed.
    fd_guard dir{::open(folder_.empty() ? "." : folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    std::vector<int> flush_error(staged_.size(), 0);
    if (dir.fd < 0 || ::syncfs(dir.fd) != 0) {
        for (std::size_t i = 0; i < staged_.size(); ++i) {
            fd_guard f{::open(staged_[i].temp.c_str(), O_RDONLY | O_CLOEXEC)};
            if (f.fd < 0 || ::fsync(f.fd) != 0) flush_error[i] = errno;
        }
    }
    for (std::size_t i = 0; i < staged_.size(); ++i) {
        t_placed p{staged_[i].name, {}, flush_error[i]};
        for (int attempt = 0; p.error == 0; ++attempt) {
            p.path = path_for(p.name);
            p.error = place_new(staged_[i].temp, p.path);
            if (p.error != EEXIST || attempt >= 100) break;
            p.error = 0;
        }
        if (p.error != 0) ::unlink(staged_[i].temp.c_str());
        placed.push_back(std::move(p));
    }
    staged_.clear();
    bytes_ = 0;
    sync_folder(folder_);  // the new names themselves survive a crash
    return placed;
}

namespace {

// The process id in a name that open_temp made (".zv-<pid>-<n>.tmp"); 0 for any other name.
pid_t temp_owner(std::string_view name) {
    constexpr std::string_view head = ".zv-", tail = ".tmp";
    if (!name.starts_with(head) || !name.ends_with(tail)) return 0;
    name = name.substr(head.size(), name.size() - head.size() - tail.size());
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash > 9 || dash + 1 == name.size()) return 0;
    pid_t pid = 0;
    for (char c : name.substr(0, dash)) {
        if (c < '0' || c > '9') return 0;
        pid = pid * 10 + (c - '0');
    }
    for (char c : name.substr(dash + 1))
        if (c < '0' || c > '9') return 0;
    return pid;
}

}  // namespace

int remove_abandoned_temporaries(const fs::path& folder) {
    std::vector<t_folder_entry> entries;
    if (list_folder(folder, ".tmp", entries) != 0) return 0;
    int removed = 0;
    for (const t_folder_entry& e : entries) {
        const pid_t owner = temp_owner(e.name);
        if (owner <= 0 || !e.regular) continue;
        // A process that still runs (or that we may not signal) may still be writing it.
        if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
        if (::unlink((folder / e.name).c_str()) == 0) ++removed;
    }
    return removed;
}

int read_file_part(const fs::path& path, std::size_t limit, std::string& out) {
    out.clear();
    fd_guard f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (f.fd < 0) return errno;
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    std::size_t want = static_cast<std::size_t>(st.st_size);
    if (limit > 0 && limit < want) want = limit;
    out.resize(want);
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = ::read(f.fd, out.data() + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            out.clear();
            return err;
        }
        if (n == 0) break;  // shortened meanwhile
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return 0;
}

bool name_taken(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

int remove_file(const fs::path& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

double local_datetime(const struct timespec& time) {
    std::tm tm{};
    const std::time_t seconds = time.tv_sec;
    if (!localtime_r(&seconds, &tm)) return 0;
    double date = 0;
    if (!try_encode_date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, date)) return 0;
    return date + encode_time(tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(time.tv_nsec / 1000000));
}

int list_folder(const fs::path& folder, std::string_view suffix, std::vector<t_folder_entry>& out) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return errno;
    const int dir_fd = ::dirfd(dir);
    while (dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == ".." || !name.ends_with(suffix)) continue;
        t_folder_entry entry;
        entry.name = std::string(name);
        struct stat st {};
        if (::fstatat(dir_fd, e->d_name, &st, 0) != 0) {
            entry.stat_error = errno;
        } else {
            entry.regular = S_ISREG(st.st_mode);
            entry.mode = st.st_mode;
            entry.size = st.st_size;
            entry.change_time = local_datetime(st.st_ctim);
            entry.access_time = local_datetime(st.st_atim);
            entry.write_time = local_datetime(st.st_mtim);
        }
        out.push_back(std::move(entry));
    }
    ::closedir(dir);
    return 0;
}

fs::path private_folder(std::string_view name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const fs::path folder = runtime && *runtime == '/' ? fs::path(runtime) / name
                                                       : temp_dir() / (std::string(name) + "-" + std::to_string(::geteuid()));
    auto refuse = [&](const char* why) {
        throw Exception(win("The private folder ") + "\"" + utf8_to_win(folder.string()) + "\" " + why);
    };
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw Exception(system_message(errno) + " (" + utf8_to_win(folder.string()) + ")");
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) throw Exception(system_message(errno) + " (" + utf8_to_win(folder.string()) + ")");
    if (!S_ISDIR(st.st_mode)) refuse("is not a folder.");
    if (st.st_uid != ::geteuid()) refuse("belongs to another user.");
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) refuse("cannot be made private.");
    return folder;
}

}  // namespace zv
