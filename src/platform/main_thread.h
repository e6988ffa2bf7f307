// The main thread's side of the workers' synchronised calls: a worker hands a function to the
// main thread and waits until it has run there, so that tables and windows are only ever touched
// by the main thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace zv {

// Runs a function in the main thread and returns when it has run there.
class t_main_thread {
public:
    virtual ~t_main_thread() = default;
    virtual void call(const std::function<void()>& f) = 0;
};

// A main thread that serves calls from a queue: workers block in call() until serve() has run
// their function. The command-line check and the tests use it; the window uses Qt's queued calls.
class t_call_queue : public t_main_thread {
public:
    void call(const std::function<void()>& f) override;
    // Runs every queued call, waiting up to `ms` for the first one.
    void serve(int ms);

private:
    struct item {
        const std::function<void()>* f;
        bool done = false;
    };
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<item*> queue_;
};

}  // namespace zv
