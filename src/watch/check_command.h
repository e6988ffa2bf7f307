// "zidirevor --check": every enabled account checked once, all at once, with the watcher's own
// worker code; one line per account on standard output.
#pragma once

#include <cstdio>

#include "accounts/RegistryN.h"

namespace zv {

// Prints "name<TAB>count<TAB>state" (UTF-8) per enabled account; 0 when every check succeeded,
// 1 otherwise. Writes no file.
int check_all_accounts(t_registry& settings, std::FILE* out);

}  // namespace zv
