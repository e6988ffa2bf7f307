// The trash reader: the folder's message files, newest first, into the trash list.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "manager_fixture.h"
#include "platform/files.h"

using namespace zv;
using zv::testing::manager_env;
namespace fs = std::filesystem;

namespace {

// A message file of exactly `size` bytes, last written `age` minutes ago.
void put(const fs::path& file, const std::string& subject, std::size_t size, int age) {
    std::string text = "From: a@example.org\r\nSubject: " + subject + "\r\n\r\n";
    text.resize(std::max(size, text.size()), 'x');
    text.resize(size);
    write_file_atomic(file, text);
    const std::time_t when = std::time(nullptr) - age * 60;
    timespec times[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, file.c_str(), times, 0);
}

}  // namespace

TEST(TrashReader, ReadsSmallLargeAndUnreadableFiles) {
    manager_env env;
    const fs::path trash = env.dir.path / "trash";
    fs::create_directory(trash);
    env.settings.set("SaveDeleteFolder", utf8_to_win(trash.string()));
    put(trash / "tiny.eml", "tiny", 50, 1);            // too short to be a message: skipped
    put(trash / "small.eml", "small", 4096, 2);
    put(trash / "large.eml", "large", 3 << 20, 3);
    put(trash / "older.eml", "older", 4097, 5);
    put(trash / "notes.txt", "not a message", 500, 0);
    fs::create_symlink(trash / "nowhere", trash / "broken.eml");  // listed, but cannot be read
    fs::create_directory(trash / "folder.eml");

    env.run([&] { EXPECT_TRUE(env.manager.read_trash()); });
    const TMemoTableX& list = env.manager.list.trash;
    std::vector<std::string> subjects;
    for (int i = 0; i < list.count(); ++i) subjects.push_back(list.get_item(i)->get_asstring(tr_subject));
    // Newest first; the unreadable file (its time unknown) last, with empty fields. It is
    // reported, and the files after it would still be read.
    EXPECT_EQ(subjects, (std::vector<std::string>{"small", "large", "older", "null"}));
    ASSERT_EQ(env.view.errors.size(), 1u) << env.view.all_errors();
    EXPECT_EQ(env.view.errors[0], "Error: No such file or directory (" + (trash / "broken.eml").string() + ")");
    EXPECT_FALSE(list.get_item(0)->get_asnull(tr_source));  // 4096 bytes: whole
    EXPECT_TRUE(list.get_item(1)->get_asnull(tr_source));
    EXPECT_EQ(list.get_item(1)->get_asmemo(tr_header).length, 4096);
    EXPECT_EQ(list.get_item(1)->get_asinteger(tr_size), 3 << 20);
    EXPECT_TRUE(list.get_item(3)->get_asnull(tr_header));
    EXPECT_TRUE(env.manager.list.trash_loaded);
    EXPECT_FALSE(env.manager.trash_busy());

    // Read only while the list is empty; a refresh empties it first.
    EXPECT_FALSE(env.manager.read_trash());
    env.run([&] { EXPECT_TRUE(env.manager.refresh_trash()); });
    EXPECT_EQ(env.manager.list.trash.count(), 4);
}

TEST(TrashReader, AMissingTrashFolderIsMadeAndEmpty) {
    manager_env env;
    env.run([&] { env.manager.read_trash(); });
    EXPECT_TRUE(env.view.errors.empty()) << env.view.all_errors();
    EXPECT_TRUE(fs::is_directory(env.dir.path / "bin" / "Folders" / "Trash"));
    EXPECT_EQ(env.manager.list.trash.count(), 0);
}
