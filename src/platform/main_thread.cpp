/*
 * Workers queue their function and block until serve(), on the main thread, has run it and marked
 * it done.
 */
#include "platform/main_thread.h"

#include <chrono>

#include "platform/guard.h"

namespace zv {

void t_call_queue::call(const std::function<void()>& f) {
    // The item lives on this stack, and waiting until it is done keeps it valid while it is
    // queued.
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
        // Unlocked while the function runs, so other workers can queue calls meanwhile.
        hold.unlock();
        // The caller is released however its call ends.
        guarded("call from a worker", *it->f);
        hold.lock();
        it->done = true;
        changed_.notify_all();
    }
}

}  // namespace zv
