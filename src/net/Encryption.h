// The primitives of NTLM version 1: MD4 (RFC 1320), DES (FIPS 46-3) with 7-byte keys, and base64.
// OpenSSL 3 offers MD4 and single DES only through its legacy provider, so they are our own.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zv {

class TEncryption {
public:
    // MD4 in three steps, for data that arrives in pieces.
    void md4_start();
    void md4_update(std::string_view data);
    std::array<std::uint8_t, 16> md4_finish();
    static std::array<std::uint8_t, 16> md4(std::string_view data);

    static std::string base64_encode(std::string_view data);  // one line, "=" padding
    static std::string base64_decode(std::string_view text);

    // DES encryption of one 8-byte block with a 7-byte key spread to 8 bytes with parity bits.
    static std::array<std::uint8_t, 8> des_encrypt(const std::uint8_t key7[7], const std::uint8_t block[8]);

private:
    std::array<std::uint32_t, 4> state_{};
    std::uint64_t length_ = 0;
    std::string pending_;
};

}  // namespace zv
