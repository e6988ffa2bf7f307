#include "accounts/account_passwords.h"

#include <functional>
#include <utility>

namespace zv {
namespace {

bool same_key(const t_keyring_key& a, const t_keyring_key& b) {
    return a.server == b.server && a.user == b.user && a.port == b.port;
}

template <class F>
void each_account(TMemoSystTableX& accounts, F&& f) {
    for (int i = 0; i < accounts.count(); ++i)
        if (t_record* r = accounts.get_item(i)) f(*r);
}

}  // namespace

bool password_in_keyring(const t_record& account) {
    return (account.get_asinteger("flags") & flag_password_in_keyring) != 0;
}

t_keyring_key keyring_key_of(const t_record& account) {
    return {account.get_asstring("name"), account.get_asstring("server"), account.get_asstring("user"),
            account.get_asinteger("port")};
}

std::vector<t_password_job> password_jobs(const TMemoSystTableX& accounts) {
    std::vector<t_password_job> jobs;
    for (int i = 0; i < accounts.count(); ++i) {
        const t_record* r = accounts.get_item(i);
        if (!r) continue;
        const std::string password = r->get_asstring("password");
        const bool in_keyring = password_in_keyring(*r);
        // An empty password outside the keyring is nothing to keep; one in the keyring that
        // memory already has needs nothing either.
        if (!in_keyring && !password.empty())
            jobs.push_back({t_password_job_kind::store, keyring_key_of(*r), password, t_keyring_status::failed, {}});
        else if (in_keyring && password.empty())
            jobs.push_back({t_password_job_kind::lookup, keyring_key_of(*r), {}, t_keyring_status::failed, {}});
    }
    return jobs;
}

void run_password_jobs(t_keyring& keyring, std::vector<t_password_job>& jobs) {
    const bool there = !jobs.empty() && keyring.available();
    for (t_password_job& job : jobs) {
        t_keyring_result r;
        if (!there) r = {t_keyring_status::unavailable, {}, "The desktop's keyring (Secret Service) is not available"};
        else if (job.kind == t_password_job_kind::store) r = keyring.store(job.key, job.password);
        else r = keyring.lookup(job.key);
        job.status = r.status;
        job.message = std::move(r.message);
        if (job.kind == t_password_job_kind::lookup) job.password = std::move(r.password);
    }
}

bool apply_password_jobs(TMemoSystTableX& accounts, const std::vector<t_password_job>& jobs) {
    bool marked = false;
    for (const t_password_job& job : jobs) {
        if (job.status != t_keyring_status::ok) continue;
        each_account(accounts, [&](t_record& r) {
            if (!same_key(keyring_key_of(r), job.key)) return;
            const std::string password = r.get_asstring("password");
            if (job.kind == t_password_job_kind::store && !password_in_keyring(r) && password == job.password) {
                r.set_asinteger("flags", r.get_asinteger("flags") | flag_password_in_keyring);
                marked = true;
            } else if (job.kind == t_password_job_kind::lookup && password_in_keyring(r) && password.empty()) {
                r.set_asstring("password", job.password);
            }
        });
    }
    return marked;
}

void fetch_keyring_passwords(t_keyring& keyring, TMemoSystTableX& accounts) {
    std::vector<t_password_job> jobs = password_jobs(accounts);
    std::erase_if(jobs, [](const t_password_job& j) { return j.kind != t_password_job_kind::lookup; });
    run_password_jobs(keyring, jobs);
    apply_password_jobs(accounts, jobs);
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
