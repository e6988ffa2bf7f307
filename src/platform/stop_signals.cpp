#include "platform/stop_signals.h"

namespace zv {
namespace {

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// A signal handler can reach nothing but what is global; there is one command-line work per
// process, and these two are set only while its t_stop_signals lives.
std::atomic<std::int32_t>* stop_flag = nullptr;
volatile std::sig_atomic_t last_signal = 0;

static_assert(std::atomic<std::int32_t>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

void on_stop_signal(int signal) {
    last_signal = signal;
    if (stop_flag) stop_flag->store(-1);
}

}  // namespace

t_stop_signals::t_stop_signals(std::atomic<std::int32_t>& flag) {
    stop_flag = &flag;
    last_signal = 0;
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;  // the second signal finds the default action
    for (int i = 0; i < 3; ++i) sigaction(stop_signals[i], &sa, &saved_[i]);
}

t_stop_signals::~t_stop_signals() {
    for (int i = 0; i < 3; ++i) sigaction(stop_signals[i], &saved_[i], nullptr);
    stop_flag = nullptr;
}

int t_stop_signals::received() const { return last_signal; }

}  // namespace zv
