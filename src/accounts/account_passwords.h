// Account passwords in the desktop's keyring. An account whose `flags` has 0x4000 keeps its
// password there and none in the accounts file; without a keyring the scrambled file holds it, as
// it always did.
//
// The keyring's calls may block (a locked keyring asks the user), so the work is split: the main
// thread says what the keyring must do (password_jobs), a worker does it (run_password_jobs), and
// the main thread takes the results back (apply_password_jobs). A password leaves the file only
// after the keyring has confirmed that it holds it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/keyring.h"
#include "records/MemoBaseX.h"

namespace zv {

constexpr std::int32_t flag_password_in_keyring = 0x4000;

bool password_in_keyring(const t_record& account);
t_keyring_key keyring_key_of(const t_record& account);
bool same_keyring_item(const t_keyring_key& a, const t_keyring_key& b);

// ---- a session's password --------------------------------------------------------------------

// The password a session logs in with: the one in memory, or, for an account in the keyring
// whose password memory lacks, the keyring's. Made on the main thread; fetch() runs on the
// session's worker, before the session.
struct t_login_password {
    std::string password;
    bool from_keyring = false;           // the password is still to come from the keyring
    std::shared_ptr<t_keyring> keyring;  // null: the keyring is not used
    t_keyring_key key;
    bool fetched = false;  // fetch() found it in the keyring

    // Worker thread. An empty text when the password is there (or never had to be fetched);
    // otherwise why not, for the account's state or error: the session must then not start,
    // since it would log in with an empty password.
    std::string fetch(const t_keyring_stop* stop);
};

// `keyring` may be null (the keyring is not used): an account in it then cannot log in until
// memory has its password, and fetch() says so.
t_login_password login_password(const t_record& account, std::shared_ptr<t_keyring> keyring);

// Main thread: a password fetched from the keyring stays in memory for the next sessions while
// the account is still the one it was fetched for.
void keep_fetched_password(t_record& account, const t_login_password& login);

// ---- keeping the file and the keyring in step ------------------------------------------------

// A keyring item that its account no longer finds under its key: the account was removed, or
// its server, port or user changed. A move copies the item to the account's new key (its
// password was not in memory to be stored again); otherwise the item is only removed. Either
// way the old item goes only while no account has its key.
struct t_keyring_leftover {
    t_keyring_key old_key;
    bool move = false;
    t_keyring_key new_key;
};

// Main thread, after the account editor's OK: what the edit leaves behind in the keyring.
// `before` and `was_in_keyring` describe the account as it was before the edit.
void note_keyring_edit(std::vector<t_keyring_leftover>& leftovers, const t_keyring_key& before, bool was_in_keyring,
                       const t_record& after);

enum class t_password_job_kind {
    store,   // the file holds the password: put it into the keyring
    lookup,  // the keyring holds it and memory lacks it: fetch it
    move,    // fetch it under old_key, store it under key, then (with clear_old) remove the old item
    clear,   // remove the item under old_key
};

struct t_password_job {
    t_password_job_kind kind = t_password_job_kind::store;
    t_keyring_key key;
    std::string password;  // store: what to store; lookup and move: what was found
    t_keyring_status status = t_keyring_status::failed;
    std::string message;
    t_keyring_key old_key;   // move and clear
    bool clear_old = false;  // move: no account has the old key any more
};

// Main thread: a store for every account with a password outside the keyring, a look-up for
// every account in the keyring whose password is not in memory yet, and a move or removal for
// each leftover (which are taken out of `leftovers`).
std::vector<t_password_job> password_jobs(const TMemoSystTableX& accounts,
                                          std::vector<t_keyring_leftover>* leftovers = nullptr);

// A worker: runs the jobs in order. When the keyring is not there, every job says so; once
// `stop` turns, the remaining jobs end as cancelled.
void run_password_jobs(t_keyring& keyring, std::vector<t_password_job>& jobs, const t_keyring_stop* stop = nullptr);

// Main thread: an account whose password the keyring now holds is marked for it (the file loses
// the password at the next save); a found password fills the account's password in memory.
// Accounts are found again by server, port and user, and a store counts only while the account
// still has the password that was stored, so an edit made meanwhile is never undone. A move or
// removal that could not be done goes back into `leftovers` for the next run. True when a mark
// was added, so the accounts file must be saved.
bool apply_password_jobs(TMemoSystTableX& accounts, const std::vector<t_password_job>& jobs,
                         std::vector<t_keyring_leftover>* leftovers = nullptr);

// The accounts' passwords as the file holds them: empty for the accounts in the keyring. Calls
// `write` with the table so blanked and restores the passwords afterwards, also when it throws.
void with_file_passwords(TMemoSystTableX& accounts, const std::function<void()>& write);

}  // namespace zv
