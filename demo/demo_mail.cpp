/*
 * Builds complete sample mail messages as CRLF-terminated text from a user name and a message
 * number. demo_message picks one of six patterns from n % 6. It takes the header block from head,
 * the bodies from text_part, html_part and attachment, and any nesting from multipart. Every body
 * is base64 encoded by base64, and header values that hold non-ASCII bytes go through word.
 * Picture attachments are uncompressed PNG files built by png_picture with chunk, put32 and crc32.
 * Nothing random is used, so the same user and number always give the same bytes.
 */
#include "demo_mail.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zvdemo {
namespace {

// Packs three bytes into v and emits four digits, with '=' for missing bytes in the last group;
// e.g. "ab" gives v = 0x616200 and "YWI=". Empty input gives an empty string.
std::string base64(std::string_view bytes, bool wrap = true) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int line = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<std::uint8_t>(bytes[i + 2]);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[v & 63] : '=';
        // The counter grows in steps of 4, so it hits 76 exactly after 19 groups; only wrapped
        // output counts.
        if (wrap && (line += 4) == 76) {
            out += "\r\n";
            line = 0;
        }
    }
    // A partial last line also gets CRLF, so non-empty wrapped output ends in CRLF.
    if (wrap && line) out += "\r\n";
    return out;
}

// A header value in UTF-8 as one encoded word when it holds more than ASCII.
std::string word(std::string_view utf8) {
    // Any byte from 0x80 up turns the whole value into one unwrapped B encoded word; ASCII comes
    // back unchanged and unquoted.
    for (char c : utf8)
        if (static_cast<unsigned char>(c) >= 0x80) return "=?UTF-8?B?" + base64(utf8, false) + "?=";
    return std::string(utf8);
}

// ---- a PNG picture (stored deflate blocks: no compression library needed) ----

std::uint32_t crc32(std::string_view data) {
    // Bitwise CRC-32 with the reflected polynomial and inverted start and result, as PNG chunk
    // checksums use.
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) {
        c ^= b;
        // 0u - (c & 1u) is all ones only when the low bit is set, so the polynomial is XORed
        // without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
}

void put32(std::string& s, std::uint32_t v) {
    // Writes most significant byte first, the order PNG and zlib store integers in.
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
}

// The length counts only the data, while the CRC covers type and data, which is why body is built
// before the checksum.
void chunk(std::string& png, std::string_view type, std::string_view data) {
    put32(png, static_cast<std::uint32_t>(data.size()));
    std::string body(type);
    body += data;
    png += body;
    put32(png, crc32(body));
}

// A width x height picture: a gradient of the colour scheme `tone` with a light diagonal band.
std::string png_picture(int width, int height, int tone) {
    // Each scanline is a filter byte and width * 3 RGB bytes; 240 x 160 gives 160 * 721 = 115360
    // bytes.
    std::string raw;
    for (int y = 0; y < height; ++y) {
        raw += '\0';  // no filter
        for (int x = 0; x < width; ++x) {
            // Pixels where (x + y) mod 40 is 0 to 5 are white, 6 of every 40 diagonals.
            const bool band = (x + y) % 40 < 6;
            // x < width keeps a below 255; with width 240, x = 120 gives 127.
            const int a = 255 * x / width, b = 255 * y / height;
            // tone chooses which channel follows x; a tone outside 0 to 2 leaves no x gradient.
            const std::array<int, 3> rgb = {tone == 0 ? a : b, tone == 1 ? a : 120, tone == 2 ? a : 255 - b};
            for (int v : rgb) raw += static_cast<char>(band ? 255 : v);
        }
    }
    // The deflate data is wrapped as a zlib stream: this header, stored blocks, then a checksum
    // trailer.
    std::string z = "\x78\x01";
    // A stored block holds at most 65535 bytes, so 115360 bytes become blocks of 65535 and 49825.
    for (std::size_t at = 0; at < raw.size(); at += 65535) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        // The block header byte is 1 on the last block and 0 otherwise, both with the stored block
        // type.
        z += static_cast<char>(at + n == raw.size() ? 1 : 0);
        // LEN goes little-endian, followed by NLEN, its ones' complement.
        z += static_cast<char>(n & 0xFF);
        z += static_cast<char>(n >> 8);
        z += static_cast<char>(~n & 0xFF);
        z += static_cast<char>((~n >> 8) & 0xFF);
        z.append(raw, at, n);
    }
    // Adler-32 of the uncompressed rows, which zlib requires after the deflate data.
    std::uint32_t s1 = 1, s2 = 0;
    for (unsigned char c : raw) {
        s1 = (s1 + c) % 65521;
        s2 = (s2 + s1) % 65521;
    }
    put32(z, (s2 << 16) | s1);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    put32(header, static_cast<std::uint32_t>(width));
    put32(header, static_cast<std::uint32_t>(height));
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
    // PNG needs the IHDR, IDAT, IEND order.
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", "");
    return png;
}

// ---- the patterns ----

struct t_person {
    const char* name;  // UTF-8
    const char* address;
};
// Cyrillic names make some senders go out as encoded words.
constexpr t_person people[] = {
    {"Anna Berg", "anna@example.org"},         {"Иван Петров", "ivan.petrov@example.ru"},
    {"Mail Robot", "robot@news.example.com"},  {"Мария Соколова", "maria@example.ru"},
    {"Tom Lee", "tom.lee@example.net"},        {"Служба поддержки", "support@example.ru"},
};

std::string head(const std::string& user, int n, const std::string& subject_utf8) {
    // Senders repeat every six numbers.
    const t_person& from = people[static_cast<std::size_t>(n) % std::size(people)];
    static constexpr const char* days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    std::string h;
    h += "From: " + word(from.name) + " <" + from.address + ">\r\n";
    h += "To: " + user + "@localhost\r\n";
    h += "Subject: " + word(subject_utf8) + "\r\n";
    // n = 3 gives Thu, day 4, 11:13:00.
    h += std::string("Date: ") + days[n % 7] + ", " + std::to_string(1 + n % 28) + " Oct 2024 " +
         std::to_string(8 + n % 12) + ":" + std::to_string(10 + n % 50) + ":00 +0300\r\n";
    // Distinct for every user and number.
    h += "Message-ID: <demo." + std::to_string(n) + "." + user + "@zidirevor.example>\r\n";
    h += "MIME-Version: 1.0\r\n";
    return h;
}

std::string text_part(std::string_view utf8) {
    // Part headers, a blank line, then the wrapped base64 body.
    return "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64(utf8);
}

std::string html_part(std::string_view utf8) {
    return "Content-Type: text/html; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64(utf8);
}

std::string attachment(std::string_view type, std::string_view name_utf8, std::string_view bytes) {
    // Encoded once and used for both the name and the filename parameters.
    const std::string name = word(name_utf8);
    return "Content-Type: " + std::string(type) + "; name=\"" + name + "\"\r\nContent-Transfer-Encoding: base64\r\n" +
           "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n" + base64(bytes);
}

// Each part follows CRLF, "--" and the boundary; the closing delimiter adds "--". Parts are plain
// strings, so a nested multipart needs its own boundary.
std::string multipart(std::string_view subtype, const std::string& boundary, const std::vector<std::string>& parts) {
    std::string m = "Content-Type: multipart/" + std::string(subtype) + "; boundary=\"" + boundary + "\"\r\n\r\n";
    m += "This is a message in MIME format.\r\n";
    for (const std::string& p : parts) m += "\r\n--" + boundary + "\r\n" + p;
    m += "\r\n--" + boundary + "--\r\n";
    return m;
}

std::string plain_english(int n) {
    return "Hello,\r\n\r\nthis is sample message " + std::to_string(n) +
           " of the Zidirevor demo. The watcher counted it in its mail box; open the mail manager to read "
           "it, reply to it, or delete it from the server.\r\n\r\nBest regards,\r\nthe demo\r\n";
}

std::string plain_russian(int n) {
    return "Добрый день!\r\n\r\nЭто пробное письмо № " + std::to_string(n) +
           ". Программа видит его в почтовом ящике; откройте менеджер почты, чтобы прочитать, "
           "ответить или удалить его с сервера.\r\n\r\nС уважением,\r\nдемонстрация\r\n";
}

std::string html_body(int n) {
    return "<html><body><h2 style=\"color:#1c5fab\">Newsletter " + std::to_string(n) +
           "</h2><p>This message is <b>HTML</b> with a <i>plain</i> alternative.</p><ul><li>First item</li>"
           "<li>Второй пункт</li><li>Third item</li></ul><p><a href=\"https://example.org/\">example.org</a></p>"
           "</body></html>";
}

}  // namespace

std::string demo_message(const std::string& user, int n) {
    const std::string num = std::to_string(n);
    // The user name goes into the boundary unchanged.
    const std::string boundary = "=_demo_" + num + "_" + user;
    // A negative n gives a negative remainder and lands in default.
    switch (n % 6) {
        case 0:
            return head(user, n, "Meeting notes " + num) + text_part(plain_english(n));
        case 1:
            return head(user, n, "Пробное письмо " + num) + text_part(plain_russian(n));
        case 2:
            return head(user, n, "Newsletter " + num + ": what is new") +
                   multipart("alternative", boundary, {text_part(plain_english(n)), html_part(html_body(n))});
        case 3:
            return head(user, n, "Фотография " + num) +
                   multipart("mixed", boundary,
                             {text_part(plain_russian(n)),
                              attachment("image/png", "picture-" + num + ".png", png_picture(240, 160, n % 3))});
        case 4:
            return head(user, n, "Report " + num + " with attachments") +
                   multipart("mixed", boundary,
                             {text_part(plain_english(n)),
                              attachment("text/plain", "отчёт-" + num + ".txt", "Отчёт за октябрь\r\nСтрока 2\r\n"),
                              attachment("text/csv", "data-" + num + ".csv", "name;count\r\nalpha;1\r\nbeta;2\r\n")});
        default:
            return head(user, n, "Открытка " + num) +
                   multipart("mixed", boundary,
                             {multipart("alternative", boundary + "_alt",
                                        {text_part(plain_russian(n)), html_part(html_body(n))}),
                              attachment("image/png", "открытка.png", png_picture(320, 200, (n + 1) % 3))});
    }
}

}  // namespace zvdemo
