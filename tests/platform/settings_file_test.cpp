/*
 * Checks t_settings_file, a name-to-value store kept in an INI-style file: set_string and
 * set_integer fill it, save writes it, and load replaces its contents from disk. Texts and
 * integers are kept apart: integers are written with a dword: hex prefix, and texts get backslash
 * escapes wherever a character would change how the line reads. As a result, every name and value
 * comes back exactly. The reader must also take damaged or hand-written files without failing, and
 * load must tell a missing or empty file apart from one it cannot read.
 */
#include "platform/settings_file.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "platform/errors.h"
#include "platform/files.h"

using namespace zv;
namespace fs = std::filesystem;
using zv::testing::mode_of;
using zv::testing::temp_dir;

TEST(SettingsFile, TextsAndNamesComeBackExactly) {
    struct row {
        std::string name;
        std::string value;
    };
    // Each row is a name or value that an unescaped line would lose or misread: blanks at either
    // end, line breaks, equals signs, comment and section marks, a dword: prefix, control bytes
    // and a NUL.
    const row rows[] = {
        {"Plain", "value"},
        {"Empty", ""},
        {win("Папка"), win("/home/пользователь/Почта")},
        {"Equals", "a=b=c"},
        {"OnlyEquals", "="},
        {"Blanks", "  leading and trailing  "},
        {"OnlyBlanks", "   "},
        {"Tabs", "\tx\t"},
        {"Lines", "first\r\nsecond\nthird\r"},
        {"Backslashes", "C:\\path\\n\\"},
        {"EscapeLookalikes", "\\s\\x41\\t"},
        {"LooksLikeInteger", "dword:0000002a"},
        {"LooksLikeIntegerToo", "DWORD:1"},
        {"Comment", "; not a comment # either"},
        {"Section", "[Setup]"},
        {"Controls", std::string("\x01\x7f\0z", 4)},
        {"Unassigned", "\x98"},
        {"All", win("Ёё «цитата» №1 €")},
        // names that would otherwise break the line
        {"a=b", "name with equals"},
        {" padded name ", "x"},
        {";semicolon", "x"},
        {"#hash", "x"},
        {"[bracket", "x"},
        {"", "the empty name"},
        {"back\\slash\nname", "x"},
    };
    temp_dir dir;
    t_settings_file out(dir.path / "zidirevor.ini");
    for (const auto& r : rows) out.set_string(r.name, r.value);
    out.save();

    t_settings_file in(dir.path / "zidirevor.ini");
    // load returns true once it has read the file.
    ASSERT_TRUE(in.load());
    for (const auto& r : rows) {
        EXPECT_TRUE(in.has(r.name)) << r.name;
        EXPECT_EQ(in.get_string(r.name), r.value) << r.name;
        // A text never reads as an integer, even one that starts with dword:.
        EXPECT_EQ(in.get_integer(r.name), std::nullopt) << r.name;
    }
}

TEST(SettingsFile, IntegersComeBackAndDoNotReadAsTexts) {
    // -1 and INT32_MIN check that negative numbers survive the hex form.
    const std::int32_t values[] = {0, 1, -1, 42, INT32_MAX, INT32_MIN, 0x12345678};
    temp_dir dir;
    t_settings_file out(dir.path / "s.ini");
    for (std::int32_t v : values) out.set_integer("N" + std::to_string(v), v);
    out.save();
    t_settings_file in(dir.path / "s.ini");
    ASSERT_TRUE(in.load());
    for (std::int32_t v : values) {
        std::string name = "N" + std::to_string(v);
        EXPECT_EQ(in.get_integer(name), v) << name;
        // get_string gives nullopt for an integer value, just as get_integer does for a text.
        EXPECT_EQ(in.get_string(name), std::nullopt) << name;
    }
    EXPECT_EQ(in.get_integer("missing"), std::nullopt);
    EXPECT_EQ(in.get_string("missing"), std::nullopt);
    EXPECT_FALSE(in.has("missing"));

    // A value changes its type with the last set.
    in.set_string("N1", "one");
    EXPECT_EQ(in.get_integer("N1"), std::nullopt);
    EXPECT_EQ(in.get_string("N1"), "one");
    in.set_integer("N1", 7);
    EXPECT_EQ(in.get_string("N1"), std::nullopt);
    EXPECT_EQ(in.get_integer("N1"), 7);
}

TEST(SettingsFile, FileLayout) {
    temp_dir dir;
    t_settings_file s(dir.path / "s.ini");
    s.set_string(win("Каталог"), win(" /home/я "));
    s.set_integer("Width", -1);
    s.set_integer("Height", 480);
    s.set_string("Text", "dword:1");
    s.save();
    // There is one [Setup] section with the names sorted bytewise. Integers are eight lowercase
    // hex digits in two's complement: 480 is 000001e0 and -1 is ffffffff. A text starting with
    // dword: gets a leading backslash, blanks at its ends become \s, and windows-1251 text is
    // written as UTF-8.
    EXPECT_EQ(read_file(dir.path / "s.ini"),
              "[Setup]\n"
              "Height=dword:000001e0\n"
              "Text=\\dword:1\n"
              "Width=dword:ffffffff\n"
              "Каталог=\\s/home/я\\s\n");
}

TEST(SettingsFile, DamagedAndHandWrittenFiles) {
    struct row {
        const char* what;
        std::string text;
        std::vector<std::pair<std::string, std::optional<std::string>>> strings;
        std::vector<std::pair<std::string, std::optional<std::int32_t>>> integers;
    };
    // Each row writes raw file text, loads it and checks the values read back, where nullopt means
    // the name reads as missing or as the other type. A UTF-8 BOM, comments, other sections, lines
    // without = and blanks around names and values are all skipped.
    const row rows[] = {
        {"hand-written layout",
         "\xEF\xBB\xBF; made by hand\r\n# another comment\r\n[Other section]\r\n  Name  =  value  \r\nnot a value line\r\n",
         {{"Name", "value"}},
         {}},
        {"any section, last line wins", "[A]\nX=1\n[B]\nX=2\n", {{"X", "2"}}, {}},
        {"broken escapes stay literal", "A=end\\\nB=\\x4\nC=\\xZZ\nD=\\q\n",
         {{"A", "end\\"}, {"B", "\\x4"}, {"C", "\\xZZ"}, {"D", "q"}},
         {}},
        {"bad integers read as nothing", "A=dword:\nB=dword:123456789\nC=dword:xyz\nD=Dword:A\nE=dword:7fffffff\n",
         {{"A", std::nullopt}, {"B", std::nullopt}, {"C", std::nullopt}, {"D", std::nullopt}},
         {{"A", std::nullopt}, {"B", std::nullopt}, {"C", std::nullopt}, {"D", 10}, {"E", INT32_MAX}}},
        {"invalid UTF-8 becomes ?", "Name=a\xFF\xC3z\n", {{"Name", "a??z"}}, {}},
        {"a NUL and no final line end", std::string("X=a\0b\n\0\0=\0\nY=last", 17),
         {{"X", std::string("a\0b", 3)}, {"Y", "last"}},
         {}},
        {"only junk", "[\n=\n\\\n]]]]\n", {{"", ""}, {"Name", std::nullopt}}, {}},
    };
    temp_dir dir;
    for (const auto& r : rows) {
        // write_file_atomic puts the raw bytes in place, so the reader meets exactly this text.
        write_file_atomic(dir.path / "s.ini", r.text);
        t_settings_file s(dir.path / "s.ini");
        EXPECT_TRUE(s.load()) << r.what;
        // A trailing backslash and a short or bad \x escape stay as written, while an unknown
        // escape such as \q loses its backslash. The dword prefix matches in any case but needs
        // one to eight hex digits, which is why Dword:A gives 10 and nine digits give nothing.
        for (const auto& [name, value] : r.strings) EXPECT_EQ(s.get_string(name), value) << r.what << ": " << name;
        for (const auto& [name, value] : r.integers) EXPECT_EQ(s.get_integer(name), value) << r.what << ": " << name;
    }

    // Random bytes never break the reader, and what it read saves and loads as the same values.
    using namespace std::string_view_literals;
    // The alphabet holds the bytes that matter to the reader: separators, escapes, line ends,
    // letters of the dword prefix, hex digits and bytes outside ASCII. The sv literal also keeps
    // the final NUL inside the view.
    constexpr std::string_view alphabet = "=\\\n\r\t [];#dword:x0aZ\x98\xD0\xFF\0"sv;
    // The fixed seed makes each run test the same 200 files.
    std::mt19937 random(12345);
    for (int round = 0; round < 200; ++round) {
        // Lengths run from 0 to 299, so empty files are among them.
        std::string junk(static_cast<size_t>(random() % 300), '\0');
        for (char& c : junk) c = alphabet[random() % alphabet.size()];
        write_file_atomic(dir.path / "junk.ini", junk);
        t_settings_file first(dir.path / "junk.ini");
        ASSERT_TRUE(first.load());
        // The first save turns the junk into normal form. Loading and saving that again must give
        // the same bytes, so whatever the reader keeps, the writer can express.
        first.save();
        std::string once = read_file(dir.path / "junk.ini");
        t_settings_file second(dir.path / "junk.ini");
        ASSERT_TRUE(second.load());
        second.save();
        EXPECT_EQ(read_file(dir.path / "junk.ini"), once) << junk;
    }
}

TEST(SettingsFile, MissingFilesAndFolders) {
    temp_dir dir;
    t_settings_file s(dir.path / "deeper" / "still" / "s.ini");
    s.set_string("Kept", "x");
    EXPECT_FALSE(s.exists());
    // A missing file fails to load and clears the value set before it.
    EXPECT_FALSE(s.load());
    EXPECT_FALSE(s.has("Kept"));  // a failed load leaves no values behind

    s.set_string("Name", "value");
    s.save();  // makes the missing folders
    EXPECT_TRUE(s.exists());
    // The file can be read by its owner only, and each folder that save makes gets 0700.
    EXPECT_EQ(mode_of(s.path()), 0600u);
    EXPECT_EQ(mode_of(dir.path / "deeper"), 0700u);
    EXPECT_EQ(mode_of(dir.path / "deeper" / "still"), 0700u);

    t_settings_file folder(dir.path / "deeper");
    EXPECT_FALSE(folder.load());

    // A folder cannot be made where a file is.
    t_settings_file blocked(s.path() / "s.ini");
    // s.path() is now a file, so making it a folder for blocked must throw.
    EXPECT_THROW(blocked.save(), Exception);
}

// What is at the file's path, and whether load() must report that it could not read it. The tests
// run as root, whom file modes do not stop, so the unreadable cases are made of things that fail
// for anybody.
struct path_case {
    const char* name;
    void (*make)(const fs::path& file);
    // When true, load_error must begin by naming the path; otherwise it must stay empty.
    bool reported;
};

TEST(SettingsFile, LoadTellsMissingFromUnreadable) {
    // A missing file and a dangling link both count as absent, not as read failures, while an
    // empty file is a successful load of nothing.
    const path_case cases[] = {
        {"nothing", [](const fs::path&) {}, false},
        {"dangling_link", [](const fs::path& f) { fs::create_symlink(f.parent_path() / "gone.ini", f); }, false},
        {"empty_file", [](const fs::path& f) { write_file_atomic(f, ""); }, false},
        {"folder", [](const fs::path& f) { fs::create_directory(f); }, true},
        {"link_loop", [](const fs::path& f) { fs::create_symlink(f, f); }, true},
        {"pipe", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, true},
        // A regular file whose every read fails (an unmapped address of this process).
        {"read_fails", [](const fs::path& f) { fs::create_symlink("/proc/self/mem", f); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        const fs::path file = dir.path / "s.ini";
        c.make(file);
        t_settings_file s(file);
        s.set_string("Left", "over");
        const bool loaded = s.load();  // a pipe must not block
        // Only the empty file loads; every other case returns false.
        EXPECT_EQ(loaded, std::string(c.name) == "empty_file");
        // Whether load succeeds or fails, values set before it are gone.
        EXPECT_FALSE(s.has("Left"));
        if (c.reported) {
            // rfind from position 0 checks that the message starts with the quoted path followed
            // by a full stop and a blank.
            EXPECT_EQ(s.load_error().rfind("Cannot open file \"" + file.string() + "\". ", 0), 0u) << s.load_error();
        } else {
            EXPECT_EQ(s.load_error(), "");
        }
    }
}
