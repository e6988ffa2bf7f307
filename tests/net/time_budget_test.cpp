// The session deadline computed from what a session moves and asks.
#include <gtest/gtest.h>

#include <limits>

#include "net/time_budget.h"

using namespace zv;

TEST(TimeBudget, GrowsInProportionToTheData) {
    const t_time_budget budget;  // 60 s, 64 KiB/s, 250 ms a command
    struct row {
        const char* what;
        long long bytes, commands;
        int ms;
    } rows[] = {
        {"nothing announced", 0, 0, 60000},
        {"64 KiB", 64 << 10, 0, 61000},
        // A large message announced large: 100 MiB gets 1600 s on top of the minute.
        {"100 MiB", 100ll << 20, 0, 60000 + 1600000},
        {"commands", 0, 40, 70000},
        {"both", 32 << 10, 2, 61000},
        {"negative counts nothing", -5, -5, 60000},
        // A server announcing absurd sizes gets the longest time an int holds, not an overflow.
        {"absurd", std::numeric_limits<long long>::max(), std::numeric_limits<long long>::max(),
         std::numeric_limits<int>::max()},
    };
    for (const row& r : rows) {
        EXPECT_EQ(budget.deadline_ms(r.bytes, r.commands), r.ms) << r.what;
        EXPECT_EQ(budget.allowance_ms(r.bytes, r.commands), r.ms == std::numeric_limits<int>::max() ? r.ms : r.ms - 60000)
            << r.what;
    }
}

TEST(TimeBudget, ReportNamesWholeSeconds) {
    EXPECT_EQ(deadline_text(60000), "The server did not finish within 60 s");
    EXPECT_EQ(deadline_text(61500), "The server did not finish within 62 s");
    EXPECT_EQ(deadline_text(999), "The server did not finish within 1 s");
}
