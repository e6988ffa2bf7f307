/*
 * Tests the file helpers. write_file_atomic either replaces a file's whole content or leaves the
 * old one, and leaves no temporary behind. read_file returns every byte, including embedded NULs.
 * File modes are forced only when asked. t_file_batch writes temporaries first and moves them at
 * commit to names the caller picks. Each test uses its own temp_dir, so a count of directory
 * entries shows any stray temporaries.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <filesystem>
#include <fstream>

#include "platform/errors.h"
#include "platform/file_store.h"
#include "support/temp_dir.h"

using namespace zv;
namespace fs = std::filesystem;
using zv::testing::mode_of;
using zv::testing::temp_dir;

TEST(Files, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
    temp_dir dir;
    fs::path file = dir.path / "data.tbl";
    // The explicit length 13 keeps the embedded NUL, which would otherwise cut the literal at
    // "first"; the read must return all 13 bytes.
    write_file_atomic(file, std::string("first\0version", 13));
    EXPECT_EQ(read_file(file), std::string("first\0version", 13));
    write_file_atomic(file, "second");
    EXPECT_EQ(read_file(file), "second");
    // One entry means no temporary file stayed beside data.tbl after either write.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(Files, ModesOfNewAndExistingFiles) {
    temp_dir dir;
    fs::path secret = dir.path / "accounts.inf";
    write_file_atomic(secret, "x", 0600, file_mode_rule::force);
    EXPECT_EQ(mode_of(secret), 0600u);
    chmod(secret.c_str(), 0640);
    // Without file_mode_rule::force, a rewrite of an existing file keeps its current 0640.
    write_file_atomic(secret, "y");  // keeps the mode the user gave it
    EXPECT_EQ(mode_of(secret), 0640u);
    write_file_atomic(secret, "z", 0600, file_mode_rule::force);
    EXPECT_EQ(mode_of(secret), 0600u);
}

TEST(Files, FailuresNameTheFileAndKeepTheOldOne) {
    temp_dir dir;
    EXPECT_THROW(read_file(dir.path / "missing"), Exception);
    try {
        write_file_atomic(dir.path / "no-such-folder" / "f", "x");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot create file"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("no-such-folder"), std::string::npos);
    }
    // A write that fails halfway (here: the file size limit) leaves the old file as it was.
    fs::path file = dir.path / "kept";
    write_file_atomic(file, "old");
    // Ignoring SIGXFSZ makes a write past the size limit return an error instead of killing the
    // test process.
    signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // With a limit of 4 bytes, "old" (3 bytes) fits and "a longer new text" (17 bytes) does not.
    small.rlim_cur = 4;
    setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_THROW(write_file_atomic(file, "a longer new text"), Exception);
    // The limit is restored before the checks so later writes are not cut short.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(read_file(file), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

// Files saved together: nothing under a final name until commit, then every file whole under a
// name of its own (a taken name gets the next one), no temporary left; an uncommitted batch leaves
// nothing behind.
TEST(Files, BatchOfNewFilesIsPlacedWholeAtCommit) {
    temp_dir dir;
    write_file_atomic(dir.path / "a.eml", "already there");
    auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    {
        t_file_batch batch(dir.path, 0666);
        ASSERT_EQ(batch.add(std::string("one\0x", 5), "a.eml"), 0);
        ASSERT_EQ(batch.add("two", "b.eml"), 0);
        EXPECT_EQ(entries().size(), 3u);  // the old file and two temporaries, no final name yet
        const auto placed = batch.commit([&](const std::string& name) {
            fs::path p = dir.path / name;
            // Drops the 4-character ".eml" and counts up until a free name turns up: "a.eml" is
            // taken, so it becomes "a[1].eml".
            for (int n = 1; fs::exists(p); ++n) p = dir.path / (name.substr(0, name.size() - 4) + "[" + std::to_string(n) + "].eml");
            return p;
        });
        ASSERT_EQ(placed.size(), 2u);
        EXPECT_EQ(placed[0].error, 0);
        EXPECT_EQ(placed[0].path, dir.path / "a[1].eml");
        EXPECT_EQ(placed[1].path, dir.path / "b.eml");
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"a.eml", "a[1].eml", "b.eml"}));
    EXPECT_EQ(read_file(dir.path / "a.eml"), "already there");
    EXPECT_EQ(read_file(dir.path / "a[1].eml"), std::string("one\0x", 5));
    {
        t_file_batch dropped(dir.path, 0666);
        ASSERT_EQ(dropped.add("never committed", "c.eml"), 0);
    }
    // The dropped batch's temporary is gone with it, so only the three committed files remain.
    EXPECT_EQ(entries().size(), 3u);
    t_file_batch nowhere(dir.path / "missing", 0666);
    // add returns the errno instead of throwing: ENOENT when the folder does not exist.
    EXPECT_EQ(nowhere.add("x", "d.eml"), ENOENT);
}
