// The user-interface texts: the built-in English set and the language files that replace it.
//
// A language file <folder>/<language>.lng is windows-1251 text, one text a line (CR LF or LF):
// line 0 is the mark "TXT", line n is the text with index n. A missing or empty line, a file
// without the mark or no file at all leaves the built-in English text in place.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zv {

// The highest text index. Texts past 191 are this program's own additions.
constexpr int text_count = 200;

// The built-in English text of an index, or nullptr when the index has none.
const char* builtin_text(int index);

// The texts of the chosen language: keeps the lines of the last language file it read and reads
// another one only when the language changes.
class t_texts_store {
public:
    explicit t_texts_store(std::filesystem::path languages_folder);

    // The text of an index in `language` (a windows-1251 name, the file name without ".lng"):
    // the language file's line when it has one, else the built-in text, else "(unknown string)".
    std::string text(int index, const std::string& language);

    // The languages one can choose: the "*.lng" files of the folder (names without the extension,
    // as windows-1251) and "English", sorted, each once.
    static std::vector<std::string> language_list(const std::filesystem::path& folder);

private:
    void load(const std::string& language);

    std::filesystem::path folder_;
    std::string language_;
    bool loaded_ = false;
    std::vector<std::string> lines_;
};

}  // namespace zv
