#include "accounts/account_passwords.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace zv {
namespace {

template <class F>
void each_account(TMemoSystTableX& accounts, F&& f) {
    for (int i = 0; i < accounts.count(); ++i)
        if (t_record* r = accounts.get_item(i)) f(*r);
}

bool any_account_has(const TMemoSystTableX& accounts, const t_keyring_key& key) {
    for (int i = 0; i < accounts.count(); ++i)
        if (const t_record* r = accounts.get_item(i); r && same_keyring_item(keyring_key_of(*r), key)) return true;
    return false;
}

const char* const keyring_not_used = "The password is in the desktop's keyring, which this program does not use now";

bool done(t_keyring_status status) { return status == t_keyring_status::ok; }

}  // namespace

bool password_in_keyring(const t_record& account) {
    return (account.get_asinteger("flags") & flag_password_in_keyring) != 0;
}

t_keyring_key keyring_key_of(const t_record& account) {
    return {account.get_asstring("name"), account.get_asstring("server"), account.get_asstring("user"),
            account.get_asinteger("port")};
}

bool same_keyring_item(const t_keyring_key& a, const t_keyring_key& b) {
    return a.server == b.server && a.user == b.user && a.port == b.port;
}

// ---- a session's password --------------------------------------------------------------------

t_login_password login_password(const t_record& account, std::shared_ptr<t_keyring> keyring) {
    t_login_password login;
    login.password = account.get_asstring("password");
    if (password_in_keyring(account) && login.password.empty()) {
        login.from_keyring = true;
        login.keyring = std::move(keyring);
        login.key = keyring_key_of(account);
    }
    return login;
}

std::string t_login_password::fetch(const t_keyring_stop* stop) {
    if (!from_keyring) return {};
    if (!keyring) return keyring_not_used;
    t_keyring_result r = keyring->lookup(key, stop);
    if (r.status != t_keyring_status::ok) return r.message;
    password = std::move(r.password);
    from_keyring = false;
    fetched = true;
    return {};
}

void keep_fetched_password(t_record& account, const t_login_password& login) {
    if (!login.fetched || !password_in_keyring(account) || !account.get_asstring("password").empty()) return;
    if (same_keyring_item(keyring_key_of(account), login.key)) account.set_asstring("password", login.password);
}

// ---- keeping the file and the keyring in step ------------------------------------------------

void note_keyring_edit(std::vector<t_keyring_leftover>& leftovers, const t_keyring_key& before, bool was_in_keyring,
                       const t_record& after) {
    const t_keyring_key now = keyring_key_of(after);
    if (!was_in_keyring || same_keyring_item(before, now)) return;
    // Still marked, the account's password is in the keyring only, under the old key: it moves.
    // Unmarked, the password is in memory and goes to the keyring under the new key with the
    // next save; the old item is only removed.
    if (password_in_keyring(after) && after.get_asstring("password").empty()) leftovers.push_back({before, true, now});
    else leftovers.push_back({before, false, {}});
}

std::vector<t_password_job> password_jobs(const TMemoSystTableX& accounts, std::vector<t_keyring_leftover>* leftovers) {
    std::vector<t_password_job> jobs;
    for (int i = 0; i < accounts.count(); ++i) {
        const t_record* r = accounts.get_item(i);
        if (!r) continue;
        const std::string password = r->get_asstring("password");
        const bool in_keyring = password_in_keyring(*r);
        // An empty password outside the keyring is nothing to keep; one in the keyring that
        // memory already has needs nothing either. An account whose item is still to move
        // from its old key waits for the move.
        const t_keyring_key key = keyring_key_of(*r);
        const bool moving = leftovers && std::any_of(leftovers->begin(), leftovers->end(), [&](const t_keyring_leftover& l) {
                                return l.move && same_keyring_item(l.new_key, key);
                            });
        if (!in_keyring && !password.empty())
            jobs.push_back({t_password_job_kind::store, key, password, t_keyring_status::failed, {}, {}, false});
        else if (in_keyring && password.empty() && !moving)
            jobs.push_back({t_password_job_kind::lookup, key, {}, t_keyring_status::failed, {}, {}, false});
    }
    if (!leftovers) return jobs;
    // Moves and removals go first: a store under a key may follow the move of its old item.
    std::vector<t_password_job> first;
    for (const t_keyring_leftover& l : *leftovers) {
        const bool old_needed = any_account_has(accounts, l.old_key);
        if (l.move)
            first.push_back({t_password_job_kind::move, l.new_key, {}, t_keyring_status::failed, {}, l.old_key, !old_needed});
        else if (!old_needed)
            first.push_back({t_password_job_kind::clear, {}, {}, t_keyring_status::failed, {}, l.old_key, false});
    }
    leftovers->clear();
    first.insert(first.end(), std::make_move_iterator(jobs.begin()), std::make_move_iterator(jobs.end()));
    return first;
}

namespace {

t_keyring_result run_job(t_keyring& keyring, t_password_job& job, const t_keyring_stop* stop) {
    switch (job.kind) {
    case t_password_job_kind::store: return keyring.store(job.key, job.password, stop);
    case t_password_job_kind::lookup: return keyring.lookup(job.key, stop);
    case t_password_job_kind::clear: return keyring.clear(job.old_key, stop);
    case t_password_job_kind::move: break;
    }
    t_keyring_result found = keyring.lookup(job.old_key, stop);
    if (!done(found.status)) return found;
    t_keyring_result stored = keyring.store(job.key, found.password, stop);
    if (!done(stored.status)) return stored;
    // The old item goes only once the new one holds the password; a failure to remove it
    // leaves a stale item, never a lost password.
    if (job.clear_old) keyring.clear(job.old_key, stop);
    stored.password = std::move(found.password);
    return stored;
}

}  // namespace

void run_password_jobs(t_keyring& keyring, std::vector<t_password_job>& jobs, const t_keyring_stop* stop) {
    const bool there = !jobs.empty() && keyring.available();
    for (t_password_job& job : jobs) {
        t_keyring_result r;
        if (!there) r = {t_keyring_status::unavailable, {}, "The desktop's keyring (Secret Service) is not available"};
        else r = run_job(keyring, job, stop);
        job.status = r.status;
        job.message = std::move(r.message);
        if (job.kind == t_password_job_kind::lookup || job.kind == t_password_job_kind::move)
            job.password = std::move(r.password);
    }
}

bool apply_password_jobs(TMemoSystTableX& accounts, const std::vector<t_password_job>& jobs,
                         std::vector<t_keyring_leftover>* leftovers) {
    bool marked = false;
    for (const t_password_job& job : jobs) {
        const bool leftover = job.kind == t_password_job_kind::move || job.kind == t_password_job_kind::clear;
        // A move whose old item is not there has nothing to move; anything else that failed
        // is tried again with the next run.
        if (leftover && !done(job.status) && job.status != t_keyring_status::not_found && leftovers)
            leftovers->push_back({job.old_key, job.kind == t_password_job_kind::move, job.key});
        if (!done(job.status)) continue;
        each_account(accounts, [&](t_record& r) {
            if (!same_keyring_item(keyring_key_of(r), job.key)) return;
            const std::string password = r.get_asstring("password");
            if (job.kind == t_password_job_kind::store && !password_in_keyring(r) && password == job.password) {
                r.set_asinteger("flags", r.get_asinteger("flags") | flag_password_in_keyring);
                marked = true;
            } else if ((job.kind == t_password_job_kind::lookup || job.kind == t_password_job_kind::move) &&
                       password_in_keyring(r) && password.empty()) {
                r.set_asstring("password", job.password);
            }
        });
    }
    return marked;
}

void with_file_passwords(TMemoSystTableX& accounts, const std::function<void()>& write) {
    std::vector<std::pair<t_record*, std::string>> kept;
    each_account(accounts, [&](t_record& r) {
        if (!password_in_keyring(r) || r.get_asstring("password").empty()) return;
        kept.emplace_back(&r, r.get_asstring("password"));
        r.set_asstring("password", "");
    });
    struct restore {
        std::vector<std::pair<t_record*, std::string>>& kept;
        ~restore() {
            for (auto& [r, password] : kept) r->set_asstring("password", password);
        }
    } restore_on_exit{kept};
    write();
}

}  // namespace zv
