// Arbitrary bytes cut into MIME parts; every part's body decoded and named. Positions must stay
// inside the text and in order, whatever the input.
#include <cstdint>
#include <string>

#include "mime/mimeparts.h"
#include "platform/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    zv::t_mimeparts parts(text);
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < parts.count(); ++i) {
        const zv::t_mimepart& p = *parts.item(i);
        const bool inside = begin <= p.part_start && p.part_start <= p.header_end && p.header_end <= end &&
                            p.body_start <= end && p.body_end <= end && p.part_end <= end;
        if (!inside) __builtin_trap();
        try {
            zv::body_bytes(p);
        } catch (const zv::Exception&) {
        }
        zv::body_text(p);
        zv::attachment_name(p);
        zv::embedded_subject(p);
    }
    zv::t_content_options options;
    options.long_break = true;
    zv::choose_contents(parts, options);
    return 0;
}
