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
//
// Two client packages for HTTP authentication, through both tables (the wide one from
// InitSecurityInterfaceW, which security.dll and secur32.dll export too):
// - "NTLM", written in the layer: NTLMv2 responses on OpenSSL's HMAC-MD5, MD4 of the layer's own.
//   The first InitializeSecurityContext call hands out the negotiate message; the second takes
//   the server's challenge message (every offset and length checked against the token; anything
//   out of bounds is SEC_E_INVALID_TOKEN) and hands out the authenticate message, answering
//   SEC_E_OK. Without an explicit identity the credential is the line of the user the thread
//   acts for in the user file that machine.conf names ("ntlm_user_file"; lines
//   "DOMAIN:USER:PASSWORD", '#' starts a comment), read with the thread's identity when the
//   credential is acquired; without such a line the challenge leg fails with
//   SEC_E_NO_CREDENTIALS.
// - "Negotiate", on GSSAPI (MIT Kerberos, the SPNEGO mechanism). Without an identity the
//   credential is the default one of the user the thread acts for: the process's default cache
//   when that is the process's own user, else that user's "FILE:/tmp/krb5cc_<uid>"; with
//   one, gss_acquire_cred_with_password for the Kerberos principal "user@DOMAIN". The target
//   "HTTP/host" becomes the host-based service name "HTTP@host". GSS_S_CONTINUE_NEEDED is
//   SEC_I_CONTINUE_NEEDED; a GSSAPI failure is SEC_E_NO_CREDENTIALS (no or expired credentials),
//   SEC_E_TARGET_UNKNOWN (the service's name is not known), SEC_E_LOGON_DENIED (a wrong password)
//   or SEC_E_INTERNAL_ERROR, and the GSSAPI status itself is kept for LastGssStatusText.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"
#include "platform/text.h"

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
inline constexpr SECURITY_STATUS SEC_E_TARGET_UNKNOWN = static_cast<std::int32_t>(0x80090303);
inline constexpr SECURITY_STATUS SEC_E_LOGON_DENIED = static_cast<std::int32_t>(0x8009030C);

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
inline constexpr std::uint32_t ISC_REQ_CONNECTION = 0x800;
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

// The integrated packages' names and their identity records.
inline constexpr char NTLMSP_NAME_A[] = "NTLM";
inline constexpr char NEGOSSP_NAME_A[] = "Negotiate";
inline constexpr std::uint32_t SEC_WINNT_AUTH_IDENTITY_ANSI = 1;
inline constexpr std::uint32_t SEC_WINNT_AUTH_IDENTITY_UNICODE = 2;
inline constexpr std::uint32_t SEC_WINNT_AUTH_IDENTITY_VERSION = 0x200;

// Lengths are in characters (bytes for ANSI), without the terminating zero.
struct SEC_WINNT_AUTH_IDENTITY_A {
  const char* User;
  std::uint32_t UserLength;
  const char* Domain;
  std::uint32_t DomainLength;
  const char* Password;
  std::uint32_t PasswordLength;
  std::uint32_t Flags;
};

struct SEC_WINNT_AUTH_IDENTITY_W {
  const WCHAR* User;
  std::uint32_t UserLength;
  const WCHAR* Domain;
  std::uint32_t DomainLength;
  const WCHAR* Password;
  std::uint32_t PasswordLength;
  std::uint32_t Flags;
};

// The extended record (Version SEC_WINNT_AUTH_IDENTITY_VERSION, Length its size); the package
// list is not used.
struct SEC_WINNT_AUTH_IDENTITY_EXW {
  std::uint32_t Version;
  std::uint32_t Length;
  const WCHAR* User;
  std::uint32_t UserLength;
  const WCHAR* Domain;
  std::uint32_t DomainLength;
  const WCHAR* Password;
  std::uint32_t PasswordLength;
  std::uint32_t Flags;
  const WCHAR* PackageList;
  std::uint32_t PackageListLength;
};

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

struct SecPkgInfoW {
  std::uint32_t fCapabilities;
  std::uint16_t wVersion;
  std::uint16_t wRPCID;
  std::uint32_t cbMaxToken;
  WCHAR* Name;
  WCHAR* Comment;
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
using ENUMERATE_SECURITY_PACKAGES_FN_A = SECURITY_STATUS (*)(std::uint32_t* count,
                                                             SecPkgInfoA** packages);
using COMPLETE_AUTH_TOKEN_FN = SECURITY_STATUS (*)(CtxtHandle* context, SecBufferDesc* token);
using ANY_SSPI_FN = void (*)();

// The ANSI function table in Windows' order; what the layer does not offer is null.
struct SecurityFunctionTableA {
  std::uint32_t dwVersion;
  ENUMERATE_SECURITY_PACKAGES_FN_A EnumerateSecurityPackagesA;
  ANY_SSPI_FN QueryCredentialsAttributesA;
  ACQUIRE_CREDENTIALS_HANDLE_FN_A AcquireCredentialsHandleA;
  FREE_CREDENTIALS_HANDLE_FN FreeCredentialsHandle;
  void* Reserved2;
  INITIALIZE_SECURITY_CONTEXT_FN_A InitializeSecurityContextA;
  ANY_SSPI_FN AcceptSecurityContext;
  COMPLETE_AUTH_TOKEN_FN CompleteAuthToken;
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

using ACQUIRE_CREDENTIALS_HANDLE_FN_W =
    SECURITY_STATUS (*)(const WCHAR* principal, const WCHAR* package, std::uint32_t credential_use,
                        void* logon_id, void* auth_data, void* get_key, void* get_key_argument,
                        CredHandle* credential, TimeStamp* expiry);
using INITIALIZE_SECURITY_CONTEXT_FN_W = SECURITY_STATUS (*)(
    CredHandle* credential, CtxtHandle* context, const WCHAR* target, std::uint32_t requirements,
    std::uint32_t reserved1, std::uint32_t data_representation, SecBufferDesc* input,
    std::uint32_t reserved2, CtxtHandle* new_context, SecBufferDesc* output,
    std::uint32_t* attributes, TimeStamp* expiry);
using QUERY_SECURITY_PACKAGE_INFO_FN_W = SECURITY_STATUS (*)(const WCHAR* package,
                                                             SecPkgInfoW** info);
using ENUMERATE_SECURITY_PACKAGES_FN_W = SECURITY_STATUS (*)(std::uint32_t* count,
                                                             SecPkgInfoW** packages);

// The wide function table in Windows' order; what the layer does not offer is null.
struct SecurityFunctionTableW {
  std::uint32_t dwVersion;
  ENUMERATE_SECURITY_PACKAGES_FN_W EnumerateSecurityPackagesW;
  ANY_SSPI_FN QueryCredentialsAttributesW;
  ACQUIRE_CREDENTIALS_HANDLE_FN_W AcquireCredentialsHandleW;
  FREE_CREDENTIALS_HANDLE_FN FreeCredentialsHandle;
  void* Reserved2;
  INITIALIZE_SECURITY_CONTEXT_FN_W InitializeSecurityContextW;
  ANY_SSPI_FN AcceptSecurityContext;
  COMPLETE_AUTH_TOKEN_FN CompleteAuthToken;
  DELETE_SECURITY_CONTEXT_FN DeleteSecurityContext;
  ANY_SSPI_FN ApplyControlToken;
  ANY_SSPI_FN QueryContextAttributesW;
  ANY_SSPI_FN ImpersonateSecurityContext;
  ANY_SSPI_FN RevertSecurityContext;
  ANY_SSPI_FN MakeSignature;
  ANY_SSPI_FN VerifySignature;
  FREE_CONTEXT_BUFFER_FN FreeContextBuffer;
  QUERY_SECURITY_PACKAGE_INFO_FN_W QuerySecurityPackageInfoW;
  void* Reserved3;
  void* Reserved4;
  ANY_SSPI_FN ExportSecurityContext;
  ANY_SSPI_FN ImportSecurityContextW;
  ANY_SSPI_FN AddCredentialsW;
  void* Reserved8;
  ANY_SSPI_FN QuerySecurityContextToken;
  ANY_SSPI_FN EncryptMessage;
  ANY_SSPI_FN DecryptMessage;
  ANY_SSPI_FN SetContextAttributesW;
};
using PSecurityFunctionTableW = SecurityFunctionTableW*;
using INIT_SECURITY_INTERFACE_W = PSecurityFunctionTableW (*)();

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
// The TLS package ("Microsoft Unified Security Protocol Provider" or "Schannel"), "NTLM" and
// "Negotiate" are known: SEC_E_SECPKG_NOT_FOUND for any other name.
SECURITY_STATUS QuerySecurityPackageInfoA(const char* package, SecPkgInfoA** info);
// The three packages, in one block for FreeContextBuffer.
SECURITY_STATUS EnumerateSecurityPackagesA(std::uint32_t* count, SecPkgInfoA** packages);
// Nothing to complete for the layer's packages: SEC_E_OK for a context handle it knows.
SECURITY_STATUS CompleteAuthToken(CtxtHandle* context, SecBufferDesc* token);
SECURITY_STATUS EncryptMessage(CtxtHandle* context, std::uint32_t quality, SecBufferDesc* message,
                               std::uint32_t sequence);
SECURITY_STATUS DecryptMessage(CtxtHandle* context, SecBufferDesc* message, std::uint32_t sequence,
                               std::uint32_t* quality);

// The wide interface: only "NTLM" and "Negotiate" (the TLS package is reached through the ANSI
// table); the credential, context and buffer functions are those of the ANSI table.
PSecurityFunctionTableW InitSecurityInterfaceW();
SECURITY_STATUS AcquireCredentialsHandleW(const WCHAR* principal, const WCHAR* package,
                                          std::uint32_t credential_use, void* logon_id,
                                          void* auth_data, void* get_key, void* get_key_argument,
                                          CredHandle* credential, TimeStamp* expiry);
SECURITY_STATUS InitializeSecurityContextW(CredHandle* credential, CtxtHandle* context,
                                           const WCHAR* target, std::uint32_t requirements,
                                           std::uint32_t reserved1,
                                           std::uint32_t data_representation, SecBufferDesc* input,
                                           std::uint32_t reserved2, CtxtHandle* new_context,
                                           SecBufferDesc* output, std::uint32_t* attributes,
                                           TimeStamp* expiry);
SECURITY_STATUS QuerySecurityPackageInfoW(const WCHAR* package, SecPkgInfoW** info);

// The GSSAPI major and minor status texts of the calling thread's last failed Negotiate step,
// empty when its last step did not fail in GSSAPI.
std::string LastGssStatusText();

}  // namespace plat
