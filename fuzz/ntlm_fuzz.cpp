// Arbitrary server text as the NTLM challenge of a login: it is refused or answered, never more.
#include <cstdint>
#include <string>

#include "net/Encryption.h"
#include "net/NtlmMsgs.h"

namespace {

unsigned u16(const std::string& m, std::size_t at) {
    return static_cast<unsigned char>(m[at]) | static_cast<unsigned char>(m[at + 1]) << 8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    zv::TNTLM ntlm;
    const auto challenge = ntlm.parse_challenge(text);
    // The text is the password as well, so that long and odd passwords go through the hashes.
    const auto answer = zv::ntlm_message("wks", "dom", "User", text, text);

    if (text.empty()) {
        if (!answer) __builtin_trap();  // an empty challenge asks for the negotiate message
        return 0;
    }
    if (challenge.has_value() != answer.has_value()) __builtin_trap();
    if (!answer) return 0;
    if (challenge->type != 2) __builtin_trap();

    // The answer is an authenticate message whose parts add up to its length.
    const std::string m = zv::TEncryption::base64_decode(*answer);
    if (m.size() < 64 || m.compare(0, 8, std::string("NTLMSSP\0", 8)) != 0) __builtin_trap();
    const std::size_t expected = 64 + u16(m, 28) + u16(m, 36) + u16(m, 44) + u16(m, 12) + u16(m, 20);
    if (m.size() != expected) __builtin_trap();
    return 0;
}
