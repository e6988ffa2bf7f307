// Adding, editing and removing an account, with the editor dialog passed in, so that the rules
// (the new account's values, what OK changes, the question before removing) hold without widgets.
#pragma once

#include <functional>

#include "accounts/RegistryN.h"

namespace zv {

// The account editor: edits the record in place and returns true for OK.
using t_account_editor = std::function<bool(t_record& account)>;

// Opens the editor on a new account with the default values; on OK appends it to the account
// table. Returns the new record's index, or -1 when the editor was cancelled.
int new_account(t_registry& settings, const t_account_editor& edit);

// Opens the editor on the account itself; on OK its interval starts again, and a keyring item
// that the edit leaves under an old key is noted in settings.keyring_leftovers. True for OK.
bool edit_account(t_registry& settings, t_record& account, const t_account_editor& edit);

// Asks "Remove account: <name>?" and removes it on "Yes", waiting (while serving the workers'
// calls) for a running check of it to end first. True when it was removed; its keyring item is
// then noted in settings.keyring_leftovers.
bool remove_account(t_registry& settings, int index, const std::function<void()>& serve);

}  // namespace zv
