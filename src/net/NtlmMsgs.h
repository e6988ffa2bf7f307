// NTLM version 1 messages of the POP3 "AUTH MSN" login, as base64 text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

// The part of the server's challenge (type 2) message that the answer needs: its first 40 bytes.
struct t_ntlm_challenge {
    std::array<std::uint8_t, 8> signature{};
    std::uint32_t type = 0;
    std::array<std::uint8_t, 8> target_name{};
    std::uint32_t flags = 0;
    std::array<std::uint8_t, 8> challenge{};  // the server challenge, bytes 24 to 31
    std::array<std::uint8_t, 8> context{};
};

class TNTLM {
public:
    // The negotiate (type 1) message.
    std::string negotiate(std::string_view workstation, std::string_view domain);
    // The challenge record of a base64 type-2 message; nullopt when the text is not valid base64
    // or decodes to fewer than 40 bytes, or is not an NTLMSSP challenge (type 2).
    std::optional<t_ntlm_challenge> parse_challenge(std::string_view base64_text);
    // The authenticate (type 3) message with the LM and NT responses to the challenge.
    std::string authenticate(std::string_view domain, std::string_view host, std::string_view user,
                             std::string_view password, const t_ntlm_challenge& challenge);

    // The two 24-byte responses, for tests against published vectors.
    static std::array<std::uint8_t, 24> lm_response(std::string_view password, const std::array<std::uint8_t, 8>& challenge);
    static std::array<std::uint8_t, 24> nt_response(std::string_view password, const std::array<std::uint8_t, 8>& challenge);
};

// An empty challenge_text gives the negotiate message; otherwise the authenticate message for the
// challenge. nullopt when the challenge cannot be read: the login then fails as a protocol error.
std::optional<std::string> ntlm_message(std::string_view workstation, std::string_view domain, std::string_view user,
                                        std::string_view password, std::string_view challenge_text);

}  // namespace zv
