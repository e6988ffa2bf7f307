// The program's millisecond tick count: 32 bits that wrap after about 49.7 days, like the
// original's. Time spent suspended counts, so a check that fell due while a laptop slept runs at
// the first pass after it wakes, not a whole interval late.
#pragma once

#include <cstdint>

namespace zv {

std::uint32_t tick_count();

}  // namespace zv
