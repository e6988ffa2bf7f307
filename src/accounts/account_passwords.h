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
#include <string>
#include <vector>

#include "platform/keyring.h"
#include "records/MemoBaseX.h"

namespace zv {

constexpr std::int32_t flag_password_in_keyring = 0x4000;

bool password_in_keyring(const t_record& account);
t_keyring_key keyring_key_of(const t_record& account);

enum class t_password_job_kind {
    store,   // the file holds the password: put it into the keyring
    lookup,  // the keyring holds it and memory lacks it: fetch it
};

struct t_password_job {
    t_password_job_kind kind = t_password_job_kind::store;
    t_keyring_key key;
    std::string password;  // store: what to store; lookup: what was found
    t_keyring_status status = t_keyring_status::failed;
    std::string message;
};

// Main thread: a store for every account with a password outside the keyring, a look-up for
// every account in the keyring whose password is not in memory yet.
std::vector<t_password_job> password_jobs(const TMemoSystTableX& accounts);

// A worker: runs the jobs in order. When the keyring is not there, every job says so.
void run_password_jobs(t_keyring& keyring, std::vector<t_password_job>& jobs);

// Main thread: an account whose password the keyring now holds is marked for it (the file loses
// the password at the next save); a found password fills the account's password in memory.
// Accounts are found again by server, port and user, and a store counts only while the account
// still has the password that was stored, so an edit made meanwhile is never undone. True when
// a mark was added, so the accounts file must be saved.
bool apply_password_jobs(TMemoSystTableX& accounts, const std::vector<t_password_job>& jobs);

// For a work that may block (the command line): fetches every password that the keyring holds
// and memory lacks, at once. Passwords it cannot fetch stay empty; the works then fail to log in.
void fetch_keyring_passwords(t_keyring& keyring, TMemoSystTableX& accounts);

// The accounts' passwords as the file holds them: empty for the accounts in the keyring. Calls
// `write` with the table so blanked and restores the passwords afterwards, also when it throws.
void with_file_passwords(TMemoSystTableX& accounts, const std::function<void()>& write);

}  // namespace zv
