// Feeds arbitrary bytes to each picture decoder. A decoder either refuses them with the program's
// exception or returns a picture whose pixel count matches its size; it never crashes or reads
// outside the bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "mime/images.h"
#include "platform/errors.h"

namespace {

void check(zv::t_image (*decode)(std::string_view), std::string_view bytes) {
    zv::t_image image;
    try {
        image = decode(bytes);
    } catch (const zv::Exception&) {
        return;
    }
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
        std::fprintf(stderr, "picture of %dx%d with %zu pixels\n", image.width, image.height, image.pixels.size());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check(zv::decode_jpeg, bytes);
    check(zv::decode_gif, bytes);
    check(zv::decode_png, bytes);
    check(zv::decode_bmp, bytes);
    check(zv::decode_ico, bytes);
    return 0;
}
