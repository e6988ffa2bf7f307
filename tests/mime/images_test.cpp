/*
 * Tests the picture decoders for JPEG, GIF, BMP, ICO and PNG, and the choice of decoder by MIME
 * content type. JPEG, GIF and PNG inputs are written at run time by libjpeg, giflib and libpng.
 * Bitmaps and icons are assembled byte by byte, so every expected pixel follows from the input.
 * Decoded pictures are compared as 0xAARRGGBB words through expect_image, which names the first
 * differing pixel. A table of damaged files checks that each decoder throws with a given phrase in
 * its message. Two MIME messages check part_image end to end.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <csetjmp>

#include <jpeglib.h>
#include <gif_lib.h>
#include <png.h>
#include <zlib.h>

#include "mime/images.h"
#include "mime/mimeparts.h"
#include "platform/errors.h"
#include "support/messages.h"

using namespace zv;
using zv::testing::message_of;
using namespace std::string_literals;

namespace {

using pixels_t = std::vector<std::uint32_t>;

// Colours as 0xAARRGGBB, the layout the decoded pixels are compared in; clear is fully transparent
// black.
constexpr std::uint32_t red = 0xFFFF0000, green = 0xFF00FF00, blue = 0xFF0000FF, white = 0xFFFFFFFF,
                        black = 0xFF000000, clear = 0x00000000;

// Little-endian writers: le16 keeps the low 16 bits as two bytes, low first, and le32 joins two
// halves, so le32(0x11223344) gives the bytes 44 33 22 11.
std::string le16(std::uint32_t v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// Reports the first differing pixel, which says more than two long vectors.
void expect_image(const t_image& image, int width, int height, const pixels_t& pixels, int tolerance = 0) {
    // ASSERT on the sizes returns before the pixel loop could index past either vector.
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.height, height);
    ASSERT_EQ(image.pixels.size(), pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // The four channels are compared one by one, so tolerance bounds the error of each
        // channel, which the lossy JPEG checks need; 0 demands exact equality.
        for (int shift = 0; shift < 32; shift += 8) {
            const int got = (image.pixels[i] >> shift) & 0xFF, want = (pixels[i] >> shift) & 0xFF;
            if (std::abs(got - want) > tolerance) {
                char text[100];
                // The position comes from the flat index: i % width is the column and i / width
                // the row, so index 13 in a 5-wide picture is pixel 3,2.
                std::snprintf(text, sizeof text, "pixel %d,%d is %08X, expected %08X", int(i % width), int(i / width),
                              image.pixels[i], pixels[i]);
                // FAIL returns from this helper, so only the first bad pixel is reported.
                FAIL() << text;
            }
        }
    }
}

// ---- JPEG, written by libjpeg itself -----------------------------------------------------------

std::string encode_jpeg(int width, int height, J_COLOR_SPACE space, int components, const std::vector<unsigned char>& samples,
                        bool progressive = false) {
    // Compresses rows of samples, components bytes per pixel, into memory. libjpeg allocates the
    // output buffer, which is copied into a string and then freed.
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    info.in_color_space = space;
    jpeg_set_defaults(&info);
    // Quality 100 keeps the loss within the tolerance the JPEG checks allow.
    jpeg_set_quality(&info, 100, TRUE);
    // A sampling factor of 1 on every component turns off chroma subsampling, so the flat
    // quadrants keep sharp edges in every channel.
    for (int i = 0; i < info.num_components; ++i) info.comp_info[i].h_samp_factor = info.comp_info[i].v_samp_factor = 1;
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines advances next_scanline, so each pass feeds the row that starts at
    // next_scanline * width * components.
    while (info.next_scanline < info.image_height) {
        // JSAMPROW is a non-const pointer, hence the cast on the read-only samples.
        JSAMPROW row = const_cast<unsigned char*>(samples.data() + std::size_t{info.next_scanline} * width * components);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return bytes;
}

// An 8x8 picture of four flat quadrants: red, green / blue, white.
pixels_t quadrants() {
    // Rows 0-3 are red then green, rows 4-7 blue then white, each half four pixels wide.
    pixels_t p;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) p.push_back(y < 4 ? (x < 4 ? red : green) : (x < 4 ? blue : white));
    return p;
}

std::vector<unsigned char> rgb_samples(const pixels_t& pixels) {
    std::vector<unsigned char> s;
    // Three bytes per pixel in R, G, B order; alpha is dropped.
    for (auto p : pixels) s.insert(s.end(), {(unsigned char)(p >> 16), (unsigned char)(p >> 8), (unsigned char)p});
    return s;
}

// Inks as Photoshop stores them, inverted: 255 for no ink. libjpeg marks CMYK files with the Adobe
// marker, which is how such files arrive.
std::vector<unsigned char> inverted_cmyk_samples(const pixels_t& pixels) {
    std::vector<unsigned char> s;
    for (auto p : pixels) {
        // Cyan ink is 255 - R, and stored inverted that is R again; the same holds for magenta and
        // yellow. Black ink is none, stored as 255, so applying the inversion gives back the
        // original RGB.
        const unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        s.insert(s.end(), {(unsigned char)r, (unsigned char)g, (unsigned char)b, 255});
    }
    return s;
}

// A 64x64 picture of varied colours, so that its compressed data has some length.
std::vector<unsigned char> busy_samples() {
    std::vector<unsigned char> s;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) s.insert(s.end(), {(unsigned char)(x * 37 + y * 11), (unsigned char)(x * y), (unsigned char)(y * 53)});
    return s;
}

// bytes is a function, so each encoding runs only when its case is checked, inside its own
// SCOPED_TRACE.
struct jpeg_case {
    const char* name;
    std::function<std::string()> bytes;
    pixels_t expected;
};

TEST(Images, JpegDecodesItsColourSpacesToRgb) {
    pixels_t gray_pixels;
    std::vector<unsigned char> gray;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // Top half dark, bottom half light; the expected pixel repeats the grey level in R, G
            // and B with full alpha.
            const unsigned v = y < 4 ? 0x20 : 0xE0;
            gray.push_back((unsigned char)v);
            gray_pixels.push_back(0xFF000000 | v << 16 | v << 8 | v);
        }
    const jpeg_case cases[] = {
        {"rgb", [] { return encode_jpeg(8, 8, JCS_RGB, 3, rgb_samples(quadrants())); }, quadrants()},
        {"progressive", [] { return encode_jpeg(8, 8, JCS_RGB, 3, rgb_samples(quadrants()), true); }, quadrants()},
        {"grayscale", [&] { return encode_jpeg(8, 8, JCS_GRAYSCALE, 1, gray); }, gray_pixels},
        {"cmyk", [] { return encode_jpeg(8, 8, JCS_CMYK, 4, inverted_cmyk_samples(quadrants())); }, quadrants()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Tolerance 12 per channel allows for the JPEG loss.
        expect_image(decode_jpeg(c.bytes()), 8, 8, c.expected, 12);
    }
}

TEST(Images, JpegWithoutItsEndMarkerStillDecodes) {
    const std::string bytes = encode_jpeg(64, 64, JCS_RGB, 3, busy_samples());
    // Confirms the file ends with the FF D9 end marker, so cutting two bytes removes exactly that
    // marker; the decoder must then give the same pixels as for the whole file.
    ASSERT_EQ(bytes.substr(bytes.size() - 2), "\xFF\xD9");
    const t_image whole = decode_jpeg(bytes);
    const t_image cut = decode_jpeg(bytes.substr(0, bytes.size() - 2));
    EXPECT_EQ(cut.width, 64);
    EXPECT_EQ(cut.pixels, whole.pixels);
}

// ---- GIF, written by giflib -------------------------------------------------------------------

struct gif_frame {
    // left and top place the frame on the screen; indexes holds one colour index per frame pixel,
    // width * height of them.
    int screen_width, screen_height;
    pixels_t global;  // colours 0xRRGGBB; a power of two of them, or none
    int transparent;  // or NO_TRANSPARENT_COLOR
    int left, top, width, height;
    bool interlaced;
    pixels_t local;
    std::vector<int> indexes;  // row by row from the top
};

// An empty list yields null, meaning no colour table for the screen or image descriptor.
ColorMapObject* make_map(const pixels_t& colours) {
    if (colours.empty()) return nullptr;
    std::vector<GifColorType> c;
    for (auto p : colours) c.push_back({GifByteType(p >> 16), GifByteType(p >> 8), GifByteType(p)});
    return GifMakeMapObject(static_cast<int>(c.size()), c.data());
}

// giflib's output callback appends each block to the string held in UserData and reports the whole
// length as written.
int append_gif(GifFileType* gif, const GifByteType* data, int length) {
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
    return length;
}

std::string encode_gif(const gif_frame& f) {
    std::string out;
    int error = 0;
    // EGifOpen keeps &out as UserData, so everything written lands in out.
    GifFileType* gif = EGifOpen(&out, append_gif, &error);
    EXPECT_NE(gif, nullptr);
    // Asks for the 89a version, which the graphics control extension below belongs to.
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = make_map(f.global);
    ColorMapObject* local = make_map(f.local);
    // Colour resolution 8 and background index 0; the screen size may differ from the frame's.
    EXPECT_EQ(EGifPutScreenDesc(gif, f.screen_width, f.screen_height, 8, 0, global), GIF_OK);
    // Transparency goes in a graphics control extension written before the image descriptor it
    // applies to.
    if (f.transparent != NO_TRANSPARENT_COLOR) {
        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSAL_UNSPECIFIED;
        control.TransparentColor = f.transparent;
        GifByteType extension[4];
        const size_t n = EGifGCBToExtension(&control, extension);
        EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), extension), GIF_OK);
    }
    EXPECT_EQ(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, local), GIF_OK);
    std::vector<int> order;  // the rows in the order they are stored
    // Interlaced rows are stored in four passes. The step works out to 8, 8, 4 and 2 for starts 0,
    // 4, 2 and 1, so 10 rows go out as 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    if (f.interlaced) {
        for (int start : {0, 4, 2, 1})
            for (int y = start; y < f.height; y += start == 0 ? 8 : start * 2) order.push_back(y);
    } else {
        for (int y = 0; y < f.height; ++y) order.push_back(y);
    }
    for (int y : order) {
        // The row taken from indexes is still picture row y; only the order of writing changes.
        std::vector<GifPixelType> row(f.indexes.begin() + y * f.width, f.indexes.begin() + (y + 1) * f.width);
        EXPECT_EQ(EGifPutLine(gif, row.data(), f.width), GIF_OK);
    }
    EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
    GifFreeMapObject(global);
    GifFreeMapObject(local);
    return out;
}

// The 5x4 screen with a 3x2 frame at 1,1 whose colour 3 is transparent.
gif_frame framed_gif() {
    // Index rows 0 1 3 and 2 0 1 put red, green, transparent in the frame's first row and blue,
    // red, green in its second.
    return {5, 4, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}, 3, 1, 1, 3, 2, false, {}, {0, 1, 3, 2, 0, 1}};
}

struct gif_case {
    const char* name;
    std::string bytes;
    int width, height;
    pixels_t expected;
};

std::vector<gif_case> gif_cases() {
    std::vector<gif_case> cases;
    cases.push_back({"frame at an offset with a transparent colour", encode_gif(framed_gif()), 5, 4,
                     {clear, clear, clear, clear, clear,  //
                      clear, red, green, clear, clear,    //
                      clear, blue, red, green, clear,     //
                      clear, clear, clear, clear, clear}});

    // A 1x10 interlaced frame whose pixel y has colour index y, so any misplaced row shows as a
    // wrong colour. Colour i has red i*16 and blue 255 - i*16, all distinct.
    gif_frame interlaced{1, 10, {}, NO_TRANSPARENT_COLOR, 0, 0, 1, 10, true, {}, {}};
    pixels_t column;
    for (int i = 0; i < 16; ++i) interlaced.global.push_back(std::uint32_t(i * 16) << 16 | std::uint32_t(255 - i * 16));
    for (int y = 0; y < 10; ++y) {
        interlaced.indexes.push_back(y);
        column.push_back(0xFF000000 | interlaced.global[y]);
    }
    cases.push_back({"interlaced rows in their places", encode_gif(interlaced), 1, 10, column});

    // Both tables exist; indexes 1 and 0 must be read through the local table, giving white then
    // blue.
    gif_frame local{2, 1, {0xFF0000, 0x00FF00}, NO_TRANSPARENT_COLOR, 0, 0, 2, 1, false, {0x0000FF, 0xFFFFFF}, {1, 0}};
    cases.push_back({"local colour table wins", encode_gif(local), 2, 1, {white, blue}});

    // A 3x2 frame at 2,1 on a 3x2 screen. Only its top-left pixel, index 0 (red), lands on the
    // screen, in the bottom-right corner.
    gif_frame overhang{3, 2, {0xFF0000, 0x00FF00}, NO_TRANSPARENT_COLOR, 2, 1, 3, 2, false, {}, {0, 1, 1, 1, 1, 1}};
    cases.push_back({"frame clipped to the screen", encode_gif(overhang), 3, 2, {clear, clear, clear, clear, clear, red}});

    // With a 0x0 screen the picture is expected to measure left + width by top + height, here 2x1,
    // with column 0 left transparent.
    gif_frame no_screen{0, 0, {0xFF0000, 0x00FF00}, NO_TRANSPARENT_COLOR, 1, 0, 1, 1, false, {}, {1}};
    cases.push_back({"screen of 0x0 takes the frame's extent", encode_gif(no_screen), 2, 1, {clear, green}});

    // Colours 2 and 3 are used, then the global table is cut down to two entries.
    std::string short_table = encode_gif({4, 1, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}, NO_TRANSPARENT_COLOR, 0, 0, 4, 1,
                                          false, {}, {0, 1, 2, 3}});
    // Byte 10 holds the screen descriptor's flags. Clearing their low three bits makes the global
    // table 2^(0+1) = 2 entries. The table starts at 13, so erasing 6 bytes from 19 removes
    // entries 2 and 3, three bytes each.
    short_table[10] = char(short_table[10] & ~7);
    short_table.erase(13 + 6, 6);
    // Indexes 2 and 3 now point past the table and must stay transparent.
    cases.push_back({"index beyond the colour table stays transparent", short_table, 4, 1, {red, green, clear, clear}});
    return cases;
}

TEST(Images, GifFirstFrameOnTheLogicalScreen) {
    for (const auto& c : gif_cases()) {
        SCOPED_TRACE(c.name);
        expect_image(decode_gif(c.bytes), c.width, c.height, c.expected);
    }
}

TEST(Images, GifSecondFrameIsIgnored) {
    // A second frame appended to the file (before its trailer) changes nothing.
    std::string bytes = encode_gif(framed_gif());
    const std::string other = encode_gif({5, 4, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}, NO_TRANSPARENT_COLOR, 0, 0, 5, 4,
                                          false, {}, std::vector<int>(20, 3)});
    // 13 + 12 skips the header, the screen descriptor and the four three-byte colours, so the
    // first 0x2C from there is the image separator.
    const std::size_t frame = other.find('\x2C', 13 + 12);
    // Inserts the other file's frame, without its one-byte trailer, in front of this file's
    // trailer.
    bytes.insert(bytes.size() - 1, other.substr(frame, other.size() - 1 - frame));
    // The pixels must match the first frame alone, although the second frame covers the whole
    // screen with index 3.
    expect_image(decode_gif(bytes), 5, 4, gif_cases()[0].expected);
}

// ---- Windows bitmaps, byte by byte -------------------------------------------------------------

std::string info_header(std::int32_t width, std::int32_t height, int bits, std::uint32_t compression = 0,
                        std::uint32_t colours_used = 0) {
    // A 40-byte info header: size, width, and height (negative for top-down rows). Then one plane,
    // the bits per pixel, the compression, a zero image size, the two resolution fields, the
    // colours used, and zero important colours.
    return le32(40) + le32(width) + le32(height) + le16(1) + le16(bits) + le32(compression) + le32(0) + le32(2835) +
           le32(2835) + le32(colours_used) + le32(0);
}

// Entries in the file's B, G, R order, with a zero fourth byte unless core, for the three-byte
// entries of the old 12-byte header.
std::string palette(const pixels_t& colours, bool core = false) {
    std::string s;
    for (auto c : colours) {
        s += {char(c & 0xFF), char((c >> 8) & 0xFF), char((c >> 16) & 0xFF)};
        if (!core) s += '\0';
    }
    return s;
}

// Rows as stored, each padded to four bytes.
std::string rows(const std::vector<std::string>& stored) {
    std::string s;
    // (4 - size % 4) % 4 zeros pad each row: a 9-byte row gets 3, an 8-byte row none.
    for (const auto& r : stored) s += r + std::string((4 - r.size() % 4) % 4, '\0');
    return s;
}

std::string bmp_file(const std::string& header_and_palette, const std::string& pixels) {
    // 'BM', the total size, four reserved bytes, then the pixel offset, which points just past the
    // 14-byte file header, the info header and the palette.
    return "BM" + le32(std::uint32_t(14 + header_and_palette.size() + pixels.size())) + le32(0) +
           le32(std::uint32_t(14 + header_and_palette.size())) + header_and_palette + pixels;
}

std::string bgr(std::uint32_t c) { return {char(c & 0xFF), char((c >> 8) & 0xFF), char((c >> 16) & 0xFF)}; }

std::string v5_header(std::int32_t width, std::int32_t height, int bits, std::uint32_t compression, std::uint32_t r,
                      std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    std::string h = info_header(width, height, bits, compression);
    // The size field becomes 124, the V5 header's length. The masks and the 'BGRs' colour-space
    // tag follow the 40 bytes, giving 60, and zeros fill the rest up to 124.
    h.replace(0, 4, le32(124));
    h += le32(r) + le32(g) + le32(b) + le32(a) + "BGRs" + std::string(124 - 60, '\0');
    return h;
}

struct image_case {
    const char* name;
    std::string bytes;
    int width, height;
    pixels_t expected;
};

std::vector<image_case> bitmap_cases() {
    // A colour whose three channels all differ, so any swap of channels shows.
    const std::uint32_t odd = 0xFF123456;
    std::vector<image_case> cases;
    // Height 2 is positive, so the first stored row is the bottom one, and the white, black, odd
    // row is expected last.
    cases.push_back({"24 bits bottom-up with row padding",
                     bmp_file(info_header(3, 2, 24), rows({bgr(white) + bgr(black) + bgr(odd), bgr(red) + bgr(green) + bgr(blue)})),
                     3, 2, {red, green, blue, white, black, odd}});
    // Height -2 stores rows top-down, and colours_used 3 limits the palette to three entries.
    cases.push_back({"8 bits top-down, three colours",
                     bmp_file(info_header(2, -2, 8, 0, 3) + palette({red, green, odd}), rows({"\x00\x01"s, "\x02\x01"s})), 2, 2,
                     {red, green, odd, green}});
    // Bottom-up again: the stored bytes FF C0 are the all-white bottom row. A0 40 (bits
    // 1010000001) make the top row, where bit 1 picks palette entry 1, white. Bits past the tenth
    // pixel are ignored.
    cases.push_back({"1 bit across a byte boundary",
                     bmp_file(info_header(10, 2, 1) + palette({black, white}), rows({"\xFF\xC0"s, "\xA0\x40"s})), 10, 2,
                     {white, black, white, black, black, black, black, black, black, white,  //
                      white, white, white, white, white, white, white, white, white, white}});
    pixels_t sixteen(16, black);
    sixteen[1] = red;
    sixteen[15] = blue;
    // High nibble first: byte 0x1F gives indexes 1 and 15, and the next byte's high nibble gives
    // 0.
    cases.push_back({"4 bits", bmp_file(info_header(3, 1, 4) + palette(sixteen), rows({"\x1F\x00"s})), 3, 1, {red, blue, black}});
    // Without masks, 16-bit pixels are 5-5-5 with the top bit unused: 0x7C00 is full red, 0x001F
    // full blue, 0x7FFF white.
    cases.push_back({"16 bits 5-5-5", bmp_file(info_header(3, 1, 16), rows({le16(0x7C00) + le16(0x001F) + le16(0x7FFF)})), 3,
                     1, {red, blue, white}});
    // Compression 3 reads three 32-bit masks right after the 40-byte header, here for a 5-6-5
    // layout.
    cases.push_back({"16 bits 5-6-5 by masks after the header",
                     bmp_file(info_header(3, 1, 16, 3) + le32(0xF800) + le32(0x07E0) + le32(0x001F),
                              rows({le16(0xF800) + le16(0x07E0) + le16(0x0000)})),
                     3, 1, {red, green, black}});
    // When every fourth byte is zero the pixels are expected opaque. In the next case one fourth
    // byte is non-zero, so those bytes are alpha and the 0 one makes the blue pixel clear.
    cases.push_back({"32 bits with the fourth byte unused",
                     bmp_file(info_header(2, 1, 32), rows({bgr(red) + '\0' + bgr(odd) + '\0'})), 2, 1, {red, odd}});
    cases.push_back({"32 bits with alpha", bmp_file(info_header(2, 1, 32), rows({bgr(red) + '\x80' + bgr(blue) + '\0'})), 2, 1,
                     {0x80FF0000, 0x000000FF}});
    // The masks take R from the lowest byte and A from the highest, so the stored bytes 12 34 56
    // FF read as 0xFF123456.
    cases.push_back({"32 bits in a V5 header with RGBA masks",
                     bmp_file(v5_header(2, 1, 32, 3, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000),
                              rows({"\x12\x34\x56\xFF"s + "\xFF\x00\x00\x40"s})),
                     2, 1, {0xFF123456, 0x40FF0000}});
    // A 12-byte core header: size, 16-bit width 2 and height 1, planes, and 8 bits. It has no
    // colours-used field, and its palette has just two three-byte entries.
    cases.push_back({"old core header with a short palette",
                     bmp_file(le32(12) + le16(2) + le16(1) + le16(1) + le16(8) + palette({green, blue}, true), rows({"\x01\x00"s})),
                     2, 1, {blue, green}});
    return cases;
}

TEST(Images, BitmapsOfEveryDepth) {
    for (const auto& c : bitmap_cases()) {
        SCOPED_TRACE(c.name);
        expect_image(decode_bmp(c.bytes), c.width, c.height, c.expected);
    }
}

// ---- icons ------------------------------------------------------------------------------------

struct icon_entry {
    int width, height, bits;
    std::string data;
};

// Directory: reserved 0, type 1, and the entry count. Each entry takes 16 bytes: width and height
// bytes, two zero bytes, planes 1, bit count, data size and data offset. The entries' data follows
// the directory in order, so the first offset is 6 + 16 * count.
std::string icon_file(const std::vector<icon_entry>& entries) {
    std::string s = le16(0) + le16(1) + le16(std::uint32_t(entries.size()));
    std::size_t offset = 6 + 16 * entries.size();
    for (const auto& e : entries) {
        s += {char(e.width & 0xFF), char(e.height & 0xFF), 0, 0};
        s += le16(1) + le16(e.bits) + le32(std::uint32_t(e.data.size())) + le32(std::uint32_t(offset));
        offset += e.data.size();
    }
    for (const auto& e : entries) s += e.data;
    return s;
}

// A 2x2 picture: red, green / blue, white; its mask hides the top left and the bottom right.
const pixels_t masked_pixels = {clear, green, blue, clear};
// One-bit mask rows padded to four bytes: 0x40 hides the right pixel of the bottom row and 0x80
// the left pixel of the top row, matching masked_pixels.
const std::string two_by_two_mask = rows({"\x40"s, "\x80"s});  // bottom row first

icon_entry two_by_two_24() {
    // Icon DIB headers give twice the real height, here 4, to cover the colour rows and the mask;
    // the colour rows are bottom-up, so blue and white come first.
    return {2, 2, 24, info_header(2, 4, 24) + rows({bgr(blue) + bgr(white), bgr(red) + bgr(green)}) + two_by_two_mask};
}

icon_entry two_by_two_8(std::uint32_t colour) {
    // A one-colour palette with every index 0, so such entries differ only in depth and colour.
    return {2, 2, 8, info_header(2, 4, 8, 0, 1) + palette({colour}) + rows({"\0\0"s, "\0\0"s}) + two_by_two_mask};
}

pixels_t gradient16() {
    pixels_t p;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            p.push_back(std::uint32_t((x + y) * 8) << 24 | std::uint32_t(x * 16) << 16 | std::uint32_t(y * 16) << 8 | 0x5A);
    return p;
}

icon_entry sixteen_32() {
    std::vector<std::string> stored;
    const pixels_t p = gradient16();
    // Rows are written from y = 15 down because the DIB is bottom-up.
    for (int y = 15; y >= 0; --y) {
        std::string row;
        for (int x = 0; x < 16; ++x) row += le32(p[y * 16 + x]);
        stored.push_back(row);
    }
    // The mask is 16 rows of four zero bytes, two bytes of bits each padded to four, hiding
    // nothing.
    return {16, 16, 32, info_header(16, 32, 32) + rows(stored) + std::string(16 * 4, '\0')};
}

std::vector<image_case> icon_cases() {
    std::vector<image_case> cases;
    // The 16x16 entry is chosen over the 2x2 one, and its alpha is used as stored.
    cases.push_back({"largest entry, 32 bits with alpha", icon_file({two_by_two_24(), sixteen_32()}), 16, 16, gradient16()});
    cases.push_back({"AND mask over 24 bits", icon_file({two_by_two_24()}), 2, 2, masked_pixels});
    // With equal sizes, the 24-bit entry is chosen over the black 8-bit one.
    cases.push_back({"equal sizes: the deeper entry", icon_file({two_by_two_8(black), two_by_two_24()}), 2, 2, masked_pixels});
    cases.push_back({"8 bits with a mask", icon_file({two_by_two_8(red)}), 2, 2, {clear, red, red, clear}});
    // 32-bit pixels whose alpha bytes are all zero must be shown opaque, with the AND mask
    // deciding which pixels are clear.
    icon_entry no_alpha = {2, 2, 32,
                           info_header(2, 4, 32) + rows({le32(blue & 0xFFFFFF) + le32(white & 0xFFFFFF), le32(0xFF0000) + le32(0x00FF00)}) +
                               two_by_two_mask};
    cases.push_back({"32 bits without alpha takes the mask", icon_file({no_alpha}), 2, 2, masked_pixels});
    return cases;
}

TEST(Images, IconsChooseTheLargestAndApplyTheMask) {
    for (const auto& c : icon_cases()) {
        SCOPED_TRACE(c.name);
        expect_image(decode_ico(c.bytes), c.width, c.height, c.expected);
    }
}

// ---- PNG, written by libpng -------------------------------------------------------------------

struct png_picture {
    int width, height, depth, colour_type;
    bool interlaced;
    std::vector<std::string> rows;  // as stored: packed samples, 16-bit ones big-endian
    pixels_t palette = {};          // 0xRRGGBB
    std::string alpha_of_palette = {};
    // Holds the single transparent colour of a grey or RGB picture, written as a tRNS chunk.
    std::optional<png_color_16> transparent = {};
};

// libpng's write callback appends each block to the string set as the io pointer.
void append_png(png_structp png, png_bytep data, std::size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// Writing into a string leaves nothing to flush.
void flush_png(png_structp) {}

std::string encode_png(const png_picture& p) {
    std::string out;
    std::vector<png_color> colours;
    for (auto c : p.palette) colours.push_back({png_byte(c >> 16), png_byte(c >> 8), png_byte(c)});
    std::vector<png_bytep> rows;
    for (const auto& r : p.rows) rows.push_back(reinterpret_cast<png_bytep>(const_cast<char*>(r.data())));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by a longjmp back here. The write structs are destroyed and an empty
    // string is returned, which the PNG test rejects with ASSERT_FALSE.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the picture";
        return {};
    }
    png_set_write_fn(png, &out, append_png, flush_png);
    png_set_IHDR(png, info, p.width, p.height, p.depth, p.colour_type,
                 p.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!colours.empty()) png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
    if (!p.alpha_of_palette.empty())
        png_set_tRNS(png, info, reinterpret_cast<png_const_bytep>(p.alpha_of_palette.data()),
                     static_cast<int>(p.alpha_of_palette.size()), nullptr);
    if (p.transparent) png_set_tRNS(png, info, nullptr, 0, &*p.transparent);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Big-endian writers, the byte order of PNG and JPEG fields.
std::string be16(std::uint32_t v) { return {char((v >> 8) & 0xFF), char(v & 0xFF)}; }
std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

// A 9x7 picture whose every pixel differs, to see each interlacing pass land in its place.
pixels_t varied9x7() {
    pixels_t p;
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x)
            p.push_back(0xFF000000 | std::uint32_t(x * 28) << 16 | std::uint32_t(y * 36) << 8 | std::uint32_t(x * y * 5));
    return p;
}

// Splits a flat pixel list into rows of width pixels, three bytes R, G, B each.
std::vector<std::string> rgb_rows(const pixels_t& pixels, int width) {
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < pixels.size(); i += width) {
        std::string row;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = pixels[i + x];
            row += std::string{char(c >> 16), char(c >> 8), char(c)};
        }
        rows.push_back(row);
    }
    return rows;
}

// 64x64 of varied colours, long enough to be cut inside its compressed data.
std::string busy_png() {
    const std::vector<unsigned char> s = busy_samples();
    std::vector<std::string> rows;
    for (int y = 0; y < 64; ++y) rows.emplace_back(reinterpret_cast<const char*>(s.data()) + y * 64 * 3, 64 * 3);
    return encode_png({64, 64, 8, PNG_COLOR_TYPE_RGB, false, rows});
}

std::vector<image_case> png_cases() {
    std::vector<image_case> cases;
    cases.push_back({"rgb", encode_png({2, 2, 8, PNG_COLOR_TYPE_RGB, false, rgb_rows({red, green, blue, white}, 2)}), 2, 2,
                     {red, green, blue, white}});
    // 9x7 is large enough for all seven interlacing passes to hold pixels.
    cases.push_back({"rgb interlaced", encode_png({9, 7, 8, PNG_COLOR_TYPE_RGB, true, rgb_rows(varied9x7(), 9)}), 9, 7,
                     varied9x7()});
    cases.push_back({"rgba keeps its alpha",
                     encode_png({2, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, false, {"\xFF\x00\x00\x80\x12\x34\x56\x00"s}}), 2, 1,
                     {0x80FF0000, 0x00123456}});
    // 16-bit samples keep their high byte: 0xFFFF gives 0xFF and 0x1212 gives 0x12.
    cases.push_back({"rgb 16 bits a channel",
                     encode_png({2, 1, 16, PNG_COLOR_TYPE_RGB, false,
                                 {be16(0xFFFF) + be16(0x0000) + be16(0x1212) + be16(0x3434) + be16(0x5656) + be16(0x7878)}}),
                     2, 1, {0xFFFF0012, 0xFF345678}});
    // The alpha 0x8080 becomes 0x80.
    cases.push_back({"rgba 16 bits interlaced",
                     encode_png({1, 2, 16, PNG_COLOR_TYPE_RGB_ALPHA, true,
                                 {be16(0xFFFF) + be16(0) + be16(0) + be16(0x8080), be16(0) + be16(0) + be16(0xFFFF) + be16(0xFFFF)}}),
                     1, 2, {0x80FF0000, blue}});
    cases.push_back({"grey", encode_png({2, 1, 8, PNG_COLOR_TYPE_GRAY, false, {"\x20\xE0"s}}), 2, 1, {0xFF202020, 0xFFE0E0E0}});
    cases.push_back({"grey 1 bit across a byte boundary", encode_png({10, 1, 1, PNG_COLOR_TYPE_GRAY, false, {"\xA0\x40"s}}), 10,
                     1, {white, black, white, black, black, black, black, black, black, white}});
    cases.push_back({"grey 16 bits with alpha",
                     encode_png({2, 1, 16, PNG_COLOR_TYPE_GRAY_ALPHA, false, {be16(0x4040) + be16(0x8080) + be16(0xFFFF) + be16(0xFFFF)}}),
                     2, 1, {0x80404040, white}});
    // png_color_16 holds index, red, green, blue and grey; a grey value of 0x20 makes the first
    // pixel transparent.
    cases.push_back({"grey with a transparent value",
                     encode_png({2, 1, 8, PNG_COLOR_TYPE_GRAY, false, {"\x20\xE0"s}, {}, {}, png_color_16{0, 0, 0, 0, 0x20}}), 2, 1,
                     {0x00202020, 0xFFE0E0E0}});
    // The transparent colour has only green at 0xFF, so the green pixel gets alpha 0.
    cases.push_back({"rgb with a transparent colour",
                     encode_png({2, 1, 8, PNG_COLOR_TYPE_RGB, false, rgb_rows({red, green}, 2), {}, {}, png_color_16{0, 0, 0xFF, 0, 0}}),
                     2, 1, {red, 0x0000FF00}});
    // Alphas for only the first two of three palette entries: entry 1 gets 0, entry 0 keeps 0xFF,
    // and entry 2 stays opaque. The nibbles of 0x01 0x20 pick entries 0, 1 and 2.
    cases.push_back({"palette 4 bits with alpha for its first two colours",
                     encode_png({3, 1, 4, PNG_COLOR_TYPE_PALETTE, false, {"\x01\x20"s}, {0xFF0000, 0x00FF00, 0x0000FF}, "\xFF\x00"s}),
                     3, 1, {red, 0x0000FF00, blue}});
    cases.push_back({"palette 8 bits interlaced", encode_png({9, 1, 8, PNG_COLOR_TYPE_PALETTE, true,
                                                              {"\x00\x01\x02\x00\x01\x02\x00\x01\x02"s}, {0xFF0000, 0x00FF00, 0x0000FF}}),
                     9, 1, {red, green, blue, red, green, blue, red, green, blue}});
    return cases;
}

TEST(Images, PngOfEveryColourTypeToArgb) {
    for (const auto& c : png_cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        expect_image(decode_png(c.bytes), c.width, c.height, c.expected);
    }
}

// The file with the chunk at `at` (its length field) given new data and a correct CRC.
std::string with_chunk_data(const std::string& png, std::size_t at, const std::string& data) {
    // The chunk's big-endian length sits at `at`. A chunk is length, four type bytes, data and
    // four CRC bytes, so the old chunk ends at at + 12 + old_length.
    const std::uint32_t old_length = (std::uint32_t((unsigned char)png[at]) << 24) | (std::uint32_t((unsigned char)png[at + 1]) << 16) |
                                     (std::uint32_t((unsigned char)png[at + 2]) << 8) | (unsigned char)png[at + 3];
    const std::string type_and_data = png.substr(at + 4, 4) + data;
    // The CRC covers the type and data but not the length; zlib's crc32 computes the same CRC PNG
    // uses.
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(type_and_data.data()), static_cast<uInt>(type_and_data.size()));
    return png.substr(0, at) + be32(std::uint32_t(data.size())) + type_and_data + be32(std::uint32_t(crc)) +
           png.substr(at + 12 + old_length);
}

// The IHDR of a file written above, with another size and the same depth and colour type.
std::string with_size(const std::string& png, std::uint32_t width, std::uint32_t height) {
    // IHDR's length field is at 8, right after the signature, and its data starts at 16. Width and
    // height take 8 bytes, so the five bytes from 24 (depth, colour type, compression, filter,
    // interlace) are kept.
    return with_chunk_data(png, 8, be32(width) + be32(height) + png.substr(8 + 16, 5));
}

TEST(Images, IconWithAPngEntry) {
    // Large icon entries are whole PNG files; the largest entry is the one shown.
    const std::string png = encode_png({9, 7, 8, PNG_COLOR_TYPE_RGB, true, rgb_rows(varied9x7(), 9)});
    // The PNG entry claims 9x7 at 32 bits, larger than the 2x2 one, so it is chosen and decoded as
    // PNG.
    expect_image(decode_ico(icon_file({two_by_two_24(), {9, 7, 32, png}})), 9, 7, varied9x7());
}

// ---- broken input -----------------------------------------------------------------------------

struct broken_case {
    const char* name;
    // Wraps one of the free decode functions so the table can mix them.
    std::function<t_image(std::string_view)> decoder;
    std::string bytes;
    const char* message;  // a piece of the exception's message
};

// The 16-bit word at `at` replaced.
std::string patched16(std::string s, std::size_t at, std::uint32_t v, bool big_endian = false) {
    // Little-endian by default; JPEG fields need big_endian.
    s.replace(at, 2, big_endian ? std::string{char(v >> 8), char(v & 0xFF)} : le16(v));
    return s;
}

std::string patched32(std::string s, std::size_t at, std::uint32_t v) { return s.replace(at, 4, le32(v)); }

TEST(Images, BrokenPicturesRaiseExceptions) {
    const std::string jpeg = encode_jpeg(64, 64, JCS_RGB, 3, busy_samples());
    const std::string progressive = encode_jpeg(64, 64, JCS_RGB, 3, busy_samples(), true);
    // The baseline start-of-frame marker; its big-endian height and width sit at sof + 5 and sof +
    // 7.
    const std::size_t sof = jpeg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    const std::string gif = encode_gif(framed_gif());
    // The image separator, found as in GifSecondFrameIsIgnored.
    const std::size_t frame = gif.find('\x2C', 13 + 12);
    std::string gif_bad_lzw = gif;
    // The descriptor's ten bytes are followed by the code size and the first block's length, so
    // bytes from frame + 12 are the codes. The final terminator and trailer are left alone.
    for (std::size_t i = frame + 12; i < gif.size() - 2; ++i) gif_bad_lzw[i] = '\xFF';  // codes beyond the table
    const std::string bmp24 = bitmap_cases()[0].bytes;
    const std::string bmp8 = bitmap_cases()[1].bytes;
    const std::string ico = icon_file({two_by_two_24()});
    // In a one-entry icon, the DIB starts after the 6-byte header and one 16-byte directory entry.
    const std::size_t dib = 6 + 16;
    const std::string png = busy_png();
    // The IDAT chunk's start, at its length field four bytes before the type.
    const std::size_t idat = png.find("IDAT") - 4;
    ASSERT_LT(idat, png.size());
    std::string png_bad_crc = png;
    png_bad_crc[png.find("IEND") - 4 - 4] ^= 0x55;  // the first byte of the (last) IDAT's CRC
    std::string png_bad_header_crc = png;
    png_bad_header_crc[8 + 8 + 12] ^= 0x01;  // the last byte of IHDR's data
    // The IDAT's data alone: from after its length and type to before its CRC.
    const std::string png_idat = png.substr(idat + 8, png.find("IEND") - 4 - 4 - idat - 8);
    std::string png_bad_deflate = png_idat;
    // Keeps the two-byte zlib header and fills all the deflate data after it with 0xFF.
    for (std::size_t i = 2; i < png_bad_deflate.size(); ++i) png_bad_deflate[i] = '\xFF';
    // The 8-bit grey picture of png_cases.
    const std::string png_grey = png_cases()[5].bytes;

    // Each row pairs a damaged input with a phrase its exception message must contain. Oversized
    // pictures must say "too large". A PNG whose header promises far more pixels than its few
    // compressed bytes could give must say "too short". The 100000x100000 icon sets a DIB height
    // of 200000 because icon heights are doubled.
    const broken_case cases[] = {
        {"jpeg empty", decode_jpeg, "", "empty"},
        {"jpeg not a jpeg", decode_jpeg, "GIF89a and more", "JPEG"},
        {"jpeg truncated header", decode_jpeg, jpeg.substr(0, sof + 4), "JPEG"},
        {"jpeg truncated pixel data", decode_jpeg, jpeg.substr(0, jpeg.size() / 2), "premature end of data segment"},
        {"jpeg progressive, truncated", decode_jpeg, progressive.substr(0, progressive.size() * 2 / 3), "JPEG"},
        {"jpeg 20000x20000", decode_jpeg, patched16(patched16(jpeg, sof + 5, 20000, true), sof + 7, 20000, true), "too large"},
        {"gif empty", decode_gif, "", "not a GIF"},
        {"gif truncated header", decode_gif, gif.substr(0, 10), "not a GIF"},
        {"gif truncated colour table", decode_gif, gif.substr(0, 20), "truncated"},
        {"gif truncated pixel data", decode_gif, gif.substr(0, frame + 13), "truncated"},
        {"gif without a frame", decode_gif, gif.substr(0, frame) + ";", "without a picture"},
        {"gif truncated extension", decode_gif, gif.substr(0, frame) + "!", "truncated"},
        {"gif damaged block", decode_gif, gif.substr(0, frame) + "X", "damaged"},
        {"gif damaged compressed data", decode_gif, gif_bad_lzw, "GIF"},
        {"gif screen 65535x65535", decode_gif, patched16(patched16(gif, 6, 65535), 8, 65535), "too large"},
        {"gif frame 65535x65535", decode_gif, patched16(patched16(gif, frame + 5, 65535), frame + 7, 65535), "too large"},
        {"bmp empty", decode_bmp, "", "not a bitmap"},
        {"bmp truncated file header", decode_bmp, bmp24.substr(0, 12), "not a bitmap"},
        {"bmp truncated info header", decode_bmp, bmp24.substr(0, 30), "header truncated"},
        {"bmp truncated pixel data", decode_bmp, bmp24.substr(0, bmp24.size() - 4), "pixel data truncated"},
        {"bmp truncated palette", decode_bmp, patched32(bmp8.substr(0, 14 + 40 + 6), 10, 0), "palette truncated"},
        {"bmp 100000x100000", decode_bmp, patched32(patched32(bmp24, 18, 100000), 22, 100000), "too large"},
        {"bmp width 0", decode_bmp, patched32(bmp24, 18, 0), "no pixels"},
        {"bmp height of the smallest int", decode_bmp, patched32(bmp24, 22, 0x80000000), "too large"},
        {"bmp index beyond the palette", decode_bmp, bitmap_cases()[1].bytes.replace(14 + 40 + 12, 1, "\x03"), "beyond its palette"},
        {"bmp rle8", decode_bmp, patched32(bmp8, 14 + 16, 1), "unsupported bitmap compression"},
        {"bmp bitfields at 24 bits", decode_bmp, patched32(bmp24, 14 + 16, 3), "unsupported bitmap compression"},
        {"bmp 2 bits", decode_bmp, patched16(bmp8, 14 + 14, 2), "colour depth"},
        {"bmp short header", decode_bmp, patched32(bmp24, 14, 16), "unsupported bitmap header"},
        {"ico empty", decode_ico, "", "not an icon"},
        {"ico cursor", decode_ico, patched16(ico, 2, 2), "not an icon"},
        {"ico no entries", decode_ico, patched16(ico, 4, 0), "without pictures"},
        {"ico truncated directory", decode_ico, patched16(ico, 4, 3).substr(0, 40), "directory truncated"},
        {"ico entry beyond the file", decode_ico, patched32(ico, 6 + 12, 0xFFFFFFF0), "data truncated"},
        {"ico entry longer than the file", decode_ico, patched32(ico, 6 + 8, std::uint32_t(ico.size())), "data truncated"},
        {"ico truncated pixel data", decode_ico, patched32(ico.substr(0, dib + 40 + 10), 6 + 8, 50), "pixel data truncated"},
        {"ico without its mask", decode_ico, patched32(ico.substr(0, ico.size() - 8), 6 + 8, 40 + 16), "mask truncated"},
        {"ico 100000x100000", decode_ico, patched32(patched32(ico, dib + 4, 100000), dib + 8, 200000), "too large"},
        {"ico with a damaged png", decode_ico, icon_file({{16, 16, 32, "\x89PNG\r\n\x1A\n"s + std::string(20, '\0')}}), "Cannot read the PNG picture"},
        {"png empty", decode_png, "", "not a PNG"},
        {"png not a png", decode_png, "GIF89a and more", "not a PNG"},
        {"png signature only", decode_png, png.substr(0, 8), "truncated"},
        {"png truncated header", decode_png, png.substr(0, 8 + 12), "truncated"},
        {"png truncated pixel data", decode_png, png.substr(0, idat + 8 + png_idat.size() / 2), "truncated"},
        {"png without its last rows", decode_png, with_chunk_data(png, idat, png_idat.substr(0, png_idat.size() / 2)), "Not enough image data"},
        {"png without pixel data", decode_png, png.substr(0, idat) + png.substr(png.find("IEND") - 4), "out of place"},
        {"png bad CRC in IHDR", decode_png, png_bad_header_crc, "CRC error"},
        {"png bad CRC in IDAT", decode_png, png_bad_crc, "CRC error"},
        {"png damaged compressed data", decode_png, with_chunk_data(png, idat, png_bad_deflate), "IDAT"},
        {"png 100000x100000", decode_png, with_size(png, 100000, 100000), "too large"},
        {"png 10000x10000 in a few bytes", decode_png, with_size(png, 10000, 10000), "too short"},
        {"png 1-bit 100000x1000 in a few bytes", decode_png, with_size(png_cases()[6].bytes, 100000, 1000), "too short"},
        {"png wider than any picture", decode_png, with_size(png, 2000000, 1), "Invalid IHDR"},
        {"png width 0", decode_png, with_size(png, 0, 64), "Invalid IHDR"},
        {"png bit depth 3", decode_png, with_chunk_data(png_grey, 8, png_grey.substr(16, 8) + "\x03" + png_grey.substr(25, 4)), "Invalid IHDR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The decoder's result is discarded; only the text of what it throws is searched.
        const std::string message = message_of([&] { c.decoder(c.bytes); });
        // The whole message is printed when the phrase is missing.
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

// ---- kinds and parts --------------------------------------------------------------------------

TEST(Images, KindsByContentType) {
    // The aliases image/pjpeg, image/x-icon and image/x-png map to their kinds, while image/jpg,
    // other types and the empty string give none.
    const std::pair<const char*, image_kind> cases[] = {
        {"image/jpeg", image_kind::jpeg}, {"image/pjpeg", image_kind::jpeg}, {"image/x-icon", image_kind::icon},
        {"image/gif", image_kind::gif},   {"image/bmp", image_kind::bitmap}, {"image/png", image_kind::png},
        {"image/x-png", image_kind::png},
        {"image/jpg", image_kind::none},  {"text/plain", image_kind::none},  {"", image_kind::none},
    };
    for (const auto& [type, kind] : cases) EXPECT_EQ(image_kind_of(type), kind) << type;
}

// Standard base64 with '=' padding and no line breaks, for building MIME bodies.
std::string base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Three bytes make a 24-bit group cut into four 6-bit digits; a missing second or third
        // byte counts as zero and its digit is written as '='. For example the single byte 0x4D
        // gives "TQ==".
        std::uint32_t v = std::uint32_t((unsigned char)bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= std::uint32_t((unsigned char)bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= (unsigned char)bytes[i + 2];
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[v & 63] : '=';
    }
    return out;
}

TEST(Images, PartImageDecodesByContentType) {
    // Three parts: plain text, a base64 GIF whose type is in capitals, and an image/bmp part whose
    // body is not a bitmap.
    const std::string text = "MIME-Version: 1.0\r\n"
                             "Content-Type: multipart/mixed; boundary=\"sep\"\r\n"
                             "\r\n"
                             "--sep\r\n"
                             "Content-Type: text/plain\r\n"
                             "\r\n"
                             "a picture follows\r\n"
                             "--sep\r\n"
                             "Content-Type: IMAGE/GIF; name=\"dot.gif\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n"
                             "\r\n" +
                             base64(encode_gif(framed_gif())) +
                             "\r\n"
                             "--sep\r\n"
                             "Content-Type: image/bmp\r\n"
                             "\r\n"
                             "BM broken\r\n"
                             "--sep--\r\n";
    const t_mimeparts parts(text);
    int pictures = 0, others = 0, failures = 0;
    for (int i = 0; i < parts.count(); ++i) {
        const t_mimepart& part = *parts.item(i);
        if (content_type(part) == "image/bmp") {
            // The broken bitmap must make part_image throw rather than return nothing.
            EXPECT_NE(message_of([&] { part_image(part); }), "(no exception)");
            ++failures;
            continue;
        }
        // A part that is not a picture gives an empty optional; the capitalised IMAGE/GIF part
        // must still decode as the framed GIF.
        const std::optional<t_image> image = part_image(part);
        if (!image) {
            ++others;
            continue;
        }
        ++pictures;
        expect_image(*image, 5, 4, gif_cases()[0].expected);
    }
    EXPECT_EQ(pictures, 1);
    EXPECT_EQ(failures, 1);
    // At least the text part is no picture; the check lets other parts count here too.
    EXPECT_GE(others, 1);
}

TEST(Images, PartImageDecodesPng) {
    // A single-part message whose body is a base64 PNG; exactly one part must decode to the 2x2
    // rgb picture.
    const std::string text = "MIME-Version: 1.0\r\n"
                             "Content-Type: image/png; name=\"dot.png\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n"
                             "\r\n" +
                             base64(png_cases()[0].bytes) + "\r\n";
    const t_mimeparts parts(text);
    int pictures = 0;
    for (int i = 0; i < parts.count(); ++i) {
        const std::optional<t_image> image = part_image(*parts.item(i));
        if (!image) continue;
        ++pictures;
        expect_image(*image, 2, 2, png_cases()[0].expected);
    }
    EXPECT_EQ(pictures, 1);
}

}  // namespace
