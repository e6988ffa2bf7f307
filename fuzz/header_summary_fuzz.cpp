// A message of arbitrary bytes through the header summary, as a TOP listing and as a whole message.
#include <cstdint>
#include <string>

#include "mime/dates.h"
#include "mime/summary.h"
#include "platform/locale.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const zv::t_fixed_mailclock clock(zv::encode_date(2026, 12, 12) + 0.5, 180);
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (bool whole : {false, true}) {
        zv::t_header_summary s = zv::header_summary(text, whole, clock);
        if (!s.empty() && s.items().size() != 11) __builtin_trap();
    }
    return 0;
}
