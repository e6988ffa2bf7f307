// Where the program finds its resources (Languages/, srv.txt) and where it keeps its data, judged
// from where its executable lies.
#pragma once

#include <filesystem>

namespace zv {

// The folders this build knows from CMake.
struct t_build_folders {
    std::filesystem::path build_tree;    // the build folder the program was compiled in
    std::filesystem::path source_data;   // the source tree's data/ folder
    std::filesystem::path install_data;  // <install prefix>/share/zidirevor
    static t_build_folders of_this_build();
};

struct t_program_layout {
    std::filesystem::path resource_folder;
    // Installed programs keep their data in $XDG_DATA_HOME/zidirevor; others beside themselves.
    bool installed = false;
};

// The rules, in order:
// 1. An executable inside the build tree it was compiled in takes its resources from the source
//    tree's data/ and keeps its data beside itself (a developer's run, scripts/run).
// 2. An executable in <prefix>/bin with <prefix>/share/zidirevor beside that bin folder is
//    installed, under any prefix: /usr, /usr/local, ~/.local, /opt/something.
// 3. An executable under /usr or /opt is installed even without its share folder (a package
//    that put its files elsewhere): resources beside it, else in the compiled-in share folder.
// 4. Anything else is a program copied to a folder of its own: resources and data beside it
//    (resources from the compiled-in share folder when none lie beside it).
t_program_layout program_layout(const std::filesystem::path& executable, const t_build_folders& build);

}  // namespace zv
