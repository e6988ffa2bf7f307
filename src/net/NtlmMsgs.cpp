#include "net/NtlmMsgs.h"

#include <algorithm>
#include <cstddef>

#include "net/Encryption.h"

namespace zv {

namespace {

constexpr char signature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', '\0'};
constexpr std::uint32_t negotiate_flags = 0xA000B207u;
constexpr std::uint32_t authenticate_flags = 0xA0808205u;
constexpr std::size_t negotiate_header = 32;
constexpr std::size_t authenticate_header = 64;
constexpr std::size_t challenge_size = 40;  // the part of a type-2 message we read

void put_u16(std::string& out, std::size_t at, std::uint32_t v) {
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void put_u32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A security buffer: length, allocated length (the same), offset.
void put_buffer(std::string& out, std::size_t at, std::size_t length, std::size_t offset) {
    put_u16(out, at, static_cast<std::uint32_t>(length));
    put_u16(out, at + 2, static_cast<std::uint32_t>(length));
    put_u32(out, at + 4, static_cast<std::uint32_t>(offset));
}

std::uint32_t get_u32(std::string_view in, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[at + i]);
    return v;
}

template <std::size_t N>
std::array<std::uint8_t, N> get_bytes(std::string_view in, std::size_t at) {
    std::array<std::uint8_t, N> a{};
    for (std::size_t i = 0; i < N; ++i) a[i] = static_cast<std::uint8_t>(in[at + i]);
    return a;
}

// Only the Latin letters a-z: windows-1251 bytes above 0x7F go as they are.
std::string upper_latin(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Each byte followed by a zero byte: the byte is taken as the character code, with no code-page
// conversion. A text whose byte length would not fit its 16-bit length field is cut.
std::string sixteen_bit(std::string_view text) {
    text = text.substr(0, std::min<std::size_t>(text.size(), 0x7FFF));
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        out += c;
        out += '\0';
    }
    return out;
}

// The text is base64 when, once CR and LF are gone, its length is a multiple of 4 and every
// character is in the alphabet, but for a run of "=" at the end.
bool is_base64(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n') clean += c;
    if (clean.size() % 4 != 0) return false;
    std::size_t end = clean.size();
    while (end > 0 && clean[end - 1] == '=') --end;
    for (std::size_t i = 0; i < end; ++i) {
        char c = clean[i];
        bool in_alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                           c == '/';
        if (!in_alphabet) return false;
    }
    return true;
}

// A 16-byte hash padded with zeros to 21 bytes is three DES keys; each encrypts the challenge.
std::array<std::uint8_t, 24> challenge_response(const std::array<std::uint8_t, 16>& hash,
                                                const std::array<std::uint8_t, 8>& challenge) {
    std::uint8_t keys[21] = {};
    std::copy(hash.begin(), hash.end(), keys);
    std::array<std::uint8_t, 24> out{};
    for (int i = 0; i < 3; ++i) {
        auto part = TEncryption::des_encrypt(keys + 7 * i, challenge.data());
        std::copy(part.begin(), part.end(), out.begin() + 8 * i);
    }
    return out;
}

}  // namespace

std::string TNTLM::negotiate(std::string_view workstation, std::string_view domain) {
    const std::string ws = upper_latin(workstation.substr(0, std::min<std::size_t>(workstation.size(), 0xFFFF)));
    const std::string dom = upper_latin(domain.substr(0, std::min<std::size_t>(domain.size(), 0xFFFF)));

    std::string msg(negotiate_header, '\0');
    std::copy(std::begin(signature), std::end(signature), msg.begin());
    put_u32(msg, 8, 1);
    put_u32(msg, 12, negotiate_flags);
    put_buffer(msg, 16, dom.size(), negotiate_header + ws.size());
    put_buffer(msg, 24, ws.size(), negotiate_header);
    msg += ws;
    msg += dom;
    return TEncryption::base64_encode(msg);
}

std::optional<t_ntlm_challenge> TNTLM::parse_challenge(std::string_view base64_text) {
    if (!is_base64(base64_text)) return std::nullopt;
    const std::string msg = TEncryption::base64_decode(base64_text);
    if (msg.size() < challenge_size) return std::nullopt;

    t_ntlm_challenge c;
    c.signature = get_bytes<8>(msg, 0);
    c.type = get_u32(msg, 8);
    c.target_name = get_bytes<8>(msg, 12);
    c.flags = get_u32(msg, 20);
    c.challenge = get_bytes<8>(msg, 24);
    c.context = get_bytes<8>(msg, 32);

    // Our own check on top of the length: a message that is not an NTLMSSP challenge is refused,
    // so that a garbled or foreign server reply never turns into a login attempt.
    if (!std::equal(c.signature.begin(), c.signature.end(), std::begin(signature))) return std::nullopt;
    if (c.type != 2) return std::nullopt;
    return c;
}

std::string TNTLM::authenticate(std::string_view domain, std::string_view host, std::string_view user,
                                std::string_view password, const t_ntlm_challenge& challenge) {
    const std::string dom = sixteen_bit(upper_latin(domain));
    const std::string usr = sixteen_bit(user);
    const std::string hst = sixteen_bit(upper_latin(host));
    const auto lm = lm_response(password, challenge.challenge);
    const auto nt = nt_response(password, challenge.challenge);

    const std::size_t domain_at = authenticate_header;
    const std::size_t user_at = domain_at + dom.size();
    const std::size_t host_at = user_at + usr.size();
    const std::size_t lm_at = host_at + hst.size();
    const std::size_t nt_at = lm_at + lm.size();
    const std::size_t end = nt_at + nt.size();

    std::string msg(authenticate_header, '\0');
    std::copy(std::begin(signature), std::end(signature), msg.begin());
    put_u32(msg, 8, 3);
    put_buffer(msg, 12, lm.size(), lm_at);
    put_buffer(msg, 20, nt.size(), nt_at);
    put_buffer(msg, 28, dom.size(), domain_at);
    put_buffer(msg, 36, usr.size(), user_at);
    put_buffer(msg, 44, hst.size(), host_at);
    put_buffer(msg, 52, 0, end);  // no session key
    put_u32(msg, 60, authenticate_flags);
    msg += dom;
    msg += usr;
    msg += hst;
    msg.append(lm.begin(), lm.end());
    msg.append(nt.begin(), nt.end());
    return TEncryption::base64_encode(msg);
}

std::array<std::uint8_t, 24> TNTLM::lm_response(std::string_view password, const std::array<std::uint8_t, 8>& challenge) {
    std::string key = upper_latin(password.substr(0, std::min<std::size_t>(password.size(), 14)));
    key.resize(14, '\0');
    static constexpr std::uint8_t magic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
    std::array<std::uint8_t, 16> hash{};
    for (int half = 0; half < 2; ++half) {
        std::uint8_t key7[7];
        for (int i = 0; i < 7; ++i) key7[i] = static_cast<std::uint8_t>(key[7 * half + i]);
        auto part = TEncryption::des_encrypt(key7, magic);
        std::copy(part.begin(), part.end(), hash.begin() + 8 * half);
    }
    return challenge_response(hash, challenge);
}

std::array<std::uint8_t, 24> TNTLM::nt_response(std::string_view password, const std::array<std::uint8_t, 8>& challenge) {
    std::string wide;  // the whole password: only the texts of the message have a length limit
    wide.reserve(password.size() * 2);
    for (char c : password) {
        wide += c;
        wide += '\0';
    }
    return challenge_response(TEncryption::md4(wide), challenge);
}

std::optional<std::string> ntlm_message(std::string_view workstation, std::string_view domain, std::string_view user,
                                        std::string_view password, std::string_view challenge_text) {
    TNTLM ntlm;
    if (challenge_text.empty()) return ntlm.negotiate(workstation, domain);
    auto challenge = ntlm.parse_challenge(challenge_text);
    if (!challenge) return std::nullopt;
    return ntlm.authenticate(domain, workstation, user, password, *challenge);
}

}  // namespace zv
