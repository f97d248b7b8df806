// SSPI as far as the network library uses it: the TLS package ("Microsoft Unified Security
// Protocol Provider", also "Schannel") of secur32.dll and security.dll, whose ANSI function table
// InitSecurityInterfaceA hands out. Both modules are built into the layer (platform/module.h);
// the system binds the table by name at run time.
//
// The TLS package runs on OpenSSL 3 over memory BIOs, as a client only:
// - AcquireCredentialsHandleA takes an SCHANNEL_CRED. The protocols are TLS 1.2 and TLS 1.3 at
//   OpenSSL's default security level, whatever older protocol or cipher strength the record asks
//   for: a record enabling only older protocols fails with SEC_E_ALGORITHM_MISMATCH, and a
//   server offering nothing newer fails the handshake the same way. The server's certificate is
//   never judged here (as with SCH_CRED_MANUAL_CRED_VALIDATION): the caller checks it through
//   crypt32's chain functions (platform/crypt32.h) once the handshake is complete.
// - InitializeSecurityContextA is one handshake step: the first call (no context) makes the
//   context, with the target name as the server name sent (SNI; not for an address literal),
//   and hands out the first token; later calls take the server's bytes from the first input
//   buffer (a token buffer), feeding OpenSSL one whole record at a time. Without a whole record
//   the step answers SEC_E_INCOMPLETE_MESSAGE and consumes nothing; bytes after the record that
//   completed the handshake come back in the second input buffer as SECBUFFER_EXTRA. What the
//   client has to send goes into the first output buffer (a token buffer the caller provides;
//   SEC_E_BUFFER_TOO_SMALL when it does not fit). SEC_I_CONTINUE_NEEDED while the handshake goes
//   on, SEC_E_OK when it is complete (possibly with a last token to send).
// - DecryptMessage takes one record from the first buffer (a data buffer) and decrypts it in
//   place: the buffers become stream header, data (the plaintext, possibly empty for a record
//   that carried no application data), stream trailer and, when bytes follow the record, extra.
//   SEC_E_INCOMPLETE_MESSAGE without a whole record; SEC_I_CONTEXT_EXPIRED when the server
//   closed the session; SEC_I_RENEGOTIATE when the server started a new handshake (the next
//   InitializeSecurityContextA, with empty input, hands out the client's answer).
// - EncryptMessage takes [stream header, data, stream trailer, empty] laid out one after the
//   other, as the stream sizes give them, and writes one record over them: the trailer's length
//   becomes what the record really needs.
// - QueryContextAttributesA: SECPKG_ATTR_STREAM_SIZES (a maximum message of 16384 bytes) and
//   SECPKG_ATTR_REMOTE_CERT_CONTEXT (a CERT_CONTEXT whose store holds the chain the server sent;
//   the caller frees it with CertFreeCertificateContext).
// Handles are pairs of numbers that name the layer's records; a handle that names none gives
// SEC_E_INVALID_HANDLE.
#pragma once

#include <cstdint>

#include "platform/error.h"

namespace plat {

using SECURITY_STATUS = std::int32_t;

inline constexpr SECURITY_STATUS SEC_E_OK = 0;
inline constexpr SECURITY_STATUS SEC_I_CONTINUE_NEEDED = 0x00090312;
inline constexpr SECURITY_STATUS SEC_I_COMPLETE_NEEDED = 0x00090313;
inline constexpr SECURITY_STATUS SEC_I_COMPLETE_AND_CONTINUE = 0x00090314;
inline constexpr SECURITY_STATUS SEC_I_CONTEXT_EXPIRED = 0x00090317;
inline constexpr SECURITY_STATUS SEC_I_RENEGOTIATE = 0x00090321;
inline constexpr SECURITY_STATUS SEC_E_INSUFFICIENT_MEMORY = static_cast<std::int32_t>(0x80090300);
inline constexpr SECURITY_STATUS SEC_E_INVALID_HANDLE = static_cast<std::int32_t>(0x80090301);
inline constexpr SECURITY_STATUS SEC_E_UNSUPPORTED_FUNCTION = static_cast<std::int32_t>(0x80090302);
inline constexpr SECURITY_STATUS SEC_E_INTERNAL_ERROR = static_cast<std::int32_t>(0x80090304);
inline constexpr SECURITY_STATUS SEC_E_SECPKG_NOT_FOUND = static_cast<std::int32_t>(0x80090305);
inline constexpr SECURITY_STATUS SEC_E_INVALID_TOKEN = static_cast<std::int32_t>(0x80090308);
inline constexpr SECURITY_STATUS SEC_E_NO_CREDENTIALS = static_cast<std::int32_t>(0x8009030E);
inline constexpr SECURITY_STATUS SEC_E_MESSAGE_ALTERED = static_cast<std::int32_t>(0x8009030F);
inline constexpr SECURITY_STATUS SEC_E_INCOMPLETE_MESSAGE = static_cast<std::int32_t>(0x80090318);
inline constexpr SECURITY_STATUS SEC_E_BUFFER_TOO_SMALL = static_cast<std::int32_t>(0x80090321);
inline constexpr SECURITY_STATUS SEC_E_ILLEGAL_MESSAGE = static_cast<std::int32_t>(0x80090326);
inline constexpr SECURITY_STATUS SEC_E_DECRYPT_FAILURE = static_cast<std::int32_t>(0x80090330);
inline constexpr SECURITY_STATUS SEC_E_ALGORITHM_MISMATCH = static_cast<std::int32_t>(0x80090331);

// Buffer types.
inline constexpr std::uint32_t SECBUFFER_EMPTY = 0;
inline constexpr std::uint32_t SECBUFFER_DATA = 1;
inline constexpr std::uint32_t SECBUFFER_TOKEN = 2;
inline constexpr std::uint32_t SECBUFFER_MISSING = 4;
inline constexpr std::uint32_t SECBUFFER_EXTRA = 5;
inline constexpr std::uint32_t SECBUFFER_STREAM_TRAILER = 6;
inline constexpr std::uint32_t SECBUFFER_STREAM_HEADER = 7;
inline constexpr std::uint32_t SECBUFFER_VERSION = 0;

// Credential use, context requirements and data representation.
inline constexpr std::uint32_t SECPKG_CRED_INBOUND = 1;
inline constexpr std::uint32_t SECPKG_CRED_OUTBOUND = 2;
inline constexpr std::uint32_t ISC_REQ_REPLAY_DETECT = 0x4;
inline constexpr std::uint32_t ISC_REQ_SEQUENCE_DETECT = 0x8;
inline constexpr std::uint32_t ISC_REQ_CONFIDENTIALITY = 0x10;
inline constexpr std::uint32_t ISC_REQ_ALLOCATE_MEMORY = 0x100;
inline constexpr std::uint32_t ISC_REQ_EXTENDED_ERROR = 0x4000;
inline constexpr std::uint32_t ISC_REQ_STREAM = 0x8000;
inline constexpr std::uint32_t SECURITY_NATIVE_DREP = 0x10;

// Context attributes.
inline constexpr std::uint32_t SECPKG_ATTR_STREAM_SIZES = 4;
inline constexpr std::uint32_t SECPKG_ATTR_REMOTE_CERT_CONTEXT = 0x53;

// The TLS package's names.
inline constexpr char UNISP_NAME_A[] = "Microsoft Unified Security Protocol Provider";
inline constexpr char SCHANNEL_NAME_A[] = "Schannel";

// SCHANNEL_CRED: version, protocols (client bits) and flags.
inline constexpr std::uint32_t SCHANNEL_CRED_VERSION = 4;
inline constexpr std::uint32_t SP_PROT_SSL3_CLIENT = 0x20;
inline constexpr std::uint32_t SP_PROT_TLS1_CLIENT = 0x80;
inline constexpr std::uint32_t SP_PROT_TLS1_1_CLIENT = 0x200;
inline constexpr std::uint32_t SP_PROT_TLS1_2_CLIENT = 0x800;
inline constexpr std::uint32_t SP_PROT_TLS1_3_CLIENT = 0x2000;
inline constexpr std::uint32_t SCH_CRED_NO_SERVERNAME_CHECK = 0x4;
inline constexpr std::uint32_t SCH_CRED_MANUAL_CRED_VALIDATION = 0x8;

struct SecHandle {
  std::uintptr_t dwLower;
  std::uintptr_t dwUpper;
};
using CredHandle = SecHandle;
using CtxtHandle = SecHandle;

struct TimeStamp {
  std::uint32_t LowPart;
  std::int32_t HighPart;
};

struct SecBuffer {
  std::uint32_t cbBuffer;
  std::uint32_t BufferType;
  void* pvBuffer;
};

struct SecBufferDesc {
  std::uint32_t ulVersion;
  std::uint32_t cBuffers;
  SecBuffer* pBuffers;
};

struct SecPkgInfoA {
  std::uint32_t fCapabilities;
  std::uint16_t wVersion;
  std::uint16_t wRPCID;
  std::uint32_t cbMaxToken;
  char* Name;
  char* Comment;
};

struct SecPkgContext_StreamSizes {
  std::uint32_t cbHeader;
  std::uint32_t cbTrailer;
  std::uint32_t cbMaximumMessage;
  std::uint32_t cBuffers;
  std::uint32_t cbBlockSize;
};

struct SCHANNEL_CRED {
  std::uint32_t dwVersion;
  std::uint32_t cCreds;
  void** paCred;
  void* hRootStore;
  std::uint32_t cMappers;
  void** aphMappers;
  std::uint32_t cSupportedAlgs;
  std::uint32_t* palgSupportedAlgs;
  std::uint32_t grbitEnabledProtocols;
  std::uint32_t dwMinimumCipherStrength;
  std::uint32_t dwMaximumCipherStrength;
  std::uint32_t dwSessionLifespan;
  std::uint32_t dwFlags;
  std::uint32_t dwCredFormat;
};

using ACQUIRE_CREDENTIALS_HANDLE_FN_A =
    SECURITY_STATUS (*)(const char* principal, const char* package, std::uint32_t credential_use,
                        void* logon_id, void* auth_data, void* get_key, void* get_key_argument,
                        CredHandle* credential, TimeStamp* expiry);
using FREE_CREDENTIALS_HANDLE_FN = SECURITY_STATUS (*)(CredHandle* credential);
using INITIALIZE_SECURITY_CONTEXT_FN_A = SECURITY_STATUS (*)(
    CredHandle* credential, CtxtHandle* context, const char* target, std::uint32_t requirements,
    std::uint32_t reserved1, std::uint32_t data_representation, SecBufferDesc* input,
    std::uint32_t reserved2, CtxtHandle* new_context, SecBufferDesc* output,
    std::uint32_t* attributes, TimeStamp* expiry);
using DELETE_SECURITY_CONTEXT_FN = SECURITY_STATUS (*)(CtxtHandle* context);
using QUERY_CONTEXT_ATTRIBUTES_FN_A = SECURITY_STATUS (*)(CtxtHandle* context,
                                                          std::uint32_t attribute, void* buffer);
using FREE_CONTEXT_BUFFER_FN = SECURITY_STATUS (*)(void* buffer);
using QUERY_SECURITY_PACKAGE_INFO_FN_A = SECURITY_STATUS (*)(const char* package,
                                                             SecPkgInfoA** info);
using ENCRYPT_MESSAGE_FN = SECURITY_STATUS (*)(CtxtHandle* context, std::uint32_t quality,
                                               SecBufferDesc* message, std::uint32_t sequence);
using DECRYPT_MESSAGE_FN = SECURITY_STATUS (*)(CtxtHandle* context, SecBufferDesc* message,
                                               std::uint32_t sequence, std::uint32_t* quality);
using ANY_SSPI_FN = void (*)();

// The ANSI function table in Windows' order; what the layer does not offer is null.
struct SecurityFunctionTableA {
  std::uint32_t dwVersion;
  ANY_SSPI_FN EnumerateSecurityPackagesA;
  ANY_SSPI_FN QueryCredentialsAttributesA;
  ACQUIRE_CREDENTIALS_HANDLE_FN_A AcquireCredentialsHandleA;
  FREE_CREDENTIALS_HANDLE_FN FreeCredentialsHandle;
  void* Reserved2;
  INITIALIZE_SECURITY_CONTEXT_FN_A InitializeSecurityContextA;
  ANY_SSPI_FN AcceptSecurityContext;
  ANY_SSPI_FN CompleteAuthToken;
  DELETE_SECURITY_CONTEXT_FN DeleteSecurityContext;
  ANY_SSPI_FN ApplyControlToken;
  QUERY_CONTEXT_ATTRIBUTES_FN_A QueryContextAttributesA;
  ANY_SSPI_FN ImpersonateSecurityContext;
  ANY_SSPI_FN RevertSecurityContext;
  ANY_SSPI_FN MakeSignature;
  ANY_SSPI_FN VerifySignature;
  FREE_CONTEXT_BUFFER_FN FreeContextBuffer;
  QUERY_SECURITY_PACKAGE_INFO_FN_A QuerySecurityPackageInfoA;
  ENCRYPT_MESSAGE_FN Reserved3;  // the seal entry of old systems: EncryptMessage
  DECRYPT_MESSAGE_FN Reserved4;  // the unseal entry: DecryptMessage
  ANY_SSPI_FN ExportSecurityContext;
  ANY_SSPI_FN ImportSecurityContextA;
  ANY_SSPI_FN AddCredentialsA;
  void* Reserved8;
  ANY_SSPI_FN QuerySecurityContextToken;
  ENCRYPT_MESSAGE_FN EncryptMessage;
  DECRYPT_MESSAGE_FN DecryptMessage;
  ANY_SSPI_FN SetContextAttributesA;
};
using PSecurityFunctionTableA = SecurityFunctionTableA*;
using INIT_SECURITY_INTERFACE_A = PSecurityFunctionTableA (*)();

// The exports (also reachable through the table).
PSecurityFunctionTableA InitSecurityInterfaceA();
SECURITY_STATUS AcquireCredentialsHandleA(const char* principal, const char* package,
                                          std::uint32_t credential_use, void* logon_id,
                                          void* auth_data, void* get_key, void* get_key_argument,
                                          CredHandle* credential, TimeStamp* expiry);
SECURITY_STATUS FreeCredentialsHandle(CredHandle* credential);
SECURITY_STATUS InitializeSecurityContextA(CredHandle* credential, CtxtHandle* context,
                                           const char* target, std::uint32_t requirements,
                                           std::uint32_t reserved1,
                                           std::uint32_t data_representation, SecBufferDesc* input,
                                           std::uint32_t reserved2, CtxtHandle* new_context,
                                           SecBufferDesc* output, std::uint32_t* attributes,
                                           TimeStamp* expiry);
SECURITY_STATUS DeleteSecurityContext(CtxtHandle* context);
SECURITY_STATUS QueryContextAttributesA(CtxtHandle* context, std::uint32_t attribute, void* buffer);
SECURITY_STATUS FreeContextBuffer(void* buffer);
// Only the TLS package ("Microsoft Unified Security Protocol Provider" or "Schannel") is known:
// SEC_E_SECPKG_NOT_FOUND for any other name.
SECURITY_STATUS QuerySecurityPackageInfoA(const char* package, SecPkgInfoA** info);
SECURITY_STATUS EncryptMessage(CtxtHandle* context, std::uint32_t quality, SecBufferDesc* message,
                               std::uint32_t sequence);
SECURITY_STATUS DecryptMessage(CtxtHandle* context, SecBufferDesc* message, std::uint32_t sequence,
                               std::uint32_t* quality);

}  // namespace plat
