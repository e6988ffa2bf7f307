// Mail dates: parsing a Date header to UTC, and formatting the local time for outgoing mail.
#pragma once

#include <string>
#include <string_view>

namespace zv {

// "Today" and the local zone, which the date rules depend on. Tests give a fixed one.
class t_mailclock {
public:
    virtual ~t_mailclock() = default;
    // The local date-time now (days since 30 December 1899).
    virtual double local_now() const = 0;
    // Minutes east of UTC of the local zone at the given UTC date-time.
    virtual int offset_minutes(double utc) const = 0;
};

// The system's clock and zone.
const t_mailclock& system_mailclock();

// A fixed clock for tests and for callers that already know the time.
class t_fixed_mailclock : public t_mailclock {
public:
    t_fixed_mailclock(double local_now, int offset_minutes) : now_(local_now), offset_(offset_minutes) {}
    double local_now() const override { return now_; }
    int offset_minutes(double) const override { return offset_; }

private:
    double now_;
    int offset_;
};

// The date-time in UTC of a Date header value; 0 (30 December 1899) when it holds no date.
double parse_date(std::string_view value, const t_mailclock& clock = system_mailclock());

// "Sat, 12 Dec 2026 14:05:09 +0300" for a local date-time; "GMT" when the zone is UTC.
std::string format_date(double local, const t_mailclock& clock = system_mailclock());

}  // namespace zv
