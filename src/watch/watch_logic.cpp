#include "watch/watch_logic.h"

#include "accounts/account_passwords.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>

#include "accounts/account_flags.h"
#include "net/events.h"
#include "net/pop3.h"
#include "platform/locale.h"
#include "platform/tick_count.h"
#include "platform/guard.h"

namespace zv {
namespace {

class boot_tickclock : public t_tickclock {
public:
    std::uint32_t now() const override { return tick_count(); }
};

constexpr std::int32_t renotice_after = 7200001;  // ms: waiting mail is announced again every two hours

// ---- the new-mail rule's index of the old listing ----
//
// An id of the new listing is known when it, followed by CR, occurs in the old listing. An id
// holds neither CR nor LF, so such an occurrence is a tail of one "segment" of the old listing:
// the run of characters after a CR or LF that ends at a CR. Servers list their messages in the
// same order from check to check, so an id is first compared with the segments after the one the
// previous id matched, then with those further on while a budget of as many comparisons as the
// old listing has segments lasts. An id not found that way is looked up in the index, which holds,
// for every segment, its tails of the lengths that ids of the new listing have, each with a hash
// built from the segment's end one character at a time: building it and every look-up are linear.

constexpr std::size_t id_limit = 1024;  // an id is at most this long
constexpr std::size_t look_ahead = 4;   // segments compared in order before the index is asked

std::uint64_t hash_step(std::uint64_t h, char c) {
    return h * 0x100000001B3ull + static_cast<unsigned char>(c) + 1;
}

std::uint64_t hash_of(std::string_view text) {
    std::uint64_t h = 0;
    for (std::size_t i = text.size(); i > 0; --i) h = hash_step(h, text[i - 1]);
    return h;
}

// A set of tails in one block (open addressing, linear probing): a listing of 100,000 ids makes
// no allocation per id. Each tail remembers the first segment it ends.
class tail_set {
public:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    explicit tail_set(std::size_t expected) {
        std::size_t size = 16;
        while (size < expected * 2) size *= 2;
        slots_.resize(size);
        mask_ = size - 1;
    }
    void insert(std::string_view text, std::uint64_t hash, std::size_t segment) {
        if ((used_ + 1) * 2 > slots_.size()) grow();
        place({text, hash, segment});
    }
    // The segment that the text is a tail of, or none.
    std::size_t find(std::string_view text, std::uint64_t hash) const {
        for (std::size_t i = spread(text.size(), hash) & mask_;; i = (i + 1) & mask_) {
            const slot& s = slots_[i];
            if (s.text.data() == nullptr) return none;
            if (s.hash == hash && s.text == text) return s.segment;
        }
    }

private:
    struct slot {
        std::string_view text;  // empty slot: no data
        std::uint64_t hash = 0;
        std::size_t segment = 0;
    };
    static std::size_t spread(std::size_t size, std::uint64_t hash) {
        std::uint64_t x = hash ^ (size * 0x9E3779B97F4A7C15ull);  // splitmix64's finaliser
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return static_cast<std::size_t>(x ^ (x >> 31));
    }
    void place(const slot& t) {
        for (std::size_t i = spread(t.text.size(), t.hash) & mask_;; i = (i + 1) & mask_) {
            slot& s = slots_[i];
            if (s.text.data() == nullptr) {
                s = t;
                ++used_;
                return;
            }
            if (s.hash == t.hash && s.text == t.text) return;
        }
    }
    void grow() {
        std::vector<slot> old(slots_.size() * 2);
        old.swap(slots_);
        mask_ = slots_.size() - 1;
        used_ = 0;
        for (const slot& t : old)
            if (t.text.data() != nullptr) place(t);
    }

    std::vector<slot> slots_;
    std::size_t mask_ = 0, used_ = 0;
};

}  // namespace

const t_tickclock& system_tickclock() {
    static const boot_tickclock clock;
    return clock;
}

bool has_new_mail(std::string_view old_listing, std::string_view new_listing) {
    // The ids of the new listing: each line (ended by CR, LF or the end of the text) without its
    // leading message number; a line of digits only stays whole. Empty ids are skipped.
    std::vector<std::string_view> ids;
    std::vector<char> wanted(id_limit + 1, 0);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= new_listing.size(); ++i) {
        if (i < new_listing.size() && new_listing[i] != '\r' && new_listing[i] != '\n') continue;
        const std::string_view line = new_listing.substr(start, i - start);
        start = i + 1;
        const std::size_t first = line.find_first_not_of("0123456789");
        const std::string_view id = first == std::string_view::npos ? line : line.substr(first, id_limit);
        if (id.empty()) continue;
        ids.push_back(id);
        wanted[id.size()] = 1;
    }
    if (ids.empty()) return false;

    // The old listing's segments, as if the listing ended with a CR.
    std::vector<std::string_view> segments;
    start = 0;
    for (std::size_t i = 0; i <= old_listing.size(); ++i) {
        const bool end = i == old_listing.size();
        if (!end && old_listing[i] == '\n') start = i + 1;
        if (!end && old_listing[i] != '\r') continue;
        segments.push_back(old_listing.substr(start, i - start));
        start = i + 1;
    }

    std::unique_ptr<tail_set> known;  // made when an id is not found in order
    const auto make_index = [&] {
        known = std::make_unique<tail_set>(segments.size());
        for (std::size_t n = 0; n < segments.size(); ++n) {
            const std::string_view segment = segments[n];
            std::uint64_t h = 0;
            const std::size_t longest = std::min(segment.size(), id_limit);
            for (std::size_t k = 1; k <= longest; ++k) {
                h = hash_step(h, segment[segment.size() - k]);
                if (wanted[k]) known->insert(segment.substr(segment.size() - k), h, n);
            }
        }
    };
    std::size_t next = 0;  // the segment after the one the previous id was found in
    std::size_t budget = segments.size();  // comparisons beyond the look-ahead, for all ids
    for (std::string_view id : ids) {
        bool found = false;
        for (std::size_t n = next; n < segments.size(); ++n) {
            if (n >= next + look_ahead) {
                if (budget == 0) break;
                --budget;
            }
            if (segments[n].ends_with(id)) {
                next = n + 1;
                found = true;
                break;
            }
        }
        if (found) continue;
        if (!known) make_index();
        const std::size_t at = known->find(id, hash_of(id));
        if (at == tail_set::none) return true;
        next = at + 1;
    }
    return false;
}

// ---- the worker ----------------------------------------------------------------------------

t_pop3thread::t_pop3thread(t_record& record, t_registry& settings, std::int32_t id) : account(record) {
    server = record.get_asstring("server");
    user = record.get_asstring("user");
    login = login_password(record, settings.keyring);
    port = record.get_asinteger("port");
    const std::int32_t flags = record.get_asinteger("flags");
    connection_flags = pop3_connection_flags(flags);
    record.set_asinteger("thread", id);
    record.set_asstring("state", settings.text(25) + "...");
    // The count stays as it was until the result comes: mail that was waiting still counts
    // towards the total and keeps the notice alive while its account is being checked.
    record.set_asinteger("tick", 0);
}

std::int32_t t_pop3thread::event(std::int32_t kind, std::intptr_t value, const char* text) {
    switch (kind) {
    case ev_count:
        check_result = static_cast<std::int32_t>(value);
        error_text.clear();
        break;
    case ev_uidl: uidl_text = text ? text : ""; break;
    case ev_protocol_error:
    case ev_socket_error:
        check_result = -1;
        error_text = text ? text : "";
        break;
    default: break;
    }
    return stop_flag_ref && stop_flag_ref->load() != 0 ? 2 : 0;
}

bool t_pop3thread::fetch_password() {
    std::string why = login.fetch(stop_flag_ref);
    if (why.empty()) return true;
    check_result = -1;
    error_text = std::move(why);
    return false;
}

void t_pop3thread::execute() {
    std::uint32_t flags = pop3_no_list | pop3_want_uidl;
    flags |= connection_flags;
    pop3_check(server, user, login.password, port,
               [this](std::int32_t kind, std::intptr_t value, const char* text, void*) { return event(kind, value, text); },
               this, stop_flag_ref, flags, 0);
}

// ---- the watcher ---------------------------------------------------------------------------

t_watcher::t_watcher(t_registry& settings, t_notice& notice, t_main_thread& main, const t_tickclock& clock)
    : settings_(settings), notice_(notice), main_(main), clock_(clock) {}

t_watcher::~t_watcher() {
    // Workers refer to this object; none may outlive it.
    stop_all([] {});
}

bool t_watcher::pass() {
    join_finished();
    const std::uint32_t now = clock_.now();
    bool started = false;
    // When the counter passes 2^31 the signed comparison fails for one pass, which is skipped.
    if (static_cast<std::int32_t>(now) > static_cast<std::int32_t>(last_tick)) {
        const double elapsed = static_cast<double>(static_cast<std::uint32_t>(now - last_tick));
        TMemoSystTableX& accounts = settings_.accounts;
        for (int i = 0; i < accounts.count(); ++i) {
            t_record* r = accounts.get_item(i);
            if (!r || !r->checked || r->get_asinteger("thread") != 0) continue;
            // The first pass adds the whole time since the clock's start: the sum is held at the
            // field's limit rather than overflowing it.
            const double tick = r->get_asfloat("tick") + elapsed;
            const double limit = std::numeric_limits<std::int32_t>::max();
            r->set_asinteger("tick", static_cast<std::int32_t>(std::llround(std::clamp(tick, -limit, limit))));
            if (r->get_asinteger("tick") > r->get_asinteger("interval") && start_check(r)) started = true;
        }
    }
    last_tick = clock_.now();
    return started;
}

bool t_watcher::start_check(t_record* account) {
    if (!account || account->get_asinteger("thread") != 0 || shutting_down.load() != 0) return false;
    auto worker = std::make_shared<t_pop3thread>(*account, settings_, next_id_++);
    if (next_id_ <= 0) next_id_ = 1;
    worker->stop_flag_ref = &shutting_down;
    if (launch) {
        launch(worker);
        return true;
    }
    ++running_;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> body = [this, worker, finished] {
        run_worker(*worker);
        *finished = true;
    };
    std::thread thread;
    try {
        thread = spawn ? spawn(std::move(body)) : std::thread(std::move(body));
    } catch (...) {
        // No thread (the system's limit of threads, or memory): the check ends here as a failed
        // one, so the account neither shows "Checking..." for ever nor holds up the shutdown.
        --running_;
        worker->check_result = -1;
        worker->error_text = "Cannot start the check: " + current_exception_text();
        guarded("completion of a check", [&] { check_done(*worker); });
        account->set_asinteger("thread", 0);
        return false;
    }
    threads_.push_back({std::move(thread), std::move(finished)});
    return true;
}

void t_watcher::run_worker(t_pop3thread& worker) {
    // Nothing thrown here may leave the thread: a failed session ends as a failed check, and the
    // record is marked idle and the running count dropped whatever the completion handler did.
    try {
        if (!worker.fetch_password()) {
            // the check ends as failed, with the keyring's reason as the account's state
        } else if (session) {
            session(worker);
        } else {
            worker.execute();
        }
    } catch (...) {
        worker.check_result = -1;
        worker.error_text = current_exception_text();
        guarded("check", [] { throw; });  // reports what was thrown
    }
    guarded("check", [&] {
        // The completion handler runs in the main thread while this thread waits; then the
        // record is marked idle, also in the main thread, so no value is written from two threads.
        // The count of running checks drops there too, so a waiting main thread sees it at once.
        main_.call([&] { guarded("completion of a check", [&] { check_done(worker); }); });
        main_.call([&] {
            guarded("completion of a check", [&] { worker.account.set_asinteger("thread", 0); });
            --running_;
        });
    });
}

void t_watcher::join_finished() {
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (*it->finished) {
            it->thread.join();
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
}

void t_watcher::force_checking() {
    // The user asked: a locked keyring whose prompt was dismissed before may ask once more.
    if (settings_.keyring) settings_.keyring->ask_again();
    TMemoSystTableX& accounts = settings_.accounts;
    for (int i = 0; i < accounts.count(); ++i) {
        t_record* r = accounts.get_item(i);
        if (!r) continue;
        r->set_asnull("uidl", true);
        if (r->checked && r->get_asinteger("thread") == 0) r->set_asinteger("tick", r->get_asinteger("interval"));
    }
    if (repaint) repaint();
}

void t_watcher::check_done(t_pop3thread& worker) {
    t_record& r = worker.account;
    std::int32_t n = worker.check_result;
    // A password fetched from the keyring stays in memory for the next checks, the manager and
    // the reply window, while the account is still the one it was fetched for.
    keep_fetched_password(r, worker.login);
    r.set_asinteger("count", n);
    r.set_asstring("state", n == -1 ? worker.error_text : settings_.text(26) + ": " + int_to_str(n));
    if (!r.checked) n = 0;  // a disabled account never starts a notice
    bool is_new = !settings_.is_yes("NotifyNewOnly") || worker.uidl_text.empty();
    if (!is_new) is_new = has_new_mail(r.get_asnull("uidl") ? std::string() : r.get_asstring("uidl"), worker.uidl_text);
    if (n >= 0) r.set_asstring("uidl", worker.uidl_text);
    accounts_saved = false;
    if (shutting_down.load() != 0) return;

    // The total first: the repaint shows it in the count label and the tray's tip.
    std::int64_t total = 0;
    TMemoSystTableX& accounts = settings_.accounts;
    for (int i = 0; i < accounts.count(); ++i) {
        t_record* a = accounts.get_item(i);
        if (a && a->checked && a->get_asinteger("count") > 0) total += a->get_asinteger("count");
    }
    total_count = static_cast<std::int32_t>(std::min<std::int64_t>(total, std::numeric_limits<std::int32_t>::max()));
    if (repaint) repaint();
    if (n < 1) {
        if (total_count < 1) notice_.stop_notice();
    } else if (is_new ||
               static_cast<std::int32_t>(clock_.now() - last_notice_tick) >= renotice_after) {
        notice_.notify_new_mail();
        last_notice_tick = clock_.now();
    }
}

void t_watcher::sync_passwords() {
    if (!settings_.keyring || syncing_ || shutting_down.load() != 0) return;
    passwords_due = false;
    auto jobs = std::make_shared<std::vector<t_password_job>>(
        password_jobs(settings_.accounts, &settings_.keyring_leftovers));
    if (jobs->empty()) return;
    syncing_ = true;
    ++running_;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> body = [this, jobs, keyring = settings_.keyring, finished] {
        guarded("keyring", [&] { run_password_jobs(*keyring, *jobs, &shutting_down); });
        guarded("keyring", [&] {
            main_.call([&] {
                guarded("keyring", [&] {
                    if (apply_password_jobs(settings_.accounts, *jobs, &settings_.keyring_leftovers))
                        accounts_saved = false;
                });
                syncing_ = false;
                --running_;
            });
        });
        *finished = true;
    };
    try {
        threads_.push_back({spawn ? spawn(std::move(body)) : std::thread(std::move(body)), finished});
    } catch (...) {
        // No thread: the passwords stay where they are, and the next save tries again.
        syncing_ = false;
        --running_;
        passwords_due = true;
    }
}

void t_watcher::stop_all(const std::function<void()>& serve) {
    shutting_down = -1;
    wait_all(serve);
}

void t_watcher::wait_all(const std::function<void()>& serve) {
    while (running_.load() > 0) serve();
    // Past their last call into the main thread the workers only return: they can be joined.
    for (auto& w : threads_) w.thread.join();
    threads_.clear();
}

}  // namespace zv
