#include "accounts/unkept_note.h"

#include "platform/codepage.h"

namespace zv {

std::string unkept_char_note(t_registry& settings, char32_t character) {
    std::string text = settings.text(194);
    const std::string name = code_point_name(character);
    const std::size_t mark = text.find("%s");
    // A language file whose line lacks the mark still names the character, at the end.
    if (mark == std::string::npos) text += " " + name;
    else text.replace(mark, 2, name);
    return "<c=clnavy>" + text;
}

}  // namespace zv
