// The field note: the small popup that a dialog shows, with a warning beep, beside an input control
// whose content it refuses. It disappears at the user's next mouse button press or key press,
// anywhere in the application. At most one note is shown at a time.
#pragma once

#include <QWidget>
#include <string>

#include "toolkit/HintsX.h"

namespace zv {

// The note's window: a hint window on the tool-tip background (clInfoBk).
class t_note : public t_hint {
    Q_OBJECT
public:
    t_note();
};

// Shows `text` (windows-1251 tagged text) with its top-left corner 17 px below (x, y), in screen
// coordinates, replacing a note that is shown. The beep and the window follow 10 ms later.
void show_note_at_point(int x, int y, const std::string& text);
// Gives `control` the focus when it is enabled and shows the note under its top edge, a fifth of
// its width from the left.
void show_note_at_control(QWidget* control, const std::string& text);
// As show_note_at_control, then ends the caller's operation silently with EAbort.
[[noreturn]] void show_note_at_control_and_abort(QWidget* control, const std::string& text);
void hide_note();

// Whether the note window is on the screen.
bool note_shown();
// The note waiting for its timer or shown; null when there is none.
QWidget* current_note();
// How many application-wide event filters the notes have installed (0 or 1).
int note_hook_count();

}  // namespace zv
