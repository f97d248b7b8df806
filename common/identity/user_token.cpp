/*
 * Answers questions about the current security context: the thread's or else the process's token,
 * its user SID, group membership, LocalSystem and administrator checks, and the user, domain and
 * logon-session names from the account lookup and the LSA. Functions that older systems may lack
 * are bound at run time from kernel32, secur32 and advapi32, and each is checked before use.
 * TokenC and WellKnownSidC hold the token and the SIDs for one call and release them at the end of
 * the scope.
 */
#include "common/identity/user_token.h"

#include <cstring>
#include <new>
#include <string>

#include "common/foundation/encoding_names.h"
#include "common/runtime/dyn_load.h"
#include "common/runtime/os_version.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/security.h"
#include "platform/sysinfo.h"
#include "platform/text.h"

namespace {

constexpr plat::HRESULT kLsaUnavailable = plat::MakeHResult(0x80070078);

// Length counts bytes, not characters, and is passed to FromBytes as such; a null buffer or a zero
// length gives the empty text.
StringC TextOf(const plat::LSA_UNICODE_STRING& text) {
  if (!text.Buffer || text.Length == 0) return StringC::FromText("", kEncAscii);
  return StringC::FromBytes(text.Buffer, text.Length, kEncWchar);
}

StringC Empty() { return StringC::FromText("", kEncAscii); }

constexpr std::size_t kSidBufferSize = 1024;
constexpr plat::DWORD kModulePathSize = 260;

plat::HRESULT LastError() { return plat::HRESULT_FROM_WIN32(plat::GetLastError()); }

// The current token for the life of the object.
class TokenC {
 public:
  // OpenCurrentToken signals failure with INVALID_HANDLE_VALUE, not null, which is why IsOpen
  // compares against that value.
  TokenC() : token_(OpenCurrentToken()) {}
  ~TokenC() {
    if (IsOpen()) plat::CloseHandle(token_);
  }
  TokenC(const TokenC&) = delete;
  TokenC& operator=(const TokenC&) = delete;
  bool IsOpen() const { return token_ != plat::INVALID_HANDLE_VALUE; }
  plat::HANDLE Get() const { return token_; }

 private:
  plat::HANDLE token_;
};

// A well-known SID of the NT authority, freed at the end of the scope.
class WellKnownSidC {
 public:
  // count is the number of subauthorities used, and only first and second are given; on failure
  // sid_ is left null.
  WellKnownSidC(std::uint8_t count, plat::DWORD first, plat::DWORD second) {
    if (!plat::AllocateAndInitializeSid(&plat::SECURITY_NT_AUTHORITY, count, first, second, 0, 0, 0,
                                        0, 0, 0, &sid_)) {
      sid_ = nullptr;
    }
  }
  ~WellKnownSidC() { plat::FreeSid(sid_); }
  WellKnownSidC(const WellKnownSidC&) = delete;
  WellKnownSidC& operator=(const WellKnownSidC&) = delete;
  plat::PSID Get() const { return sid_; }

 private:
  plat::PSID sid_ = nullptr;
};

// The copy includes the terminator; the caller owns the returned array.
std::unique_ptr<char[]> CopyText(const char* text) {
  const std::size_t length = std::strlen(text);
  std::unique_ptr<char[]> copy(new char[length + 1]);
  std::memcpy(copy.get(), text, length + 1);
  return copy;
}

template <typename Function>
Function Bind(const DynLoadC& library, const char* name) {
  // The result is null when the library lacks the export, and each caller checks for that before
  // the call.
  return reinterpret_cast<Function>(library.GetProcAddress(name));
}

}  // namespace

plat::HANDLE OpenCurrentToken() {
  plat::HANDLE token = nullptr;
  // The thread's impersonation token comes first. The process token is tried only when the thread
  // has none (ERROR_NO_TOKEN), and any other failure gives INVALID_HANDLE_VALUE. The caller closes
  // a returned handle.
  if (plat::OpenThreadToken(plat::GetCurrentThread(), plat::TOKEN_QUERY, 1, &token)) return token;
  if (plat::GetLastError() == plat::ERROR_NO_TOKEN &&
      plat::OpenProcessToken(plat::GetCurrentProcess(), plat::TOKEN_QUERY, &token)) {
    return token;
  }
  return plat::INVALID_HANDLE_VALUE;
}

plat::PSID GetCurrentUserSid() {
  // The returned SID points into this static buffer, so there is nothing to free, but each call
  // overwrites the previous result. A TOKEN_USER larger than 1024 bytes makes the call fail and
  // return null.
  alignas(plat::TOKEN_USER) static unsigned char buffer[kSidBufferSize];
  const TokenC token;
  if (!token.IsOpen()) return nullptr;
  plat::DWORD needed = 0;
  if (!plat::GetTokenInformation(token.Get(), plat::TokenUser, buffer, sizeof buffer, &needed)) {
    return nullptr;
  }
  return reinterpret_cast<plat::TOKEN_USER*>(buffer)->User.Sid;
}

plat::HRESULT IsTokenMemberOf(plat::HANDLE token, plat::PSID sid, bool* is_member) {
  if (!sid || !is_member) return plat::E_POINTER;
  *is_member = false;
  plat::DWORD needed = 0;
  // The first call, with no buffer, only asks for the size, so it is expected to fail with
  // ERROR_INSUFFICIENT_BUFFER; any other failure is returned.
  if (!plat::GetTokenInformation(token, plat::TokenGroups, nullptr, 0, &needed) &&
      plat::GetLastError() != plat::ERROR_INSUFFICIENT_BUFFER) {
    return LastError();
  }
  // Whole 64-bit words keep the record aligned, and the count is rounded up by one: a need of 20
  // bytes gives 20/8+1 = 3 words, or 24 bytes.
  std::unique_ptr<std::uint64_t[]> groups(new (std::nothrow)
                                              std::uint64_t[needed / sizeof(std::uint64_t) + 1]);
  if (!groups) return plat::E_OUTOFMEMORY;
  if (!plat::GetTokenInformation(token, plat::TokenGroups, groups.get(), needed, &needed)) {
    return LastError();
  }
  const auto* record = reinterpret_cast<const plat::TOKEN_GROUPS*>(groups.get());
  for (plat::DWORD i = 0; i < record->GroupCount; ++i) {
    const plat::SID_AND_ATTRIBUTES& group = record->Groups[i];
    // Only enabled groups count, so a group that is present but disabled in the token leaves
    // is_member false.
    if ((group.Attributes & plat::SE_GROUP_ENABLED) && plat::EqualSid(group.Sid, sid)) {
      *is_member = true;
      break;
    }
  }
  return plat::S_OK;
}

plat::HRESULT IsRunningAsLocalSystem(bool* is_system) {
  if (!is_system) return plat::E_POINTER;
  *is_system = false;
  const plat::PSID user = GetCurrentUserSid();
  // LocalSystem is the NT authority SID with the single subauthority SECURITY_LOCAL_SYSTEM_RID.
  const WellKnownSidC system(1, plat::SECURITY_LOCAL_SYSTEM_RID, 0);
  if (!user || !system.Get()) return plat::E_FAIL;
  *is_system = plat::EqualSid(user, system.Get()) != 0;
  return plat::S_OK;
}

plat::HRESULT IsUserAdministrator(bool* is_administrator) {
  if (!is_administrator) return plat::E_POINTER;
  *is_administrator = false;
  const TokenC token;
  // Built-in Administrators takes two subauthorities: the built-in domain and the admins alias.
  const WellKnownSidC administrators(2, plat::SECURITY_BUILTIN_DOMAIN_RID,
                                     plat::DOMAIN_ALIAS_RID_ADMINS);
  if (!token.IsOpen() || !administrators.Get()) return plat::E_FAIL;
  return IsTokenMemberOf(token.Get(), administrators.Get(), is_administrator);
}

plat::HRESULT GetUserAndDomainName(StringC* user, StringC* domain) {
  std::string name, domain_name;
  // The result is S_OK with UTF-8 names when the account lookup of the token's SID works;
  // otherwise S_FALSE, with GetUserNameA's name in the system 8-bit encoding and an empty domain;
  // and E_FAIL, with the outputs untouched, when both fail.
  if (plat::LookUpAccountOfSid(plat::CurrentTokenSidText(), &name, &domain_name)) {
    if (user) *user = StringC::FromText(name.c_str(), kEncUtf8);
    if (domain) *domain = StringC::FromText(domain_name.c_str(), kEncUtf8);
    return plat::S_OK;
  }
  char buffer[260];
  plat::DWORD size = sizeof(buffer);
  if (!plat::GetUserNameA(buffer, &size)) return plat::E_FAIL;
  if (user) *user = StringC::FromText(buffer, kEncSystem8);
  if (domain) *domain = Empty();
  return plat::S_FALSE;
}

bool ComputeLogonSessionQueryUsable() {
  // The query is usable from major version 6 on, or when GetNativeSystemInfo is absent; before
  // version 6 it is unusable only when the native processor architecture is AMD64.
  if (GetOsVersion().MajorVersion() >= 6) return true;
  DynLoadC kernel32(StringC::FromText("kernel32.dll", kEncAscii), false);
  using GetNativeSystemInfoF = void (*)(plat::SYSTEM_INFO*);
  auto get_native = Bind<GetNativeSystemInfoF>(kernel32, "GetNativeSystemInfo");
  if (!get_native) return true;
  plat::SYSTEM_INFO info{};
  get_native(&info);
  return info.wProcessorArchitecture != plat::PROCESSOR_ARCHITECTURE_AMD64;
}

bool IsLogonSessionQueryUsable() {
  // Computed once, on the first call, and kept for the process.
  static const bool usable = ComputeLogonSessionQueryUsable();
  return usable;
}

plat::HRESULT GetLogonSessionInfo(StringC* user, StringC* logon_domain, StringC* dns_domain,
                                  StringC* logon_server) {
  const OsVersionC& version = GetOsVersion();
  if (version.PlatformCode() != OsVersionC::kWin32Nt || version.MajorVersion() < 5) {
    return plat::E_NOTIMPL;
  }
  // The token's statistics give its logon id.
  plat::LUID logon_id = plat::CurrentTokenLogonId();

  DynLoadC secur32(StringC::FromText("secur32.dll", kEncAscii), false);
  using GetSessionDataF = plat::NTSTATUS (*)(plat::LUID*, plat::SECURITY_LOGON_SESSION_DATA**);
  using FreeReturnBufferF = plat::NTSTATUS (*)(void*);
  auto get_session = Bind<GetSessionDataF>(secur32, "LsaGetLogonSessionData");
  auto free_buffer = Bind<FreeReturnBufferF>(secur32, "LsaFreeReturnBuffer");
  // The exports are bound first; then an unusable query, an unloaded secur32 or any missing export
  // gives kLsaUnavailable.
  if (!IsLogonSessionQueryUsable() || !secur32.IsLoaded() || !get_session || !free_buffer) {
    return kLsaUnavailable;
  }
  plat::SECURITY_LOGON_SESSION_DATA* data = nullptr;
  if (get_session(&logon_id, &data) != plat::STATUS_SUCCESS || !data) return plat::E_FAIL;

  // Every requested output is emptied first, so on NT 5.0 the DNS domain and logon server stay
  // empty instead of keeping their old contents.
  for (StringC* out : {user, logon_domain, dns_domain, logon_server}) {
    if (out) *out = Empty();
  }
  if (user) *user = TextOf(data->UserName);
  if (logon_domain) *logon_domain = TextOf(data->LogonDomain);
  if (IsNt51OrLater(version)) {
    if (dns_domain) *dns_domain = TextOf(data->DnsDomainName);
    if (logon_server) *logon_server = TextOf(data->LogonServer);
  }
  // The strings are copied out before the LSA buffer is freed.
  free_buffer(data);
  return plat::S_OK;
}

plat::HRESULT GetPrimaryDomainName(StringC* domain, StringC* dns_domain) {
  // Both outputs are emptied before anything can fail, so every error return leaves them empty.
  if (!domain) return plat::E_POINTER;
  *domain = Empty();
  if (dns_domain) *dns_domain = Empty();

  plat::HMODULE advapi32 = plat::LoadLibraryA("advapi32");
  if (!advapi32) return plat::HRESULT_FROM_WIN32(plat::GetLastError());
  using OpenPolicyF = plat::NTSTATUS (*)(plat::LSA_UNICODE_STRING*, plat::LSA_OBJECT_ATTRIBUTES*,
                                         plat::DWORD, plat::LSA_HANDLE*);
  using QueryPolicyF = plat::NTSTATUS (*)(plat::LSA_HANDLE, int, void**);
  using StatusToErrorF = plat::ULONG32 (*)(plat::NTSTATUS);
  using FreeMemoryF = plat::NTSTATUS (*)(void*);
  using CloseF = plat::NTSTATUS (*)(plat::LSA_HANDLE);
  auto open_policy = reinterpret_cast<OpenPolicyF>(plat::GetProcAddress(advapi32, "LsaOpenPolicy"));
  auto query_policy =
      reinterpret_cast<QueryPolicyF>(plat::GetProcAddress(advapi32, "LsaQueryInformationPolicy"));
  auto status_to_error =
      reinterpret_cast<StatusToErrorF>(plat::GetProcAddress(advapi32, "LsaNtStatusToWinError"));
  auto free_memory = reinterpret_cast<FreeMemoryF>(plat::GetProcAddress(advapi32, "LsaFreeMemory"));
  auto close = reinterpret_cast<CloseF>(plat::GetProcAddress(advapi32, "LsaClose"));
  // For a missing export, the error of the last failed lookup is returned and the library is
  // freed.
  if (!open_policy || !query_policy || !status_to_error || !free_memory || !close) {
    const plat::HRESULT result = plat::HRESULT_FROM_WIN32(plat::GetLastError());
    plat::FreeLibrary(advapi32);
    return result;
  }

  plat::LSA_OBJECT_ATTRIBUTES attributes{};
  attributes.Length = 24;
  plat::LSA_HANDLE policy = nullptr;
  plat::NTSTATUS status =
      open_policy(nullptr, &attributes, plat::POLICY_VIEW_LOCAL_INFORMATION, &policy);
  if (status == plat::STATUS_SUCCESS) {
    void* buffer = nullptr;
    // The DNS domain query is tried first, and the primary domain query only when it fails; names
    // are taken only from a record that has a SID.
    status = query_policy(policy, plat::PolicyDnsDomainInformation, &buffer);
    if (status == plat::STATUS_SUCCESS) {
      auto* info = static_cast<plat::POLICY_DNS_DOMAIN_INFO*>(buffer);
      if (info && info->Sid) {
        if (info->Name.Length) *domain = TextOf(info->Name);
        if (dns_domain && info->DnsDomainName.Length) *dns_domain = TextOf(info->DnsDomainName);
      }
      if (buffer) free_memory(buffer);
    } else {
      buffer = nullptr;
      status = query_policy(policy, plat::PolicyPrimaryDomainInformation, &buffer);
      if (status == plat::STATUS_SUCCESS) {
        auto* info = static_cast<plat::POLICY_PRIMARY_DOMAIN_INFO*>(buffer);
        if (info && info->Sid && info->Name.Length) *domain = TextOf(info->Name);
        if (buffer) free_memory(buffer);
      }
    }
    close(policy);
  }
  // status holds the result of the last LSA step, so a successful fallback query gives S_OK, and a
  // failure is mapped through LsaNtStatusToWinError.
  plat::HRESULT result = plat::S_OK;
  if (status != plat::STATUS_SUCCESS) {
    result = plat::HRESULT_FROM_WIN32(status_to_error(status));
  }
  plat::FreeLibrary(advapi32);
  return result;
}

std::unique_ptr<char[]> GetModuleLongPath(plat::HINSTANCE instance) {
  char path[kModulePathSize] = {};
  // A failed lookup leaves the path empty, which skips the long-form conversion and is copied as
  // it stands.
  const plat::DWORD length = plat::GetModuleFileNameA(instance, path, kModulePathSize);
  if (length == 0) path[0] = '\0';
  // The long form through the wide call; kept only when it fits the same 260 bytes.
  plat::WCHAR wide[kModulePathSize];
  plat::WCHAR long_wide[kModulePathSize];
  char long_path[kModulePathSize];
  if (path[0] != '\0' &&
      plat::MultiByteToWideChar(plat::CP_ACP, 0, path, -1, wide, kModulePathSize) > 0) {
    const plat::DWORD wide_length = plat::GetLongPathNameW(wide, long_wide, kModulePathSize);
    // GetLongPathNameW returns the needed size when the buffer is too small, so only a length
    // below 260 is a finished path. The ANSI conversion must succeed too; otherwise the path as
    // first read is returned.
    if (wide_length > 0 && wide_length < kModulePathSize &&
        plat::WideCharToMultiByte(plat::CP_ACP, 0, long_wide, -1, long_path, kModulePathSize,
                                  nullptr, nullptr) > 0) {
      return CopyText(long_path);
    }
  }
  return CopyText(path);
}
