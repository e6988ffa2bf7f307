// The welcome of a new user: at the very first start (no accounts file existed) the main window
// opens with the account editor on the sample account, so that the first thing a new user meets
// is the place to enter their mailbox. Later starts stay quiet in the tray.
#pragma once

namespace zv {

class TForm1;
class t_registry;

// Opens the main window and the editor when this is the first start; returns whether it was.
// Whatever the user chooses in the editor, the accounts file is written at the next timer tick,
// so that the next start is not a first one.
bool welcome_new_user(TForm1& form, t_registry& settings);

}  // namespace zv
