// Message files: names, saving whole or not at all, the trash copy, the HTML file, trash files.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>

#include "manager/message_files.h"
#include "manager_fixture.h"
#include "platform/file_store.h"
#include "platform/files.h"

using namespace zv;
using zv::testing::manager_env;
namespace fs = std::filesystem;

namespace {

// Checks only the shape of UTF-8: the lead byte gives the sequence length and each following byte
// must be a continuation byte (10xxxxxx). That is enough to show a shortened name was not cut
// inside a multibyte character.
bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Lead byte 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx gives 4. A
        // stray continuation byte such as 0x80 gives 0 and fails. For example, 0xD0 >> 5 is 6, so
        // it starts a two-byte sequence.
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The i + n > size test catches a sequence that runs past the end, which is what a cut in
        // the middle of a character leaves.
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// An inbox record with a subject and a source.
t_record* message(manager_env& env, const std::string& subject, const std::string& source) {
    // The source memo is set only for a non-empty argument, so passing "" leaves in_source null;
    // the tests use that for a message with no source.
    t_record* r = env.manager.list.inbox.add();
    r->set_asstring(in_subject, subject);
    if (!source.empty()) r->set_asmemo(in_source, t_memo{static_cast<std::int32_t>(source.size()), source.data()});
    return r;
}

}  // namespace

TEST(MessageFiles, ValidFileName) {
    EXPECT_EQ(valid_file_name("Re: a/b\\c*d?e\"f<g>h|i\r\nj"), "Re_ a_b_c_d_e_f_g_h_i__j");
    // Non-ASCII text in the win encoding passes unchanged, and the comma and the period are
    // allowed.
    EXPECT_EQ(valid_file_name(win("Привет, мир.")), win("Привет, мир."));
}

TEST(MessageFiles, SameSubjectTwiceAndForbiddenCharacters) {
    manager_env env;
    const fs::path out = env.dir.path / "out";
    fs::create_directory(out);
    std::string error;
    // A target ending in a separator is a folder, so the file name comes from the subject.
    for (const char* subject : {"Report: 3/4", "Report: 3/4", "Report: 3/4"})
        ASSERT_TRUE(save_message(env.settings, *message(env, subject, "text\r\n"), out / "", error)) << error;
    // The first save keeps the plain name; later clashes get [1], [2] before the extension.
    EXPECT_EQ(zv::testing::file_names(out), (std::vector<std::string>{"Report_ 3_4.eml", "Report_ 3_4[1].eml", "Report_ 3_4[2].eml"}));
    // unique_file_name itself turns "/" into "." and keeps the extension after the last dot.
    EXPECT_EQ(unique_file_name(out, "a/b.txt", t_reuse::no), out / "a.b.txt");
    // No name is hidden (an empty subject) or cut short by a control byte.
    EXPECT_EQ(unique_file_name(out, ".eml", t_reuse::no), out / "_.eml");
    // The length 9 keeps the embedded NUL in the string; the NUL and the tab each become an
    // underscore.
    EXPECT_EQ(unique_file_name(out, std::string("a\0b\tc.eml", 9), t_reuse::no), out / "a_b_c.eml");
}

TEST(MessageFiles, LongSubjectIsCutWithinTheNameLimitAtACharacter) {
    manager_env env;
    const fs::path out = env.dir.path / "out";
    fs::create_directory(out);
    std::string subject;
    // 300 copies make 600 bytes, more than fits in one name.
    for (int i = 0; i < 300; ++i) subject += win("ж");  // two bytes each in UTF-8
    std::string error;
    fs::path first, second;
    ASSERT_TRUE(save_message(env.settings, *message(env, subject, "x\r\n"), out / "", error, &first)) << error;
    ASSERT_TRUE(save_message(env.settings, *message(env, subject, "y\r\n"), out / "", error, &second)) << error;
    for (const fs::path& p : {first, second}) {
        const std::string name = p.filename().string();
        // The limit counts bytes of the whole file name, including any [n] suffix and the
        // extension.
        EXPECT_LE(name.size(), name_limit) << name;
        EXPECT_TRUE(valid_utf8(name)) << name;
        EXPECT_TRUE(name.ends_with(".eml")) << name;
    }
    // The counter suffix still fits within the limit when the base is already cut to fit.
    EXPECT_TRUE(second.filename().string().ends_with("[1].eml"));
    // Each save writes its own source, so the [1] file holds the second text.
    EXPECT_EQ(read_file(second), "y\r\n");
    // A name of one character that does not fit is kept whole: the base is never empty.
    EXPECT_EQ(unique_file_name(out, std::string(300, 'a') + "." + std::string(100, 'b'), t_reuse::no).filename().string().size(),
              name_limit - 4);
}

TEST(MessageFiles, ANewFileNeverReplacesOneThatIsThere) {
    manager_env env;
    const fs::path file = env.dir.path / "taken.eml";
    // Seeds the file so both existing-file modes can be tried on it.
    write_file_atomic(file, "first");
    // With keep_existing the clash comes back as the errno value rather than an exception, and the
    // content is untouched.
    EXPECT_EQ(write_file_durable(file, "second", t_existing::keep_existing, 0600), EEXIST);
    EXPECT_EQ(read_file(file), "first");
    // With replace the same call returns 0 and overwrites the file.
    EXPECT_EQ(write_file_durable(file, "third", t_existing::replace, 0600), 0);
    EXPECT_EQ(read_file(file), "third");
    EXPECT_EQ(zv::testing::file_names(env.dir.path), std::vector<std::string>{"taken.eml"});  // no temporary file left
}

TEST(MessageFiles, SavingToANamedFileReplacesIt) {
    manager_env env;
    const fs::path file = env.dir.path / "chosen.eml";
    write_file_atomic(file, "old");
    std::string error;
    // A target that names a file is replaced in place; no unique name is chosen.
    ASSERT_TRUE(save_message(env.settings, *message(env, "s", "new\r\n"), file, error)) << error;
    EXPECT_EQ(read_file(file), "new\r\n");
    // The record has no source memo, so the save fails and the file keeps its earlier content.
    EXPECT_FALSE(save_message(env.settings, *message(env, "s", ""), file, error));  // no source: nothing written
    EXPECT_EQ(read_file(file), "new\r\n");
}

TEST(MessageFiles, AFailedSaveLeavesNoFileAndSaysWhy) {
    manager_env env;
    const fs::path out = env.dir.path / "out";
    fs::create_directory(out);
    std::string error;
    // A folder that is not there.
    EXPECT_FALSE(save_message(env.settings, *message(env, "s", "x"), env.dir.path / "missing" / "", error));
    // The error has the form "Error: <system text> [path]". The path is the file it would have
    // made, named from the subject.
    EXPECT_EQ(error, "Error: No such file or directory [" + (env.dir.path / "missing" / "s.eml").string() + "]");
    // A write that fails halfway (the file size limit): neither the file nor a piece of it stays.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // A soft limit of 1000 bytes, under the 5000-byte source, makes the write fail partway.
    small.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &small);
    const bool saved = save_message(env.settings, *message(env, "big", std::string(5000, 'x')), out / "", error);
    // The limit is restored before any check, so later file writes in the run are not cut off.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(saved);
    EXPECT_EQ(error, "Error: File too large [" + (out / "big.eml").string() + "]");
    // Neither the partial file nor a temporary file remains.
    EXPECT_TRUE(zv::testing::file_names(out).empty());
}

TEST(MessageFiles, TrashCopyIsPrivateAndGoesToTheTopOfALoadedTrashList) {
    manager_env env;
    t_message_list& list = env.manager.list;
    const fs::path trash = trash_folder(env.settings);
    // By default the trash folder lies under bin/Folders/Trash in the test directory, and it is
    // created with mode 0700.
    EXPECT_EQ(trash, env.dir.path / "bin" / "Folders" / "Trash");
    EXPECT_EQ(zv::testing::mode_of(trash), 0700u);
    // With the trash marked loaded and one record already in it, the checks below can show that
    // the new record goes to index 0.
    list.trash_loaded = true;
    list.trash.add();
    std::string error;
    fs::path written;
    t_record* unread = message(env, "head only", "");
    // The record has a header but no source, so save_to_trash writes the header.
    unread->set_asmemo(in_header, t_memo{4, "H: v"});
    ASSERT_TRUE(save_to_trash(list, *unread, trash, error, &written)) << error;
    EXPECT_EQ(read_file(written), "H: v");  // the source when there is one, else the header
    EXPECT_EQ(zv::testing::mode_of(written), 0600u);
    ASSERT_EQ(list.trash.count(), 2);
    EXPECT_EQ(list.trash.get_item(0)->get_asstring(tr_filename), written.string());
    // tr_size is the number of bytes written, here the 4 header bytes.
    EXPECT_EQ(list.trash.get_item(0)->get_asinteger(tr_size), 4);

    // The trash folder is a file: the copy fails with the system's message and the path.
    const fs::path not_a_folder = env.dir.path / "file";
    write_file_atomic(not_a_folder, "x");
    EXPECT_FALSE(save_to_trash(list, *unread, not_a_folder, error));
    // This error uses a different form from save_message: "<system text> (path)".
    EXPECT_EQ(error, "Not a directory (" + (not_a_folder / "head only.eml").string() + ")");
    env.settings.set("SaveDeleteFolder", utf8_to_win(not_a_folder.string()));
    // Once the SaveDeleteFolder setting points at a file, trash_folder throws instead of returning
    // a path.
    EXPECT_THROW(trash_folder(env.settings), Exception);
}

TEST(MessageFiles, DeletingTrashFiles) {
    manager_env env;
    t_message_list& list = env.manager.list;
    const fs::path file = env.dir.path / "a.eml";
    write_file_atomic(file, "Subject: a\r\n\r\n");
    // The arguments after the path are the deletion date and the size in bytes.
    t_record* r = list.add_trash_file(file, 1, 14);
    // Deleting removes both the file and its trash record.
    delete_trash_file(list, r);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(list.trash.count(), 0);
    // A file already gone is no error; one that cannot go raises with its name.
    delete_trash_file(list, list.add_trash_file(file, 1, 14));
    EXPECT_EQ(list.trash.count(), 0);
    // A non-empty directory with an .eml name cannot be removed as a file.
    fs::create_directories(env.dir.path / "d.eml" / "inside");
    t_record* dir = list.add_trash_file(env.dir.path / "d.eml", 1, 100);
    try {
        delete_trash_file(list, dir);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        // The exception text is the system message, two CRs, then the path.
        EXPECT_EQ(std::string(e.what()), "Is a directory\r\r" + (env.dir.path / "d.eml").string());
    }
    // When removal fails, the record stays in the list.
    EXPECT_EQ(list.trash.count(), 1);
}

TEST(MessageFiles, ReadFileInto) {
    manager_env env;
    const fs::path file = env.dir.path / "m.eml";
    write_file_atomic(file, "0123456789");
    t_record* r = env.manager.list.trash.add();
    // Reads at most 4 bytes into tr_header and returns true once the field is filled.
    EXPECT_TRUE(read_file_into(*r, tr_header, 4, file));
    EXPECT_EQ(r->get_asmemo(tr_header).length, 4);
    // Returns false when the field already holds a value.
    EXPECT_FALSE(read_file_into(*r, tr_header, 0, file));  // already filled
    // A limit of 0 reads the whole file, here 10 bytes.
    EXPECT_TRUE(read_file_into(*r, tr_source, 0, file));
    EXPECT_EQ(r->get_asmemo(tr_source).length, 10);
    // A missing file gives false rather than an exception.
    EXPECT_FALSE(read_file_into(*env.manager.list.trash.add(), tr_source, 0, env.dir.path / "none.eml"));
}

TEST(MessageFiles, HtmlDeclaresItsCharacterSet) {
    // A UTF-8 byte order mark is prepended, and with no head tag the meta tag goes first.
    EXPECT_EQ(html_with_charset("<p>x</p>"), "\xEF\xBB\xBF<meta charset=\"utf-8\"><p>x</p>");
    // The head tag is matched whatever its case and attributes, and the meta tag is placed right
    // after its '>'.
    EXPECT_EQ(html_with_charset("<!DOCTYPE html><HTML><Head lang=ru><title>t</title>"),
              "\xEF\xBB\xBF<!DOCTYPE html><HTML><Head lang=ru><meta charset=\"utf-8\"><title>t</title>");
    // "<header>" is no head tag, so the meta tag still goes first; the win text is converted to
    // UTF-8.
    EXPECT_EQ(html_with_charset("<header>" + win("я")), "\xEF\xBB\xBF<meta charset=\"utf-8\"><header>я");
}

TEST(MessageFiles, OpenHtmlWritesAPrivateFileAndOpensIt) {
    manager_env env;
    const fs::path runtime = env.dir.path / "runtime";
    fs::create_directory(runtime);
    // Changes this process's environment, so open_html writes under the test's runtime folder.
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const std::string message =
        "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
        "--b\r\nContent-Type: text/html; charset=koi8-r\r\n\r\n<html><head></head><body>\xF0\xD2\xC9\xD7\xC5\xD4</body></html>\r\n--b--\r\n";
    std::vector<fs::path> opened;
    // open_html hands the written path and an error string to the opener; this one records the
    // path and reports success.
    auto opener = [&](const fs::path& p, std::string&) {
        opened.push_back(p);
        return true;
    };
    std::string error;
    ASSERT_TRUE(open_html(message, opener, error)) << error;
    ASSERT_TRUE(open_html(message, opener, error)) << error;
    ASSERT_EQ(opened.size(), 2u);
    // The file has a fixed name in a zidirevor folder under the runtime folder, so the second call
    // writes the same path.
    EXPECT_EQ(opened[0], runtime / "zidirevor" / "qp_message.html");
    EXPECT_EQ(opened[1], opened[0]);  // reused
    EXPECT_EQ(zv::testing::mode_of(runtime / "zidirevor"), 0700u);
    EXPECT_EQ(zv::testing::mode_of(opened[0]), 0600u);
    const std::string html = read_file(opened[0]);
    // An empty head gets the meta tag inside it.
    EXPECT_NE(html.find("<head><meta charset=\"utf-8\"></head>"), std::string::npos) << html;
    // The koi8-r body is expected to be converted, so the UTF-8 text is found.
    EXPECT_NE(html.find("Привет"), std::string::npos) << html;

    // A message with no text/html part gives false with the error left empty, which sets it apart
    // from a failed open.
    EXPECT_FALSE(open_html("Content-Type: text/plain\r\n\r\nno html\r\n", opener, error));
    EXPECT_TRUE(error.empty());
    // The opener's false result and its error text are passed through.
    EXPECT_FALSE(open_html(message, [](const fs::path&, std::string& e) { e = "no browser"; return false; }, error));
    EXPECT_EQ(error, "no browser");

    // Without a runtime folder: a private folder of this user's in the temp folder.
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", env.dir.path.c_str(), 1);
    ASSERT_TRUE(open_html(message, opener, error)) << error;
    // The fallback folder name ends with the effective user id, so users sharing a temp folder do
    // not share it.
    EXPECT_EQ(opened.back().parent_path(), env.dir.path / ("zidirevor-" + std::to_string(geteuid())));
    unsetenv("TMPDIR");
}

TEST(MessageFiles, FileTable) {
    manager_env env;
    const fs::path folder = env.dir.path / "t";
    fs::create_directory(folder);
    write_file_atomic(folder / "one.eml", "12345");
    write_file_atomic(folder / "other.txt", "x");
    fs::create_directory(folder / "dir.eml");
    fs::create_symlink(folder / "missing", folder / "gone.eml");
    TMemoTableX table;
    // Returns 0 on success, otherwise an errno value. The pattern matches the regular file and the
    // dangling link, but the directory named dir.eml is not listed.
    ASSERT_EQ(list_files(table, folder, "*.eml"), 0);
    // Sorting makes the order of the two rows fixed for the checks.
    table.sort_by("file_name");
    ASSERT_EQ(table.count(), 2);
    EXPECT_EQ(table.get_item(0)->get_asstring("file_name"), "gone.eml");
    // An entry whose target is missing gets size -1.
    EXPECT_EQ(file_size_of(*table.get_item(0)), -1);
    // file_path holds the folder with a trailing separator, not the full path of the file.
    EXPECT_EQ(table.get_item(1)->get_asstring("file_path"), (folder / "").string());
    EXPECT_EQ(file_size_of(*table.get_item(1)), 5);
    EXPECT_FALSE(table.get_item(1)->get_asnull("file_lastwritetime"));
    EXPECT_EQ(list_files(table, env.dir.path / "none", "*.eml"), ENOENT);
}
