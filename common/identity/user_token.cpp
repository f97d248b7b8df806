#include "common/identity/user_token.h"

#include <string>

#include "common/foundation/encoding_names.h"
#include "common/runtime/dyn_load.h"
#include "common/runtime/os_version.h"
#include "platform/fs.h"
#include "platform/security.h"
#include "platform/sysinfo.h"

namespace {

constexpr plat::HRESULT kLsaUnavailable = plat::MakeHResult(0x80070078);

StringC TextOf(const plat::LSA_UNICODE_STRING& text) {
  if (!text.Buffer || text.Length == 0) return StringC::FromText("", kEncAscii);
  return StringC::FromBytes(text.Buffer, text.Length, kEncWchar);
}

StringC Empty() { return StringC::FromText("", kEncAscii); }

template <typename Function>
Function Bind(const DynLoadC& library, const char* name) {
  return reinterpret_cast<Function>(library.GetProcAddress(name));
}

}  // namespace

plat::HRESULT IsRunningAsLocalSystem(bool* is_system) {
  if (!is_system) return plat::E_POINTER;
  *is_system = false;
  const std::string sid = plat::CurrentTokenSidText();
  if (sid.empty()) return plat::E_FAIL;
  *is_system = sid == plat::kLocalSystemSid;
  return plat::S_OK;
}

plat::HRESULT IsUserAdministrator(bool* is_administrator) {
  if (!is_administrator) return plat::E_POINTER;
  *is_administrator = plat::IsCurrentTokenAdministrator();
  return plat::S_OK;
}

plat::HRESULT GetUserAndDomainName(StringC* user, StringC* domain) {
  std::string name, domain_name;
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
  if (!IsLogonSessionQueryUsable() || !secur32.IsLoaded() || !get_session || !free_buffer) {
    return kLsaUnavailable;
  }
  plat::SECURITY_LOGON_SESSION_DATA* data = nullptr;
  if (get_session(&logon_id, &data) != plat::STATUS_SUCCESS || !data) return plat::E_FAIL;

  for (StringC* out : {user, logon_domain, dns_domain, logon_server}) {
    if (out) *out = Empty();
  }
  if (user) *user = TextOf(data->UserName);
  if (logon_domain) *logon_domain = TextOf(data->LogonDomain);
  if (IsNt51OrLater(version)) {
    if (dns_domain) *dns_domain = TextOf(data->DnsDomainName);
    if (logon_server) *logon_server = TextOf(data->LogonServer);
  }
  free_buffer(data);
  return plat::S_OK;
}

plat::HRESULT GetPrimaryDomainName(StringC* domain, StringC* dns_domain) {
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
  plat::HRESULT result = plat::S_OK;
  if (status != plat::STATUS_SUCCESS) {
    result = plat::HRESULT_FROM_WIN32(status_to_error(status));
  }
  plat::FreeLibrary(advapi32);
  return result;
}
