// The integrated packages of SSPI: "NTLM" written in the layer (sspi_ntlm.cpp) and "Negotiate" on
// GSSAPI (MIT Kerberos, SPNEGO), with the wide interface (see platform/sspi.h).
#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>
#include <openssl/rand.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "platform/linux/sspi_internal.h"
#include "platform/linux/sspi_ntlm.h"
#include "platform/machine.h"
#include "platform/security.h"
#include "platform/sspi.h"

namespace plat {
namespace sspi_internal {
namespace {

// The tag goes into dwUpper of every handle this file issues, and the map key goes into dwLower.
// HandleMapC::IsMine and IsAuthHandle look only at the tag, so a credential handle passed where a
// context is expected is refused before any map lookup.
constexpr std::uintptr_t kCredentialTag = 0x41555443;  // "AUTC"
constexpr std::uintptr_t kContextTag = 0x41555458;     // "AUTX"
// These are reported as cbMaxToken by PackageRecord, and from there by AuthPackageInfo,
// QuerySecurityPackageInfoW and EnumerateSecurityPackagesA.
constexpr std::uint32_t kNtlmMaxToken = 2888;
constexpr std::uint32_t kNegotiateMaxToken = 48000;

// The SPNEGO mechanism, 1.3.6.1.5.5.2.
gss_OID_desc kSpnego = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};

// KeepGssStatus sets this text, a successful GSS call in AcquireNegotiate or StepNegotiate clears
// it, and LastGssStatusText reads it. Because it is thread_local, a failure on one thread never
// overwrites another thread's text.
thread_local std::string last_gss_status;

enum class PackageE { kNtlm, kNegotiate };

// This is the record behind a credential handle. For NTLM only identity is used; for Negotiate
// only gss, which AcquireNegotiate fills. The credentials map and each context made from the
// handle share it, so it outlives FreeAuthCredentials while any context still holds it.
struct AuthCredentialT {
  PackageE package = PackageE::kNtlm;
  // NTLM: the identity, explicit or from the user file; none when the user file had no line.
  std::optional<IdentityT> identity;
  gss_cred_id_t gss = GSS_C_NO_CREDENTIAL;
  // This runs when the last shared owner lets go, which can be a context deleted after the
  // credential handle was freed.
  ~AuthCredentialT() {
    OM_uint32 minor = 0;
    if (gss != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &gss);
  }
};

// This is the record behind a context handle. It keeps its credential alive through the shared
// pointer. target is imported on the first Negotiate step and reused, so the target string of
// later calls is not read again.
struct AuthContextT {
  std::shared_ptr<AuthCredentialT> credential;
  bool complete = false;  // NTLM: the authenticate message went out
  gss_ctx_id_t gss = GSS_C_NO_CONTEXT;
  gss_name_t target = GSS_C_NO_NAME;
  // GSS_C_NO_BUFFER asks for no deletion token, so nothing is produced for the peer when a context
  // is dropped.
  ~AuthContextT() {
    OM_uint32 minor = 0;
    if (gss != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &gss, GSS_C_NO_BUFFER);
    if (target != GSS_C_NO_NAME) gss_release_name(&minor, &target);
  }
};

// Handles may be freed by static destructors: the maps live on.
HandleMapC<AuthCredentialT>& Credentials() {
  static auto* map = new HandleMapC<AuthCredentialT>(kCredentialTag);
  return *map;
}

HandleMapC<AuthContextT>& Contexts() {
  static auto* map = new HandleMapC<AuthContextT>(kContextTag);
  return *map;
}

// Case is ignored, so "ntlm" and "NEGOTIATE" match. A null or unknown name gives none, which
// AcquireAuthCredentials and AuthPackageInfo turn into SEC_E_SECPKG_NOT_FOUND.
std::optional<PackageE> PackageOf(const char* name) {
  if (name == nullptr) return std::nullopt;
  if (::strcasecmp(name, NTLMSP_NAME_A) == 0) return PackageE::kNtlm;
  if (::strcasecmp(name, NEGOSSP_NAME_A) == 0) return PackageE::kNegotiate;
  return std::nullopt;
}

// The first call sizes the output and the second fills it, so the text needs no terminator. A null
// text, zero length or failed conversion gives an empty string, not an error; for example, an
// unconvertible user name becomes "".
std::string Utf8Of(const WCHAR* text, std::size_t length) {
  if (text == nullptr || length == 0) return std::string();
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), bytes.data(), size, nullptr,
                      nullptr);
  return bytes;
}

// A null package name gives "", which PackageOf rejects. A null target gives "", which
// StepNegotiate reports as SEC_E_TARGET_UNKNOWN.
std::string Utf8OfWideZ(const WCHAR* text) {
  if (text == nullptr) return std::string();
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  return Utf8Of(text, length);
}

// An ANSI text of the thread's code page, in UTF-8.
std::string Utf8OfAnsi(const char* text, std::size_t length) {
  if (text == nullptr || length == 0) return std::string();
  // The conversion goes through UTF-16 because only code-page-to-wide and wide-to-UTF-8
  // conversions are used here.
  const int units = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0);
  if (units <= 0) return std::string();
  std::u16string wide(static_cast<std::size_t>(units), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), wide.data(), units);
  return Utf8Of(wide.data(), wide.size());
}

// The line of the user the thread acts for in machine.conf's NTLM user file, read with the
// thread's identity: "DOMAIN:USER:PASSWORD", the user's name compared without case.
std::optional<IdentityT> UserFileIdentity() {
  // When the key is missing or empty there is no identity. The NTLM credential is still made, and
  // the lack only shows as SEC_E_NO_CREDENTIALS at the second step.
  const std::optional<std::string> path = MachineConfValue("ntlm_user_file");
  if (!path || path->empty()) return std::nullopt;
  const std::string name = AccountNameOfUid(CurrentTokenUid());
  // An account name that cannot be found for the uid gives no identity rather than matching a
  // line.
  if (name.empty()) return std::nullopt;
  std::ifstream file(*path);
  // A file that cannot be opened yields no lines and so no identity. The first matching line wins.
  // Example: "CORP:alice:pw:1" splits at indexes 4 and 10 into domain "CORP", user "alice" and
  // password "pw:1", because only the first two colons split.
  for (std::string line; std::getline(file, line);) {
    // The trailing CR of CRLF files is dropped so that it does not end up in the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::size_t first = line.find(':');
    if (first == std::string::npos) continue;
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string::npos) continue;
    // IdentityT orders its fields as user, domain, password, so the text between the colons comes
    // first.
    IdentityT identity{line.substr(first + 1, second - first - 1), line.substr(0, first),
                       line.substr(second + 1)};
    if (::strcasecmp(identity.user.c_str(), name.c_str()) == 0) return identity;
  }
  return std::nullopt;
}

// The GSSAPI statuses as text, kept for LastGssStatusText.
void KeepGssStatus(OM_uint32 major, OM_uint32 minor) {
  std::string text;
  // gss_display_status can yield several messages for one code. The message context carries the
  // position between calls, and the loop ends when it returns to zero or a call fails. Messages
  // are joined with "; ".
  auto append = [&text](OM_uint32 code, int type) {
    OM_uint32 context = 0;
    do {
      OM_uint32 ignored = 0;
      gss_buffer_desc message = GSS_C_EMPTY_BUFFER;
      if (GSS_ERROR(gss_display_status(&ignored, code, type, GSS_C_NO_OID, &context, &message))) {
        break;
      }
      if (!text.empty()) text += "; ";
      text.append(static_cast<const char*>(message.value), message.length);
      gss_release_buffer(&ignored, &message);
    } while (context != 0);
  };
  append(major, GSS_C_GSS_CODE);
  // The minor code is read under the default mechanism (GSS_C_NO_OID) and is skipped when zero.
  if (minor != 0) append(minor, GSS_C_MECH_CODE);
  last_gss_status = text;
}

// The specific Kerberos minor codes are checked before the routine error of the major code. So a
// pre-authentication failure becomes SEC_E_LOGON_DENIED whatever the major code says, and the
// ticket-cache codes only count when the major code matched none of the listed routine errors.
SECURITY_STATUS StatusOfGss(OM_uint32 major, OM_uint32 minor) {
  KeepGssStatus(major, minor);
  const auto code = static_cast<krb5_error_code>(minor);
  if (code == KRB5KDC_ERR_PREAUTH_FAILED || code == KRB5KRB_AP_ERR_BAD_INTEGRITY ||
      code == KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN) {
    return SEC_E_LOGON_DENIED;
  }
  if (code == KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN) return SEC_E_TARGET_UNKNOWN;
  switch (GSS_ROUTINE_ERROR(major)) {
    case GSS_S_NO_CRED:
    case GSS_S_CREDENTIALS_EXPIRED:
    case GSS_S_DEFECTIVE_CREDENTIAL:
      return SEC_E_NO_CREDENTIALS;
    case GSS_S_BAD_NAME:
    case GSS_S_BAD_NAMETYPE:
      return SEC_E_TARGET_UNKNOWN;
    case GSS_S_DEFECTIVE_TOKEN:
    case GSS_S_BAD_SIG:
      return SEC_E_INVALID_TOKEN;
    default:
      break;
  }
  // A failure of the Kerberos library without a ticket reads as "no credentials".
  if (code == KRB5_FCC_NOFILE || code == KRB5_CC_NOTFOUND || code == KRB5KRB_AP_ERR_TKT_EXPIRED) {
    return SEC_E_NO_CREDENTIALS;
  }
  return SEC_E_INTERNAL_ERROR;
}

// This fills made->gss with an initiate-only credential restricted to SPNEGO. Without an identity
// it comes from a ticket cache; with one it comes from the password. On failure the caller
// discards made.
SECURITY_STATUS AcquireNegotiate(const std::optional<IdentityT>& identity, AuthCredentialT* made) {
  OM_uint32 minor = 0;
  gss_OID_set_desc mechs = {1, &kSpnego};
  OM_uint32 major = 0;
  if (!identity) {
    // The process's own cache serves only the process's own user; a thread acting for another
    // user gets that user's cache (Kerberos' default name for it), never the process's tickets.
    const UserId acting = CurrentTokenUid();
    // The thread's token uid is compared with the process's effective uid. Example: euid 1000 with
    // a thread acting for 1001 reads "FILE:/tmp/krb5cc_1001".
    if (acting == static_cast<UserId>(::geteuid())) {
      major = gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs, GSS_C_INITIATE,
                               &made->gss, nullptr, nullptr);
    } else {
      const std::string cache = "FILE:/tmp/krb5cc_" + std::to_string(acting);
      // element points into cache, which stays in scope until gss_acquire_cred_from returns.
      gss_key_value_element_desc element = {"ccache", cache.c_str()};
      gss_key_value_set_desc store = {1, &element};
      major = gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs, GSS_C_INITIATE,
                                    &store, &made->gss, nullptr, nullptr);
    }
  } else {
    std::string principal = identity->user;
    if (!identity->domain.empty()) principal += "@" + identity->domain;
    gss_buffer_desc name_text = {principal.size(), principal.data()};
    gss_name_t name = GSS_C_NO_NAME;
    // A Kerberos principal name: the password gets a ticket; mechanisms that cannot take such a
    // name (gss-ntlmssp's NTLM) have no element in the credential.
    major = gss_import_name(&minor, &name_text, GSS_KRB5_NT_PRINCIPAL_NAME, &name);
    if (GSS_ERROR(major)) return StatusOfGss(major, minor);
    // The local copy gives a writable buffer for gss_buffer_desc and is zeroed at the end of this
    // branch.
    std::string password = identity->password;
    gss_buffer_desc secret = {password.size(), password.data()};
    major = gss_acquire_cred_with_password(&minor, name, &secret, GSS_C_INDEFINITE, &mechs,
                                           GSS_C_INITIATE, &made->gss, nullptr, nullptr);
    // The name is released whether or not the acquisition succeeded. The early return above
    // happens before any name exists.
    OM_uint32 ignored = 0;
    gss_release_name(&ignored, &name);
    std::fill(password.begin(), password.end(), '\0');
  }
  // Clearing the text on success keeps LastGssStatusText from reporting an older failure.
  if (GSS_ERROR(major)) return StatusOfGss(major, minor);
  last_gss_status.clear();
  return SEC_E_OK;
}

// The token of the first input buffer; none for no input.
bool InputToken(SecBufferDesc* input, const std::uint8_t** data, std::size_t* size) {
  *data = nullptr;
  *size = 0;
  // Buffers of other types are skipped, and the first token buffer with data is taken even if its
  // length is zero.
  if (input == nullptr || input->cBuffers < 1 || input->pBuffers == nullptr) return false;
  for (std::uint32_t i = 0; i < input->cBuffers; ++i) {
    const SecBuffer& each = input->pBuffers[i];
    if (each.BufferType == SECBUFFER_TOKEN && each.pvBuffer != nullptr) {
      *data = static_cast<const std::uint8_t*>(each.pvBuffer);
      *size = each.cbBuffer;
      return true;
    }
  }
  return false;
}

// NTLM takes two calls. The first, with no context handle, returns the negotiate message with
// SEC_I_CONTINUE_NEEDED. The second answers the challenge with the authenticate message and
// SEC_E_OK. Any call after that gets SEC_E_INVALID_HANDLE. The first step needs no identity.
SECURITY_STATUS StepNtlm(AuthContextT* context, bool first, SecBufferDesc* input,
                         std::string* token) {
  if (first) {
    const std::vector<std::uint8_t> message = ntlm::NegotiateMessage();
    token->assign(message.begin(), message.end());
    return SEC_I_CONTINUE_NEEDED;
  }
  if (context->complete) return SEC_E_INVALID_HANDLE;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  if (!InputToken(input, &data, &size)) return SEC_E_INVALID_TOKEN;
  ntlm::ChallengeT challenge;
  if (!ntlm::ParseChallenge(data, size, &challenge)) return SEC_E_INVALID_TOKEN;
  // The challenge must offer at least one encoding; AuthenticateMessage uses Unicode when that
  // flag is set and OEM otherwise.
  if ((challenge.flags & (ntlm::kNegotiateUnicode | ntlm::kNegotiateOem)) == 0) {
    return SEC_E_INVALID_TOKEN;
  }
  const std::optional<IdentityT>& identity = context->credential->identity;
  if (!identity) return SEC_E_NO_CREDENTIALS;
  std::uint8_t client_challenge[8];
  // A failed draw of the 8-byte client challenge ends the step with SEC_E_INTERNAL_ERROR.
  if (RAND_bytes(client_challenge, sizeof client_challenge) != 1) return SEC_E_INTERNAL_ERROR;
  // Now as a FILETIME: 100 ns units since 1601.
  const auto since_1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // The constant is the number of 100 ns units from 1601 to 1970, so the Unix epoch itself maps to
  // 116444736000000000. AuthenticateMessage uses this only when the challenge carries no
  // timestamp.
  const std::uint64_t now =
      static_cast<std::uint64_t>(since_1970.count() / 100) + 116444736000000000ull;
  const std::vector<std::uint8_t> message = ntlm::AuthenticateMessage(
      challenge, identity->user, identity->domain, identity->password, client_challenge, now);
  // An empty message means an HMAC failure or a field longer than 65535 bytes.
  if (message.empty()) return SEC_E_INTERNAL_ERROR;
  token->assign(message.begin(), message.end());
  // complete is set only after a message exists, so a second step that failed leaves the context
  // able to take another challenge.
  context->complete = true;
  return SEC_E_OK;
}

SECURITY_STATUS StepNegotiate(AuthContextT* context, const std::string& target,
                              std::uint32_t requirements, SecBufferDesc* input,
                              std::string* token) {
  OM_uint32 minor = 0;
  OM_uint32 major = 0;
  if (context->target == GSS_C_NO_NAME) {
    // "HTTP/host" is the host-based service "HTTP@host".
    std::string service = target;
    // Only the first slash is replaced, so "HTTP/host1" becomes "HTTP@host1". A target without a
    // slash is imported as it is.
    if (const std::size_t slash = service.find('/'); slash != std::string::npos) {
      service[slash] = '@';
    }
    if (service.empty()) return SEC_E_TARGET_UNKNOWN;
    gss_buffer_desc name_text = {service.size(), service.data()};
    major = gss_import_name(&minor, &name_text, GSS_C_NT_HOSTBASED_SERVICE, &context->target);
    if (GSS_ERROR(major)) return StatusOfGss(major, minor);
  }
  // Only these three requirement bits reach GSSAPI. InitializeAuthContext still echoes all
  // requested bits as attributes.
  OM_uint32 flags = 0;
  if ((requirements & ISC_REQ_REPLAY_DETECT) != 0) flags |= GSS_C_REPLAY_FLAG;
  if ((requirements & ISC_REQ_SEQUENCE_DETECT) != 0) flags |= GSS_C_SEQUENCE_FLAG;
  if ((requirements & ISC_REQ_CONFIDENTIALITY) != 0) flags |= GSS_C_CONF_FLAG;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  gss_buffer_desc in = GSS_C_EMPTY_BUFFER;
  // On the first call there is no token, so the buffer stays empty. gss_init_sec_context then
  // creates context->gss, and later calls update it in place.
  if (InputToken(input, &data, &size)) in = {size, const_cast<std::uint8_t*>(data)};
  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  major = gss_init_sec_context(&minor, context->credential->gss, &context->gss, context->target,
                               &kSpnego, flags, 0, GSS_C_NO_CHANNEL_BINDINGS, &in, nullptr, &out,
                               nullptr, nullptr);
  // The output is copied and released before the status check, so the GSS buffer is freed on every
  // path.
  if (out.length != 0) token->assign(static_cast<const char*>(out.value), out.length);
  OM_uint32 ignored = 0;
  gss_release_buffer(&ignored, &out);
  if (GSS_ERROR(major)) return StatusOfGss(major, minor);
  last_gss_status.clear();
  // The token must go to the server, and its reply is passed as input to the next call.
  if ((major & GSS_S_CONTINUE_NEEDED) != 0) return SEC_I_CONTINUE_NEEDED;
  context->complete = true;
  return SEC_E_OK;
}

// One malloc holds the record, then the name, then the comment, so a single free releases
// everything. For NTLM that is sizeof(SecPkgInfoA) + 5 + 22 bytes.
SECURITY_STATUS PackageRecord(PackageE package, SecPkgInfoA** info) {
  const char* name = package == PackageE::kNtlm ? NTLMSP_NAME_A : NEGOSSP_NAME_A;
  const char* comment =
      package == PackageE::kNtlm ? "NTLM Security Package" : "Microsoft Package Negotiator";
  const std::size_t name_size = std::strlen(name) + 1;
  const std::size_t comment_size = std::strlen(comment) + 1;
  auto* block = static_cast<char*>(std::malloc(sizeof(SecPkgInfoA) + name_size + comment_size));
  if (block == nullptr) return SEC_E_INSUFFICIENT_MEMORY;
  auto* record = reinterpret_cast<SecPkgInfoA*>(block);
  char* name_copy = block + sizeof(SecPkgInfoA);
  char* comment_copy = name_copy + name_size;
  std::memcpy(name_copy, name, name_size);
  std::memcpy(comment_copy, comment, comment_size);
  *record = package == PackageE::kNtlm
                ? SecPkgInfoA{0x82B37, 1, 10, kNtlmMaxToken, name_copy, comment_copy}
                : SecPkgInfoA{0x83BB3, 1, 9, kNegotiateMaxToken, name_copy, comment_copy};
  *info = record;
  return SEC_E_OK;
}

}  // namespace

bool IsAuthPackage(const char* name) { return PackageOf(name).has_value(); }

// Only the tag is compared, so a handle that was already freed still counts.
bool IsAuthHandle(const SecHandle* handle) {
  return handle != nullptr && (handle->dwUpper == kCredentialTag || handle->dwUpper == kContextTag);
}

// The first 32-bit word tells the extended record, which begins with its version, from the plain
// records, which begin with the user pointer. A plain record takes the Unicode flag first and
// otherwise needs the ANSI flag; with neither, the result is false.
bool ReadIdentity(const void* auth_data, std::optional<IdentityT>* identity) {
  identity->reset();
  if (auth_data == nullptr) return true;
  std::uint32_t version = 0;
  std::memcpy(&version, auth_data, sizeof version);
  if (version == SEC_WINNT_AUTH_IDENTITY_VERSION) {
    const auto* record = static_cast<const SEC_WINNT_AUTH_IDENTITY_EXW*>(auth_data);
    // An extended record must be at least the structure size less two pointers long and must be
    // Unicode; an ANSI extended record is refused.
    if (record->Length < sizeof(SEC_WINNT_AUTH_IDENTITY_EXW) - 2 * sizeof(void*) ||
        (record->Flags & SEC_WINNT_AUTH_IDENTITY_UNICODE) == 0) {
      return false;
    }
    *identity = IdentityT{Utf8Of(record->User, record->UserLength),
                          Utf8Of(record->Domain, record->DomainLength),
                          Utf8Of(record->Password, record->PasswordLength)};
    return true;
  }
  const auto* ansi = static_cast<const SEC_WINNT_AUTH_IDENTITY_A*>(auth_data);
  if ((ansi->Flags & SEC_WINNT_AUTH_IDENTITY_UNICODE) != 0) {
    const auto* wide = static_cast<const SEC_WINNT_AUTH_IDENTITY_W*>(auth_data);
    *identity =
        IdentityT{Utf8Of(wide->User, wide->UserLength), Utf8Of(wide->Domain, wide->DomainLength),
                  Utf8Of(wide->Password, wide->PasswordLength)};
    return true;
  }
  if ((ansi->Flags & SEC_WINNT_AUTH_IDENTITY_ANSI) == 0) return false;
  *identity = IdentityT{Utf8OfAnsi(ansi->User, ansi->UserLength),
                        Utf8OfAnsi(ansi->Domain, ansi->DomainLength),
                        Utf8OfAnsi(ansi->Password, ansi->PasswordLength)};
  return true;
}

// The checks run in order: package, handle pointer, outbound use, then identity. Negotiate
// acquires its Kerberos credential here, so ticket or password errors surface now. NTLM
// acquisition never fails for lack of an identity.
SECURITY_STATUS AcquireAuthCredentials(const char* package, std::uint32_t credential_use,
                                       const void* auth_data, CredHandle* credential,
                                       TimeStamp* expiry) {
  const std::optional<PackageE> which = PackageOf(package);
  if (!which) return SEC_E_SECPKG_NOT_FOUND;
  if (credential == nullptr) return SEC_E_INVALID_HANDLE;
  // Only the client side is offered.
  if ((credential_use & SECPKG_CRED_OUTBOUND) == 0) return SEC_E_NO_CREDENTIALS;
  std::optional<IdentityT> identity;
  if (!ReadIdentity(auth_data, &identity)) return SEC_E_UNSUPPORTED_FUNCTION;
  auto made = std::make_shared<AuthCredentialT>();
  made->package = *which;
  if (*which == PackageE::kNtlm) {
    // An explicit identity takes precedence; the user file is read only when auth_data was null.
    made->identity = identity ? std::move(identity) : UserFileIdentity();
  } else {
    const SECURITY_STATUS status = AcquireNegotiate(identity, made.get());
    if (status != SEC_E_OK) return status;
  }
  *credential = Credentials().Add(std::move(made));
  // The expiry is a fixed value and does not reflect a ticket's lifetime.
  if (expiry != nullptr) *expiry = TimeStamp{0xFFFFFFFF, 0x7FFFFFFF};
  return SEC_E_OK;
}

// On a first call (null context_handle) a new context is built from the credential. It is added to
// the map only after its token has been placed, so a failed first call leaves no handle to delete.
// A later call looks up the existing context and echoes its handle into new_context.
SECURITY_STATUS InitializeAuthContext(CredHandle* credential, CtxtHandle* context_handle,
                                      const std::string& target, std::uint32_t requirements,
                                      SecBufferDesc* input, CtxtHandle* new_context,
                                      SecBufferDesc* output, std::uint32_t* attributes,
                                      TimeStamp* expiry) {
  // The output buffer is checked before any step runs, so a bad buffer changes no context state.
  if (output == nullptr || output->cBuffers < 1 || output->pBuffers == nullptr ||
      output->pBuffers[0].BufferType != SECBUFFER_TOKEN) {
    return SEC_E_INVALID_TOKEN;
  }
  // The requested flags, minus the allocation flag, are reported back as granted; this is not what
  // GSSAPI actually granted.
  if (attributes != nullptr) *attributes = requirements & ~ISC_REQ_ALLOCATE_MEMORY;
  if (expiry != nullptr) *expiry = TimeStamp{0xFFFFFFFF, 0x7FFFFFFF};
  std::shared_ptr<AuthContextT> context;
  const bool first = context_handle == nullptr;
  if (first) {
    std::shared_ptr<AuthCredentialT> found = Credentials().Find(credential);
    if (found == nullptr || new_context == nullptr) return SEC_E_INVALID_HANDLE;
    context = std::make_shared<AuthContextT>();
    context->credential = std::move(found);
  } else {
    context = Contexts().Find(context_handle);
    if (context == nullptr) return SEC_E_INVALID_HANDLE;
    if (new_context != nullptr) *new_context = *context_handle;
  }
  std::string token;
  const SECURITY_STATUS status =
      context->credential->package == PackageE::kNtlm
          ? StepNtlm(context.get(), first, input, &token)
          : StepNegotiate(context.get(), target, requirements, input, &token);
  // Errors are negative, while SEC_I_CONTINUE_NEEDED is positive and passes through to be returned
  // after the token is placed.
  if (status < 0) return status;
  // PutToken can fail with SEC_E_BUFFER_TOO_SMALL. On a first call the new context and its state
  // are then dropped.
  const SECURITY_STATUS put = PutToken(token, requirements, &output->pBuffers[0]);
  if (put != SEC_E_OK) return put;
  if (first) *new_context = Contexts().Add(std::move(context));
  return status;
}

SECURITY_STATUS FreeAuthCredentials(CredHandle* credential) {
  // Removing the handle releases only the map's share; contexts made from it keep the credential.
  return Credentials().Remove(credential) ? SEC_E_OK : SEC_E_INVALID_HANDLE;
}

SECURITY_STATUS DeleteAuthContext(CtxtHandle* context) {
  // Deleting the handle drops the map's share; the GSS context is deleted when the last holder
  // releases the record.
  return Contexts().Remove(context) ? SEC_E_OK : SEC_E_INVALID_HANDLE;
}

SECURITY_STATUS AuthPackageInfo(const char* package, SecPkgInfoA** info) {
  const std::optional<PackageE> which = PackageOf(package);
  if (!which) return SEC_E_SECPKG_NOT_FOUND;
  return PackageRecord(*which, info);
}

}  // namespace sspi_internal

// The call only checks that the context handle is open; the buffers are not touched.
SECURITY_STATUS CompleteAuthToken(CtxtHandle* context, SecBufferDesc*) {
  return sspi_internal::Contexts().Find(context) != nullptr ? SEC_E_OK : SEC_E_INVALID_HANDLE;
}

SECURITY_STATUS EnumerateSecurityPackagesA(std::uint32_t* count, SecPkgInfoA** packages) {
  if (count == nullptr || packages == nullptr) return SEC_E_INTERNAL_ERROR;
  *count = 0;
  *packages = nullptr;
  // Each package's record, then all of them copied into one block with their texts behind.
  const char* names[3] = {UNISP_NAME_A, NTLMSP_NAME_A, NEGOSSP_NAME_A};
  SecPkgInfoA* records[3] = {nullptr, nullptr, nullptr};
  std::size_t texts = 0;
  SECURITY_STATUS status = SEC_E_OK;
  // The loop stops at the first failure, and the records after it stay null.
  for (int i = 0; i < 3 && status == SEC_E_OK; ++i) {
    status = QuerySecurityPackageInfoA(names[i], &records[i]);
    if (status == SEC_E_OK) {
      // The +2 counts the two terminators. NTLM, for example, adds 4 + 21 + 2 = 27 bytes.
      texts += std::strlen(records[i]->Name) + std::strlen(records[i]->Comment) + 2;
    }
  }
  // The combined block is allocated only when all three queries succeeded.
  char* block = status == SEC_E_OK
                    ? static_cast<char*>(std::malloc(3 * sizeof(SecPkgInfoA) + texts))
                    : nullptr;
  if (status == SEC_E_OK && block == nullptr) status = SEC_E_INSUFFICIENT_MEMORY;
  if (block != nullptr) {
    auto* out = reinterpret_cast<SecPkgInfoA*>(block);
    char* text = block + 3 * sizeof(SecPkgInfoA);
    for (int i = 0; i < 3; ++i) {
      out[i] = *records[i];
      // Each Name and Comment is repointed from its per-package block into the combined block,
      // because those blocks are freed below.
      for (char** field : {&out[i].Name, &out[i].Comment}) {
        const std::size_t size = std::strlen(*field) + 1;
        std::memcpy(text, *field, size);
        *field = text;
        text += size;
      }
    }
    *count = 3;
    *packages = out;
  }
  // The per-package blocks are released on every path, after their texts have been copied.
  for (SecPkgInfoA* record : records) FreeContextBuffer(record);
  return status;
}

namespace {

// A wide package record from the ANSI one, in one block.
SECURITY_STATUS WideRecord(const SecPkgInfoA& ansi, SecPkgInfoW** info) {
  // Sizes count characters including the terminator. A name of "NTLM" takes 5 units, or 10 bytes.
  const std::size_t name_size = std::strlen(ansi.Name) + 1;
  const std::size_t comment_size = std::strlen(ansi.Comment) + 1;
  auto* block = static_cast<char*>(
      std::malloc(sizeof(SecPkgInfoW) + (name_size + comment_size) * sizeof(WCHAR)));
  if (block == nullptr) return SEC_E_INSUFFICIENT_MEMORY;
  auto* record = reinterpret_cast<SecPkgInfoW*>(block);
  auto* name = reinterpret_cast<WCHAR*>(block + sizeof(SecPkgInfoW));
  WCHAR* comment = name + name_size;
  // The names and comments are ASCII.
  for (std::size_t i = 0; i < name_size; ++i) name[i] = static_cast<unsigned char>(ansi.Name[i]);
  for (std::size_t i = 0; i < comment_size; ++i) {
    comment[i] = static_cast<unsigned char>(ansi.Comment[i]);
  }
  *record =
      SecPkgInfoW{ansi.fCapabilities, ansi.wVersion, ansi.wRPCID, ansi.cbMaxToken, name, comment};
  *info = record;
  return SEC_E_OK;
}

SecurityFunctionTableW MakeWideTable() {
  // Value-initialisation leaves every entry not set below null.
  SecurityFunctionTableW table{};
  table.dwVersion = 1;
  table.AcquireCredentialsHandleW = &AcquireCredentialsHandleW;
  table.FreeCredentialsHandle = &FreeCredentialsHandle;
  table.InitializeSecurityContextW = &InitializeSecurityContextW;
  table.CompleteAuthToken = &CompleteAuthToken;
  table.DeleteSecurityContext = &DeleteSecurityContext;
  table.FreeContextBuffer = &FreeContextBuffer;
  table.QuerySecurityPackageInfoW = &QuerySecurityPackageInfoW;
  return table;
}

}  // namespace

PSecurityFunctionTableW InitSecurityInterfaceW() {
  // The table is built once, on the first call, and the same pointer is returned on every call.
  static SecurityFunctionTableW table = MakeWideTable();
  return &table;
}

// The principal, logon id, key callback and its argument are ignored; only the package name, use,
// identity and output pointers are read.
SECURITY_STATUS AcquireCredentialsHandleW(const WCHAR*, const WCHAR* package,
                                          std::uint32_t credential_use, void*, void* auth_data,
                                          void*, void*, CredHandle* credential, TimeStamp* expiry) {
  const std::string name = sspi_internal::Utf8OfWideZ(package);
  return sspi_internal::AcquireAuthCredentials(name.c_str(), credential_use, auth_data, credential,
                                               expiry);
}

// The two reserved arguments and the data representation are ignored.
SECURITY_STATUS InitializeSecurityContextW(CredHandle* credential, CtxtHandle* context,
                                           const WCHAR* target, std::uint32_t requirements,
                                           std::uint32_t, std::uint32_t, SecBufferDesc* input,
                                           std::uint32_t, CtxtHandle* new_context,
                                           SecBufferDesc* output, std::uint32_t* attributes,
                                           TimeStamp* expiry) {
  return sspi_internal::InitializeAuthContext(credential, context,
                                              sspi_internal::Utf8OfWideZ(target), requirements,
                                              input, new_context, output, attributes, expiry);
}

// The ANSI record is widened into a fresh block and then freed. The caller owns the wide block.
SECURITY_STATUS QuerySecurityPackageInfoW(const WCHAR* package, SecPkgInfoW** info) {
  if (info == nullptr) return SEC_E_INTERNAL_ERROR;
  *info = nullptr;
  SecPkgInfoA* ansi = nullptr;
  const SECURITY_STATUS status =
      sspi_internal::AuthPackageInfo(sspi_internal::Utf8OfWideZ(package).c_str(), &ansi);
  if (status != SEC_E_OK) return status;
  const SECURITY_STATUS made = WideRecord(*ansi, info);
  FreeContextBuffer(ansi);
  return made;
}

// This returns a copy of the calling thread's text, which is empty after a successful GSS call.
std::string LastGssStatusText() { return sspi_internal::last_gss_status; }

}  // namespace plat
