// The program's two executables, which lie in the same folder. The command the user starts does
// the command-line works itself without loading Qt (a check from a script or a status bar starts
// like a small C program, not like a desktop application) and hands the watcher over to the
// desktop program. The settings and accounts files are named after the command either way.
#pragma once

namespace zv {

inline constexpr const char* command_program_name = "zidirevor";
inline constexpr const char* desktop_program_name = "zidirevor-desktop";

}  // namespace zv
