#include "platform/tick_count.h"

#include <ctime>

namespace zv {

std::uint32_t tick_count() {
    // CLOCK_BOOTTIME is CLOCK_MONOTONIC plus the time the system was suspended.
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);  // the low 32 bits: the count wraps
}

}  // namespace zv
