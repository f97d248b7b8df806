// Test helper: a TLS server in memory (OpenSSL over memory BIOs) with a self-signed certificate
// for "localhost", made once per process, so that a test or a fuzz target chooses every byte
// the client sees and when it sees it.
#pragma once

#include <memory>
#include <string>

namespace plat::testing {

class MemoryTlsServerC {
 public:
  // A server of TLS 1.2 at the most when asked (renegotiation is TLS 1.2's).
  explicit MemoryTlsServerC(bool tls12_only = false);
  ~MemoryTlsServerC();
  MemoryTlsServerC(const MemoryTlsServerC&) = delete;
  MemoryTlsServerC& operator=(const MemoryTlsServerC&) = delete;

  // The certificate, PEM (a CA file that trusts it) and DER.
  static const std::string& CertificatePem();
  static const std::string& CertificateDer();

  // Takes the client's bytes and runs the handshake: what the server sends now.
  std::string Take(const std::string& bytes);
  // One record of application data (at most 16384 bytes of it): the bytes to send.
  std::string Send(const std::string& text);
  // Takes the client's bytes: the application data they held.
  std::string Receive(const std::string& bytes);
  // Closes the session (close_notify): the bytes to send.
  std::string CloseNotify();
  // Starts a new handshake (TLS 1.2): the server's request to send.
  std::string Renegotiate();
  // The name the client sent (SNI), empty without one.
  std::string ServerName() const;
  bool Done() const;

 private:
  struct StateT;
  std::unique_ptr<StateT> state_;
};

}  // namespace plat::testing
