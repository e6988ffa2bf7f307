// How long a whole session may take, beside the time-outs of each wait: a server that sends one
// byte now and then never lets a wait time out, so the session as a whole has a deadline too.
#pragma once

#include <string>

namespace zv {

struct t_time_budget {
    // The conversation itself: greeting, login, the short answers.
    int base_ms = 60000;
    // The slowest transfer taken for a working one: 64 KiB/s, a poor mobile link. Data the server
    // announced (message sizes) or the caller hands over (a message to send) gets this much time.
    long long floor_rate = 64 << 10;  // bytes per second
    // Each command that waits for its own answer: a round trip to a server far away and its work.
    int per_command_ms = 250;

    // The time for a session that moves `bytes` and waits on `commands` answers, in ms; at most
    // the largest int.
    int deadline_ms(long long bytes, long long commands) const;
    // The same without the base: what data and commands learned on the way add.
    int allowance_ms(long long bytes, long long commands) const;
};

// The report of a session that ran out of its time.
std::string deadline_text(int deadline_ms);

}  // namespace zv
