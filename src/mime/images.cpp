#include "mime/images.h"

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include <jpeglib.h>
#include <jerror.h>
#include <gif_lib.h>
#include <png.h>

#include "mime/mimeparts.h"
#include "platform/errors.h"

namespace zv {
namespace {

// No picture of more pixels than this is decoded: a mail part claiming more is damaged or hostile.
constexpr std::uint64_t max_pixels = 100'000'000;

[[noreturn]] void fail(const std::string& message) { throw Exception(message); }

std::uint32_t argb(unsigned alpha, unsigned red, unsigned green, unsigned blue) {
    return (static_cast<std::uint32_t>(alpha) << 24) | (static_cast<std::uint32_t>(red) << 16) |
           (static_cast<std::uint32_t>(green) << 8) | static_cast<std::uint32_t>(blue);
}

// ---------------------------------------------------------------------------------------------
// JPEG through libjpeg-turbo. The library reports fatal errors through error_exit, which must not
// return; ours jumps back into run_jpeg, which holds no C++ objects, so nothing is skipped that
// needed destroying. The caller destroys the decompressor and raises the exception.

// Progressive pictures are decoded scan by scan; a hostile file can ask for endless tiny scans.
constexpr int max_jpeg_scans = 1000;
// Working memory of the library (coefficient buffers of progressive pictures).
constexpr long max_jpeg_memory = 512L * 1024 * 1024;

struct jpeg_failure {
    jpeg_error_mgr manager;  // first, so that the library's pointer to it is a pointer to us
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpeg_stop(j_common_ptr info, const char* message) {
    auto* failure = reinterpret_cast<jpeg_failure*>(info->err);
    std::snprintf(failure->message, sizeof failure->message, "%s", message);
    std::longjmp(failure->jump, 1);
}

[[noreturn]] void jpeg_error_exit(j_common_ptr info) {
    auto* failure = reinterpret_cast<jpeg_failure*>(info->err);
    info->err->format_message(info, failure->message);
    std::longjmp(failure->jump, 1);
}

// Warnings and traces are dropped, except those that say the compressed data stopped short: the
// library would go on and paint the missing rows grey. (A file that lacks no more than its end
// marker is given one, see decode_jpeg, so it does not come here.)
void jpeg_emit_message(j_common_ptr info, int level) {
    if (level >= 0) return;
    const int code = info->err->msg_code;
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) jpeg_error_exit(info);
    info->err->num_warnings++;
}

void jpeg_output_message(j_common_ptr) {}

void jpeg_progress(j_common_ptr info) {
    if (!info->is_decompressor) return;
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->progressive_mode && decompress->input_scan_number > max_jpeg_scans)
        jpeg_stop(info, "too many progressive scans");
}

[[noreturn]] void jpeg_refuse(j_decompress_ptr info, const char* message) {
    jpeg_stop(reinterpret_cast<j_common_ptr>(info), message);
}

struct jpeg_guard {
    jpeg_decompress_struct* info;
    ~jpeg_guard() { jpeg_destroy_decompress(info); }
};

// False when the library gave up; its message is then in failure->message.
bool run_jpeg(jpeg_decompress_struct* info, jpeg_failure* failure, std::string_view bytes, t_image* image) {
    info->err = jpeg_std_error(&failure->manager);
    failure->manager.error_exit = jpeg_error_exit;
    failure->manager.emit_message = jpeg_emit_message;
    failure->manager.output_message = jpeg_output_message;
    if (setjmp(failure->jump)) return false;

    jpeg_create_decompress(info);
    info->mem->max_memory_to_use = max_jpeg_memory;
    failure->progress.progress_monitor = jpeg_progress;
    info->progress = &failure->progress;
    jpeg_mem_src(info, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(info, TRUE);

    if (info->image_width == 0 || info->image_height == 0) jpeg_refuse(info, "empty picture");
    if (std::uint64_t{info->image_width} * info->image_height > max_pixels) jpeg_refuse(info, "picture too large");

    const bool cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
    info->out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    info->scale_num = 1;
    info->scale_denom = 1;
    jpeg_start_decompress(info);

    const int components = info->output_components;
    if (components != (cmyk ? 4 : 3)) jpeg_refuse(info, "unexpected colour components");
    const std::size_t width = info->output_width;
    const std::size_t height = info->output_height;
    // Photoshop, the usual source of CMYK pictures, stores the inks inverted and says so in its
    // Adobe marker.
    const bool inverted = info->saw_Adobe_marker;
    JSAMPARRAY row = info->mem->alloc_sarray(reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE,
                                             static_cast<JDIMENSION>(width * components), 1);
    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    // The buffer grows with the rows actually read, so a short file claiming a huge picture stops
    // at its end without first reserving the whole picture.
    while (info->output_scanline < height) {
        const std::size_t y = info->output_scanline;
        if (jpeg_read_scanlines(info, row, 1) != 1) jpeg_refuse(info, "no scanline");
        image->pixels.resize((y + 1) * width);
        std::uint32_t* out = image->pixels.data() + y * width;
        const JSAMPLE* in = row[0];
        if (!cmyk) {
            for (std::size_t x = 0; x < width; ++x, in += 3) out[x] = argb(255, in[0], in[1], in[2]);
        } else {
            for (std::size_t x = 0; x < width; ++x, in += 4) {
                unsigned c = in[0], m = in[1], yl = in[2], k = in[3];
                if (!inverted) {
                    c = 255 - c;
                    m = 255 - m;
                    yl = 255 - yl;
                    k = 255 - k;
                }
                // c, m, y, k now hold 255 for no ink.
                out[x] = argb(255, (c * k + 127) / 255, (m * k + 127) / 255, (yl * k + 127) / 255);
            }
        }
    }
    // jpeg_finish_decompress is left out on purpose: all rows are there, and whatever follows
    // them (trailing bytes of a mail part) is none of our business.
    return true;
}

// ---------------------------------------------------------------------------------------------
// GIF through giflib. DGifSlurp decodes every frame of a file into memory, with sizes it reads
// itself; we want the first frame only and must bound it before anything is allocated. So the
// block structure is walked here first, up to the end of the first frame, and giflib is given
// that much of the file followed by a trailer.

struct gif_layout {
    std::size_t first_frame_end = 0;
};

std::size_t gif_skip_blocks(std::string_view b, std::size_t at) {
    for (;;) {
        if (at >= b.size()) fail("GIF data truncated");
        const std::size_t length = static_cast<unsigned char>(b[at]);
        at += 1 + length;
        if (length == 0) return at;
    }
}

unsigned gif_word(std::string_view b, std::size_t at) {
    return static_cast<unsigned char>(b[at]) | (static_cast<unsigned>(static_cast<unsigned char>(b[at + 1])) << 8);
}

gif_layout scan_gif(std::string_view b) {
    if (b.size() < 13 || b.substr(0, 3) != "GIF") fail("not a GIF picture");
    const unsigned screen_width = gif_word(b, 6);
    const unsigned screen_height = gif_word(b, 8);
    if (std::uint64_t{screen_width} * screen_height > max_pixels) fail("GIF picture too large");
    std::size_t at = 13;
    const auto screen_flags = static_cast<unsigned char>(b[10]);
    if (screen_flags & 0x80) at += std::size_t{3} << ((screen_flags & 7) + 1);
    for (;;) {
        if (at >= b.size()) fail("GIF data truncated");
        const auto kind = static_cast<unsigned char>(b[at]);
        if (kind == 0x21) {  // extension: label, then data blocks
            at = gif_skip_blocks(b, at + 2);
        } else if (kind == 0x2C) {  // image descriptor
            if (b.size() - at < 10) fail("GIF data truncated");
            const unsigned width = gif_word(b, at + 5);
            const unsigned height = gif_word(b, at + 7);
            const auto flags = static_cast<unsigned char>(b[at + 9]);
            if (width == 0 || height == 0) fail("GIF frame is empty");
            if (std::uint64_t{width} * height > max_pixels) fail("GIF picture too large");
            at += 10;
            if (flags & 0x80) at += std::size_t{3} << ((flags & 7) + 1);
            at += 1;  // LZW minimum code size
            return {gif_skip_blocks(b, at)};
        } else if (kind == 0x3B) {
            fail("GIF file without a picture");
        } else {
            fail("GIF data damaged");
        }
    }
}

struct gif_source {
    std::string_view bytes;
    std::size_t position = 0;
    bool trailer_given = false;
};

int gif_read(GifFileType* gif, GifByteType* out, int length) {
    auto* source = static_cast<gif_source*>(gif->UserData);
    if (length <= 0) return 0;
    std::size_t n = std::min(static_cast<std::size_t>(length), source->bytes.size() - source->position);
    std::memcpy(out, source->bytes.data() + source->position, n);
    source->position += n;
    if (n < static_cast<std::size_t>(length) && !source->trailer_given) {
        out[n++] = 0x3B;
        source->trailer_given = true;
    }
    return static_cast<int>(n);
}

[[noreturn]] void gif_fail(int error) {
    const char* text = GifErrorString(error);
    fail(std::string("Cannot read the GIF picture: ") + (text ? text : "damaged data"));
}

struct gif_guard {
    GifFileType* gif;
    ~gif_guard() {
        int error = 0;
        if (gif) DGifCloseFile(gif, &error);
    }
};

// ---------------------------------------------------------------------------------------------
// PNG through libpng. As with JPEG, the library's fatal errors jump back into run_png, which
// holds no C++ objects of its own; the picture's pixels live in the caller's t_image.

// Ancillary chunks that carry nothing for the pixels we show: left unread, so that no
// compressed text or colour profile is inflated for nothing.
constexpr png_byte png_ignored_chunks[] = {
    'i', 'C', 'C', 'P', '\0', 'i', 'T', 'X', 't', '\0', 's', 'P', 'L', 'T', '\0',
    't', 'E', 'X', 't', '\0', 'z', 'T', 'X', 't', '\0', 'e', 'X', 'I', 'f', '\0',
};
// A single chunk that libpng keeps in memory (it never needs one this large for pixels).
constexpr png_alloc_size_t max_png_chunk = 8 * 1024 * 1024;
// Deflate never packs more than about 1032 bytes into one; a file whose compressed bytes could
// not hold its declared picture is cut short or lying, and is refused before memory is taken.
constexpr std::uint64_t max_deflate_ratio = 1032;

struct png_failure {
    std::string_view bytes;
    std::size_t position = 0;
    char message[200];
};

[[noreturn]] void png_stop(png_structp png, png_const_charp message) {
    auto* failure = static_cast<png_failure*>(png_get_error_ptr(png));
    std::snprintf(failure->message, sizeof failure->message, "%s", message ? message : "damaged data");
    png_longjmp(png, 1);
}

void png_ignore_warning(png_structp, png_const_charp) {}

void png_read_bytes(png_structp png, png_bytep out, std::size_t length) {
    auto* source = static_cast<png_failure*>(png_get_io_ptr(png));
    if (length > source->bytes.size() - source->position) png_error(png, "PNG data truncated");
    std::memcpy(out, source->bytes.data() + source->position, length);
    source->position += length;
}

struct png_guard {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~png_guard() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

// False when the library gave up or the picture was refused; the reason is in failure->message.
bool run_png(png_guard* guard, png_failure* failure, t_image* image) {
    png_structp png = guard->png;
    png_infop info = guard->info;
    if (setjmp(png_jmpbuf(png))) return false;

    png_set_read_fn(png, failure, png_read_bytes);
    png_set_user_limits(png, 1'000'000, 1'000'000);
    png_set_chunk_malloc_max(png, max_png_chunk);
    png_set_chunk_cache_max(png, 1000);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, png_ignored_chunks,
                                static_cast<int>(sizeof png_ignored_chunks / 5));
    png_read_info(png, info);

    png_uint_32 width = 0, height = 0;
    int depth = 0, colour_type = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour_type, &interlace, nullptr, nullptr);
    if (width == 0 || height == 0) png_error(png, "empty picture");
    if (std::uint64_t{width} * height > max_pixels) png_error(png, "picture too large");
    const std::uint64_t raw_bits = std::uint64_t{width} * height * png_get_channels(png, info) * depth;
    const std::uint64_t rest = failure->bytes.size() - failure->position;
    if (raw_bits / 8 > rest * max_deflate_ratio) png_error(png, "PNG data truncated: too short for the picture's size");

    // Everything becomes 8-bit red, green, blue and alpha, in that byte order.
    if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour_type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_scale_16(png);
    if (colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t{width} * 4) png_error(png, "unexpected colour components");

    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    // The rows are read straight into the pixels, four bytes each, and turned into 0xAARRGGBB
    // afterwards. Without interlacing the buffer grows with the rows actually read, so a short
    // file claiming a large picture stops at its end; interlaced passes need the whole picture.
    if (passes > 1) image->pixels.resize(std::size_t{width} * height);
    for (int pass = 0; pass < passes; ++pass) {
        for (std::size_t y = 0; y < height; ++y) {
            if (passes == 1) image->pixels.resize((y + 1) * width);
            png_read_row(png, reinterpret_cast<png_bytep>(image->pixels.data() + y * width), nullptr);
        }
    }
    // png_read_end is left out, as jpeg_finish_decompress is: the pixels are all there.
    for (std::uint32_t& p : image->pixels) {
        const auto* c = reinterpret_cast<const unsigned char*>(&p);
        p = argb(c[3], c[0], c[1], c[2]);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Windows bitmaps (DIB), with or without the "BM" file header; icons hold them without one.

std::uint32_t le16(std::string_view b, std::size_t at) {
    return static_cast<unsigned char>(b[at]) | (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8);
}

std::uint32_t le32(std::string_view b, std::size_t at) {
    return le16(b, at) | (le16(b, at + 2) << 16);
}

// Whether [at, at + length) lies inside the bytes; computed without overflow.
bool inside(std::string_view b, std::uint64_t at, std::uint64_t length) {
    return at <= b.size() && length <= b.size() - at;
}

// One colour channel of a 16- or 32-bit pixel, scaled to 0..255.
struct channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint64_t top = 0;  // the largest value under the mask, shifted down

    explicit channel(std::uint32_t m = 0) : mask(m) {
        if (mask) {
            shift = std::countr_zero(mask);
            top = mask >> shift;
        }
    }
    unsigned operator()(std::uint32_t value, unsigned absent) const {
        if (!mask) return absent;
        const std::uint64_t v = (value & mask) >> shift;
        return static_cast<unsigned>(top == 255 ? v : (v * 255 + top / 2) / top);
    }
};

enum : std::uint32_t { bi_rgb = 0, bi_rle8 = 1, bi_rle4 = 2, bi_bitfields = 3, bi_alphabitfields = 6 };

struct t_dib {
    int width = 0;
    int height = 0;  // of the picture, without an icon's mask
    bool top_down = false;
    int bits = 0;
    std::uint32_t masks[4] = {};  // red, green, blue, alpha
    std::vector<std::uint32_t> palette;
    std::size_t pixels_at = 0;
    std::size_t stride = 0;
};

// Reads the header and palette at offset at. file_offset is the file header's pixel offset, or 0
// when there is none (icons: the pixels follow the palette). A mask-carrying icon DIB gives
// twice its picture's height.
t_dib read_dib(std::string_view b, std::size_t at, std::size_t file_offset, bool icon) {
    if (!inside(b, at, 4)) fail("bitmap header truncated");
    const std::uint32_t header_size = le32(b, at);
    t_dib dib;
    std::int64_t width = 0, height = 0;
    std::uint32_t compression = bi_rgb, colours_used = 0;
    std::size_t entry_size = 4;
    if (header_size == 12) {  // the old core header
        if (!inside(b, at, 12)) fail("bitmap header truncated");
        width = le16(b, at + 4);
        height = le16(b, at + 6);
        dib.bits = static_cast<int>(le16(b, at + 10));
        entry_size = 3;
    } else if (header_size >= 40) {
        if (!inside(b, at, header_size)) fail("bitmap header truncated");
        width = static_cast<std::int32_t>(le32(b, at + 4));
        height = static_cast<std::int32_t>(le32(b, at + 8));
        dib.bits = static_cast<int>(le16(b, at + 14));
        compression = le32(b, at + 16);
        colours_used = le32(b, at + 32);
    } else {
        fail("unsupported bitmap header");
    }
    if (icon) height /= 2;
    if (height < 0) {
        dib.top_down = true;
        height = -height;
    }
    if (width <= 0 || height <= 0) fail("bitmap has no pixels");
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > max_pixels) fail("bitmap too large");
    dib.width = static_cast<int>(width);
    dib.height = static_cast<int>(height);

    switch (dib.bits) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: fail("unsupported bitmap colour depth");
    }

    std::size_t after_header = at + header_size;
    if (compression == bi_bitfields || compression == bi_alphabitfields) {
        if (dib.bits != 16 && dib.bits != 32) fail("unsupported bitmap compression");
        const int count = compression == bi_alphabitfields ? 4 : 3;
        if (header_size >= 52) {
            for (int i = 0; i < 3; ++i) dib.masks[i] = le32(b, at + 40 + 4 * i);
            if (header_size >= 56) dib.masks[3] = le32(b, at + 52);
        } else {  // the masks follow the 40-byte header
            if (!inside(b, after_header, 4 * count)) fail("bitmap header truncated");
            for (int i = 0; i < count; ++i) dib.masks[i] = le32(b, after_header + 4 * i);
            after_header += 4 * count;
        }
    } else if (compression == bi_rgb) {
        if (dib.bits == 16) {
            dib.masks[0] = 0x7C00;
            dib.masks[1] = 0x03E0;
            dib.masks[2] = 0x001F;
        } else if (dib.bits == 32) {
            dib.masks[0] = 0x00FF0000;
            dib.masks[1] = 0x0000FF00;
            dib.masks[2] = 0x000000FF;
            dib.masks[3] = 0xFF000000;  // alpha, unless it is 0 everywhere (see dib_pixels)
        }
    } else {
        fail("unsupported bitmap compression");
    }

    // The palette: every colour the depth allows unless fewer are declared; a file header whose
    // pixel offset leaves room for fewer cuts it further. Deeper pictures may carry an unused one.
    std::uint64_t entries = 0;
    if (dib.bits <= 8) {
        const std::uint64_t full = std::uint64_t{1} << dib.bits;
        entries = colours_used ? std::min<std::uint64_t>(colours_used, full) : full;
        if (file_offset > after_header) entries = std::min<std::uint64_t>(entries, (file_offset - after_header) / entry_size);
    } else if (!file_offset) {  // only an icon's pixels sit behind an unused palette
        entries = colours_used;
    }
    if (!inside(b, after_header, entries * entry_size)) fail("bitmap palette truncated");
    if (dib.bits <= 8) {
        dib.palette.reserve(entries);
        for (std::uint64_t i = 0; i < entries; ++i) {
            const std::size_t p = after_header + i * entry_size;
            dib.palette.push_back(argb(255, static_cast<unsigned char>(b[p + 2]), static_cast<unsigned char>(b[p + 1]),
                                       static_cast<unsigned char>(b[p])));
        }
    }
    const std::uint64_t palette_end = after_header + entries * entry_size;

    dib.pixels_at = file_offset ? file_offset : palette_end;
    const std::uint64_t row_bits = static_cast<std::uint64_t>(dib.width) * dib.bits;
    dib.stride = static_cast<std::size_t>((row_bits + 31) / 32 * 4);
    // The last row may lack its padding.
    const std::uint64_t needed = dib.stride * std::uint64_t(dib.height - 1) + (row_bits + 7) / 8;
    if (!inside(b, dib.pixels_at, needed)) fail("bitmap pixel data truncated");
    return dib;
}

// The pixels of a DIB read by read_dib. Sets has_alpha when the picture brings its own alpha.
t_image dib_pixels(std::string_view b, const t_dib& dib, bool& has_alpha) {
    t_image image;
    image.width = dib.width;
    image.height = dib.height;
    image.pixels.resize(static_cast<std::size_t>(dib.width) * dib.height);
    const channel red(dib.masks[0]), green(dib.masks[1]), blue(dib.masks[2]), alpha(dib.masks[3]);
    const std::size_t w = static_cast<std::size_t>(dib.width);
    const std::uint32_t palette_size = static_cast<std::uint32_t>(dib.palette.size());
    bool any_alpha = false;
    for (int y = 0; y < dib.height; ++y) {
        const int stored = dib.top_down ? y : dib.height - 1 - y;
        const auto* row = reinterpret_cast<const unsigned char*>(b.data() + dib.pixels_at + dib.stride * stored);
        std::uint32_t* out = image.pixels.data() + w * y;
        switch (dib.bits) {
        case 1: case 4: case 8: {
            const int per_byte = 8 / dib.bits;
            const unsigned value_mask = (1u << dib.bits) - 1;
            for (std::size_t x = 0; x < w; ++x) {
                const int shift = 8 - dib.bits * (1 + static_cast<int>(x % per_byte));
                const std::uint32_t index = (row[x / per_byte] >> shift) & value_mask;
                if (index >= palette_size) fail("bitmap pixel refers to a colour beyond its palette");
                out[x] = dib.palette[index];
            }
            break;
        }
        case 16:
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint32_t v = row[2 * x] | (std::uint32_t{row[2 * x + 1]} << 8);
                const unsigned a = alpha(v, 255);
                any_alpha |= a != 0;
                out[x] = argb(a, red(v, 0), green(v, 0), blue(v, 0));
            }
            break;
        case 24:
            for (std::size_t x = 0; x < w; ++x) out[x] = argb(255, row[3 * x + 2], row[3 * x + 1], row[3 * x]);
            break;
        case 32:
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint32_t v = row[4 * x] | (std::uint32_t{row[4 * x + 1]} << 8) |
                                        (std::uint32_t{row[4 * x + 2]} << 16) | (std::uint32_t{row[4 * x + 3]} << 24);
                const unsigned a = alpha(v, 255);
                any_alpha |= a != 0;
                out[x] = argb(a, red(v, 0), green(v, 0), blue(v, 0));
            }
            break;
        }
    }
    // An alpha channel that is 0 everywhere is a reserved byte nobody filled in, not a picture
    // meant to be invisible.
    has_alpha = dib.masks[3] != 0 && any_alpha;
    if (dib.masks[3] != 0 && !any_alpha)
        for (auto& p : image.pixels) p |= 0xFF000000u;
    return image;
}

constexpr std::string_view png_signature = "\x89PNG";

}  // namespace

image_kind image_kind_of(std::string_view content_type) {
    if (content_type == "image/jpeg" || content_type == "image/pjpeg") return image_kind::jpeg;
    if (content_type == "image/x-icon") return image_kind::icon;
    if (content_type == "image/gif") return image_kind::gif;
    if (content_type == "image/png" || content_type == "image/x-png") return image_kind::png;
    if (content_type == "image/bmp") return image_kind::bitmap;
    return image_kind::none;
}

t_image decode_jpeg(std::string_view bytes) {
    if (bytes.empty()) fail("JPEG picture is empty");
    // Writers and truncated transfers sometimes drop the end marker after complete data; with it
    // put back, the decoder can tell such a file from one that stops inside its pixels.
    std::string completed;
    if (bytes.size() < 2 || bytes.substr(bytes.size() - 2) != "\xFF\xD9") {
        completed.reserve(bytes.size() + 2);
        completed.append(bytes).append("\xFF\xD9");
        bytes = completed;
    }
    jpeg_decompress_struct info{};
    jpeg_failure failure{};
    t_image image;
    bool done;
    {
        jpeg_guard guard{&info};
        done = run_jpeg(&info, &failure, bytes, &image);
    }
    if (!done) fail(std::string("Cannot read the JPEG picture: ") + failure.message);
    return image;
}

t_image decode_png(std::string_view bytes) {
    if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0)
        fail("not a PNG picture");
    png_failure failure{};
    failure.bytes = bytes;
    failure.position = 8;
    t_image image;
    bool done = false;
    {
        png_guard guard;
        guard.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, png_stop, png_ignore_warning);
        if (guard.png) guard.info = png_create_info_struct(guard.png);
        if (!guard.png || !guard.info) throw std::bad_alloc();
        png_set_sig_bytes(guard.png, 8);
        done = run_png(&guard, &failure, &image);
    }
    if (!done) fail(std::string("Cannot read the PNG picture: ") + failure.message);
    return image;
}

t_image decode_gif(std::string_view bytes) {
    const gif_layout layout = scan_gif(bytes);
    gif_source source{bytes.substr(0, layout.first_frame_end)};
    int error = 0;
    gif_guard guard{DGifOpen(&source, gif_read, &error)};
    GifFileType* gif = guard.gif;
    if (!gif) gif_fail(error);
    if (DGifSlurp(gif) != GIF_OK) gif_fail(gif->Error);
    if (gif->ImageCount < 1 || !gif->SavedImages) fail("GIF file without a picture");

    const SavedImage& frame = gif->SavedImages[0];
    const GifImageDesc& desc = frame.ImageDesc;
    const ColorMapObject* colours = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!colours || !colours->Colors) fail("GIF picture without a colour table");
    if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0 || !frame.RasterBits)
        fail("GIF frame is empty");
    GraphicsControlBlock control{};
    int transparent = NO_TRANSPARENT_COLOR;
    if (DGifSavedExtensionToGCB(gif, 0, &control) == GIF_OK) transparent = control.TransparentColor;

    // Some writers leave the logical screen at 0x0; the frame then decides.
    std::int64_t width = gif->SWidth, height = gif->SHeight;
    if (width <= 0 || height <= 0) {
        width = std::int64_t{desc.Left} + desc.Width;
        height = std::int64_t{desc.Top} + desc.Height;
    }
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > max_pixels) fail("GIF picture too large");

    t_image image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.pixels.assign(static_cast<std::size_t>(width * height), 0u);
    const int colour_count = std::max(colours->ColorCount, 0);
    // The frame is clipped to the screen.
    const std::int64_t rows = std::min<std::int64_t>(desc.Height, height - desc.Top);
    const std::int64_t columns = std::min<std::int64_t>(desc.Width, width - desc.Left);
    for (std::int64_t y = 0; y < rows && columns > 0; ++y) {
        const GifByteType* in = frame.RasterBits + y * desc.Width;
        std::uint32_t* out = image.pixels.data() + (desc.Top + y) * width + desc.Left;
        for (std::int64_t x = 0; x < columns; ++x) {
            const int index = in[x];
            if (index == transparent || index >= colour_count) continue;  // stays transparent
            const GifColorType& c = colours->Colors[index];
            out[x] = argb(255, c.Red, c.Green, c.Blue);
        }
    }
    return image;
}

t_image decode_bmp(std::string_view bytes) {
    if (bytes.size() < 14 || bytes.substr(0, 2) != "BM") fail("not a bitmap");
    const std::uint32_t offset = le32(bytes, 10);
    const t_dib dib = read_dib(bytes, 14, offset, false);
    bool has_alpha = false;
    return dib_pixels(bytes, dib, has_alpha);
}

t_image decode_ico(std::string_view bytes) {
    if (bytes.size() < 6 || le16(bytes, 0) != 0 || le16(bytes, 2) != 1) fail("not an icon file");
    const std::uint32_t count = le16(bytes, 4);
    if (count == 0) fail("icon file without pictures");
    if (!inside(bytes, 6, std::uint64_t{count} * 16)) fail("icon directory truncated");

    // The largest picture, and among equals the deepest.
    std::size_t best = 0;
    std::uint64_t best_area = 0;
    std::uint32_t best_bits = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = 6 + 16 * std::size_t{i};
        const std::uint32_t w = static_cast<unsigned char>(bytes[entry]) ? static_cast<unsigned char>(bytes[entry]) : 256;
        const std::uint32_t h = static_cast<unsigned char>(bytes[entry + 1]) ? static_cast<unsigned char>(bytes[entry + 1]) : 256;
        const std::uint64_t area = std::uint64_t{w} * h;
        const std::uint32_t bits = le16(bytes, entry + 6);
        if (i == 0 || area > best_area || (area == best_area && bits > best_bits)) {
            best = entry;
            best_area = area;
            best_bits = bits;
        }
    }
    const std::uint32_t length = le32(bytes, best + 8);
    const std::uint32_t offset = le32(bytes, best + 12);
    if (!inside(bytes, offset, length)) fail("icon picture data truncated");
    const std::string_view data = bytes.substr(offset, length);
    // Large icons are usually stored as whole PNG files.
    if (data.substr(0, png_signature.size()) == png_signature) return decode_png(data);

    const t_dib dib = read_dib(data, 0, 0, true);
    bool has_alpha = false;
    t_image image = dib_pixels(data, dib, has_alpha);
    if (has_alpha) return image;

    // The AND mask: one bit a pixel, rows padded like the picture's, 1 for transparent.
    const std::size_t mask_stride = (static_cast<std::size_t>(dib.width) + 31) / 32 * 4;
    const std::size_t mask_at = dib.pixels_at + dib.stride * static_cast<std::size_t>(dib.height);
    if (!inside(data, mask_at, std::uint64_t{mask_stride} * dib.height)) {
        if (dib.bits == 32) return image;  // a 32-bit icon may do without one
        fail("icon mask truncated");
    }
    const std::size_t w = static_cast<std::size_t>(dib.width);
    for (int y = 0; y < dib.height; ++y) {
        const int stored = dib.top_down ? y : dib.height - 1 - y;
        const auto* row = reinterpret_cast<const unsigned char*>(data.data() + mask_at + mask_stride * stored);
        std::uint32_t* out = image.pixels.data() + w * y;
        for (std::size_t x = 0; x < w; ++x)
            if ((row[x / 8] >> (7 - x % 8)) & 1) out[x] = 0;
    }
    return image;
}

std::optional<t_image> part_image(const t_mimepart& part) {
    const image_kind kind = image_kind_of(content_type(part));
    if (kind == image_kind::none) return std::nullopt;
    const std::string bytes = body_bytes(part);
    switch (kind) {
    case image_kind::jpeg: return decode_jpeg(bytes);
    case image_kind::gif: return decode_gif(bytes);
    case image_kind::png: return decode_png(bytes);
    case image_kind::bitmap: return decode_bmp(bytes);
    case image_kind::icon: return decode_ico(bytes);
    case image_kind::none: break;
    }
    return std::nullopt;
}

}  // namespace zv
