#include "toolkit/window_place.h"

#include "platform/locale.h"

namespace zv {

std::optional<QRect> stored_window_place(const std::string& text) {
    int v[4] = {0, 0, 0, 0};
    int n = 0;
    for (std::size_t at = 0; n < 4 && at <= text.size();) {
        const std::size_t comma = text.find(',', at);
        std::int32_t x;
        if (!try_str_to_int(text.substr(at, comma - at), x)) return std::nullopt;
        v[n++] = x;
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    if (n < 4) return std::nullopt;
    return QRect(v[0], v[1], v[2], v[3]);
}

}  // namespace zv
