// The security context of one TLS stream: the system's security library ("secur32.dll", NT 4's
// "security.dll"), bound by name with its ANSI function table, the TLS package's outbound
// credentials, and the context that the handshake steps build. When a step completes the
// handshake, the server's certificate is checked (cert_chain.h) before the stream sizes are read:
// no application data flows to or from a server that fails the check.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/sspi.h"

class DynLoadC;

class SchannelContextC {
 public:
  // Loads the library and its table, queries the package, and fills the credential record:
  // TLS 1.2 and TLS 1.3 only (the library's default cipher strength), manual credential
  // validation and no name check by the package (VerifyServerCertificate does both).
  SchannelContextC();
  ~SchannelContextC();
  SchannelContextC(const SchannelContextC&) = delete;
  SchannelContextC& operator=(const SchannelContextC&) = delete;

  // AcquireCredentialsHandleA for the outbound side: the status.
  plat::SECURITY_STATUS AcquireCredentials();

  // One handshake step. A server name given replaces the one kept (null keeps it). 1: the
  // handshake goes on; 0: complete, the certificate judged and the stream sizes read; negative:
  // the failure (an SSPI status, a certificate verdict, a 0xE0502EEx code).
  std::int32_t Step(const char* server_name, plat::SecBufferDesc* input,
                    plat::SecBufferDesc* output);
  plat::SECURITY_STATUS Encrypt(plat::SecBufferDesc* message);
  plat::SECURITY_STATUS Decrypt(plat::SecBufferDesc* message);

  const plat::SecPkgContext_StreamSizes& Sizes() const { return sizes_; }
  const std::string& ServerName() const { return server_name_; }
  std::uint32_t MaxToken() const { return max_token_; }

 private:
  std::uint32_t VerifyPeer();

  std::unique_ptr<DynLoadC> library_;
  plat::SecurityFunctionTableA* table_ = nullptr;
  bool windows_9x_ = false;
  plat::CredHandle credential_{~std::uintptr_t{0}, ~std::uintptr_t{0}};
  plat::CtxtHandle context_{~std::uintptr_t{0}, ~std::uintptr_t{0}};
  bool have_credential_ = false;
  bool have_context_ = false;
  plat::SecPkgInfoA* package_ = nullptr;
  std::uint32_t max_token_ = 0;
  plat::SCHANNEL_CRED record_{};
  plat::SecPkgContext_StreamSizes sizes_{};
  std::uint32_t requirements_;
  std::string server_name_;
};
