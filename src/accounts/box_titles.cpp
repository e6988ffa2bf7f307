/*
 * Picks a message-box title by the kind's position in a table of English and UTF-8 Russian words,
 * converting the Russian one to windows-1251.
 */
#include "accounts/box_titles.h"

#include "platform/codepage.h"

namespace zv {

std::string box_title(t_box_kind kind, std::string_view language) {
    struct titles {
        const char* english;
        const char* russian;  // UTF-8 here, windows-1251 in the result
    };
    static constexpr titles by_kind[] = {
        {" Warning", " Предупреждение"},
        {" Error", " Ошибка"},
        {" Information", " Информация"},
        {" Question", " Вопрос"},
    };
    const titles& t = by_kind[static_cast<int>(kind)];
    return language == "Russian" ? utf8_to_win(t.russian) : std::string(t.english);
}

// Only the first two characters count, so "ru_RU.UTF-8" and "ru" give Russian, while an empty or
// one-letter locale gives English.
std::string language_of_locale(std::string_view locale) {
    return locale.substr(0, 2) == "ru" ? "Russian" : "English";
}

}  // namespace zv
