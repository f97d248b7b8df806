// Privileges: their names and LUIDs, and what AdjustTokenPrivileges answers for a token's user.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/fs_internal.h"
#include "platform/linux/security_internal.h"
#include "platform/security.h"
#include "platform/sysinfo.h"

namespace plat {
namespace {

// Windows' privilege names; a privilege's LUID (LowPart) is its index here plus 2.
constexpr std::string_view kPrivilegeNames[] = {
    "SeCreateTokenPrivilege",
    "SeAssignPrimaryTokenPrivilege",
    "SeLockMemoryPrivilege",
    "SeIncreaseQuotaPrivilege",
    "SeMachineAccountPrivilege",
    "SeTcbPrivilege",
    "SeSecurityPrivilege",
    "SeTakeOwnershipPrivilege",
    "SeLoadDriverPrivilege",
    "SeSystemProfilePrivilege",
    "SeSystemtimePrivilege",
    "SeProfileSingleProcessPrivilege",
    "SeIncreaseBasePriorityPrivilege",
    "SeCreatePagefilePrivilege",
    "SeCreatePermanentPrivilege",
    "SeBackupPrivilege",
    "SeRestorePrivilege",
    "SeShutdownPrivilege",
    "SeDebugPrivilege",
    "SeAuditPrivilege",
    "SeSystemEnvironmentPrivilege",
    "SeChangeNotifyPrivilege",
    "SeRemoteShutdownPrivilege",
    "SeUndockPrivilege",
    "SeSyncAgentPrivilege",
    "SeEnableDelegationPrivilege",
    "SeManageVolumePrivilege",
    "SeImpersonatePrivilege",
    "SeCreateGlobalPrivilege",
    "SeTrustedCredManAccessPrivilege",
    "SeRelabelPrivilege",
    "SeIncreaseWorkingSetPrivilege",
    "SeTimeZonePrivilege",
    "SeCreateSymbolicLinkPrivilege",
    "SeDelegateSessionUserImpersonatePrivilege",
};
// SeCreateTokenPrivilege, at index 0, gets LUID 2; the last of the 35 names gets 36.
constexpr DWORD kFirstPrivilege = 2;
constexpr DWORD kLastPrivilege = kFirstPrivilege + std::size(kPrivilegeNames) - 1;

// Returns FALSE after setting the thread's last error, so failure paths can return in one
// statement.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// Only LUIDs that LookupPrivilegeValueW can produce pass: HighPart 0 and LowPart from 2 to 36.
bool IsKnownLuid(const LUID& luid) {
  return luid.HighPart == 0 && luid.LowPart >= kFirstPrivilege && luid.LowPart <= kLastPrivilege;
}

}  // namespace

bool IsLocalComputerName(const WCHAR* system_name) {
  if (system_name == nullptr || *system_name == 0) return true;
  std::u16string name(system_name);
  // "\\\\HOST" and "HOST" are both compared as "HOST", ignoring case. When the computer name
  // cannot be read, no name counts as local.
  if (name.rfind(u"\\\\", 0) == 0) name.erase(0, 2);
  WCHAR computer[MAX_PATH];
  DWORD size = MAX_PATH;
  if (!GetComputerNameW(computer, &size)) return false;
  return fs::NamesEqualNoCase(fs::ToUtf8(name), fs::ToUtf8(std::u16string_view(computer, size)));
}

BOOL LookupPrivilegeValueW(const WCHAR* system_name, const WCHAR* name, LUID* luid) {
  if (name == nullptr || luid == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!IsLocalComputerName(system_name)) return Fail(ERROR_BAD_NETPATH);
  const std::string wanted = fs::ToUtf8(name);
  for (std::size_t i = 0; i < std::size(kPrivilegeNames); ++i) {
    // Names match regardless of case, so "seshutdownprivilege" is found like
    // "SeShutdownPrivilege".
    if (fs::NamesEqualNoCase(wanted, kPrivilegeNames[i])) {
      luid->LowPart = kFirstPrivilege + static_cast<DWORD>(i);
      luid->HighPart = 0;
      return 1;
    }
  }
  return Fail(ERROR_NO_SUCH_PRIVILEGE);
}

BOOL LookupPrivilegeValueA(const char* system_name, const char* name, LUID* luid) {
  std::u16string system, wide;
  // Each argument is converted only when present, so a null name still reaches the wide call and
  // is reported there as ERROR_INVALID_PARAMETER.
  if ((system_name && !fs::AnsiToWide(system_name, &system)) ||
      (name && !fs::AnsiToWide(name, &wide))) {
    return Fail(ERROR_NO_UNICODE_TRANSLATION);
  }
  return LookupPrivilegeValueW(system_name ? system.c_str() : nullptr,
                               name ? wide.c_str() : nullptr, luid);
}

BOOL AdjustTokenPrivileges(HANDLE token, BOOL disable_all, const TOKEN_PRIVILEGES* new_state,
                           DWORD length, TOKEN_PRIVILEGES* previous_state, DWORD* return_length) {
  // The null handle is no token here (UidOfToken reads it as the calling thread's).
  const std::optional<UserId> uid = token != nullptr ? UidOfToken(token) : std::nullopt;
  if (!uid) return Fail(ERROR_INVALID_HANDLE);
  if (!disable_all && new_state == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD count = disable_all ? 0 : new_state->PrivilegeCount;
  // The record runs on past its declared array.
  const LUID_AND_ATTRIBUTES* privileges = disable_all ? nullptr : new_state->Privileges;
  // Every LUID is checked before previous_state is touched, so an unknown LUID fails without
  // writing anything.
  for (DWORD i = 0; i < count; ++i) {
    if (!IsKnownLuid(privileges[i].Luid)) return Fail(ERROR_INVALID_PARAMETER);
  }
  if (previous_state != nullptr) {
    // The count alone: no privilege changed.
    const DWORD needed = offsetof(TOKEN_PRIVILEGES, Privileges);
    // return_length is required only when a previous state is asked for. The size it receives
    // covers the count field alone.
    if (return_length == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    *return_length = needed;
    if (length < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
    previous_state->PrivilegeCount = 0;
  }
  // Whether a privilege is enabled, disabled or removed, the token must hold it.
  const bool all_held = *uid == 0 || count == 0;
  // The call succeeds in both cases. Root, or a request that names no privilege, gets
  // ERROR_SUCCESS; any other user gets ERROR_NOT_ALL_ASSIGNED. Callers must check the last error
  // to tell the two apart.
  SetLastError(all_held ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
  return 1;
}

}  // namespace plat
