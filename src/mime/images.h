// Pictures of message parts: JPEG (libjpeg-turbo), GIF (giflib, first frame), PNG (libpng),
// Windows bitmaps and icons, decoded to pixels that a viewer can show.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "mime/header.h"

namespace zv {

struct t_image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0xAARRGGBB, row by row from the top
};

enum class image_kind { none, jpeg, icon, gif, bitmap, png };

// "image/jpeg" and "image/pjpeg", "image/x-icon", "image/gif", "image/bmp", "image/png" and
// "image/x-png"; anything else none.
image_kind image_kind_of(std::string_view content_type);

// Each raises Exception with a message for people when the bytes are not a picture it can read.
t_image decode_jpeg(std::string_view bytes);
t_image decode_gif(std::string_view bytes);
t_image decode_png(std::string_view bytes);  // the default image of an animated PNG
t_image decode_bmp(std::string_view bytes);
t_image decode_ico(std::string_view bytes);

// The picture of a part by its content type; nullopt for a type that is no picture. A picture
// that fails to load raises Exception.
std::optional<t_image> part_image(const t_mimepart& part);

}  // namespace zv
