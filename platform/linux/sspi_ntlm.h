// The NTLM messages of the layer's "NTLM" client package (NTLMv2 responses).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plat::ntlm {

// Flags of the negotiate, challenge and authenticate messages.
inline constexpr std::uint32_t kNegotiateUnicode = 0x00000001;
inline constexpr std::uint32_t kNegotiateOem = 0x00000002;
inline constexpr std::uint32_t kRequestTarget = 0x00000004;
inline constexpr std::uint32_t kNegotiateNtlm = 0x00000200;
inline constexpr std::uint32_t kNegotiateAlwaysSign = 0x00008000;
inline constexpr std::uint32_t kNegotiateExtendedSessionSecurity = 0x00080000;
inline constexpr std::uint32_t kNegotiateTargetInfo = 0x00800000;
inline constexpr std::uint32_t kNegotiate128 = 0x20000000;
inline constexpr std::uint32_t kNegotiate56 = 0x80000000;

// What the client asks for and accepts.
inline constexpr std::uint32_t kClientFlags =
    kNegotiateUnicode | kNegotiateOem | kRequestTarget | kNegotiateNtlm | kNegotiateAlwaysSign |
    kNegotiateExtendedSessionSecurity | kNegotiateTargetInfo | kNegotiate128 | kNegotiate56;

// A server's challenge message, its fields copied out of the token.
struct ChallengeT {
  std::uint32_t flags = 0;
  std::uint8_t server_challenge[8] = {};
  std::vector<std::uint8_t> target_info;   // the pairs up to and with the end pair
  std::optional<std::uint64_t> timestamp;  // the server's time pair, as a FILETIME
};

// The negotiate message (no domain or workstation supplied).
std::vector<std::uint8_t> NegotiateMessage();

// Reads a challenge message. False when the token is not one: a wrong signature or type, a
// header cut short, a field whose offset and length leave the token, attribute-value pairs that
// overrun the target information or lack the end pair, a time pair of other than eight bytes.
bool ParseChallenge(const std::uint8_t* token, std::size_t size, ChallengeT* challenge);

// MD4 (RFC 1320), which OpenSSL keeps in its legacy provider only.
void Md4(const std::uint8_t* data, std::size_t size, std::uint8_t digest[16]);

// The authenticate message answering the challenge with NTLMv2 for the user, domain and password
// (UTF-8), from the client challenge and the time (a FILETIME) given, which the server's time
// pair replaces when it has one. Empty when the digests fail.
std::vector<std::uint8_t> AuthenticateMessage(const ChallengeT& challenge, const std::string& user,
                                              const std::string& domain,
                                              const std::string& password,
                                              const std::uint8_t client_challenge[8],
                                              std::uint64_t now);

}  // namespace plat::ntlm
