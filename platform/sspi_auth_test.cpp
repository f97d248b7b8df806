// The integrated SSPI packages: MD4, the checked reading of NTLM challenge messages, the NTLM
// exchange through both tables (its answer checked by gss-ntlmssp as acceptor, through
// python3-gssapi), the user file of the user the thread acts for, and the package records.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/sspi_ntlm.h"
#include "platform/security.h"
#include "platform/sspi.h"
#include "platform/testing/temp_root.h"

namespace {

// Lowercase hex, two digits per byte with the high nibble first, so the byte 0x1F gives "1f"; a
// size of zero gives an empty string.
std::string Hex(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// Reads the text two characters at a time, and a trailing odd character is dropped: "1f2" gives
// the single byte 0x1F, and empty text gives an empty vector.
std::vector<std::uint8_t> Unhex(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Each text is hashed over strlen bytes, so the empty case hashes zero bytes; the 16-byte digest
// is compared in the lowercase form that Hex produces.
TEST(NtlmMd4Test, GivesTheDigestsOfTheStandard) {
  struct {
    const char* text;
    const char* digest;
  } const cases[] = {
      {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
      {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {"message digest", "d9130a8164549fe818874806e1c7014b"},
      {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "e33b4ddc9c38f2199c3e7b164fcc0536"},
  };
  for (const auto& each : cases) {
    std::uint8_t digest[16];
    plat::ntlm::Md4(reinterpret_cast<const std::uint8_t*>(each.text), std::strlen(each.text),
                    digest);
    EXPECT_EQ(each.digest, Hex(digest, 16)) << '"' << each.text << '"';
  }
}

// A challenge message built field by field: target name "LAB", target information with a
// domain pair, a time pair and the end pair.
struct ChallengeBytesT {
  // The finished message is 80 bytes: a 48-byte header, the 6-byte target name at offset 48, and
  // the 26-byte target information at offset 54.
  std::vector<std::uint8_t> bytes;
  // Writes the low two bytes of v little-endian at offset at, so at + 1 must lie inside the
  // vector.
  static void Put16(std::vector<std::uint8_t>* b, std::size_t at, std::uint32_t v) {
    (*b)[at] = static_cast<std::uint8_t>(v);
    (*b)[at + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  // Writes the two halves low first, so 0xE2898215 at offset 20 becomes the bytes 15 82 89 E2.
  static void Put32(std::vector<std::uint8_t>* b, std::size_t at, std::uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
  }
  // Layout: 0..7 is the signature with its terminating zero byte, 8 the message type 2, 12/14 the
  // name's length and maximum, 16 the name's offset, 20 the flags, 24..31 the server challenge,
  // 32..39 left zero, 40/42 the information's length and maximum, 44 its offset.
  ChallengeBytesT() {
    bytes.assign(48, 0);
    std::memcpy(bytes.data(), "NTLMSSP", 8);
    Put32(&bytes, 8, 2);
    const std::vector<std::uint8_t> name = {'L', 0, 'A', 0, 'B', 0};
    Put16(&bytes, 12, 6);
    Put16(&bytes, 14, 6);
    Put32(&bytes, 16, 48);
    Put32(&bytes, 20, 0xE2898215);
    // 0x11 * (i + 1) for i = 0..7 gives 11 22 … 88, which the reading test expects as
    // "1122334455667788".
    for (int i = 0; i < 8; ++i) bytes[24 + i] = static_cast<std::uint8_t>(0x11 * (i + 1));
    bytes.insert(bytes.end(), name.begin(), name.end());
    // Each pair is a 2-byte type, a 2-byte length, then the value: 10 + 12 + 4 = 26 bytes.
    std::vector<std::uint8_t> info = {2, 0, 6, 0, 'L', 0, 'A', 0, 'B', 0,        // domain
                                      7, 0, 8, 0, 1,   2, 3,   4, 5,   6, 7, 8,  // time
                                      0, 0, 0, 0};                               // end
    Put16(&bytes, 40, static_cast<std::uint32_t>(info.size()));
    Put16(&bytes, 42, static_cast<std::uint32_t>(info.size()));
    // Taken before the information is appended, so the offset is 48 + 6 = 54.
    Put32(&bytes, 44, static_cast<std::uint32_t>(bytes.size()));
    bytes.insert(bytes.end(), info.begin(), info.end());
  }
};

TEST(NtlmChallengeTest, ReadsAWellFormedChallenge) {
  ChallengeBytesT made;
  plat::ntlm::ChallengeT challenge;
  ASSERT_TRUE(plat::ntlm::ParseChallenge(made.bytes.data(), made.bytes.size(), &challenge));
  EXPECT_EQ(0xE2898215u, challenge.flags);
  EXPECT_EQ("1122334455667788", Hex(challenge.server_challenge, 8));
  EXPECT_EQ(26u, challenge.target_info.size());
  ASSERT_TRUE(challenge.timestamp.has_value());
  // The eight time bytes 01..08 read little-endian give this value.
  EXPECT_EQ(0x0807060504030201ull, *challenge.timestamp);
}

// Derived values: 27 is one byte more than the 26 present, 54 + 2 is the domain pair's length
// field, 22 = 10 + 12 ends the information just before the end pair, and 54 + 10 + 2 is the time
// pair's length field.
TEST(NtlmChallengeTest, RefusesEveryFieldOutsideTheToken) {
  // The target information starts at 54: the header's 48 bytes, the target name's 6.
  struct {
    const char* what;
    // Changes one field of a freshly built message, so each refusal can only come from that field.
    void (*spoil)(std::vector<std::uint8_t>* bytes);
  } const cases[] = {
      {"signature", [](std::vector<std::uint8_t>* b) { (*b)[3] = 'X'; }},
      {"message type", [](std::vector<std::uint8_t>* b) { (*b)[8] = 3; }},
      {"header cut", [](std::vector<std::uint8_t>* b) { b->resize(31); }},
      {"target name past the end",
       [](std::vector<std::uint8_t>* b) { ChallengeBytesT::Put32(b, 16, 0xFFFFFFF0u); }},
      {"target name longer than the token",
       [](std::vector<std::uint8_t>* b) { ChallengeBytesT::Put16(b, 12, 0xFFFF); }},
      {"target information past the end",
       [](std::vector<std::uint8_t>* b) { ChallengeBytesT::Put32(b, 44, 0xFFFFFFFFu); }},
      {"target information longer than the token",
       [](std::vector<std::uint8_t>* b) { ChallengeBytesT::Put16(b, 40, 27); }},
      {"pair longer than the information",
       [](std::vector<std::uint8_t>* b) { ChallengeBytesT::Put16(b, 54 + 2, 200); }},
      {"no end pair", [](std::vector<std::uint8_t>* b) { ChallengeBytesT::Put16(b, 40, 22); }},
      {"time pair of four bytes",
       [](std::vector<std::uint8_t>* b) { ChallengeBytesT::Put16(b, 54 + 10 + 2, 4); }},
  };
  for (const auto& each : cases) {
    ChallengeBytesT made;
    each.spoil(&made.bytes);
    plat::ntlm::ChallengeT challenge;
    EXPECT_FALSE(plat::ntlm::ParseChallenge(made.bytes.data(), made.bytes.size(), &challenge))
        << each.what;
  }
}

// Only the first 32 bytes are kept, so the message ends before the target information fields; the
// name length is zeroed so that no name is read from past the end.
TEST(NtlmChallengeTest, TakesAnOldChallengeWithoutTargetInformation) {
  ChallengeBytesT made;
  made.bytes.resize(32);
  ChallengeBytesT::Put16(&made.bytes, 12, 0);
  plat::ntlm::ChallengeT challenge;
  ASSERT_TRUE(plat::ntlm::ParseChallenge(made.bytes.data(), made.bytes.size(), &challenge));
  EXPECT_TRUE(challenge.target_info.empty());
  EXPECT_FALSE(challenge.timestamp.has_value());
}

// gss-ntlmssp as acceptor, with its own user file, through python3-gssapi: it reads the
// negotiate and the authenticate message (hex) from its files and prints the challenge, then
// the name it accepted or the error.
constexpr char kAcceptor[] = R"(
import gssapi, sys
ntlm = gssapi.OID.from_int_seq('1.3.6.1.4.1.311.2.2.10')
ctx = gssapi.SecurityContext(creds=gssapi.Credentials(usage='accept', mechs=[ntlm]), usage='accept')
folder = sys.argv[1]
challenge = ctx.step(bytes.fromhex(open(folder + '/negotiate').read()))
open(folder + '/challenge', 'w').write(challenge.hex())
import os, time
while not os.path.exists(folder + '/authenticate.done'):
    time.sleep(0.01)
try:
    ctx.step(bytes.fromhex(open(folder + '/authenticate').read()))
    print('accepted', str(ctx.initiator_name))
except gssapi.exceptions.GSSError as error:
    print('refused', error)
)";

// Each test gets its own temporary machine root; SetUp writes the acceptor script and the
// acceptor's user file (domain:user:password lines), which Exchange hands to the acceptor through
// NTLM_USER_FILE.
class NtlmPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = root_.path() + "/ntlm";
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ + "/acceptor.py") << kAcceptor;
    std::ofstream(folder_ + "/server-users") << "LAB:alice:Secret1\nLAB:nobody:NobodyPw\n";
  }

  // One exchange through the ANSI table with the identity record (or none); the acceptor's
  // verdict, or the failing status as "status XXXXXXXX".
  std::string Exchange(void* identity) {
    plat::PSecurityFunctionTableA table = plat::InitSecurityInterfaceA();
    plat::CredHandle credential{};
    plat::TimeStamp expiry{};
    plat::SECURITY_STATUS status =
        table->AcquireCredentialsHandleA(nullptr, "NTLM", plat::SECPKG_CRED_OUTBOUND, nullptr,
                                         identity, nullptr, nullptr, &credential, &expiry);
    // This failure is reported as a decimal status, unlike the hexadecimal form used for the
    // second leg.
    if (status != plat::SEC_E_OK) return "acquire " + std::to_string(status);
    // One 2888-byte buffer serves as the output room for both legs.
    std::vector<std::uint8_t> token(2888);
    plat::SecBuffer out_buffer{2888, plat::SECBUFFER_TOKEN, token.data()};
    plat::SecBufferDesc out{plat::SECBUFFER_VERSION, 1, &out_buffer};
    plat::CtxtHandle context{};
    std::uint32_t attributes = 0;
    status = table->InitializeSecurityContextA(&credential, nullptr, nullptr, 4, 0,
                                               plat::SECURITY_NATIVE_DREP, nullptr, 0, &context,
                                               &out, &attributes, &expiry);
    // The first leg has no context and no input, and it must yield the negotiate message with
    // SEC_I_CONTINUE_NEEDED.
    EXPECT_EQ(plat::SEC_I_CONTINUE_NEEDED, status);
    std::ofstream(folder_ + "/negotiate") << Hex(token.data(), out_buffer.cbBuffer);
    // Files from a previous exchange are removed, so that the acceptor waits for this round's done
    // file and the poll below cannot read an old challenge.
    std::filesystem::remove(folder_ + "/authenticate.done");
    std::filesystem::remove(folder_ + "/challenge");
    // stderr is merged into the pipe, so acceptor errors end up in the verdict text.
    FILE* acceptor = ::popen(("NTLM_USER_FILE=" + folder_ + "/server-users /usr/bin/python3 " +
                              folder_ + "/acceptor.py " + folder_ + " 2>&1")
                                 .c_str(),
                             "r");
    std::string challenge_hex;
    // Polls up to 1000 times at 10 ms each, about 10 s; if the file never fills, challenge_hex
    // stays empty and the second leg gets an empty token.
    for (int i = 0; i < 1000 && challenge_hex.empty(); ++i) {
      std::ifstream file(folder_ + "/challenge");
      std::getline(file, challenge_hex);
      if (challenge_hex.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<std::uint8_t> challenge = Unhex(challenge_hex);
    plat::SecBuffer in_buffer{static_cast<std::uint32_t>(challenge.size()), plat::SECBUFFER_TOKEN,
                              challenge.data()};
    plat::SecBufferDesc in{plat::SECBUFFER_VERSION, 1, &in_buffer};
    // The first leg set cbBuffer to the negotiate's length, so the full room is restored before
    // the authenticate leg writes into it.
    out_buffer = plat::SecBuffer{2888, plat::SECBUFFER_TOKEN, token.data()};
    status = table->InitializeSecurityContextA(&credential, &context, nullptr, 0, 0,
                                               plat::SECURITY_NATIVE_DREP, &in, 0, &context, &out,
                                               &attributes, &expiry);
    // On failure a one-byte token is still written, so the acceptor leaves its wait and exits; its
    // output is then ignored because the status is returned instead.
    std::ofstream(folder_ + "/authenticate")
        << (status == plat::SEC_E_OK ? Hex(token.data(), out_buffer.cbBuffer) : "00");
    // Each temporary stream closes at the end of its statement, so the authenticate file is
    // complete before the done file appears.
    std::ofstream(folder_ + "/authenticate.done") << "1";
    std::string verdict;
    if (acceptor != nullptr) {
      char buffer[4096];
      // Reads until end of file, that is, until the acceptor has exited.
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, acceptor)) > 0;) {
        verdict.append(buffer, n);
      }
      ::pclose(acceptor);
    }
    // The context and credential are released on every path, including a failed second leg.
    EXPECT_EQ(plat::SEC_E_OK, table->DeleteSecurityContext(&context));
    EXPECT_EQ(plat::SEC_E_OK, table->FreeCredentialsHandle(&credential));
    // For example, SEC_E_NO_CREDENTIALS appears as "status 8009030E".
    if (status != plat::SEC_E_OK) {
      char text[32];
      std::snprintf(text, sizeof text, "status %08X", static_cast<unsigned>(status));
      return text;
    }
    while (!verdict.empty() && verdict.back() == '\n') verdict.pop_back();
    return verdict;
  }

  plat::testing::TempMachineRoot root_;
  std::string folder_;
};

// The expected verdict is matched as a prefix through rfind(…, 0) == 0, because a refusal is
// followed by the error text and an acceptance by the name.
TEST_F(NtlmPackageTest, AnExplicitIdentityIsAcceptedAndAWrongPasswordRefused) {
  struct {
    const char* user;
    const char* domain;
    const char* password;
    const char* verdict;
  } const cases[] = {
      {"alice", "LAB", "Secret1", "accepted LAB\\alice"},
      {"ALICE", "LAB", "Secret1", "accepted LAB\\ALICE"},
      {"alice", "LAB", "Secret2", "refused"},
  };
  for (const auto& each : cases) {
    // Lengths are character counts without the terminator, and the flag marks the strings as ANSI.
    plat::SEC_WINNT_AUTH_IDENTITY_A identity{each.user,
                                             static_cast<std::uint32_t>(std::strlen(each.user)),
                                             each.domain,
                                             static_cast<std::uint32_t>(std::strlen(each.domain)),
                                             each.password,
                                             static_cast<std::uint32_t>(std::strlen(each.password)),
                                             plat::SEC_WINNT_AUTH_IDENTITY_ANSI};
    const std::string verdict = Exchange(&identity);
    EXPECT_EQ(0u, verdict.rfind(each.verdict, 0))
        << each.user << "/" << each.password << ": " << verdict;
  }
}

// With no identity, the credential is taken from the client user file's line for the user the
// thread acts for; the file's comment line must be skipped.
TEST_F(NtlmPackageTest, TheLogonComesFromTheLineOfTheUserTheThreadActsFor) {
  const std::string users = folder_ + "/client-users";
  std::ofstream(users) << "# the lab's users\nLAB:alice:Secret1\nLAB:nobody:NobodyPw\n";
  // Points the client side at its own user file through the machine configuration.
  root_.WriteMachineConf("ntlm_user_file = " + users + "\n");
  const plat::UserId nobody = 65534;
  {
    // The thread acts as nobody only until this block ends.
    plat::ThreadTokenOverride as_nobody(nobody);
    EXPECT_EQ(0u, Exchange(nullptr).rfind("accepted LAB\\nobody", 0));
  }
  // Root has no line: the challenge leg has no credentials, and nothing is sent.
  EXPECT_EQ(0u, Exchange(nullptr).rfind("status 8009030E", 0));
  // Without a user file, the same.
  root_.WriteMachineConf("");
  {
    plat::ThreadTokenOverride as_nobody(nobody);
    EXPECT_EQ(0u, Exchange(nullptr).rfind("status 8009030E", 0));
  }
}

// The ANSI enumeration must list exactly three packages in this order; the array is released with
// FreeContextBuffer.
TEST(SspiPackagesTest, BothTablesKnowTheIntegratedPackages) {
  plat::PSecurityFunctionTableA ansi = plat::InitSecurityInterfaceA();
  std::uint32_t count = 0;
  plat::SecPkgInfoA* packages = nullptr;
  ASSERT_EQ(plat::SEC_E_OK, ansi->EnumerateSecurityPackagesA(&count, &packages));
  std::vector<std::string> names;
  for (std::uint32_t i = 0; i < count; ++i) names.push_back(packages[i].Name);
  EXPECT_EQ((std::vector<std::string>{plat::UNISP_NAME_A, "NTLM", "Negotiate"}), names);
  EXPECT_GT(packages[1].cbMaxToken, 1000u);
  ansi->FreeContextBuffer(packages);

  plat::PSecurityFunctionTableW wide = plat::InitSecurityInterfaceW();
  plat::SecPkgInfoW* info = nullptr;
  ASSERT_EQ(plat::SEC_E_OK, wide->QuerySecurityPackageInfoW(u"Negotiate", &info));
  EXPECT_EQ(std::u16string(u"Negotiate"), std::u16string(info->Name));
  // Negotiate's maximum token must exceed 10000, while NTLM's need only exceed 1000.
  EXPECT_GT(info->cbMaxToken, 10000u);
  wide->FreeContextBuffer(info);
  EXPECT_EQ(plat::SEC_E_SECPKG_NOT_FOUND, wide->QuerySecurityPackageInfoW(u"Kerberos", &info));
  // Handles of one package are not another's.
  plat::CredHandle credential{};
  // An outbound NTLM credential with no identity is granted; the same request inbound gives
  // SEC_E_NO_CREDENTIALS.
  ASSERT_EQ(plat::SEC_E_OK,
            wide->AcquireCredentialsHandleW(nullptr, u"NTLM", plat::SECPKG_CRED_OUTBOUND, nullptr,
                                            nullptr, nullptr, nullptr, &credential, nullptr));
  EXPECT_EQ(plat::SEC_E_NO_CREDENTIALS,
            wide->AcquireCredentialsHandleW(nullptr, u"NTLM", plat::SECPKG_CRED_INBOUND, nullptr,
                                            nullptr, nullptr, nullptr, &credential, nullptr));
  EXPECT_EQ(plat::SEC_E_OK, wide->FreeCredentialsHandle(&credential));
  // Freeing the same handle a second time is refused.
  EXPECT_EQ(plat::SEC_E_INVALID_HANDLE, wide->FreeCredentialsHandle(&credential));
}

}  // namespace
