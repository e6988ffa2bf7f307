/*
 * Provides an MD4 hash that can be fed in pieces or in one call, base64 encoding, and DES
 * encryption of one 8-byte block under a 7-byte key. The MD4 methods share state_, length_ and
 * pending_ and are meant to run as md4_start, any number of md4_update calls, then md4_finish,
 * which also resets the state for the next text. des_encrypt widens the key with spread_key,
 * derives sixteen subkeys and runs the block through sixteen feistel rounds between two fixed
 * permutations. Decoding base64 is passed on to the codecs module.
 */
#include "net/Encryption.h"

#include <algorithm>
#include <cstddef>

#include "mime/codecs.h"

namespace zv {

namespace {

// ---------------------------------------------------------------------------------------------
// MD4, RFC 1320

std::uint32_t rotl(std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// The four words every hash begins from; md4_start copies them into state_.
constexpr std::array<std::uint32_t, 4> md4_initial = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};

// Mixes one 64-byte block into state: sixteen words are read, three rounds of sixteen steps run on
// copies of the registers, and the results are added back; block must point to 64 readable bytes.
void md4_block(std::array<std::uint32_t, 4>& state, const unsigned char* block) {
    std::uint32_t x[16];
    // Words are little-endian: byte 4*i is the lowest byte of x[i].
    for (int i = 0; i < 16; ++i)
        x[i] = static_cast<std::uint32_t>(block[4 * i]) | static_cast<std::uint32_t>(block[4 * i + 1]) << 8 |
               static_cast<std::uint32_t>(block[4 * i + 2]) << 16 | static_cast<std::uint32_t>(block[4 * i + 3]) << 24;
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    auto f = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (~x & z); };
    auto g = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (x & z) | (y & z); };
    auto h = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; };

    // Round 1: the words in order, shifts 3 7 11 19.
    static constexpr int s1[4] = {3, 7, 11, 19};
    for (int i = 0; i < 16; ++i) {
        std::uint32_t t = rotl(a + f(b, c, d) + x[i], s1[i % 4]);
        // The new value becomes b and the other registers move down one place, so each step can
        // use the same form with the roles rotated instead of writing four variants.
        a = d, d = c, c = b, b = t;
    }
    // Round 2: the words by columns, shifts 3 5 9 13.
    static constexpr int order2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    static constexpr int s2[4] = {3, 5, 9, 13};
    for (int i = 0; i < 16; ++i) {
        // Rounds 2 and 3 add a fixed constant in each step; round 1 adds none.
        std::uint32_t t = rotl(a + g(b, c, d) + x[order2[i]] + 0x5A827999u, s2[i % 4]);
        a = d, d = c, c = b, b = t;
    }
    // Round 3: the words in bit-reversed order, shifts 3 9 11 15.
    static constexpr int order3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    static constexpr int s3[4] = {3, 9, 11, 15};
    for (int i = 0; i < 16; ++i) {
        std::uint32_t t = rotl(a + h(b, c, d) + x[order3[i]] + 0x6ED9EBA1u, s3[i % 4]);
        a = d, d = c, c = b, b = t;
    }
    // Adding the working registers into the saved ones (wrapping at 2^32) chains this block to
    // every block before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// ---------------------------------------------------------------------------------------------
// DES, FIPS 46-3. Bit 1 of a table is the most significant bit of its input.

constexpr std::uint8_t initial_perm[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4, 62, 54, 46, 38, 30, 22, 14, 6,
    64, 56, 48, 40, 32, 24, 16, 8, 57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr std::uint8_t final_perm[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31, 38, 6, 46, 14, 54, 22, 62, 30,
    37, 5, 45, 13, 53, 21, 61, 29, 36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

constexpr std::uint8_t expansion[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11, 12, 13, 12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21, 20, 21, 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

constexpr std::uint8_t round_perm[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                         2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr std::uint8_t key_choice1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                          10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                          63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                          14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr std::uint8_t key_choice2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                          26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                          51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr std::uint8_t key_shifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr std::uint8_t sboxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2, 11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0, 6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7,  2,  13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5,  0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7, 0,  9,  3, 4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0, 11, 1,  2, 12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5, 2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15, 13, 8,  11, 5, 6,  15,
     0,  3,  4,  7, 2,  12, 1,  10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3,  14,
     5,  2,  8,  4, 3,  15, 0,  6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4, 7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7, 8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1,  10, 14, 3,  5,  12, 2, 15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0,  5,  9,  2,  6,  11, 13, 8, 1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// The bits of `in` (in_bits wide) picked in the order of `table`, the first one the highest.
std::uint64_t permute(std::uint64_t in, int in_bits, const std::uint8_t* table, int n) {
    std::uint64_t out = 0;
    // Table entries count from 1 at the most significant input bit, so entry k takes bit in_bits -
    // k; with in_bits 64, entry 58 takes bit 6. Output bits fill from the top, n bits wide.
    for (int i = 0; i < n; ++i) out = (out << 1) | ((in >> (in_bits - table[i])) & 1u);
    return out;
}

std::uint32_t feistel(std::uint32_t r, std::uint64_t subkey) {
    // The 32-bit half is widened to 48 bits so that it can be XORed with the 48-bit subkey.
    std::uint64_t x = permute(r, 32, expansion, 48) ^ subkey;
    std::uint32_t s = 0;
    for (int box = 0; box < 8; ++box) {
        // Box 0 takes the highest six bits (shift 42), box 7 the lowest.
        auto six = static_cast<unsigned>((x >> (42 - 6 * box)) & 0x3F);
        // The outer two bits pick the row and the middle four the column: six = 33 (100001) gives
        // row 3, column 0, so entry 48.
        unsigned row = ((six >> 4) & 2u) | (six & 1u);
        unsigned col = (six >> 1) & 0x0F;
        // Each box yields four bits, box 0's landing highest in the 32-bit result.
        s = (s << 4) | sboxes[box][row * 16 + col];
    }
    return static_cast<std::uint32_t>(permute(s, 32, round_perm, 32));
}

std::uint64_t des_block(std::uint64_t key, std::uint64_t block) {
    // key_choice1 keeps 56 of the 64 key bits, leaving out each byte's lowest (parity) bit; c gets
    // the high 28 and d the low 28.
    std::uint64_t cd = permute(key, 64, key_choice1, 56);
    std::uint32_t c = static_cast<std::uint32_t>(cd >> 28) & 0x0FFFFFFFu;
    std::uint32_t d = static_cast<std::uint32_t>(cd) & 0x0FFFFFFFu;
    std::uint64_t subkeys[16];
    for (int i = 0; i < 16; ++i) {
        int s = key_shifts[i];
        // A 28-bit left rotation; the mask drops the bits pushed past bit 27.
        c = ((c << s) | (c >> (28 - s))) & 0x0FFFFFFFu;
        d = ((d << s) | (d >> (28 - s))) & 0x0FFFFFFFu;
        // key_shifts add up to 28, so after the sixteenth subkey c and d are back where they
        // started.
        subkeys[i] = permute((static_cast<std::uint64_t>(c) << 28) | d, 56, key_choice2, 48);
    }

    std::uint64_t ip = permute(block, 64, initial_perm, 64);
    auto l = static_cast<std::uint32_t>(ip >> 32);
    auto r = static_cast<std::uint32_t>(ip);
    for (int i = 0; i < 16; ++i) {
        // Each round replaces the right half with the left half XORed with the round function of
        // the right half, and the old right half becomes the left.
        std::uint32_t next = l ^ feistel(r, subkeys[i]);
        l = r;
        r = next;
    }
    // The halves swap once more before the final permutation.
    return permute((static_cast<std::uint64_t>(r) << 32) | l, 64, final_perm, 64);
}

// Seven key bytes become eight: each takes the next 7 bits in its high bits, and its lowest bit
// makes the byte's parity odd. DES ignores those bits; they are set as the standard asks.
std::uint64_t spread_key(const std::uint8_t key7[7]) {
    // The seven bytes are packed big-endian into 56 bits, the first byte highest.
    std::uint64_t bits = 0;
    for (int i = 0; i < 7; ++i) bits = (bits << 8) | key7[i];
    std::uint64_t key = 0;
    for (int i = 0; i < 8; ++i) {
        // Group i is taken from bit 49 - 7*i upward: i = 0 takes bits 55 to 49, i = 7 bits 6 to 0;
        // the shift leaves the lowest bit free for parity.
        auto b = static_cast<unsigned>(((bits >> (49 - 7 * i)) & 0x7F) << 1);
        unsigned ones = 0;
        for (unsigned v = b; v; v >>= 1) ones += v & 1u;
        // A group of all zeros has no ones, so it becomes 0x01.
        if (ones % 2 == 0) b |= 1u;
        key = (key << 8) | b;
    }
    return key;
}

constexpr char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// Also called by md4_finish after producing a digest, so one object can hash several texts in a
// row.
void TEncryption::md4_start() {
    state_ = md4_initial;
    length_ = 0;
    pending_.clear();
}

void TEncryption::md4_update(std::string_view data) {
    // A hash that was never started starts here rather than from an all-zero state.
    if (length_ == 0 && state_ == std::array<std::uint32_t, 4>{}) md4_start();
    // The byte count runs across every update and goes into the padding at the end.
    length_ += data.size();
    // A partly filled block is completed first; when data is too short to complete it, the bytes
    // wait in pending_ and nothing is hashed yet.
    if (!pending_.empty()) {
        std::size_t take = std::min<std::size_t>(64 - pending_.size(), data.size());
        pending_.append(data.substr(0, take));
        data.remove_prefix(take);
        if (pending_.size() < 64) return;
        md4_block(state_, reinterpret_cast<const unsigned char*>(pending_.data()));
        pending_.clear();
    }
    // Whole blocks are hashed straight from the input without being copied.
    while (data.size() >= 64) {
        md4_block(state_, reinterpret_cast<const unsigned char*>(data.data()));
        data.remove_prefix(64);
    }
    // Fewer than 64 bytes remain here; they wait for the next update or the finish.
    pending_.assign(data);
}

std::array<std::uint8_t, 16> TEncryption::md4_finish() {
    if (length_ == 0 && state_ == std::array<std::uint32_t, 4>{}) md4_start();
    // Padding is 0x80, then zeros up to 56 mod 64, then the bit length as 8 little-endian bytes:
    // 55 waiting bytes give one final block, 56 give two.
    const std::uint64_t bits = length_ * 8;
    std::string tail = pending_;
    tail += '\x80';
    while (tail.size() % 64 != 56) tail += '\0';
    for (int i = 0; i < 8; ++i) tail += static_cast<char>((bits >> (8 * i)) & 0xFF);
    for (std::size_t i = 0; i < tail.size(); i += 64)
        md4_block(state_, reinterpret_cast<const unsigned char*>(tail.data() + i));

    std::array<std::uint8_t, 16> digest{};
    // The digest is the four state words written out little-endian, state_[0] first.
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<std::uint8_t>((state_[i] >> (8 * k)) & 0xFF);
    md4_start();  // ready for the next text
    return digest;
}

// Uses its own local object, so a hash in progress on another object is left as it is.
std::array<std::uint8_t, 16> TEncryption::md4(std::string_view data) {
    TEncryption e;
    e.md4_start();
    e.md4_update(data);
    return e.md4_finish();
}

// Every three bytes become four characters; the reserve is exactly the output length, and an empty
// input gives "".
std::string TEncryption::base64_encode(std::string_view data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        unsigned group = static_cast<unsigned char>(data[i]) << 16 | static_cast<unsigned char>(data[i + 1]) << 8 |
                         static_cast<unsigned char>(data[i + 2]);
        out += base64_alphabet[(group >> 18) & 0x3F];
        out += base64_alphabet[(group >> 12) & 0x3F];
        out += base64_alphabet[(group >> 6) & 0x3F];
        out += base64_alphabet[group & 0x3F];
    }
    // One leftover byte gives two characters and "==", two give three and "=": "M" (0x4D) becomes
    // "TQ==".
    std::size_t rest = data.size() - i;
    if (rest > 0) {
        unsigned group = static_cast<unsigned char>(data[i]) << 16;
        if (rest == 2) group |= static_cast<unsigned char>(data[i + 1]) << 8;
        out += base64_alphabet[(group >> 18) & 0x3F];
        out += base64_alphabet[(group >> 12) & 0x3F];
        out += rest == 2 ? base64_alphabet[(group >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

std::string TEncryption::base64_decode(std::string_view text) { return zv::base64_decode(text); }

// Block bytes are read big-endian and the result is written in the same order; the key is widened
// and the subkeys derived again on every call.
std::array<std::uint8_t, 8> TEncryption::des_encrypt(const std::uint8_t key7[7], const std::uint8_t block[8]) {
    std::uint64_t in = 0;
    for (int i = 0; i < 8; ++i) in = (in << 8) | block[i];
    std::uint64_t out = des_block(spread_key(key7), in);
    std::array<std::uint8_t, 8> result{};
    for (int i = 0; i < 8; ++i) result[i] = static_cast<std::uint8_t>((out >> (56 - 8 * i)) & 0xFF);
    return result;
}

}  // namespace zv
