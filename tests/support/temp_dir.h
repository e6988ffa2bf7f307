// Test helpers for files: a temporary folder removed with its contents, and a file's mode bits.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace zv::testing {

struct temp_dir {
    std::filesystem::path path;
    temp_dir() {
        std::string name = "/tmp/zv-test-XXXXXX";
        path = mkdtemp(name.data());
    }
    ~temp_dir() { std::filesystem::remove_all(path); }
};

inline mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace zv::testing
