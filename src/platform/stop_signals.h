// A terminal's interruption (Ctrl+C, SIGINT), the end of a session (SIGHUP) and a polite kill
// (SIGTERM) turned into a stop that a long command-line work sees at its next test of its stop
// flag, so that it ends in order: what it finished stays, what it had begun is cleaned up.
#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>

namespace zv {

class t_stop_signals {
public:
    // While this lives, the first of those signals sets `flag` to -1 (a second one acts as if no
    // handler were there, so a work that does not end can still be killed).
    explicit t_stop_signals(std::atomic<std::int32_t>& flag);
    ~t_stop_signals();
    t_stop_signals(const t_stop_signals&) = delete;
    t_stop_signals& operator=(const t_stop_signals&) = delete;

    // The signal that arrived, or 0.
    int received() const;

private:
    struct sigaction saved_[3] = {};
};

}  // namespace zv
