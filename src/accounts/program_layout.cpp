#include "accounts/program_layout.h"

#include <algorithm>
#include <system_error>

#ifndef ZV_BUILD_TREE
#define ZV_BUILD_TREE ""
#endif
#ifndef ZV_SOURCE_DATA
#define ZV_SOURCE_DATA ""
#endif
#ifndef ZV_DATA_DIR
#define ZV_DATA_DIR "/usr/share/zidirevor"
#endif

namespace zv {
namespace fs = std::filesystem;

namespace {

bool has_languages(const fs::path& folder) {
    std::error_code ec;
    return !folder.empty() && fs::is_directory(folder / "Languages", ec);
}

fs::path canonical_or_same(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return (ec ? p : c).lexically_normal();
}

// Whether `path` lies inside `folder` (both made canonical, so links and ".." do not mislead).
bool lies_inside(const fs::path& path, const fs::path& folder) {
    if (folder.empty()) return false;
    const fs::path p = canonical_or_same(path), f = canonical_or_same(folder);
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
        if (fi->empty()) continue;  // the empty last element of a folder written with a slash
        if (pi == p.end() || *pi != *fi) return false;
    }
    return true;
}

}  // namespace

t_build_folders t_build_folders::of_this_build() {
    // The build tree is compiled in rather than guessed (say, from a CMakeCache.txt in some folder
    // above): the path names exactly the tree this program was built in, so a copied or installed
    // program never mistakes an unrelated build tree for its own. A moved build tree counts as a
    // copied folder.
    return {ZV_BUILD_TREE, ZV_SOURCE_DATA, ZV_DATA_DIR};
}

t_program_layout program_layout(const fs::path& executable, const t_build_folders& build) {
    const fs::path exe_dir = executable.parent_path();
    if (lies_inside(executable, build.build_tree) && has_languages(build.source_data))
        return {build.source_data, false};

    const fs::path share = exe_dir.parent_path() / "share" / "zidirevor";
    std::error_code ec;
    if (exe_dir.filename() == "bin" && fs::is_directory(share, ec)) return {share, true};

    const bool system_folder = lies_inside(executable, "/usr") || lies_inside(executable, "/opt");
    fs::path resources = exe_dir;
    if (!has_languages(exe_dir) && has_languages(build.install_data)) resources = build.install_data;
    return {resources, system_folder};
}

}  // namespace zv
