// Entry point of the desktop program: the mail watcher with its windows. Started by the
// "zidirevor" command, which does the command-line works itself.
#include "watch/app_main.h"

int main(int argc, char** argv) { return zv::run_watcher(argc, argv); }
