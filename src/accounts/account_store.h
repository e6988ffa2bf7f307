// The account table as the accounts file holds it: reading a table stream, bringing a table of an
// older version up to the fields of this one, and resetting the fields that mean something only
// while the program runs.
#pragma once

#include <string>

#include "records/MemoBaseX.h"

namespace zv {

// Loads the table from a table stream (the accounts file with its scrambling undone), migrates it
// and resets its runtime fields. Raises an exception when the stream is damaged or the table
// lacks a field or holds one that cannot be read as its use needs; the table is then unusable.
void load_account_table(TMemoSystTableX& accounts, std::string stream_bytes);

// Adds the fields an older version lacked, each filled as that version's accounts would have it.
void migrate_accounts(TMemoSystTableX& accounts);

// The checked flags from `check`, counts and states cleared (a failed check keeps its -1 and its
// text), every account due at once, no check running, no cached picture and no listing.
void reset_runtime_fields(TMemoSystTableX& accounts);

}  // namespace zv
