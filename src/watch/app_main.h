// The watcher as a desktop program: one instance per user, the settings store, the main window,
// and SIGTERM/SIGINT ending it the same orderly way as closing the window.
#pragma once

#include "watch/FormMainX.h"

namespace zv {

int run_watcher(int argc, char** argv);

// The windows the main window opens: the account editor, the preferences window and the mail
// manager.
t_main_windows program_windows(t_registry& settings, TForm1& form);

}  // namespace zv
