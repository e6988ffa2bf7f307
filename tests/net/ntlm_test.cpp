// MD4, DES and base64 against their published vectors, and the NTLM messages of the POP3 login
// built and read back byte by byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "net/Encryption.h"
#include "net/NtlmMsgs.h"

using namespace zv;

namespace {

// Two lower-case digits per byte, high nibble first; the cast through unsigned char keeps bytes
// above 0x7F from sign-extending when Bytes holds char.
template <class Bytes>
std::string hex(const Bytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        auto v = static_cast<unsigned char>(b);
        out += digits[v >> 4];
        out += digits[v & 0x0F];
    }
    return out;
}

// Hexadecimal digits to bytes; spaces are skipped.
std::string unhex(std::string_view text) {
    std::string out;
    // high keeps the first digit of a pair until the second comes. Any character that is not a hex
    // digit is skipped, not only blanks, and a lone last digit is dropped.
    int high = -1;
    for (char c : text) {
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out += static_cast<char>(high << 4 | v);
            high = -1;
        }
    }
    return out;
}

// Fills a fixed array from hex text; a wrong length fails the test through EXPECT_EQ and leaves
// the remaining bytes zero instead of reading past the string.
template <std::size_t N>
std::array<std::uint8_t, N> bytes_of(std::string_view hex_text) {
    std::string b = unhex(hex_text);
    std::array<std::uint8_t, N> a{};
    EXPECT_EQ(b.size(), N) << hex_text;
    for (std::size_t i = 0; i < N && i < b.size(); ++i) a[i] = static_cast<std::uint8_t>(b[i]);
    return a;
}

// Little-endian reads, as the NTLM fields are laid out; at() throws for a message that is too
// short, so a truncated message fails the test instead of reading past the string.
unsigned u16(const std::string& m, std::size_t at) {
    return static_cast<unsigned char>(m.at(at)) | static_cast<unsigned char>(m.at(at + 1)) << 8;
}

std::uint32_t u32(const std::string& m, std::size_t at) { return u16(m, at) | static_cast<std::uint32_t>(u16(m, at + 2)) << 16; }

// The text in 16-bit characters, as the messages carry it.
std::string wide(std::string_view text) {
    // Each byte is followed by a zero byte, so a byte above 0x7F stays as it is in the low byte;
    // the windows-1251 cases below expect exactly that.
    std::string out;
    for (char c : text) {
        out += c;
        out += '\0';
    }
    return out;
}

// DES ignores the lowest bit of each key byte; the other 56 bits make our 7-byte key.
std::array<std::uint8_t, 7> key7_of(std::string_view key8_hex) {
    std::string k = unhex(key8_hex);
    std::uint64_t bits = 0;
    // The seven high bits of each key byte are packed into a 56-bit value, first byte highest.
    for (char c : k) bits = bits << 7 | (static_cast<unsigned char>(c) >> 1);
    std::array<std::uint8_t, 7> out{};
    // Shifts from 48 down to 0 write those 56 bits out as seven bytes, highest first; for example,
    // eight FF bytes give seven FF bytes.
    for (int i = 0; i < 7; ++i) out[i] = static_cast<std::uint8_t>(bits >> (48 - 8 * i));
    return out;
}

// The server challenge and user of the published NTLMv1 examples.
const std::array<std::uint8_t, 8> nlmp_challenge = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

// The published NTLMv1 challenge message: target name "Server", flags 0xE2028233.
const std::string nlmp_challenge_message = unhex(
    "4e 54 4c 4d 53 53 50 00 02 00 00 00 0c 00 0c 00 38 00 00 00 33 82 02 e2 01 23 45 67 89 ab cd ef"
    "06 00 70 17 00 00 00 0f 53 00 65 00 72 00 76 00 65 00 72 00");

// A challenge message of `size` bytes whose server challenge is bytes 24 to 31.
std::string challenge_message(std::size_t size, const std::array<std::uint8_t, 8>& challenge, std::uint32_t type = 2,
                              std::string_view signature = std::string_view("NTLMSSP\0", 8)) {
    // Starts from zeros, so every field not written is zero. Each write stops at size, so a short
    // size truncates the message rather than overflowing it. The type goes in little-endian at
    // bytes 8 to 11.
    std::string m(size, '\0');
    for (std::size_t i = 0; i < signature.size() && i < size; ++i) m[i] = signature[i];
    for (int i = 0; i < 4 && 8 + i < static_cast<int>(size); ++i) m[8 + i] = static_cast<char>(type >> (8 * i));
    for (std::size_t i = 0; i < 8 && 24 + i < size; ++i) m[24 + i] = static_cast<char>(challenge[i]);
    return m;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// MD4

struct Md4Case {
    std::string text;
    const char* digest;
};

// The last text is 80 bytes, longer than one 64-byte MD4 block.
const Md4Case rfc1320[] = {
    {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
    {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
    {"message digest", "d9130a8164549fe818874806e1c7014b"},
    {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "e33b4ddc9c38f2199c3e7b164fcc0536"},
};

TEST(Md4, Rfc1320Vectors) {
    for (const auto& c : rfc1320) EXPECT_EQ(hex(TEncryption::md4(c.text)), c.digest) << '"' << c.text << '"';
}

TEST(Md4, TextInPiecesGivesTheSameDigest) {
    TEncryption e;
    e.md4_start();
    // Piece sizes 63, 64 and 65 put piece ends just before, at and just after the 64-byte block
    // boundary; for the empty text no update runs before finish.
    for (std::size_t piece : {1u, 3u, 7u, 63u, 64u, 65u}) {
        for (const auto& c : rfc1320) {
            for (std::size_t at = 0; at < c.text.size(); at += piece)
                e.md4_update(std::string_view(c.text).substr(at, piece));
            // finish leaves the object ready for the next text without another start
            EXPECT_EQ(hex(e.md4_finish()), c.digest) << "pieces of " << piece << ": \"" << c.text << '"';
        }
    }
    // A fresh object is expected to hash correctly without md4_start.
    TEncryption never_started;
    never_started.md4_update("a");
    never_started.md4_update("bc");
    EXPECT_EQ(hex(never_started.md4_finish()), "a448017aaf21d8525fc10ae87aa6729d");
    // Restarting drops what was fed before.
    e.md4_update("garbage");
    e.md4_start();
    e.md4_update("message digest");
    EXPECT_EQ(hex(e.md4_finish()), "d9130a8164549fe818874806e1c7014b");
}

// ---------------------------------------------------------------------------------------------
// DES

TEST(Des, KnownAnswers) {
    struct Case {
        const char* key8;  // an 8-byte key with parity bits
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        {"133457799BBCDFF1", "0123456789ABCDEF", "85e813540f0ab405"},  // the classic worked example
        {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
        {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},  // NBS variable-plaintext test
        {"7CA110454A1A6E57", "01A1D6D039776742", "690f5b0d9a26939b"},  // NBS key and data test
        {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7a389d10354bd271"},
    };
    for (const auto& c : cases) {
        // key7_of drops the parity bits, since des_encrypt takes the 7-byte key.
        auto key = key7_of(c.key8);
        auto block = bytes_of<8>(c.plain);
        EXPECT_EQ(hex(TEncryption::des_encrypt(key.data(), block.data())), c.cipher) << c.key8;
    }
}

TEST(Des, SevenByteKeysOfLanManager) {
    // The LM hash halves: "KGS!@#$%" under 7 bytes of the upper-cased, zero-padded password.
    struct Case {
        std::string key7;
        const char* cipher;
    };
    const Case cases[] = {
        {std::string(7, '\0'), "aafac00147d390ed"},  // the half of an empty password
        {"PASSWOR", "e5a0e5a36e76561a"},
        {std::string("D\0\0\0\0\0\0", 7), "4a3b108f3fa6cb6d"},
    };
    const std::uint8_t magic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
    for (const auto& c : cases) {
        ASSERT_EQ(c.key7.size(), 7u);
        // "PASSWORD" split into 7-byte halves gives PASSWOR and D padded with six zeros, the two
        // keys tested here; they go straight in with no parity bits to strip.
        EXPECT_EQ(hex(TEncryption::des_encrypt(reinterpret_cast<const std::uint8_t*>(c.key7.data()), magic)), c.cipher)
            << hex(c.key7);
    }
}

// ---------------------------------------------------------------------------------------------
// base64

TEST(Base64, Rfc4648Vectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [data, text] : cases) {
        EXPECT_EQ(TEncryption::base64_encode(data), text);
        EXPECT_EQ(TEncryption::base64_decode(text), data);
    }
    // Line breaks inside the text are skipped when decoding.
    EXPECT_EQ(TEncryption::base64_decode("Zm9v\r\nYmFy"), "foobar");
    // These bytes make the output use '/', '+' and one '=' pad: 5 bytes give 8 characters.
    EXPECT_EQ(TEncryption::base64_encode(std::string("\xFF\xEF\xBE\x00\x3F", 5)), "/+++AD8=");
}

TEST(Base64, EveryByteAndLengthRoundTrips) {
    std::string all;
    // Bytes run from 255 down to 0, so each prefix mixes high and low values.
    for (int i = 0; i < 256; ++i) all += static_cast<char>(255 - i);
    for (std::size_t n = 0; n <= all.size(); ++n) {
        const std::string data = all.substr(0, n);
        const std::string text = TEncryption::base64_encode(data);
        // Four characters per started 3-byte group: 4 bytes give (4+2)/3*4 = 8.
        ASSERT_EQ(text.size(), (n + 2) / 3 * 4);
        // The encoder is expected to write no line breaks, however long the data.
        ASSERT_EQ(text.find_first_of("\r\n"), std::string::npos);
        ASSERT_EQ(TEncryption::base64_decode(text), data) << n;
    }
}

// ---------------------------------------------------------------------------------------------
// NTLM responses

TEST(Ntlm, PublishedVersion1Values) {
    // User "User", domain "Domain", password "Password", server challenge 0123456789abcdef.
    EXPECT_EQ(hex(TEncryption::md4(wide("Password"))), "a46ecfd7d3e5be03630ec990b6f5164d");  // the NT hash
    EXPECT_EQ(hex(TNTLM::lm_response("Password", nlmp_challenge)), "98f0c4d0369b4567fea66138811999832e6e9354604419db");
    EXPECT_EQ(hex(TNTLM::nt_response("Password", nlmp_challenge)), "6735bf6d1f9e8fd1349db357e055478bb3ca9f0a9375bbcb");
}

TEST(Ntlm, LanManagerResponseUsesFirst14LatinUpperCasedBytes) {
    const auto ch = bytes_of<8>("fedcba9876543210");
    const auto expected = TNTLM::lm_response("PASSWORD123456", ch);
    // Only the first 14 bytes count and they are upper-cased, so "Password1234567890xyz" cut to
    // "Password123456" gives the same response as PASSWORD123456.
    EXPECT_EQ(hex(TNTLM::lm_response("Password1234567890xyz", ch)), hex(expected));
    EXPECT_EQ(hex(TNTLM::lm_response("password123456", ch)), hex(expected));
    EXPECT_NE(hex(TNTLM::lm_response("PASSWORD12345", ch)), hex(expected));  // 13 bytes: zero-padded
    // The NT response sees the whole password and its case.
    EXPECT_NE(hex(TNTLM::nt_response("Password1234567890xyz", ch)), hex(TNTLM::nt_response("PASSWORD123456", ch)));
    EXPECT_NE(hex(TNTLM::nt_response("password", ch)), hex(TNTLM::nt_response("PASSWORD", ch)));
    // Only a-z are upper-cased: the windows-1251 letter "\xE0" stays and is not "\xC0".
    EXPECT_EQ(hex(TNTLM::lm_response("\xE0z1", ch)), hex(TNTLM::lm_response("\xE0Z1", ch)));
    EXPECT_NE(hex(TNTLM::lm_response("\xE0z1", ch)), hex(TNTLM::lm_response("\xC0Z1", ch)));
}

// ---------------------------------------------------------------------------------------------
// The messages

TEST(Ntlm, NegotiateMessage) {
    // Empty texts: the 32-byte header alone.
    TNTLM ntlm;
    // With no workstation or domain the message is the 32-byte header alone.
    const std::string empty = ntlm.negotiate("", "");
    EXPECT_EQ(empty, "TlRMTVNTUAABAAAAB7IAoAAAAAAgAAAAAAAAACAAAAA=");
    EXPECT_EQ(hex(TEncryption::base64_decode(empty)),
              "4e544c4d53535000" "01000000" "07b200a0" "0000000020000000" "0000000020000000");

    // sent_workstation and sent_domain are the texts as the message must carry them, with a-z
    // upper-cased.
    struct Case {
        std::string workstation, domain, sent_workstation, sent_domain;
    };
    const Case cases[] = {
        {"", "", "", ""},
        {"wks-1", "Corp", "WKS-1", "CORP"},
        {"", "example.org", "", "EXAMPLE.ORG"},
        {"\xEF\xEA-\xE0z", "", "\xEF\xEA-\xE0Z", ""},  // windows-1251 letters are not upper-cased
    };
    for (const auto& c : cases) {
        const std::string m = TEncryption::base64_decode(ntlm.negotiate(c.workstation, c.domain));
        SCOPED_TRACE(c.workstation + "/" + c.domain);
        const std::size_t ws = c.sent_workstation.size(), dom = c.sent_domain.size();
        ASSERT_EQ(m.size(), 32 + ws + dom);
        EXPECT_EQ(m.substr(0, 8), std::string("NTLMSSP\0", 8));
        EXPECT_EQ(u32(m, 8), 1u);
        // The flags, read little-endian.
        EXPECT_EQ(u32(m, 12), 0xA000B207u);
        // Length and maximum length are both the text length; the names are sent as single bytes,
        // not widened.
        EXPECT_EQ(u16(m, 16), dom);
        EXPECT_EQ(u16(m, 18), dom);
        // The workstation bytes follow the header at 32 and the domain follows them, so the domain
        // offset is 32 + ws; for "wks-1" and "Corp" that is 37, in a 41-byte message.
        EXPECT_EQ(u32(m, 20), 32 + ws);
        EXPECT_EQ(u16(m, 24), ws);
        EXPECT_EQ(u16(m, 26), ws);
        EXPECT_EQ(u32(m, 28), 32u);
        EXPECT_EQ(m.substr(32, ws), c.sent_workstation);
        EXPECT_EQ(m.substr(32 + ws), c.sent_domain);
    }
}

TEST(Ntlm, PublishedChallengeMessage) {
    TNTLM ntlm;
    const std::string text = TEncryption::base64_encode(nlmp_challenge_message);
    // parse_challenge takes the base64 text as a server sends it, not the raw bytes.
    const auto c = ntlm.parse_challenge(text);
    ASSERT_TRUE(c);
    EXPECT_EQ(hex(c->signature), "4e544c4d53535000");
    EXPECT_EQ(c->type, 2u);
    // target_name holds the raw 8-byte security buffer, not the name it points to.
    EXPECT_EQ(hex(c->target_name), "0c000c0038000000");
    EXPECT_EQ(c->flags, 0xE2028233u);
    EXPECT_EQ(c->challenge, nlmp_challenge);
    EXPECT_EQ(hex(c->context), "060070170000000f");

    // The answer carries the published responses at the offsets its buffers give.
    const auto answer = ntlm_message("Computer", "Domain", "User", "Password", text);
    ASSERT_TRUE(answer);
    const std::string m = TEncryption::base64_decode(*answer);
    // 64 header bytes, then DOMAIN, User and COMPUTER widened to 12, 8 and 16 bytes, then two
    // 24-byte responses: 148 bytes.
    ASSERT_EQ(m.size(), 64u + 12 + 8 + 16 + 48);
    // Each field is found through its own length and offset, so these checks do not depend on the
    // order of the data.
    EXPECT_EQ(m.substr(u32(m, 32), u16(m, 28)), wide("DOMAIN"));
    EXPECT_EQ(m.substr(u32(m, 40), u16(m, 36)), wide("User"));
    EXPECT_EQ(m.substr(u32(m, 48), u16(m, 44)), wide("COMPUTER"));
    EXPECT_EQ(hex(m.substr(u32(m, 16), u16(m, 12))), "98f0c4d0369b4567fea66138811999832e6e9354604419db");
    EXPECT_EQ(hex(m.substr(u32(m, 24), u16(m, 20))), "6735bf6d1f9e8fd1349db357e055478bb3ca9f0a9375bbcb");
}

TEST(Ntlm, AuthenticateMessageReadBack) {
    struct Case {
        std::string domain, host, user, password;
        std::string sent_domain, sent_host;  // as the message must carry them, before widening
        const char* lm;                       // the expected responses, when published
        const char* nt;
    };
    // The second row carries only a user and a password, with no domain or host.
    const Case cases[] = {
        {"Domain", "computer", "User", "Password", "DOMAIN", "COMPUTER",
         "98f0c4d0369b4567fea66138811999832e6e9354604419db", "6735bf6d1f9e8fd1349db357e055478bb3ca9f0a9375bbcb"},
        {"", "", "user@example.org", "secret", "", "", nullptr, nullptr},  // the POP3 login
        {"corp.local", "wks-7", "\xC8\xE2\xE0\xED", "\xEF\xE0\xF0\xEE\xEB\xFC", "CORP.LOCAL", "WKS-7", nullptr, nullptr},
        {"", "", "", "", "", "", nullptr, nullptr},
    };
    TNTLM ntlm;
    t_ntlm_challenge challenge;
    challenge.challenge = nlmp_challenge;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        const std::string m = TEncryption::base64_decode(ntlm.authenticate(c.domain, c.host, c.user, c.password, challenge));
        // Lengths are doubled for the 16-bit characters; hl uses the host as given, since
        // upper-casing does not change its length.
        const std::size_t dl = 2 * c.sent_domain.size(), ul = 2 * c.user.size(), hl = 2 * c.host.size();
        // The data order is domain, user, host, LM, NT: for the first case dl=12, ul=8 and hl=16
        // give user_at 76, host_at 84, lm_at 100, nt_at 124 and a 148-byte message.
        const std::size_t user_at = 64 + dl, host_at = user_at + ul, lm_at = host_at + hl, nt_at = lm_at + 24;
        ASSERT_EQ(m.size(), nt_at + 24);
        EXPECT_EQ(m.substr(0, 8), std::string("NTLMSSP\0", 8));
        EXPECT_EQ(u32(m, 8), 3u);
        // Each row is the field offset of a security buffer, its length and where its data must
        // start; the sixth buffer, at 52, is empty and points just past the NT response.
        const std::size_t buffers[][3] = {
            {12, 24, lm_at}, {20, 24, nt_at}, {28, dl, 64}, {36, ul, user_at}, {44, hl, host_at}, {52, 0, nt_at + 24},
        };
        for (const auto& [at, length, offset] : buffers) {
            EXPECT_EQ(u16(m, at), length) << "buffer at " << at;
            EXPECT_EQ(u16(m, at + 2), length) << "buffer at " << at;
            EXPECT_EQ(u32(m, at + 4), offset) << "buffer at " << at;
        }
        // The authenticate flags differ from the negotiate flags checked above.
        EXPECT_EQ(u32(m, 60), 0xA0808205u);
        EXPECT_EQ(m.substr(64, dl), wide(c.sent_domain));
        EXPECT_EQ(m.substr(user_at, ul), wide(c.user));  // the user keeps its case and its bytes
        EXPECT_EQ(m.substr(host_at, hl), wide(c.sent_host));
        // Responses are checked against lm_response and nt_response for every row, and against
        // published bytes only where the row gives them.
        EXPECT_EQ(hex(m.substr(lm_at, 24)), hex(TNTLM::lm_response(c.password, challenge.challenge)));
        EXPECT_EQ(hex(m.substr(nt_at, 24)), hex(TNTLM::nt_response(c.password, challenge.challenge)));
        if (c.lm) {
            EXPECT_EQ(hex(m.substr(lm_at, 24)), c.lm);
        }
        if (c.nt) {
            EXPECT_EQ(hex(m.substr(nt_at, 24)), c.nt);
        }
    }
}

TEST(Ntlm, UserNameCaseChangesOnlyTheUserField) {
    // A 40-byte message with only the signature, type and challenge set, enough for it to be
    // accepted.
    const std::string text = TEncryption::base64_encode(challenge_message(40, nlmp_challenge));
    const auto upper = ntlm_message("", "", "USER", "pw", text);
    const auto lower = ntlm_message("", "", "user", "pw", text);
    ASSERT_TRUE(upper && lower);
    EXPECT_NE(*upper, *lower);
    const std::string a = TEncryption::base64_decode(*upper), b = TEncryption::base64_decode(*lower);
    ASSERT_EQ(a.size(), b.size());
    // With no domain and no host the user field starts at 64, and its 8 bytes are the only
    // difference, because the responses depend only on password and challenge.
    EXPECT_EQ(a.substr(0, 64), b.substr(0, 64));
    EXPECT_EQ(a.substr(64, 8), wide("USER"));
    EXPECT_EQ(b.substr(64, 8), wide("user"));
    EXPECT_EQ(a.substr(72), b.substr(72));
}

TEST(Ntlm, EmptyChallengeTextGivesTheNegotiateMessage) {
    TNTLM ntlm;
    // An empty challenge text means the first step, so the negotiate message comes back.
    EXPECT_EQ(ntlm_message("", "", "user", "pw", ""), std::optional<std::string>(ntlm.negotiate("", "")));
    EXPECT_EQ(ntlm_message("wks", "dom", "user", "pw", ""), std::optional<std::string>(ntlm.negotiate("wks", "dom")));
}

TEST(Ntlm, ChallengeTexts) {
    const std::string good40 = TEncryption::base64_encode(challenge_message(40, nlmp_challenge));
    std::string wrapped;  // the same, in lines of 16 characters
    for (std::size_t i = 0; i < good40.size(); i += 16) wrapped += good40.substr(i, 16) + "\r\n";
    std::string bad_char = good40;
    // '*' is outside the base64 alphabet.
    bad_char[10] = '*';
    std::string inner_pad = good40;
    // 40 bytes encode to 56 characters, so an '=' at 20 sits well inside the text.
    inner_pad[20] = '=';

    struct Case {
        const char* what;
        std::string text;
        bool accepted;
    };
    // The 39-byte message fails only on its length. The type 3 message is 48 bytes, so its size is
    // not what rejects it. Type 0x102 has 2 in its low byte, so the whole 32-bit type must be
    // compared.
    const Case cases[] = {
        {"40 bytes", good40, true},
        {"published message", TEncryption::base64_encode(nlmp_challenge_message), true},
        {"in CR LF lines", wrapped, true},
        {"not base64", "This is not an NTLM challenge at all!", false},
        {"character outside the alphabet", bad_char, false},
        {"padding inside", inner_pad, false},
        {"length not a multiple of 4", good40.substr(0, good40.size() - 1), false},
        {"server error text", "-ERR Authentication failed", false},
        {"only a line break", "\r\n", false},
        {"39 bytes", TEncryption::base64_encode(challenge_message(39, nlmp_challenge)), false},
        {"wrong signature", TEncryption::base64_encode(challenge_message(40, nlmp_challenge, 2, "NTLMSSP\x01")), false},
        {"lower-case signature",
         TEncryption::base64_encode(challenge_message(40, nlmp_challenge, 2, std::string_view("ntlmssp\0", 8))), false},
        {"type 1", TEncryption::base64_encode(challenge_message(40, nlmp_challenge, 1)), false},
        {"type 3", TEncryption::base64_encode(challenge_message(48, nlmp_challenge, 3)), false},
        {"type 0x102", TEncryption::base64_encode(challenge_message(40, nlmp_challenge, 0x102)), false},
    };
    TNTLM ntlm;
    for (const auto& c : cases) {
        const auto parsed = ntlm.parse_challenge(c.text);
        EXPECT_EQ(parsed.has_value(), c.accepted) << c.what;
        // ntlm_message must accept and reject exactly the texts that parse_challenge does.
        EXPECT_EQ(ntlm_message("", "", "user", "pw", c.text).has_value(), c.accepted) << c.what;
        if (c.accepted && parsed) {
            EXPECT_EQ(parsed->challenge, nlmp_challenge) << c.what;
        }
    }
}

// The responses against python3-ntlm-auth, an independent implementation, for more passwords and
// challenges. Its MD4 comes from OpenSSL's legacy provider, which this run switches on.
TEST(Ntlm, AgreesWithPythonNtlmAuth) {
    const char* python = "/usr/bin/python3";
    // The check runs only where that interpreter exists.
    if (access(python, X_OK) != 0) GTEST_SKIP() << python << " is missing";

    const std::string dir = ::testing::TempDir();
    // The config and the script go to googletest's temporary directory and are removed once the
    // output has been read.
    const std::string conf = dir + "zv_ntlm_openssl.cnf", script = dir + "zv_ntlm_check.py";
    // Turns on OpenSSL's default and legacy providers for the child process, so hashlib can offer
    // MD4.
    std::ofstream(conf) << "openssl_conf = init\n[init]\nproviders = providers\n[providers]\ndefault = on\nlegacy = on\n"
                           "[on]\nactivate = 1\n";
    // The script prints no-module or no-md4 and exits when it cannot compute; otherwise it prints
    // one line of LM and NT response hex per argument, and it decodes each password as ASCII.
    std::ofstream(script) << "import sys\n"
                             "try:\n"
                             "    from ntlm_auth.compute_response import ComputeResponse as C\n"
                             "except ImportError:\n"
                             "    print('no-module'); sys.exit(0)\n"
                             "import hashlib\n"
                             "try:\n"
                             "    hashlib.new('md4', b'')\n"
                             "except ValueError:\n"
                             "    print('no-md4'); sys.exit(0)\n"
                             "for arg in sys.argv[1:]:\n"
                             "    pw, ch = arg.split(':')\n"
                             "    pw = bytes.fromhex(pw).decode('ascii'); ch = bytes.fromhex(ch)\n"
                             "    print(C._get_LMv1_response(pw, ch).hex(), C._get_NTLMv1_response(pw, ch)[0].hex())\n";

    struct Case {
        std::string password;
        const char* challenge;
    };
    const std::vector<Case> cases = {
        {"Password", "0123456789abcdef"},
        {"", "0000000000000000"},
        {"SecREt01", "ffffffffffffffff"},
        {"a much longer pass phrase, over 14", "8899aabbccddeeff"},
        {"p@$$ w0rd~`\"'\\", "1f2e3d4c5b6a7980"},
        {"exactly14chars", "a5a5a5a55a5a5a5a"},
    };
    // OPENSSL_CONF applies the config only to this command; passwords travel as hex, so the quotes
    // and backslashes in them need no shell escaping.
    std::string command = "OPENSSL_CONF='" + conf + "' " + python + " '" + script + "'";
    for (const auto& c : cases) command += " " + hex(c.password) + ":" + c.challenge;
    // Errors join the output, so a failing interpreter shows up in the assertion message.
    command += " 2>&1";

    std::string output;
    // If popen fails, output stays empty and the first read below fails, with an empty message.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        pclose(pipe);
    }
    std::remove(conf.c_str());
    std::remove(script.c_str());
    // rfind at 0 tests whether the output starts with the marker.
    if (output.rfind("no-module", 0) == 0) GTEST_SKIP() << "python3-ntlm-auth is not installed";
    if (output.rfind("no-md4", 0) == 0) GTEST_SKIP() << "OpenSSL offers no MD4 to python";

    std::istringstream lines(output);
    for (const auto& c : cases) {
        std::string lm, nt;
        // One line per case, in argument order.
        ASSERT_TRUE(lines >> lm >> nt) << "python said: " << output;
        const auto ch = bytes_of<8>(c.challenge);
        EXPECT_EQ(hex(TNTLM::lm_response(c.password, ch)), lm) << c.password;
        EXPECT_EQ(hex(TNTLM::nt_response(c.password, ch)), nt) << c.password;
    }
}
