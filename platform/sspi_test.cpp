// The TLS package and the chain functions against a TLS server in memory, so that each step sees
// exactly the bytes the test chooses.
#include "platform/sspi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/crypt32.h"
#include "platform/module.h"
#include "platform/testing/memory_tls_server.h"
#include "platform/testing/temp_root.h"

namespace plat {
namespace {

using testing::MemoryTlsServerC;

std::vector<std::uint8_t> CertificateDer() {
  const std::string& der = MemoryTlsServerC::CertificateDer();
  return std::vector<std::uint8_t>(der.begin(), der.end());
}

// The size of the TLS records that make up the bytes, in order.
std::vector<std::size_t> RecordSizes(const std::string& bytes) {
  std::vector<std::size_t> sizes;
  for (std::size_t at = 0; at + 5 <= bytes.size();) {
    const std::size_t size = 5 + ((static_cast<std::uint8_t>(bytes[at + 3]) << 8) |
                                  static_cast<std::uint8_t>(bytes[at + 4]));
    sizes.push_back(size);
    at += size;
  }
  return sizes;
}

class SspiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HMODULE secur32 = LoadLibraryA("secur32.dll");
    ASSERT_NE(nullptr, secur32);
    auto init = reinterpret_cast<INIT_SECURITY_INTERFACE_A>(
        GetProcAddress(secur32, "InitSecurityInterfaceA"));
    ASSERT_NE(nullptr, init);
    table_ = init();
    SCHANNEL_CRED record{};
    record.dwVersion = SCHANNEL_CRED_VERSION;
    record.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
    record.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_SERVERNAME_CHECK;
    ASSERT_EQ(SEC_E_OK, table_->AcquireCredentialsHandleA(nullptr, UNISP_NAME_A,
                                                          SECPKG_CRED_OUTBOUND, nullptr, &record,
                                                          nullptr, nullptr, &credential_, nullptr));
  }
  void TearDown() override {
    if (have_context_) {
      EXPECT_EQ(SEC_E_OK, table_->DeleteSecurityContext(&context_));
    }
    EXPECT_EQ(SEC_E_OK, table_->FreeCredentialsHandle(&credential_));
  }

  // One step with the input bytes: the status; *token gets the output, *extra the bytes the step
  // left (nothing when it left none).
  SECURITY_STATUS Step(const std::string& input, std::string* token, std::string* extra) {
    char room[32768];
    SecBuffer out{sizeof room, SECBUFFER_TOKEN, room};
    SecBufferDesc out_desc{SECBUFFER_VERSION, 1, &out};
    SecBuffer in[2] = {{static_cast<std::uint32_t>(input.size()), SECBUFFER_TOKEN,
                        const_cast<char*>(input.data())},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc in_desc{SECBUFFER_VERSION, 2, in};
    std::uint32_t attributes = 0;
    const SECURITY_STATUS status = table_->InitializeSecurityContextA(
        &credential_, have_context_ ? &context_ : nullptr, "localhost", 0xC01C, 0,
        SECURITY_NATIVE_DREP, have_context_ ? &in_desc : nullptr, 0, &context_, &out_desc,
        &attributes, nullptr);
    if (!have_context_ && status >= 0) have_context_ = true;
    token->assign(room, status >= 0 ? out.cbBuffer : 0);
    extra->clear();
    if (in[1].BufferType == SECBUFFER_EXTRA) {
      extra->assign(static_cast<const char*>(in[1].pvBuffer), in[1].cbBuffer);
    }
    return status;
  }

  // Decrypts the first record of the bytes: the status, the plaintext and what followed.
  SECURITY_STATUS Decrypt(std::string bytes, std::string* plain, std::string* extra) {
    SecBuffer buffers[4] = {
        {static_cast<std::uint32_t>(bytes.size()), SECBUFFER_DATA, bytes.data()},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = table_->DecryptMessage(&context_, &message, 0, nullptr);
    plain->clear();
    extra->clear();
    for (const SecBuffer& each : buffers) {
      const auto* at = static_cast<const char*>(each.pvBuffer);
      if (each.BufferType == SECBUFFER_DATA) plain->assign(at, each.cbBuffer);
      if (each.BufferType == SECBUFFER_EXTRA) extra->assign(at, each.cbBuffer);
    }
    return status;
  }

  // Runs the whole handshake with the server; *after* gets what the server sent once it was
  // complete (its tickets).
  void Handshake(MemoryTlsServerC* server, std::string* after) {
    std::string token;
    std::string extra;
    ASSERT_EQ(SEC_I_CONTINUE_NEEDED, Step("", &token, &extra));
    std::string flight = server->Take(token);
    SECURITY_STATUS status = SEC_I_CONTINUE_NEEDED;
    for (int round = 0; round < 10 && status == SEC_I_CONTINUE_NEEDED; ++round) {
      status = Step(flight, &token, &extra);
      flight = extra + server->Take(token);
    }
    ASSERT_EQ(SEC_E_OK, status);
    *after = flight;
    ASSERT_TRUE(server->Done());
  }

  PSecurityFunctionTableA table_ = nullptr;
  CredHandle credential_{};
  CtxtHandle context_{};
  bool have_context_ = false;
};

// A step takes whole records only: a partial one is SEC_E_INCOMPLETE_MESSAGE and consumes
// nothing; bytes after the last whole record come back as extra; the target name is the SNI.
TEST_F(SspiTest, HandshakeStepsTakeWholeRecords) {
  MemoryTlsServerC server;
  std::string token;
  std::string extra;
  ASSERT_EQ(SEC_I_CONTINUE_NEEDED, Step("", &token, &extra));
  ASSERT_GE(token.size(), 5u);
  EXPECT_EQ(0x16, token[0]);
  const std::string flight = server.Take(token);
  EXPECT_EQ("localhost", server.ServerName());
  const std::vector<std::size_t> records = RecordSizes(flight);
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(SEC_E_INCOMPLETE_MESSAGE, Step(flight.substr(0, 3), &token, &extra));
  EXPECT_EQ(SEC_E_INCOMPLETE_MESSAGE, Step(flight.substr(0, records[0] - 1), &token, &extra));
  EXPECT_TRUE(token.empty());
  // All but the last byte: every record before the last is taken, the rest is extra.
  EXPECT_EQ(SEC_I_CONTINUE_NEEDED, Step(flight.substr(0, flight.size() - 1), &token, &extra));
  EXPECT_EQ(records.back() - 1, extra.size());
  EXPECT_TRUE(token.empty());
  EXPECT_EQ(SEC_E_OK, Step(extra + flight.back(), &token, &extra));
  EXPECT_TRUE(extra.empty());
  server.Take(token);
  EXPECT_TRUE(server.Done());

  SecPkgContext_StreamSizes sizes{};
  ASSERT_EQ(SEC_E_OK, table_->QueryContextAttributesA(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes));
  EXPECT_EQ(5u, sizes.cbHeader);
  EXPECT_EQ(16384u, sizes.cbMaximumMessage);
  PCCERT_CONTEXT certificate = nullptr;
  ASSERT_EQ(SEC_E_OK, table_->QueryContextAttributesA(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT,
                                                      &certificate));
  ASSERT_NE(nullptr, certificate);
  EXPECT_EQ(CertificateDer(),
            std::vector<std::uint8_t>(certificate->pbCertEncoded,
                                      certificate->pbCertEncoded + certificate->cbCertEncoded));
  EXPECT_TRUE(CertFreeCertificateContext(certificate));
}

// Records are decrypted one at a time, in place, with what follows as extra; a record without
// data (a ticket) gives empty data; a partial record waits.
TEST_F(SspiTest, RecordsAreDecryptedOneAtATime) {
  MemoryTlsServerC server;
  std::string tickets;
  ASSERT_NO_FATAL_FAILURE(Handshake(&server, &tickets));
  std::string two = tickets;
  two += server.Send("first");
  two += server.Send("second");
  std::string plain;
  std::string extra;
  EXPECT_EQ(SEC_E_INCOMPLETE_MESSAGE, Decrypt(two.substr(0, 4), &plain, &extra));
  std::string rest = two;
  std::vector<std::string> texts;
  for (int round = 0; round < 8 && !rest.empty(); ++round) {
    ASSERT_EQ(SEC_E_OK, Decrypt(rest, &plain, &extra));
    if (!plain.empty()) texts.push_back(plain);
    rest = extra;
  }
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), texts);

  // The client's record: header, data and trailer over the three buffers.
  std::string record(5 + 5 + 512, '\0');
  record.replace(5, 5, "hello");
  SecBuffer buffers[4] = {{5, SECBUFFER_STREAM_HEADER, record.data()},
                          {5, SECBUFFER_DATA, record.data() + 5},
                          {512, SECBUFFER_STREAM_TRAILER, record.data() + 10},
                          {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
  ASSERT_EQ(SEC_E_OK, table_->EncryptMessage(&context_, 0, &message, 0));
  EXPECT_LT(buffers[2].cbBuffer, 512u);
  record.resize(10 + buffers[2].cbBuffer);
  EXPECT_EQ("hello", server.Receive(record));
}

// The server starts a new handshake: decryption says so, the next steps hand out the client's
// answer and complete it, and records flow again afterwards.
TEST_F(SspiTest, ARenegotiationRunsThroughHandshakeSteps) {
  MemoryTlsServerC server(true);
  std::string leftover;
  ASSERT_NO_FATAL_FAILURE(Handshake(&server, &leftover));
  ASSERT_TRUE(leftover.empty());
  std::string plain;
  std::string extra;
  EXPECT_EQ(SEC_I_RENEGOTIATE, Decrypt(server.Renegotiate(), &plain, &extra));
  EXPECT_TRUE(plain.empty());
  std::string token;
  ASSERT_EQ(SEC_I_CONTINUE_NEEDED, Step("", &token, &extra));
  ASSERT_FALSE(token.empty());
  std::string flight = server.Take(token);
  SECURITY_STATUS status = SEC_I_CONTINUE_NEEDED;
  for (int round = 0; round < 10 && status == SEC_I_CONTINUE_NEEDED; ++round) {
    status = Step(flight, &token, &extra);
    flight = extra + server.Take(token);
  }
  ASSERT_EQ(SEC_E_OK, status);
  EXPECT_EQ(SEC_E_OK, Decrypt(flight + server.Send("after"), &plain, &extra));
  EXPECT_EQ("after", plain);
}

TEST_F(SspiTest, OnlyTls12AndLaterCanBeAsked) {
  SCHANNEL_CRED record{};
  record.dwVersion = SCHANNEL_CRED_VERSION;
  CredHandle old{};
  for (std::uint32_t protocols :
       {SP_PROT_TLS1_CLIENT, SP_PROT_TLS1_1_CLIENT | SP_PROT_SSL3_CLIENT}) {
    record.grbitEnabledProtocols = protocols;
    EXPECT_EQ(SEC_E_ALGORITHM_MISMATCH,
              table_->AcquireCredentialsHandleA(nullptr, UNISP_NAME_A, SECPKG_CRED_OUTBOUND,
                                                nullptr, &record, nullptr, nullptr, &old, nullptr));
  }
  EXPECT_EQ(SEC_E_SECPKG_NOT_FOUND,
            table_->AcquireCredentialsHandleA(nullptr, "Kerberos", SECPKG_CRED_OUTBOUND, nullptr,
                                              nullptr, nullptr, nullptr, &old, nullptr));
  CtxtHandle unknown{12345, 0};
  EXPECT_EQ(SEC_E_INVALID_HANDLE, table_->DeleteSecurityContext(&unknown));
}

// The SSL policy of a certificate whose root is the CA file's: the name decides; without the CA
// file the system's store does not know the root.
TEST(Crypt32Test, ThePolicyJudgesTrustThenTheName) {
  testing::TempMachineRoot root;
  const std::string ca_file = root.path() + "/ca.pem";
  FILE* file = std::fopen(ca_file.c_str(), "w");
  ASSERT_NE(nullptr, file);
  std::fputs(MemoryTlsServerC::CertificatePem().c_str(), file);
  std::fclose(file);
  const std::vector<std::uint8_t> der = CertificateDer();
  struct CaseT {
    bool with_ca_file;
    const char16_t* name;
    std::uint32_t expected;
  } cases[] = {
      {true, u"localhost", 0},
      {true, u"LOCALHOST", 0},
      {true, u"other.example", CERT_E_CN_NO_MATCH},
      {true, u"", CERT_E_CN_NO_MATCH},
      {true, nullptr, CERT_E_CN_NO_MATCH},
      {true, u"127.0.0.1", CERT_E_CN_NO_MATCH},
      {false, u"localhost", CERT_E_UNTRUSTEDROOT},
  };
  for (const CaseT& c : cases) {
    root.WriteMachineConf(c.with_ca_file ? "tls_ca_file = " + ca_file + "\n" : "");
    PCCERT_CONTEXT certificate = CertCreateCertificateContext(
        X509_ASN_ENCODING, der.data(), static_cast<std::uint32_t>(der.size()));
    ASSERT_NE(nullptr, certificate);
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = sizeof config;
    HCERTCHAINENGINE engine = nullptr;
    ASSERT_TRUE(CertCreateCertificateChainEngine(&config, &engine));
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    ASSERT_TRUE(CertGetCertificateChain(engine, certificate, nullptr, certificate->hCertStore,
                                        &para, CERT_CHAIN_CACHE_END_CERT, nullptr, &chain));
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA extra{sizeof extra, AUTHTYPE_SERVER, 0,
                                           const_cast<char16_t*>(c.name)};
    CERT_CHAIN_POLICY_PARA policy{sizeof policy, 0, &extra};
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    EXPECT_TRUE(CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status));
    EXPECT_EQ(c.expected, status.dwError) << std::hex << status.dwError;
    CertFreeCertificateChain(chain);
    CertFreeCertificateChainEngine(engine);
    CertFreeCertificateContext(certificate);
  }
}

}  // namespace
}  // namespace plat
