// Runs a shell command for a test and gives its standard output and exit status.
#pragma once

#include <cstdio>
#include <string>

namespace zv::testing {

inline std::string run_command(const std::string& command, int& status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char buf[4096];
    std::size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    status = p ? pclose(p) : -1;
    return out;
}

}  // namespace zv::testing
