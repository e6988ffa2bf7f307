#include "watch/watch_logic.h"

#include <chrono>
#include <cmath>

#include "net/events.h"
#include "net/pop3.h"
#include "platform/locale.h"

namespace zv {
namespace {

class steady_tickclock : public t_tickclock {
public:
    std::uint32_t now() const override {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
        return static_cast<std::uint32_t>(ms.count());
    }
};

constexpr std::int32_t renotice_after = 7200001;  // ms: waiting mail is announced again every two hours

}  // namespace

const t_tickclock& system_tickclock() {
    static const steady_tickclock clock;
    return clock;
}

bool has_new_mail(std::string_view old_listing, std::string_view new_listing) {
    const std::string old_text = std::string(old_listing) + "\r";
    const std::string new_text = std::string(new_listing) + "\r";
    std::string line;
    for (char c : new_text) {
        if (c != '\r' && c != '\n') {
            line += c;
            continue;
        }
        // Without its message number, each id is looked for as " id" CR in the old listing.
        std::size_t first = line.find_first_not_of("0123456789");
        std::string id = first == std::string::npos ? line : line.substr(first, 1024);
        if (!id.empty() && old_text.find(id + "\r") == std::string::npos) return true;
        line.clear();
    }
    return false;
}

// ---- the call queue ------------------------------------------------------------------------

void t_call_queue::call(const std::function<void()>& f) {
    item it{&f};
    std::unique_lock<std::mutex> hold(lock_);
    queue_.push_back(&it);
    changed_.notify_all();
    changed_.wait(hold, [&] { return it.done; });
}

void t_call_queue::serve(int ms) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return !queue_.empty(); });
    while (!queue_.empty()) {
        item* it = queue_.front();
        queue_.pop_front();
        hold.unlock();
        (*it->f)();
        hold.lock();
        it->done = true;
        changed_.notify_all();
    }
}

// ---- the worker ----------------------------------------------------------------------------

t_pop3thread::t_pop3thread(t_record& record, t_registry& settings, std::int32_t id) : account(record) {
    server = record.get_asstring("server");
    user = record.get_asstring("user");
    password = record.get_asstring("password");
    port = record.get_asinteger("port");
    const std::int32_t flags = record.get_asinteger("flags");
    use_tls = (flags & 0x100) == 0x100;
    accept_unverified = (flags & 0x800) == 0x800;
    record.set_asinteger("thread", id);
    record.set_asstring("state", settings.text(25) + "...");
    if (record.get_asinteger("count") > 0) record.set_asinteger("count", 0);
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

void t_pop3thread::execute() {
    std::uint32_t flags = pop3_no_list | pop3_want_uidl;
    if (use_tls) flags |= pop3_tls;
    if (accept_unverified) flags |= pop3_accept_unverified;
    pop3_check(server, user, password, port,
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
            r->inc_asfloat("tick", elapsed);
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
    std::thread thread([this, worker, finished] {
        worker->execute();
        // The completion handler runs in the main thread while this thread waits; then the
        // record is marked idle, also in the main thread, so no value is written from two threads.
        // The count of running checks drops there too, so a waiting main thread sees it at once.
        main_.call([&] { check_done(*worker); });
        main_.call([&] {
            worker->account.set_asinteger("thread", 0);
            --running_;
        });
        *finished = true;
    });
    threads_.push_back({std::move(thread), std::move(finished)});
    return true;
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
    r.set_asinteger("count", n);
    r.set_asstring("state", n == -1 ? worker.error_text : settings_.text(26) + ": " + int_to_str(n));
    if (!r.checked) n = 0;  // a disabled account never starts a notice
    bool is_new = !settings_.is_yes("NotifyNewOnly") || worker.uidl_text.empty();
    if (!is_new) is_new = has_new_mail(r.get_asnull("uidl") ? std::string() : r.get_asstring("uidl"), worker.uidl_text);
    if (n >= 0) r.set_asstring("uidl", worker.uidl_text);
    accounts_saved = false;
    if (shutting_down.load() != 0) return;

    if (repaint) repaint();
    total_count = 0;
    TMemoSystTableX& accounts = settings_.accounts;
    for (int i = 0; i < accounts.count(); ++i) {
        t_record* a = accounts.get_item(i);
        if (a && a->checked && a->get_asinteger("count") > 0) total_count += a->get_asinteger("count");
    }
    if (n < 1) {
        if (total_count < 1) notice_.stop_notice();
    } else if (is_new ||
               static_cast<std::int32_t>(clock_.now() - last_notice_tick) >= renotice_after) {
        notice_.notify_new_mail();
        last_notice_tick = clock_.now();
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
