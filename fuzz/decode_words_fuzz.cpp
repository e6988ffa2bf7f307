// Arbitrary header text through encoded-word decoding and date parsing.
#include <cstdint>
#include <string>

#include "mime/dates.h"
#include "mime/header.h"
#include "platform/locale.h"

// Runs each input through all three readers and drops the results, so only a crash or sanitizer
// report fails a run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const zv::t_fixed_mailclock clock(zv::encode_date(2026, 12, 12) + 0.5, 180);
    const std::string text(reinterpret_cast<const char*>(data), size);
    zv::decode_words(text);
    zv::parse_date(text, clock);
    zv::field_param(zv::header_part(text), "Content-Type", "boundary");
    return 0;
}
