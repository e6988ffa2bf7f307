// The watcher as a desktop program: one instance per user, the settings store, the main window,
// and SIGTERM/SIGINT ending it the same orderly way as closing the window.
#pragma once

namespace zv {

int run_watcher(int argc, char** argv);

}  // namespace zv
