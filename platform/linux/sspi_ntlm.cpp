// The NTLM messages: the negotiate message, the checked reading of a challenge message and the
// authenticate message with NTLMv2 responses.
#include "platform/linux/sspi_ntlm.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

#include "platform/text.h"

namespace plat::ntlm {
namespace {

constexpr std::uint8_t kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr std::size_t kChallengeHeader = 32;    // without the target information fields
constexpr std::size_t kChallengeWithInfo = 48;  // with them
// The negotiate and authenticate headers keep room for the version (left zero, not announced);
// acceptors read the fixed header whole.
constexpr std::size_t kNegotiateHeader = 40;
constexpr std::size_t kAuthenticateHeader = 72;  // no MIC
constexpr std::uint16_t kAvEol = 0;
constexpr std::uint16_t kAvTimestamp = 7;

std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

void Put16(std::vector<std::uint8_t>* out, std::size_t at, std::uint32_t value) {
  (*out)[at] = static_cast<std::uint8_t>(value);
  (*out)[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::vector<std::uint8_t>* out, std::size_t at, std::uint32_t value) {
  Put16(out, at, value & 0xFFFF);
  Put16(out, at + 2, value >> 16);
}

void Append64(std::vector<std::uint8_t>* out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A field (length, room, offset) of the header at `at`: its bytes must lie within the token.
bool Field(const std::uint8_t* token, std::size_t size, std::size_t at, std::size_t* offset,
           std::size_t* length) {
  *length = Get16(token + at);
  *offset = Get32(token + at + 4);
  if (*length == 0) return true;
  return *offset <= size && *length <= size - *offset;
}

// UTF-16LE bytes of the text (UTF-8), or its bytes as they are when the server takes no Unicode.
std::vector<std::uint8_t> Encoded(const std::string& text, bool unicode) {
  if (!unicode) return std::vector<std::uint8_t>(text.begin(), text.end());
  std::vector<std::uint8_t> bytes;
  if (text.empty()) return bytes;
  const int units =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (units <= 0) return bytes;
  std::u16string wide(static_cast<std::size_t>(units), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
  for (char16_t unit : wide) {
    bytes.push_back(static_cast<std::uint8_t>(unit));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

// The user name in upper case, as NTOWFv2 takes it (ASCII letters; others as they are).
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool HmacMd5(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& data,
             std::uint8_t out[16]) {
  unsigned int length = 0;
  return HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out,
              &length) != nullptr &&
         length == 16;
}

std::uint32_t Rotate(std::uint32_t x, int s) { return x << s | x >> (32 - s); }

}  // namespace

std::vector<std::uint8_t> NegotiateMessage() {
  std::vector<std::uint8_t> message(kNegotiateHeader, 0);
  std::memcpy(message.data(), kSignature, sizeof kSignature);
  Put32(&message, 8, 1);
  Put32(&message, 12, kClientFlags);
  // Empty domain and workstation fields, pointing at the end of the message.
  Put32(&message, 20, kNegotiateHeader);
  Put32(&message, 28, kNegotiateHeader);
  return message;
}

bool ParseChallenge(const std::uint8_t* token, std::size_t size, ChallengeT* challenge) {
  *challenge = ChallengeT{};
  if (token == nullptr || size < kChallengeHeader) return false;
  if (std::memcmp(token, kSignature, sizeof kSignature) != 0 || Get32(token + 8) != 2) {
    return false;
  }
  std::size_t offset = 0;
  std::size_t length = 0;
  if (!Field(token, size, 12, &offset, &length)) return false;  // the target name
  challenge->flags = Get32(token + 20);
  std::memcpy(challenge->server_challenge, token + 24, 8);
  if (size < kChallengeWithInfo) return true;  // an old server: no target information
  if (!Field(token, size, 40, &offset, &length)) return false;
  if (length == 0) return true;
  // The pairs: identifier, length, value; the end pair closes the list.
  const std::uint8_t* info = token + offset;
  std::size_t at = 0;
  for (;;) {
    if (length - at < 4) return false;
    const std::uint16_t id = Get16(info + at);
    const std::size_t value = Get16(info + at + 2);
    if (value > length - at - 4) return false;
    if (id == kAvEol) {
      if (value != 0) return false;
      at += 4;
      break;
    }
    if (id == kAvTimestamp) {
      if (value != 8) return false;
      std::uint64_t time = 0;
      for (int i = 7; i >= 0; --i) time = time << 8 | info[at + 4 + static_cast<std::size_t>(i)];
      challenge->timestamp = time;
    }
    at += 4 + value;
  }
  challenge->target_info.assign(info, info + at);
  return true;
}

void Md4(const std::uint8_t* data, std::size_t size, std::uint8_t digest[16]) {
  std::uint32_t h[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
  // The message, a one bit, zeros up to 56 mod 64, and the length in bits.
  std::vector<std::uint8_t> padded(data, data + size);
  padded.push_back(0x80);
  while (padded.size() % 64 != 56) padded.push_back(0);
  Append64(&padded, static_cast<std::uint64_t>(size) * 8);
  for (std::size_t block = 0; block < padded.size(); block += 64) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = Get32(&padded[block + 4 * static_cast<std::size_t>(i)]);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    auto f = [](std::uint32_t x1, std::uint32_t y, std::uint32_t z) {
      return (x1 & y) | (~x1 & z);
    };
    auto g = [](std::uint32_t x1, std::uint32_t y, std::uint32_t z) {
      return (x1 & y) | (x1 & z) | (y & z);
    };
    auto hh = [](std::uint32_t x1, std::uint32_t y, std::uint32_t z) { return x1 ^ y ^ z; };
    static constexpr int kShift1[4] = {3, 7, 11, 19};
    static constexpr int kShift2[4] = {3, 5, 9, 13};
    static constexpr int kShift3[4] = {3, 9, 11, 15};
    static constexpr int kOrder3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    std::uint32_t* r[4] = {&a, &d, &c, &b};  // the word each step of a group of four updates
    for (int i = 0; i < 16; ++i) {
      std::uint32_t& w = *r[i % 4];
      std::uint32_t& p = *r[(i + 3) % 4];
      std::uint32_t& q = *r[(i + 2) % 4];
      std::uint32_t& s = *r[(i + 1) % 4];
      w = Rotate(w + f(p, q, s) + x[i], kShift1[i % 4]);
    }
    for (int i = 0; i < 16; ++i) {
      std::uint32_t& w = *r[i % 4];
      std::uint32_t& p = *r[(i + 3) % 4];
      std::uint32_t& q = *r[(i + 2) % 4];
      std::uint32_t& s = *r[(i + 1) % 4];
      w = Rotate(w + g(p, q, s) + x[(i % 4) * 4 + i / 4] + 0x5A827999u, kShift2[i % 4]);
    }
    for (int i = 0; i < 16; ++i) {
      std::uint32_t& w = *r[i % 4];
      std::uint32_t& p = *r[(i + 3) % 4];
      std::uint32_t& q = *r[(i + 2) % 4];
      std::uint32_t& s = *r[(i + 1) % 4];
      w = Rotate(w + hh(p, q, s) + x[kOrder3[i]] + 0x6ED9EBA1u, kShift3[i % 4]);
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
  }
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::uint8_t>(h[i] >> (8 * j));
  }
}

std::vector<std::uint8_t> AuthenticateMessage(const ChallengeT& challenge, const std::string& user,
                                              const std::string& domain,
                                              const std::string& password,
                                              const std::uint8_t client_challenge[8],
                                              std::uint64_t now) {
  const bool unicode = (challenge.flags & kNegotiateUnicode) != 0;
  // NTOWFv2: HMAC-MD5 under MD4 of the password, of the upper-case user and the domain.
  const std::vector<std::uint8_t> password_bytes = Encoded(password, true);
  std::vector<std::uint8_t> nt_hash(16);
  Md4(password_bytes.data(), password_bytes.size(), nt_hash.data());
  std::vector<std::uint8_t> identity = Encoded(Upper(user), true);
  const std::vector<std::uint8_t> domain_wide = Encoded(domain, true);
  identity.insert(identity.end(), domain_wide.begin(), domain_wide.end());
  std::vector<std::uint8_t> key(16);
  if (!HmacMd5(nt_hash, identity, key.data())) return {};

  // The client's blob: versions, zeros, time, client challenge, zeros, the server's pairs,
  // zeros.
  std::vector<std::uint8_t> blob = {1, 1, 0, 0, 0, 0, 0, 0};
  Append64(&blob, challenge.timestamp.value_or(now));
  blob.insert(blob.end(), client_challenge, client_challenge + 8);
  blob.insert(blob.end(), 4, 0);
  blob.insert(blob.end(), challenge.target_info.begin(), challenge.target_info.end());
  blob.insert(blob.end(), 4, 0);

  std::vector<std::uint8_t> signed_blob(challenge.server_challenge, challenge.server_challenge + 8);
  signed_blob.insert(signed_blob.end(), blob.begin(), blob.end());
  std::uint8_t proof[16];
  if (!HmacMd5(key, signed_blob, proof)) return {};
  std::vector<std::uint8_t> nt_response(proof, proof + 16);
  nt_response.insert(nt_response.end(), blob.begin(), blob.end());

  // With the server's time the LM response is zeros; otherwise LMv2.
  std::vector<std::uint8_t> lm_response(24, 0);
  if (!challenge.timestamp) {
    std::vector<std::uint8_t> lm_data(challenge.server_challenge, challenge.server_challenge + 8);
    lm_data.insert(lm_data.end(), client_challenge, client_challenge + 8);
    if (!HmacMd5(key, lm_data, lm_response.data())) return {};
    std::memcpy(lm_response.data() + 16, client_challenge, 8);
  }

  const std::vector<std::uint8_t> domain_field = Encoded(domain, unicode);
  const std::vector<std::uint8_t> user_field = Encoded(user, unicode);
  std::vector<std::uint8_t> message(kAuthenticateHeader, 0);
  std::memcpy(message.data(), kSignature, sizeof kSignature);
  Put32(&message, 8, 3);
  // The fields in message order: LM, NT, domain, user, workstation (empty), session key (empty).
  const std::vector<std::uint8_t>* payloads[6] = {&lm_response, &nt_response, &domain_field,
                                                  &user_field,  nullptr,      nullptr};
  for (std::size_t i = 0; i < 6; ++i) {
    const std::size_t length = payloads[i] != nullptr ? payloads[i]->size() : 0;
    if (length > 0xFFFF) return {};
    const std::size_t at = 12 + 8 * i;
    Put16(&message, at, static_cast<std::uint32_t>(length));
    Put16(&message, at + 2, static_cast<std::uint32_t>(length));
    Put32(&message, at + 4, static_cast<std::uint32_t>(message.size()));
    if (payloads[i] != nullptr) {
      message.insert(message.end(), payloads[i]->begin(), payloads[i]->end());
    }
  }
  std::uint32_t flags = challenge.flags & kClientFlags;
  flags &= unicode ? ~kNegotiateOem : ~kNegotiateUnicode;
  Put32(&message, 60, flags);
  return message;
}

}  // namespace plat::ntlm
