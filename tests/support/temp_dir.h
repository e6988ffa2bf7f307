// Test helpers for files: a temporary folder removed with its contents, and a file's mode bits.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace zv::testing {

struct temp_dir {
    std::filesystem::path path;
    temp_dir() {
        std::string name = "/tmp/zv-test-XXXXXX";
        path = mkdtemp(name.data());
    }
    ~temp_dir() { std::filesystem::remove_all(path); }
};

// The names in a folder, sorted.
inline std::vector<std::string> file_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace zv::testing
