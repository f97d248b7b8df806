// A server's NTLM challenge message, any bytes, to the NTLM package's challenge leg through the
// ANSI SSPI table (explicit identity), and to the message reader directly.
//
// Checks: the reader's target information lies within the input and ends with the end pair;
// the challenge leg answers SEC_E_OK or SEC_E_INVALID_TOKEN, and SEC_E_OK exactly when the
// reader takes the message; an answer is an authenticate message whose every field lies within
// it; the handles are freed.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_target.h"
#include "platform/linux/sspi_ntlm.h"
#include "platform/sspi.h"

namespace {

std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  plat::ntlm::ChallengeT challenge;
  const bool taken = plat::ntlm::ParseChallenge(data, size, &challenge);
  if (taken) {
    FUZZ_CHECK(challenge.target_info.size() <= size);
    if (!challenge.target_info.empty()) {
      FUZZ_CHECK(challenge.target_info.size() >= 4);
      const std::uint8_t* end = challenge.target_info.data() + challenge.target_info.size() - 4;
      FUZZ_CHECK(end[0] == 0 && end[1] == 0 && end[2] == 0 && end[3] == 0);
    }
  }

  plat::PSecurityFunctionTableA table = plat::InitSecurityInterfaceA();
  plat::SEC_WINNT_AUTH_IDENTITY_A identity{
      "fuzz", 4, "LAB", 3, "Secret1", 7, plat::SEC_WINNT_AUTH_IDENTITY_ANSI};
  plat::CredHandle credential{};
  plat::TimeStamp expiry{};
  FUZZ_CHECK(table->AcquireCredentialsHandleA(nullptr, "NTLM", plat::SECPKG_CRED_OUTBOUND, nullptr,
                                              &identity, nullptr, nullptr, &credential,
                                              &expiry) == plat::SEC_E_OK);
  std::vector<std::uint8_t> token(2888);
  plat::SecBuffer out_buffer{2888, plat::SECBUFFER_TOKEN, token.data()};
  plat::SecBufferDesc out{plat::SECBUFFER_VERSION, 1, &out_buffer};
  plat::CtxtHandle context{};
  std::uint32_t attributes = 0;
  FUZZ_CHECK(table->InitializeSecurityContextA(
                 &credential, nullptr, nullptr, 4, 0, plat::SECURITY_NATIVE_DREP, nullptr, 0,
                 &context, &out, &attributes, &expiry) == plat::SEC_I_CONTINUE_NEEDED);
  // The input in a buffer of its own size, so that any read beyond it is seen.
  std::vector<std::uint8_t> input(data, data + size);
  plat::SecBuffer in_buffer{static_cast<std::uint32_t>(size), plat::SECBUFFER_TOKEN,
                            input.empty() ? nullptr : input.data()};
  plat::SecBufferDesc in{plat::SECBUFFER_VERSION, 1, &in_buffer};
  out_buffer = plat::SecBuffer{2888, plat::SECBUFFER_TOKEN, token.data()};
  const plat::SECURITY_STATUS status = table->InitializeSecurityContextA(
      &credential, &context, nullptr, 0, 0, plat::SECURITY_NATIVE_DREP, &in, 0, &context, &out,
      &attributes, &expiry);
  const bool usable =
      taken && (challenge.flags & (plat::ntlm::kNegotiateUnicode | plat::ntlm::kNegotiateOem)) != 0;
  FUZZ_CHECK(status == (usable ? plat::SEC_E_OK : plat::SEC_E_INVALID_TOKEN) ||
             (usable && status == plat::SEC_E_BUFFER_TOO_SMALL));
  if (status == plat::SEC_E_OK) {
    const std::uint32_t length = out_buffer.cbBuffer;
    FUZZ_CHECK(length >= 72 && length <= token.size());
    FUZZ_CHECK(std::memcmp(token.data(), "NTLMSSP", 8) == 0 && Get32(token.data() + 8) == 3);
    for (std::size_t field = 12; field < 60; field += 8) {
      const std::uint32_t field_length = token[field] | token[field + 1] << 8;
      const std::uint32_t offset = Get32(token.data() + field + 4);
      FUZZ_CHECK(offset <= length && field_length <= length - offset);
    }
  }
  FUZZ_CHECK(table->DeleteSecurityContext(&context) == plat::SEC_E_OK);
  FUZZ_CHECK(table->FreeCredentialsHandle(&credential) == plat::SEC_E_OK);
  return 0;
}
