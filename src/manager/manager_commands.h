// The mail manager from the command line, on the manager's own workers and lists, without a
// display: "zidirevor --list [ACCOUNT]" and "zidirevor --save ACCOUNT FOLDER".
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "accounts/RegistryN.h"

namespace zv {

// Prints the inbox list of every enabled account, or of the account named (UTF-8), one message a
// line, tab-separated UTF-8: account, number, date, from, subject, size, attachment flag, spam
// flag. Errors go to `err`; 0 when every account was listed, 1 otherwise. Writes no file.
int list_messages(t_registry& settings, const std::string& account_name, std::FILE* out, std::FILE* err);

// Reads every message of the account named whole and saves each into the folder as an .eml file
// named after its subject (unique names), leaving the messages on the server; prints the number
// saved. 0 when all were saved, 1 otherwise, 128 + the signal when SIGINT, SIGTERM or SIGHUP
// stopped it (the messages saved until then are whole, and no temporary file is left).
int save_messages(t_registry& settings, const std::string& account_name, const std::filesystem::path& folder,
                  std::FILE* out, std::FILE* err);

}  // namespace zv
