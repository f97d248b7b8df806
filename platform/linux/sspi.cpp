// The TLS package of SSPI on OpenSSL 3 over memory BIOs (see platform/sspi.h).
#include "platform/sspi.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/crypt32_internal.h"
#include "platform/linux/sspi_internal.h"

namespace plat {
namespace {

// The largest plaintext one EncryptMessage call accepts, so each call makes one record;
// QueryContextAttributesA reports it as the maximum message size.
constexpr std::uint32_t kMaxMessage = 16384;
constexpr std::uint32_t kRecordHeader = 5;
// The most a record may add to its plaintext after the header: an explicit IV, a MAC of SHA-384
// and block padding of a CBC suite, a tag and padding byte of an AEAD one.
constexpr std::uint32_t kRecordTrailer = 512;
// The largest record a peer may send (its payload after the header, RFC 5246 6.2.3).
constexpr std::size_t kMaxRecordPayload = 16384 + 2048;
// Reported as the package's maximum token size by QuerySecurityPackageInfoA.
constexpr std::uint32_t kMaxToken = 24576;

constexpr std::uintptr_t kCredentialTag = 0x53534C43;  // marks handles of the two kinds
constexpr std::uintptr_t kContextTag = 0x53534C58;

// Owns the SSL_CTX. The credential map holds one shared reference and each ContextT holds another,
// so the SSL_CTX is freed only after the handle and every context made from it are gone.
struct CredentialT {
  SSL_CTX* ssl_ctx = nullptr;
  ~CredentialT() { SSL_CTX_free(ssl_ctx); }
};

// The session's input: bytes written to it (handshake records) are kept in order; a record under
// decryption is lent instead, read straight from the caller's buffer for the one SSL_read, so a
// record is copied once, into the session's own read buffer. Empty means "more to come".
struct PeerInputT {
  // Handshake bytes from BIO_write, consumed from kept_pos onward.
  std::vector<std::uint8_t> kept;
  std::size_t kept_pos = 0;
  // Points into the caller's buffer only during DecryptMessage's SSL_read_ex; it is reset to null
  // afterward.
  const std::uint8_t* lent = nullptr;
  std::size_t lent_left = 0;

  std::size_t Pending() const { return kept.size() - kept_pos + lent_left; }
};

PeerInputT* InputOf(BIO* bio) { return static_cast<PeerInputT*>(BIO_get_data(bio)); }

// Once every kept byte has been read, the vector is emptied before appending, so it does not keep
// growing over a long handshake.
int InputWrite(BIO* bio, const char* data, int size) {
  PeerInputT* input = InputOf(bio);
  if (input == nullptr || size < 0) return -1;
  if (input->kept_pos == input->kept.size()) {
    input->kept.clear();
    input->kept_pos = 0;
  }
  input->kept.insert(input->kept.end(), data, data + size);
  return size;
}

// Serves kept bytes first and then lent bytes, keeping them in arrival order. With nothing to
// give, it sets the retry flag, so OpenSSL reports SSL_ERROR_WANT_READ, which HandshakeOnce and
// DecryptMessage treat as waiting for more input.
int InputRead(BIO* bio, char* buffer, int size) {
  BIO_clear_retry_flags(bio);
  PeerInputT* input = InputOf(bio);
  if (input == nullptr || size < 0) return -1;
  std::size_t done = 0;
  const auto wanted = static_cast<std::size_t>(size);
  const std::size_t kept = std::min(wanted, input->kept.size() - input->kept_pos);
  if (kept > 0) {
    std::memcpy(buffer, input->kept.data() + input->kept_pos, kept);
    input->kept_pos += kept;
    done = kept;
  }
  const std::size_t lent = std::min(wanted - done, input->lent_left);
  if (lent > 0) {
    std::memcpy(buffer + done, input->lent, lent);
    input->lent += lent;
    input->lent_left -= lent;
    done += lent;
  }
  if (done == 0 && size > 0) {
    BIO_set_retry_read(bio);
    return -1;
  }
  return static_cast<int>(done);
}

// Pending counts both kept and lent bytes, so BIO_ctrl_pending on from_peer shows whether any
// input was left unread.
long InputControl(BIO* bio, int command, long, void*) {
  PeerInputT* input = InputOf(bio);
  switch (command) {
    case BIO_CTRL_PENDING:
      return input != nullptr ? static_cast<long>(input->Pending()) : 0;
    case BIO_CTRL_FLUSH:
      return 1;
    default:
      return 0;
  }
}

// The PeerInputT lives as long as its BIO; InputDestroy deletes it when SSL_free frees the BIO.
int InputCreate(BIO* bio) {
  BIO_set_data(bio, new PeerInputT);
  BIO_set_init(bio, 1);
  return 1;
}

int InputDestroy(BIO* bio) {
  delete InputOf(bio);
  BIO_set_data(bio, nullptr);
  return 1;
}

const BIO_METHOD* PeerInputMethod() {
  // Built once, on first use. If BIO_meth_new fails, the null is cached and every later NewContext
  // fails.
  static BIO_METHOD* method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "peer input");
    if (made != nullptr) {
      BIO_meth_set_write(made, &InputWrite);
      BIO_meth_set_read(made, &InputRead);
      BIO_meth_set_ctrl(made, &InputControl);
      BIO_meth_set_create(made, &InputCreate);
      BIO_meth_set_destroy(made, &InputDestroy);
    }
    return made;
  }();
  return method;
}

struct ContextT {
  std::shared_ptr<CredentialT> credential;  // the SSL_CTX outlives the SSL
  SSL* ssl = nullptr;
  BIO* from_peer = nullptr;  // owned by the SSL
  BIO* to_peer = nullptr;    // owned by the SSL
  std::string held;          // what the session must send, kept for the next handshake step
  // SSL_free also frees both BIOs handed over by SSL_set_bio. The credential member is destroyed
  // after this body runs, so the SSL_CTX outlives the SSL.
  ~ContextT() { SSL_free(ssl); }
};

// Handles may be freed by static destructors: the maps live on.
sspi_internal::HandleMapC<CredentialT>& Credentials() {
  // Allocated and never deleted, so FreeCredentialsHandle or DeleteSecurityContext called during
  // static destruction still finds a live map.
  static auto* map = new sspi_internal::HandleMapC<CredentialT>(kCredentialTag);
  return *map;
}

sspi_internal::HandleMapC<ContextT>& Contexts() {
  static auto* map = new sspi_internal::HandleMapC<ContextT>(kContextTag);
  return *map;
}

// Either package name is accepted, in any letter case.
bool IsTlsPackage(const char* name) {
  return name != nullptr &&
         (::strcasecmp(name, UNISP_NAME_A) == 0 || ::strcasecmp(name, SCHANNEL_NAME_A) == 0);
}

// The size of the first whole record of the bytes; 0 while it is not all there, -1 for bytes
// that do not begin a TLS record.
long WholeRecord(const std::uint8_t* bytes, std::size_t size) {
  // Rejects as soon as the first bytes are seen: the content type must be 20 to 24 and the major
  // version 3. For example, 17 03 03 00 20 followed by 32 bytes gives 37; the same header with
  // only 10 bytes gives 0; a length of 0x4801, above 18432, gives -1.
  if (size >= 1 && (bytes[0] < 20 || bytes[0] > 24)) return -1;
  if (size >= 2 && bytes[1] != 3) return -1;
  if (size < kRecordHeader) return 0;
  const std::size_t payload = (std::size_t{bytes[3]} << 8) | bytes[4];
  if (payload > kMaxRecordPayload) return -1;
  if (size < kRecordHeader + payload) return 0;
  return static_cast<long>(kRecordHeader + payload);
}

// Takes everything the session wrote to the memory BIO and resets the BIO to empty, so the next
// Drain returns only newer output.
std::string Drain(BIO* bio) {
  std::string bytes;
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  if (size > 0) bytes.assign(data, static_cast<std::size_t>(size));
  static_cast<void>(BIO_reset(bio));
  return bytes;
}

// The status of a failed handshake or record, from OpenSSL's error queue.
SECURITY_STATUS FailureStatus(SECURITY_STATUS fallback) {
  // Only the earliest queued error decides the status. The queue is cleared in every case, so
  // stale errors cannot affect later calls.
  const unsigned long error = ERR_peek_error();
  ERR_clear_error();
  if (ERR_GET_LIB(error) != ERR_LIB_SSL) return fallback;
  switch (ERR_GET_REASON(error)) {
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
    case SSL_R_VERSION_TOO_LOW:
    case SSL_R_NO_SHARED_CIPHER:
    case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
    case SSL_R_TLSV1_ALERT_INSUFFICIENT_SECURITY:
      return SEC_E_ALGORITHM_MISMATCH;
    case SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC:
      return SEC_E_MESSAGE_ALTERED;
    default:
      return fallback;
  }
}

// Parses the name as an IPv4 or IPv6 literal; the error a failed parse queues is cleared.
// NewContext sends a server name only when the target is not such a literal.
bool IsAddressLiteral(const char* name) {
  ASN1_OCTET_STRING* address = a2i_IPADDRESS(name);
  ERR_clear_error();
  if (address == nullptr) return false;
  ASN1_OCTET_STRING_free(address);
  return true;
}

// One SSL_do_handshake: 1 complete, 0 wants more input, or a failure status.
SECURITY_STATUS HandshakeOnce(ContextT* context, bool* complete) {
  const int result = SSL_do_handshake(context->ssl);
  *complete = result == 1 && SSL_is_init_finished(context->ssl) == 1;
  if (result == 1) return SEC_E_OK;
  if (SSL_get_error(context->ssl, result) == SSL_ERROR_WANT_READ) return SEC_E_OK;
  return FailureStatus(SEC_E_ILLEGAL_MESSAGE);
}

std::shared_ptr<ContextT> NewContext(const std::shared_ptr<CredentialT>& credential,
                                     const char* target) {
  auto context = std::make_shared<ContextT>();
  context->credential = credential;
  context->ssl = SSL_new(credential->ssl_ctx);
  const BIO_METHOD* input = PeerInputMethod();
  // Until SSL_set_bio succeeds the BIOs belong to this function, so they are freed here on
  // failure. A created SSL is freed by ContextT's destructor when the returned pointer is dropped.
  context->from_peer = input != nullptr ? BIO_new(input) : nullptr;
  context->to_peer = BIO_new(BIO_s_mem());
  if (context->ssl == nullptr || context->from_peer == nullptr || context->to_peer == nullptr) {
    BIO_free(context->from_peer);
    BIO_free(context->to_peer);
    return nullptr;
  }
  SSL_set_bio(context->ssl, context->from_peer, context->to_peer);
  SSL_set_connect_state(context->ssl);
  if (target != nullptr && target[0] != '\0' && !IsAddressLiteral(target)) {
    // The target is sent as the server name only when it is non-empty and not an address literal.
    SSL_set_tlsext_host_name(context->ssl, target);
  }
  return context;
}

SecurityFunctionTableA MakeTable() {
  SecurityFunctionTableA table{};
  table.dwVersion = 1;
  table.EnumerateSecurityPackagesA = &EnumerateSecurityPackagesA;
  table.CompleteAuthToken = &CompleteAuthToken;
  table.AcquireCredentialsHandleA = &AcquireCredentialsHandleA;
  table.FreeCredentialsHandle = &FreeCredentialsHandle;
  table.InitializeSecurityContextA = &InitializeSecurityContextA;
  table.DeleteSecurityContext = &DeleteSecurityContext;
  table.QueryContextAttributesA = &QueryContextAttributesA;
  table.FreeContextBuffer = &FreeContextBuffer;
  table.QuerySecurityPackageInfoA = &QuerySecurityPackageInfoA;
  // Reserved3 and Reserved4 point to the same functions as the named encrypt and decrypt slots.
  table.Reserved3 = &EncryptMessage;
  table.Reserved4 = &DecryptMessage;
  table.EncryptMessage = &EncryptMessage;
  table.DecryptMessage = &DecryptMessage;
  return table;
}

}  // namespace

namespace sspi_internal {

SECURITY_STATUS PutToken(const std::string& token, std::uint32_t requirements, SecBuffer* buffer) {
  // With ISC_REQ_ALLOCATE_MEMORY the token is copied into new memory that the caller releases with
  // FreeContextBuffer, and an empty token gives a null buffer. Otherwise it is copied into the
  // caller's buffer; when the buffer is too small, cbBuffer is set to 0 and SEC_E_BUFFER_TOO_SMALL
  // is returned.
  if ((requirements & ISC_REQ_ALLOCATE_MEMORY) != 0) {
    buffer->pvBuffer = token.empty() ? nullptr : std::malloc(token.size());
    if (!token.empty() && buffer->pvBuffer == nullptr) return SEC_E_INSUFFICIENT_MEMORY;
  } else if (token.size() > buffer->cbBuffer || (buffer->pvBuffer == nullptr && !token.empty())) {
    buffer->cbBuffer = 0;
    return SEC_E_BUFFER_TOO_SMALL;
  }
  if (!token.empty()) std::memcpy(buffer->pvBuffer, token.data(), token.size());
  buffer->cbBuffer = static_cast<std::uint32_t>(token.size());
  return SEC_E_OK;
}

}  // namespace sspi_internal

using sspi_internal::PutToken;

PSecurityFunctionTableA InitSecurityInterfaceA() {
  // Built once; every call returns the same table.
  static SecurityFunctionTableA table = MakeTable();
  return &table;
}

SECURITY_STATUS QuerySecurityPackageInfoA(const char* package, SecPkgInfoA** info) {
  if (info == nullptr) return SEC_E_INTERNAL_ERROR;
  *info = nullptr;
  if (sspi_internal::IsAuthPackage(package)) return sspi_internal::AuthPackageInfo(package, info);
  if (!IsTlsPackage(package)) return SEC_E_SECPKG_NOT_FOUND;
  static constexpr char kComment[] = "Schannel Security Package";
  // One block for the record and its texts, as FreeContextBuffer frees it.
  const std::size_t size = sizeof(SecPkgInfoA) + sizeof UNISP_NAME_A + sizeof kComment;
  auto* block = static_cast<char*>(std::malloc(size));
  if (block == nullptr) return SEC_E_INSUFFICIENT_MEMORY;
  auto* record = reinterpret_cast<SecPkgInfoA*>(block);
  char* name = block + sizeof(SecPkgInfoA);
  char* comment = name + sizeof UNISP_NAME_A;
  std::memcpy(name, UNISP_NAME_A, sizeof UNISP_NAME_A);
  std::memcpy(comment, kComment, sizeof kComment);
  *record = SecPkgInfoA{0x107B3, 1, 14, kMaxToken, name, comment};
  *info = record;
  return SEC_E_OK;
}

SECURITY_STATUS FreeContextBuffer(void* buffer) {
  std::free(buffer);
  return SEC_E_OK;
}

SECURITY_STATUS AcquireCredentialsHandleA(const char*, const char* package,
                                          std::uint32_t credential_use, void*, void* auth_data,
                                          void*, void*, CredHandle* credential, TimeStamp* expiry) {
  if (sspi_internal::IsAuthPackage(package)) {
    return sspi_internal::AcquireAuthCredentials(package, credential_use, auth_data, credential,
                                                 expiry);
  }
  // Checked only after the auth packages have been given the call.
  if (credential == nullptr) return SEC_E_INVALID_HANDLE;
  if (!IsTlsPackage(package)) return SEC_E_SECPKG_NOT_FOUND;
  // Only the client side is offered.
  if ((credential_use & SECPKG_CRED_OUTBOUND) == 0) return SEC_E_NO_CREDENTIALS;
  const auto* record = static_cast<const SCHANNEL_CRED*>(auth_data);
  if (record != nullptr && record->dwVersion != SCHANNEL_CRED_VERSION) return SEC_E_INTERNAL_ERROR;
  // The client and server bits of TLS 1.2 and 1.3; nothing older is ever enabled.
  constexpr std::uint32_t kTls12 = SP_PROT_TLS1_2_CLIENT | (SP_PROT_TLS1_2_CLIENT >> 1);
  constexpr std::uint32_t kTls13 = SP_PROT_TLS1_3_CLIENT | (SP_PROT_TLS1_3_CLIENT >> 1);
  std::uint32_t asked = record != nullptr ? record->grbitEnabledProtocols : 0;
  // With no SCHANNEL_CRED, or no protocols asked for, both TLS 1.2 and 1.3 are enabled.
  if (asked == 0) asked = kTls12 | kTls13;
  // A request naming only other protocols is refused rather than widened.
  if ((asked & (kTls12 | kTls13)) == 0) return SEC_E_ALGORITHM_MISMATCH;
  auto made = std::make_shared<CredentialT>();
  made->ssl_ctx = SSL_CTX_new(TLS_client_method());
  if (made->ssl_ctx == nullptr) {
    ERR_clear_error();
    return SEC_E_INSUFFICIENT_MEMORY;
  }
  // The lowest and highest asked versions set the range. Asking only the TLS 1.2 client bit gives
  // 1.2 to 1.2; asking both gives 1.2 to 1.3.
  SSL_CTX_set_min_proto_version(made->ssl_ctx,
                                (asked & kTls12) != 0 ? TLS1_2_VERSION : TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(made->ssl_ctx,
                                (asked & kTls13) != 0 ? TLS1_3_VERSION : TLS1_2_VERSION);
  // The certificate is judged by the caller, through crypt32, once the handshake is complete.
  SSL_CTX_set_verify(made->ssl_ctx, SSL_VERIFY_NONE, nullptr);
  // No session is cached, so a new context never resumes an earlier one.
  SSL_CTX_set_session_cache_mode(made->ssl_ctx, SSL_SESS_CACHE_OFF);
  // Without auto retry, SSL_read_ex returns SSL_ERROR_WANT_READ after a record carrying no
  // application data. DecryptMessage needs this to finish after exactly one record.
  SSL_CTX_clear_mode(made->ssl_ctx, SSL_MODE_AUTO_RETRY);
  *credential = Credentials().Add(std::move(made));
  if (expiry != nullptr) *expiry = TimeStamp{0xFFFFFFFF, 0x7FFFFFFF};
  return SEC_E_OK;
}

SECURITY_STATUS FreeCredentialsHandle(CredHandle* credential) {
  if (sspi_internal::IsAuthHandle(credential))
    return sspi_internal::FreeAuthCredentials(credential);
  return Credentials().Remove(credential) ? SEC_E_OK : SEC_E_INVALID_HANDLE;
}

SECURITY_STATUS DeleteSecurityContext(CtxtHandle* context) {
  if (sspi_internal::IsAuthHandle(context)) return sspi_internal::DeleteAuthContext(context);
  return Contexts().Remove(context) ? SEC_E_OK : SEC_E_INVALID_HANDLE;
}

SECURITY_STATUS InitializeSecurityContextA(CredHandle* credential, CtxtHandle* context_handle,
                                           const char* target, std::uint32_t requirements,
                                           std::uint32_t, std::uint32_t, SecBufferDesc* input,
                                           std::uint32_t, CtxtHandle* new_context,
                                           SecBufferDesc* output, std::uint32_t* attributes,
                                           TimeStamp* expiry) {
  // The context handle decides when there is one; otherwise the credential handle decides.
  if (sspi_internal::IsAuthHandle(context_handle != nullptr ? context_handle : credential)) {
    return sspi_internal::InitializeAuthContext(credential, context_handle,
                                                target != nullptr ? target : "", requirements,
                                                input, new_context, output, attributes, expiry);
  }
  if (output == nullptr || output->cBuffers < 1 || output->pBuffers == nullptr ||
      output->pBuffers[0].BufferType != SECBUFFER_TOKEN) {
    return SEC_E_INVALID_TOKEN;
  }
  SecBuffer* token = &output->pBuffers[0];
  // The returned attributes are the requested flags, minus the allocation flag.
  if (attributes != nullptr) *attributes = requirements & ~ISC_REQ_ALLOCATE_MEMORY;
  if (expiry != nullptr) *expiry = TimeStamp{0xFFFFFFFF, 0x7FFFFFFF};
  std::shared_ptr<ContextT> context;
  bool complete = false;
  std::string produced;
  // First call: a new session writes its first flight. The handle is added to the map only after
  // the token has been placed, so a failure leaves no context behind.
  if (context_handle == nullptr) {
    std::shared_ptr<CredentialT> found = Credentials().Find(credential);
    if (found == nullptr || new_context == nullptr) return SEC_E_INVALID_HANDLE;
    context = NewContext(found, target);
    if (context == nullptr) return SEC_E_INSUFFICIENT_MEMORY;
    const SECURITY_STATUS status = HandshakeOnce(context.get(), &complete);
    if (status != SEC_E_OK) return status;
    produced = Drain(context->to_peer);
    const SECURITY_STATUS put = PutToken(produced, requirements, token);
    if (put != SEC_E_OK) return put;
    *new_context = Contexts().Add(context);
    return SEC_I_CONTINUE_NEEDED;
  }
  context = Contexts().Find(context_handle);
  if (context == nullptr) return SEC_E_INVALID_HANDLE;
  // A continued context keeps the same handle.
  if (new_context != nullptr) *new_context = *context_handle;
  // Bytes set aside by DecryptMessage during a renegotiation go out first, ahead of this step's
  // output.
  produced.swap(context->held);
  // A context is treated as complete when its handshake has finished and no new one has started;
  // such a call only hands out held bytes.
  complete = SSL_is_init_finished(context->ssl) == 1 && SSL_in_init(context->ssl) == 0;
  SecBuffer* bytes = nullptr;
  if (input != nullptr && input->cBuffers >= 1 && input->pBuffers != nullptr &&
      input->pBuffers[0].pvBuffer != nullptr) {
    bytes = &input->pBuffers[0];
  }
  SecBuffer* extra = input != nullptr && input->cBuffers >= 2 && input->pBuffers != nullptr
                         ? &input->pBuffers[1]
                         : nullptr;
  std::size_t used = 0;
  const std::size_t size = bytes != nullptr ? bytes->cbBuffer : 0;
  const auto* data = bytes != nullptr ? static_cast<const std::uint8_t*>(bytes->pvBuffer) : nullptr;
  if (!complete) {
    // One whole record at a time, so that what follows the record that completes the handshake
    // stays the caller's.
    while (!complete && used < size) {
      const long record = WholeRecord(data + used, size - used);
      if (record < 0) return SEC_E_ILLEGAL_MESSAGE;
      if (record == 0) break;
      // The record is appended to the peer input's kept bytes, where the next HandshakeOnce reads
      // it.
      if (BIO_write(context->from_peer, data + used, static_cast<int>(record)) != record) {
        return SEC_E_INSUFFICIENT_MEMORY;
      }
      used += static_cast<std::size_t>(record);
      const SECURITY_STATUS status = HandshakeOnce(context.get(), &complete);
      if (status != SEC_E_OK) return status;
    }
    produced += Drain(context->to_peer);
    // Nothing was used and nothing is to be sent, so the caller must supply more bytes. The
    // missing count is left at 0.
    if (used == 0 && !complete && produced.empty()) {
      if (extra != nullptr) *extra = SecBuffer{0, SECBUFFER_MISSING, nullptr};
      return SEC_E_INCOMPLETE_MESSAGE;
    }
  }
  if (extra != nullptr) {
    *extra = used < size ? SecBuffer{static_cast<std::uint32_t>(size - used), SECBUFFER_EXTRA,
                                     const_cast<std::uint8_t*>(data + used)}
                         : SecBuffer{0, SECBUFFER_EMPTY, nullptr};
  }
  const SECURITY_STATUS put = PutToken(produced, requirements, token);
  if (put != SEC_E_OK) return put;
  return complete ? SEC_E_OK : SEC_I_CONTINUE_NEEDED;
}

SECURITY_STATUS QueryContextAttributesA(CtxtHandle* context_handle, std::uint32_t attribute,
                                        void* buffer) {
  std::shared_ptr<ContextT> context = Contexts().Find(context_handle);
  if (context == nullptr) return SEC_E_INVALID_HANDLE;
  if (buffer == nullptr) return SEC_E_INTERNAL_ERROR;
  switch (attribute) {
    case SECPKG_ATTR_STREAM_SIZES: {
      // Sizes are available only after the handshake: header 5, trailer 512, maximum message
      // 16384, 4 buffers, block size 16.
      if (SSL_is_init_finished(context->ssl) != 1) return SEC_E_INVALID_HANDLE;
      *static_cast<SecPkgContext_StreamSizes*>(buffer) =
          SecPkgContext_StreamSizes{kRecordHeader, kRecordTrailer, kMaxMessage, 4, 16};
      return SEC_E_OK;
    }
    case SECPKG_ATTR_REMOTE_CERT_CONTEXT: {
      X509* certificate = SSL_get0_peer_certificate(context->ssl);
      if (certificate == nullptr) return SEC_E_NO_CREDENTIALS;
      PCCERT_CONTEXT made = crypt32_internal::MakeCertificateContext(
          certificate, SSL_get_peer_cert_chain(context->ssl));
      if (made == nullptr) return SEC_E_INSUFFICIENT_MEMORY;
      *static_cast<PCCERT_CONTEXT*>(buffer) = made;
      return SEC_E_OK;
    }
    default:
      return SEC_E_UNSUPPORTED_FUNCTION;
  }
}

SECURITY_STATUS EncryptMessage(CtxtHandle* context_handle, std::uint32_t, SecBufferDesc* message,
                               std::uint32_t) {
  std::shared_ptr<ContextT> context = Contexts().Find(context_handle);
  if (context == nullptr) return SEC_E_INVALID_HANDLE;
  if (message == nullptr || message->pBuffers == nullptr) return SEC_E_INVALID_TOKEN;
  SecBuffer* parts[3] = {nullptr, nullptr, nullptr};  // header, data, trailer
  // The first buffer of each of the three types is used; any others are ignored.
  for (std::uint32_t i = 0; i < message->cBuffers; ++i) {
    SecBuffer* each = &message->pBuffers[i];
    if (each->BufferType == SECBUFFER_STREAM_HEADER && parts[0] == nullptr) parts[0] = each;
    if (each->BufferType == SECBUFFER_DATA && parts[1] == nullptr) parts[1] = each;
    if (each->BufferType == SECBUFFER_STREAM_TRAILER && parts[2] == nullptr) parts[2] = each;
  }
  if (parts[0] == nullptr || parts[1] == nullptr || parts[2] == nullptr) {
    return SEC_E_INVALID_TOKEN;
  }
  // At most 16384 bytes are accepted, so one SSL_write_ex makes one record.
  if (parts[1]->cbBuffer > kMaxMessage) return SEC_E_BUFFER_TOO_SMALL;
  if (SSL_is_init_finished(context->ssl) != 1) return SEC_E_INVALID_HANDLE;
  if (!context->held.empty() || BIO_ctrl_pending(context->to_peer) != 0) {
    // The session has something of its own to send first; the caller hears of it on the next
    // decryption.
    return SEC_E_INTERNAL_ERROR;
  }
  // Empty data produces no record, and the header and trailer sizes are set to 0.
  if (parts[1]->cbBuffer == 0) {
    parts[0]->cbBuffer = 0;
    parts[2]->cbBuffer = 0;
    return SEC_E_OK;
  }
  std::size_t written = 0;
  if (SSL_write_ex(context->ssl, parts[1]->pvBuffer, parts[1]->cbBuffer, &written) != 1 ||
      written != parts[1]->cbBuffer) {
    return FailureStatus(SEC_E_INTERNAL_ERROR);
  }
  const std::string record = Drain(context->to_peer);
  const std::size_t fixed = std::size_t{parts[0]->cbBuffer} + parts[1]->cbBuffer;
  // The record must exactly fill the header and data buffers, and whatever remains must fit the
  // trailer; the trailer's cbBuffer is then set to that remainder.
  if (record.size() < fixed || record.size() > fixed + parts[2]->cbBuffer) {
    return SEC_E_BUFFER_TOO_SMALL;
  }
  // The record over the three buffers in turn.
  std::memcpy(parts[0]->pvBuffer, record.data(), parts[0]->cbBuffer);
  std::memcpy(parts[1]->pvBuffer, record.data() + parts[0]->cbBuffer, parts[1]->cbBuffer);
  parts[2]->cbBuffer = static_cast<std::uint32_t>(record.size() - fixed);
  std::memcpy(parts[2]->pvBuffer, record.data() + fixed, parts[2]->cbBuffer);
  return SEC_E_OK;
}

SECURITY_STATUS DecryptMessage(CtxtHandle* context_handle, SecBufferDesc* message, std::uint32_t,
                               std::uint32_t* quality) {
  std::shared_ptr<ContextT> context = Contexts().Find(context_handle);
  if (context == nullptr) return SEC_E_INVALID_HANDLE;
  if (quality != nullptr) *quality = 0;
  // The caller passes the ciphertext in buffer 0 and three more buffers, which are all rewritten
  // on return.
  if (message == nullptr || message->pBuffers == nullptr || message->cBuffers < 4 ||
      message->pBuffers[0].BufferType != SECBUFFER_DATA) {
    return SEC_E_INVALID_TOKEN;
  }
  SecBuffer* buffers = message->pBuffers;
  auto* data = static_cast<std::uint8_t*>(buffers[0].pvBuffer);
  const std::size_t size = data != nullptr ? buffers[0].cbBuffer : 0;
  const long record = WholeRecord(data, size);
  if (record < 0) return SEC_E_ILLEGAL_MESSAGE;
  if (record == 0) {
    buffers[1] = SecBuffer{0, SECBUFFER_MISSING, nullptr};
    return SEC_E_INCOMPLETE_MESSAGE;
  }
  PeerInputT* peer_input = InputOf(context->from_peer);
  // Any bytes still pending would be read before the lent record, so the lent record must be the
  // only input.
  if (peer_input == nullptr || peer_input->Pending() != 0) return SEC_E_INTERNAL_ERROR;
  // The session reads the whole record into its own buffer before it decrypts, so the plaintext
  // goes straight over the record's payload, which it never outgrows.
  peer_input->lent = data;
  peer_input->lent_left = static_cast<std::size_t>(record);
  std::size_t got = 0;
  SECURITY_STATUS status = SEC_E_OK;
  const std::size_t payload = static_cast<std::size_t>(record) - kRecordHeader;
  std::uint8_t none = 0;  // an empty record still goes through the session
  // The session decrypts into the record's own payload area, in place in the caller's buffer.
  const int result = SSL_read_ex(context->ssl, payload > 0 ? data + kRecordHeader : &none,
                                 payload > 0 ? payload : sizeof none, &got);
  // True when the session did not read the entire record, which ends in SEC_E_INTERNAL_ERROR
  // below.
  const bool record_left = peer_input->lent_left != 0;
  peer_input->lent = nullptr;
  peer_input->lent_left = 0;
  if (result != 1) {
    got = 0;
    switch (SSL_get_error(context->ssl, 0)) {
      // The peer closed the session, so the context is reported as expired with no data.
      case SSL_ERROR_ZERO_RETURN:
        status = SEC_I_CONTEXT_EXPIRED;
        break;
      case SSL_ERROR_WANT_READ:
        // A record without application data (a ticket, a handshake message). When the session
        // now has something to send (a new handshake, a key update), the caller runs handshake
        // steps, which hand it out.
        if (BIO_ctrl_pending(context->to_peer) != 0 || SSL_in_init(context->ssl) == 1) {
          // held accumulates across records until InitializeSecurityContextA swaps it into its
          // token.
          context->held += Drain(context->to_peer);
          status = SEC_I_RENEGOTIATE;
        }
        break;
      default:
        return FailureStatus(SEC_E_DECRYPT_FAILURE);
    }
  }
  ERR_clear_error();
  if (record_left || BIO_ctrl_pending(context->from_peer) != 0) return SEC_E_INTERNAL_ERROR;
  const auto whole = static_cast<std::size_t>(record);
  // For example, with a 300-byte buffer, a 69-byte record and 48 plaintext bytes: header 5 bytes
  // at data, data 48 bytes at data + 5, trailer 16 bytes at data + 53, and extra 231 bytes at data
  // + 69.
  buffers[0] = SecBuffer{kRecordHeader, SECBUFFER_STREAM_HEADER, data};
  buffers[1] = SecBuffer{static_cast<std::uint32_t>(got), SECBUFFER_DATA, data + kRecordHeader};
  buffers[2] = SecBuffer{static_cast<std::uint32_t>(whole - kRecordHeader - got),
                         SECBUFFER_STREAM_TRAILER, data + kRecordHeader + got};
  buffers[3] = whole < size ? SecBuffer{static_cast<std::uint32_t>(size - whole), SECBUFFER_EXTRA,
                                        data + whole}
                            : SecBuffer{0, SECBUFFER_EMPTY, nullptr};
  return status;
}

}  // namespace plat
