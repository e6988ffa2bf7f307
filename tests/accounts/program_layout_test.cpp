// Where the program takes its resources from and whether it keeps its data in the user's data
// folder, for every way it can lie on a disk.
#include "accounts/program_layout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "accounts/RegistryN.h"
#include "platform/desktop.h"
#include "support/temp_dir.h"

using namespace zv;
namespace fs = std::filesystem;

namespace {

struct layout_case {
    const char* name;
    std::vector<const char*> language_folders;  // folders (below the root) that hold Languages/
    const char* executable;                     // below the root, or absolute
    const char* resources;                      // the expected resource folder, below the root or absolute
    bool installed;
};

void PrintTo(const layout_case& c, std::ostream* os) { *os << c.name; }

// The build under test: built in <root>/build from the sources in <root>/src, installed to
// <root>/installed.
t_build_folders build_in(const fs::path& root) {
    return {root / "build", root / "src" / "data", root / "installed" / "share" / "zidirevor"};
}

class ProgramLayout : public ::testing::TestWithParam<layout_case> {};

TEST_P(ProgramLayout, FindsResourcesAndDataFolder) {
    const layout_case& c = GetParam();
    zv::testing::temp_dir dir;
    for (const char* folder : c.language_folders) fs::create_directories(dir.path / folder / "Languages");
    const fs::path exe = dir.path / c.executable;  // an absolute executable stays as it is
    if (fs::path(c.executable).is_relative()) fs::create_directories(exe.parent_path());
    const t_program_layout layout = program_layout(exe, build_in(dir.path));
    EXPECT_EQ(layout.resource_folder.lexically_normal(), (dir.path / c.resources).lexically_normal());
    EXPECT_EQ(layout.installed, c.installed);
}

const layout_case layout_cases[] = {
    {"build_tree_takes_the_source_data", {"src/data"}, "build/src/watch/zidirevor", "src/data", false},
    {"moved_source_tree_leaves_a_copied_program", {}, "build/src/watch/zidirevor", "build/src/watch", false},
    {"home_local_prefix_is_installed", {".local/share/zidirevor"}, ".local/bin/zidirevor", ".local/share/zidirevor", true},
    {"any_prefix_with_its_share_folder_is_installed", {"usr/local/share/zidirevor"}, "usr/local/bin/zidirevor",
     "usr/local/share/zidirevor", true},
    {"bin_folder_without_share_is_a_copy", {}, "copy/bin/zidirevor", "copy/bin", false},
    {"copied_folder_with_its_languages", {"copy"}, "copy/zidirevor", "copy", false},
    {"copied_program_takes_the_installed_resources", {"installed/share/zidirevor"}, "copy/zidirevor",
     "installed/share/zidirevor", false},
    {"system_folder_without_share_is_installed", {}, "/opt/zv-no-such-folder/zidirevor", "/opt/zv-no-such-folder",
     true},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProgramLayout, ::testing::ValuesIn(layout_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramLayoutLinks, BuildTreeReachedThroughALinkIsStillTheBuildTree) {
    zv::testing::temp_dir dir;
    fs::create_directories(dir.path / "src" / "data" / "Languages");
    fs::create_directories(dir.path / "build" / "src" / "watch");
    fs::create_directory_symlink(dir.path / "build", dir.path / "link");
    const t_program_layout layout = program_layout(dir.path / "link" / "src" / "watch" / "zidirevor", build_in(dir.path));
    EXPECT_EQ(layout.resource_folder, dir.path / "src" / "data");
    EXPECT_FALSE(layout.installed);
}

// This test program lies in the build tree: it finds the source tree's languages, as the program
// does when scripts/run starts it, and keeps its data beside itself.
TEST(ProgramLayoutOfThisBuild, ProgramInTheBuildTreeFindsTheSourceLanguages) {
    const t_registry_places places = t_registry_places::for_this_program(executable_path());
    EXPECT_EQ(fs::weakly_canonical(places.resource_folder), fs::weakly_canonical(fs::path(ZV_SOURCE_DIR) / "data"));
    EXPECT_TRUE(fs::exists(places.resource_folder / "Languages" / "Russian.lng"));
    EXPECT_TRUE(places.data_folder.empty());
}

}  // namespace
