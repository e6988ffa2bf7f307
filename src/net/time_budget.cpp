/*
 * Turns byte counts and command counts into milliseconds. Example: 1 MiB at 64 KiB/s is 16000 ms,
 * plus 4 commands at 250 ms makes 17000; deadline_ms adds the 60000 base for 77000.
 */
#include "net/time_budget.h"

#include <algorithm>
#include <limits>

namespace zv {

namespace {

int capped(long double ms) {
    constexpr int most = std::numeric_limits<int>::max();
    return ms >= static_cast<long double>(most) ? most : static_cast<int>(ms);
}

}  // namespace

// In long double, so that a server announcing absurd sizes cannot overflow the sum.
int t_time_budget::allowance_ms(long long bytes, long long commands) const {
    // A floor rate of zero or less is taken as 1 byte per second, which avoids a division by zero.
    const long double rate = floor_rate > 0 ? static_cast<long double>(floor_rate) : 1.0L;
    return capped(static_cast<long double>(std::max(bytes, 0LL)) * 1000.0L / rate +
                  static_cast<long double>(std::max(commands, 0LL)) * std::max(per_command_ms, 0));
}

int t_time_budget::deadline_ms(long long bytes, long long commands) const {
    return capped(static_cast<long double>(std::max(base_ms, 0)) + allowance_ms(bytes, commands));
}

std::string deadline_text(int deadline_ms) {
    // Rounds up to whole seconds: 77000 reads "77 s" and 77001 reads "78 s".
    const int seconds = deadline_ms / 1000 + (deadline_ms % 1000 != 0 ? 1 : 0);
    return "The server did not finish within " + std::to_string(seconds) + " s";
}

}  // namespace zv
