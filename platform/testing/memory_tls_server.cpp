/*
 * Runs a TLS server entirely in memory. The client's bytes go into an input memory BIO, and
 * whatever OpenSSL writes to the output BIO is returned for the caller to deliver. One self-signed
 * P-256 certificate and key are made on first use and shared by every server object. Each call
 * writes input, drives the SSL object one step (handshake, read, write, shutdown or
 * renegotiation), then drains the output, so the client sees nothing until the caller passes it
 * on.
 */
#include "platform/testing/memory_tls_server.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace plat::testing {
namespace {

struct IdentityT {
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  std::string pem;
  std::string der;

  IdentityT() {
    key = EVP_EC_gen("P-256");
    certificate = X509_new();
    // Version value 2 is X.509 v3, which carries the subjectAltName extension added below. The
    // validity runs from an hour before creation to a day after, and the issuer is the subject
    // itself.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 7);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* names =
        X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "DNS:localhost");
    X509_add_ext(certificate, names, -1);
    X509_EXTENSION_free(names);
    X509_sign(certificate, key, EVP_sha256());
    unsigned char* bytes = nullptr;
    const int length = i2d_X509(certificate, &bytes);
    der.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    OPENSSL_free(bytes);
    BIO* text = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(text, certificate);
    char* data = nullptr;
    const long size = BIO_get_mem_data(text, &data);
    pem.assign(data, static_cast<std::size_t>(size));
    BIO_free(text);
  }
};

const IdentityT& Identity() {
  static const IdentityT* identity = new IdentityT;  // kept for the process
  return *identity;
}

// Copies the bytes pending in a memory BIO and empties it; a negative size counts as none.
std::string Drain(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string bytes(data, static_cast<std::size_t>(size > 0 ? size : 0));
  static_cast<void>(BIO_reset(bio));
  return bytes;
}

}  // namespace

struct MemoryTlsServerC::StateT {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  BIO* in = nullptr;
  BIO* out = nullptr;
};

MemoryTlsServerC::MemoryTlsServerC(bool tls12_only) : state_(std::make_unique<StateT>()) {
  state_->ctx = SSL_CTX_new(TLS_server_method());
  if (tls12_only) SSL_CTX_set_max_proto_version(state_->ctx, TLS1_2_VERSION);
  // The context takes its own references to the shared certificate and key, so SSL_CTX_free leaves
  // Identity's objects intact.
  SSL_CTX_use_certificate(state_->ctx, Identity().certificate);
  SSL_CTX_use_PrivateKey(state_->ctx, Identity().key);
  SSL_CTX_set_num_tickets(state_->ctx, 1);
  state_->ssl = SSL_new(state_->ctx);
  state_->in = BIO_new(BIO_s_mem());
  state_->out = BIO_new(BIO_s_mem());
  // With -1 as the end-of-data return, an empty input BIO reads as "retry" rather than end of
  // stream, so OpenSSL waits for more client bytes.
  BIO_set_mem_eof_return(state_->in, -1);
  // SSL_set_bio gives both BIOs to the SSL object, which frees them in SSL_free; that is why the
  // destructor frees only ssl and ctx.
  SSL_set_bio(state_->ssl, state_->in, state_->out);
  SSL_set_accept_state(state_->ssl);
}

MemoryTlsServerC::~MemoryTlsServerC() {
  SSL_free(state_->ssl);
  SSL_CTX_free(state_->ctx);
}

const std::string& MemoryTlsServerC::CertificatePem() { return Identity().pem; }
const std::string& MemoryTlsServerC::CertificateDer() { return Identity().der; }

std::string MemoryTlsServerC::Take(const std::string& bytes) {
  BIO_write(state_->in, bytes.data(), static_cast<int>(bytes.size()));
  // SSL_do_handshake returns 1 only once the handshake is complete. Until then, each Take feeds
  // partial flights and returns the server's next flight.
  if (SSL_do_handshake(state_->ssl) == 1 && !bytes.empty()) {
    // A handshake the server asked for again is taken by reading; data stays unread.
    char byte;
    SSL_peek(state_->ssl, &byte, 1);
  }
  return Drain(state_->out);
}

std::string MemoryTlsServerC::Send(const std::string& text) {
  if (!text.empty()) SSL_write(state_->ssl, text.data(), static_cast<int>(text.size()));
  return Drain(state_->out);
}

std::string MemoryTlsServerC::Receive(const std::string& bytes) {
  BIO_write(state_->in, bytes.data(), static_cast<int>(bytes.size()));
  std::string text;
  char buffer[4096];
  // Reads until SSL_read returns 0 or less, which happens once the buffered bytes hold no more
  // complete application data.
  for (int n; (n = SSL_read(state_->ssl, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::string MemoryTlsServerC::CloseNotify() {
  SSL_shutdown(state_->ssl);
  return Drain(state_->out);
}

std::string MemoryTlsServerC::Renegotiate() {
  // SSL_renegotiate only marks the session; SSL_do_handshake then writes the request into the
  // output BIO.
  SSL_renegotiate(state_->ssl);
  SSL_do_handshake(state_->ssl);
  return Drain(state_->out);
}

std::string MemoryTlsServerC::ServerName() const {
  const char* name = SSL_get_servername(state_->ssl, TLSEXT_NAMETYPE_host_name);
  return name != nullptr ? name : "";
}

bool MemoryTlsServerC::Done() const { return SSL_is_init_finished(state_->ssl) == 1; }

}  // namespace plat::testing
