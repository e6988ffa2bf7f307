/*
 * Tests how interface texts are looked up by index: built-in English texts, a store that reads
 * "<language>.lng" files from a folder, and the list of languages in a folder. Each test builds a
 * t_texts_store over a temporary folder or the shipped data/Languages folder. It writes .lng files
 * whose first line must be exactly "TXT", then checks text(index, language). The result is the
 * file's line at that index, else the built-in text, else the unknown-string text. The store keeps
 * the lines of the last language it read and reads a file again only when the language changes.
 */
#include "accounts/texts.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// Creates a unique folder under /tmp and deletes it with all its contents on destruction; mkdtemp
// fills in the XXXXXX in place, so the template must be a writable array.
struct temp_dir {
    fs::path path;
    temp_dir() {
        char name[] = "/tmp/zv-texts-XXXXXX";
        path = mkdtemp(name);
    }
    ~temp_dir() { fs::remove_all(path); }
};

// Binary mode keeps "\r\n" and "\n" exactly as given, and trunc makes a second write replace the
// file, which the reload test relies on.
void write_bytes(const fs::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

// The lines joined with `eol` after every line, as a language file holds them.
std::string join_lines(const std::vector<std::string>& lines, const std::string& eol = "\r\n") {
    std::string data;
    for (const auto& l : lines) data += l + eol;
    return data;
}

// What the store returns when an index has neither a file line nor a built-in text.
const std::string unknown = "(unknown string)";

struct builtin_case {
    int index;
    const char* text;
};

// The temporary folder holds no English.lng, so the store's answer for "English" must fall back to
// the built-in text.
TEST(Texts, BuiltinTextsOfSampleIndexesAreExact) {
    const builtin_case cases[] = {
        {1, "Edit"},
        {26, "Messages"},
        {27, "Can't remove. Executed check."},
        {59, "on notifycation"},
        {96, "Press %s for reception"},
        {115, "Nothing not to do"},
        {128, "Reply"},
        {139, "Show partly received text"},
        {60, "Desktop's mail sound"},
        {153, "Start automatically when I log in"},
        {154, "Checking the mail"},
        {191, "Close"},
    };
    temp_dir dir;
    t_texts_store store(dir.path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        ASSERT_NE(builtin_text(c.index), nullptr);
        EXPECT_STREQ(builtin_text(c.index), c.text);
        EXPECT_EQ(store.text(c.index, "English"), c.text);
    }
}

// The program runs on the Linux desktop: no text the user reads speaks of Windows, in English or in
// the shipped Russian file (which says "Windows" in Latin letters when it does).
TEST(Texts, NoTextNamesWindows) {
    // The real shipped folder under the source tree, so this checks the files users get.
    const fs::path folder = fs::path(ZV_SOURCE_DIR) / "data" / "Languages";
    t_texts_store store(folder);
    for (int i = 1; i <= text_count; ++i) {
        SCOPED_TRACE(i);
        for (const char* language : {"English", "Russian"}) {
            // Lowercasing first makes the search catch any capitalisation.
            const std::string text = win_lowercase(store.text(i, language));
            EXPECT_EQ(text.find("windows"), std::string::npos) << language << ": " << text;
        }
    }
    EXPECT_EQ(store.text(60, "Russian"), win("Звук почты рабочего стола"));
}

TEST(Texts, IndexesWithoutTextHaveNone) {
    // Indexes 0 to 200 are 201 values; these 12 have no built-in text, which leaves the 189
    // counted below.
    const std::vector<int> gaps = {0, 5, 7, 28, 29, 30, 31, 67, 76, 99, 100, 148};
    EXPECT_EQ(text_count, 200);
    int with_text = 0;
    for (int i = 0; i <= text_count; ++i) {
        bool gap = std::find(gaps.begin(), gaps.end(), i) != gaps.end();
        EXPECT_EQ(builtin_text(i) == nullptr, gap) << i;
        if (builtin_text(i)) {
            ++with_text;
            EXPECT_STRNE(builtin_text(i), "") << i;
        }
    }
    EXPECT_EQ(with_text, 189);
    // Indexes outside 0..200 on either side have no built-in text.
    for (int i : {-1, -1000, 201, 202, 100000}) EXPECT_EQ(builtin_text(i), nullptr) << i;
}

TEST(Texts, UnknownIndexesGiveTheUnknownText) {
    temp_dir dir;
    t_texts_store store(dir.path);
    // Gaps and out-of-range indexes give the unknown text whether or not a language file exists.
    for (int i : {0, 5, 148, 201, 202, -1}) {
        EXPECT_EQ(store.text(i, "English"), unknown) << i;
        EXPECT_EQ(store.text(i, "Missing"), unknown) << i;
    }
    // A missing folder is no different from a folder without the file.
    t_texts_store nowhere(dir.path / "absent");
    EXPECT_EQ(nowhere.text(25, "German"), "Checking");
    EXPECT_EQ(nowhere.text(-1, "German"), unknown);
}

TEST(Texts, FileWithoutTheMarkIsIgnored) {
    temp_dir dir;
    // Anything but exactly "TXT" is rejected; with CR LF joining, "TXT\r" reads as "TXT" plus a
    // lone CR, which stays in the line.
    const std::vector<std::string> firsts = {"", "txt", "TXT ", " TXT", "TEXT", "TXT\r"};
    for (const auto& first : firsts) {
        SCOPED_TRACE(first);
        write_bytes(dir.path / "Bad.lng", join_lines({first, "One", "Two", "Three"}));
        t_texts_store store(dir.path);
        EXPECT_EQ(store.text(1, "Bad"), "Edit");
        EXPECT_EQ(store.text(3, "Bad"), "Remove");
    }
    // An empty file has no mark line at all.
    write_bytes(dir.path / "Empty.lng", "");
    t_texts_store store(dir.path);
    EXPECT_EQ(store.text(2, "Empty"), "New");
}

TEST(Texts, ShortFileTranslatesItsLinesAndFallsBackAfterThem) {
    temp_dir dir;
    std::vector<std::string> lines = {"TXT"};
    for (int i = 1; i < 50; ++i) lines.push_back("T" + std::to_string(i));
    // Both CR LF and bare LF line ends are accepted.
    for (const std::string eol : {"\r\n", "\n"}) {
        SCOPED_TRACE(eol.size());
        write_bytes(dir.path / "Short.lng", join_lines(lines, eol));
        t_texts_store store(dir.path);
        // Indexes without a built-in text (5, 7, 28-31) take the file's line too.
        for (int i = 1; i < 50; ++i) EXPECT_EQ(store.text(i, "Short"), "T" + std::to_string(i)) << i;
        // Past the file's last line, index 50 falls back to the built-in text.
        EXPECT_EQ(store.text(50, "Short"), "Save as");
        // Index 67 is a gap, so there is neither a file line nor a built-in text.
        EXPECT_EQ(store.text(67, "Short"), unknown);
        EXPECT_EQ(store.text(191, "Short"), "Close");
        EXPECT_EQ(store.text(-1, "Short"), unknown);
    }
    // A last line without a line end still counts.
    write_bytes(dir.path / "Tail.lng", "TXT\r\nA\r\nB");
    t_texts_store store(dir.path);
    EXPECT_EQ(store.text(2, "Tail"), "B");
    EXPECT_EQ(store.text(3, "Tail"), "Remove");
}

TEST(Texts, EmptyLineFallsBackToBuiltinText) {
    temp_dir dir;
    // File lines give index 1 "", 2 the Cyrillic word, 3 to 5 "", and 6 "Sprache".
    write_bytes(dir.path / "Gaps.lng", join_lines({"TXT", "", win("Создать"), "", "", "", "Sprache"}));
    t_texts_store store(dir.path);
    EXPECT_EQ(store.text(1, "Gaps"), "Edit");
    EXPECT_EQ(store.text(2, "Gaps"), win("Создать"));
    EXPECT_EQ(store.text(3, "Gaps"), "Remove");
    // Index 5 has an empty line and no built-in text, so it gets the unknown text.
    EXPECT_EQ(store.text(5, "Gaps"), unknown);
    EXPECT_EQ(store.text(6, "Gaps"), "Sprache");
}

TEST(Texts, TextsStayWindows1251AndLinesKeepTheirSpaces) {
    temp_dir dir;
    const std::string cyrillic = win("Проверка почты ");
    // The CR LF after "a\rb" ends index 2; the 150 LFs then form empty lines for indexes 3 to 152,
    // so the Cyrillic line becomes index 153, trailing space included.
    write_bytes(dir.path / "Ru.lng", join_lines({"TXT", " Edit ", "a\rb"}) + std::string(150, '\n') + cyrillic + "\r\n");
    t_texts_store store(dir.path);
    EXPECT_EQ(store.text(1, "Ru"), " Edit ");
    EXPECT_EQ(store.text(2, "Ru"), "a\rb");  // a lone CR is no line end
    EXPECT_EQ(store.text(3, "Ru"), "Remove");
    EXPECT_EQ(store.text(153, "Ru"), cyrillic);
}

// Same temporary folder throughout, so each language switch shows whether the store read its file
// again.
TEST(Texts, ChangingTheLanguageReloadsTheFile) {
    temp_dir dir;
    write_bytes(dir.path / "One.lng", join_lines({"TXT", "one-1", "one-2"}));
    write_bytes(dir.path / "Two.lng", join_lines({"TXT", "two-1"}));
    t_texts_store store(dir.path);
    EXPECT_EQ(store.text(1, "One"), "one-1");
    EXPECT_EQ(store.text(2, "One"), "one-2");
    EXPECT_EQ(store.text(1, "Two"), "two-1");
    EXPECT_EQ(store.text(2, "Two"), "New");
    EXPECT_EQ(store.text(1, "English"), "Edit");

    // The lines of the current language are kept: a changed file is read again only after the
    // language has changed.
    EXPECT_EQ(store.text(1, "One"), "one-1");
    // Rewritten while "One" is current, the file is not read again, so the old line stays until
    // the language changes.
    write_bytes(dir.path / "One.lng", join_lines({"TXT", "new-1"}));
    EXPECT_EQ(store.text(1, "One"), "one-1");
    EXPECT_EQ(store.text(1, "Two"), "two-1");
    // After switching to "Two" and back, the new file is read; it has one line, so index 2 falls
    // back to "New".
    EXPECT_EQ(store.text(1, "One"), "new-1");
    EXPECT_EQ(store.text(2, "One"), "New");

    // A file removed meanwhile leaves the built-in texts.
    fs::remove(dir.path / "Two.lng");
    EXPECT_EQ(store.text(1, "Two"), "Edit");
}

TEST(Texts, LanguageNameIsWindows1251AndTheFileNameUtf8) {
    temp_dir dir;
    // The file name is written as a UTF-8 literal while the language is passed through win(), so
    // the store must convert the name to find the file.
    write_bytes(dir.path / "Українська.lng", join_lines({"TXT", win("Змінити")}));
    t_texts_store store(dir.path);
    EXPECT_EQ(store.text(1, win("Українська")), win("Змінити"));
    EXPECT_EQ(store.text(2, win("Українська")), "New");
    EXPECT_EQ(store.text(1, "English"), "Edit");
}

TEST(Texts, ShippedRussianFileCoversEveryBuiltinText) {
    const fs::path folder = fs::path(ZV_SOURCE_DIR) / "data" / "Languages";
    const std::string data = read_file(folder / "Russian.lng");
    // Every line ends with CR LF.
    std::vector<std::string> lines;
    // Splits on CR LF and fails if any trailing part lacks one.
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "line " << lines.size() << " has no CR LF";
        lines.push_back(data.substr(start, end - start));
        start = end + 2;
    }
    // Index 0 holds the mark, so the file needs text_count + 1 lines.
    ASSERT_GE(lines.size(), static_cast<size_t>(text_count + 1));
    EXPECT_EQ(lines[0], "TXT");
    // The first LF must sit right after the first CR; with equal counts below, no line holds a
    // stray CR or LF.
    EXPECT_EQ(data.find('\n'), data.find("\r\n") + 1);
    EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), std::count(data.begin(), data.end(), '\r'));

    t_texts_store store(folder);
    for (int i = 1; i <= text_count; ++i) {
        SCOPED_TRACE(i);
        const std::string& line = lines[static_cast<size_t>(i)];
        // A gap index must have an empty line in the file and still give the unknown text.
        if (!builtin_text(i)) {
            EXPECT_EQ(line, "");
            EXPECT_EQ(store.text(i, "Russian"), unknown);
            continue;
        }
        EXPECT_NE(line, "");
        EXPECT_EQ(store.text(i, "Russian"), line);
        EXPECT_EQ(utf8_to_win(win_to_utf8(line)), line);  // decodes whole, no 0x98
        // "\xEF\xBF\xBD" is UTF-8 for the replacement character, which marks a byte that failed to
        // decode.
        EXPECT_EQ(win_to_utf8(line).find("\xEF\xBF\xBD"), std::string::npos);
    }
    EXPECT_EQ(store.text(26, "Russian"), win("Сообщений"));
    EXPECT_EQ(store.text(25, "Russian"), win("Проверка"));
    EXPECT_EQ(store.text(10, "Russian"), win("Завершить работу программы?"));
    EXPECT_EQ(store.text(128, "Russian"), win("Ответить"));
    EXPECT_EQ(store.text(139, "Russian"), win("Показывать частично полученный текст"));
    // Exactly one '%', and it belongs to "%s", so the text takes one format argument.
    EXPECT_NE(store.text(96, "Russian").find("%s"), std::string::npos);
    EXPECT_EQ(store.text(96, "Russian").find('%'), store.text(96, "Russian").rfind('%'));
    EXPECT_EQ(store.text(27, "Russian").back(), '.');
    EXPECT_EQ(store.text(5, "Russian"), unknown);
    EXPECT_EQ(store.text(1, "English"), "Edit");
}

TEST(Texts, LanguageListNamesTheLngFilesAndEnglish) {
    temp_dir dir;
    // Only regular files ending in lowercase ".lng" count; the ".utf8", ".LNG", ".txt" and folder
    // entries must be skipped.
    for (const char* name : {"Russian.lng", "German.lng", "English.lng", "Українська.lng", "notes.txt",
                             "Russian.lng.utf8", "Polish.LNG"})
        write_bytes(dir.path / name, "TXT\r\n");
    fs::create_directory(dir.path / "Folder.lng");
    // English.lng is listed once, and the expected list is in byte order, with the Windows-1251
    // name after the Latin ones.
    const std::vector<std::string> expected = {"English", "German", "Russian", win("Українська")};
    EXPECT_EQ(t_texts_store::language_list(dir.path), expected);

    temp_dir empty;
    // English is listed even with no files or no folder at all.
    EXPECT_EQ(t_texts_store::language_list(empty.path), std::vector<std::string>{"English"});
    EXPECT_EQ(t_texts_store::language_list(empty.path / "absent"), std::vector<std::string>{"English"});
}

}  // namespace
}  // namespace zv
