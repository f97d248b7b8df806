// Who the agent runs as and where its user sits: the token tests (LocalSystem, Administrators),
// the account and domain names of the current token, its logon session, and the machine's
// primary domain.
//
// "Current token" is the calling thread's token while it impersonates (a worker serving a
// requester), else the process's. Functions the system may lack (the logon-session and policy
// queries of the security authority) are bound at run time; without them the functions answer
// with a status. No function records an error in the thread's error buffer.
#pragma once

#include <cstdint>
#include <memory>

#include "common/foundation/string_handle.h"
#include "platform/com.h"
#include "platform/module.h"
#include "platform/security.h"

// The current token, opened for query: the calling thread's while it has one, else the
// process's; plat::INVALID_HANDLE_VALUE when neither opens. The caller closes it.
plat::HANDLE OpenCurrentToken();

// The current token's user SID, in one process-wide buffer that every call reuses: valid until
// the next call; null when it cannot be read.
plat::PSID GetCurrentUserSid();

// 0 and whether an enabled group of the token (TokenGroups with SE_GROUP_ENABLED) is the SID: a
// group held only for deny is no membership. E_POINTER for a null SID or output; E_OUTOFMEMORY;
// the token query's failure as 0x8007xxxx.
plat::HRESULT IsTokenMemberOf(plat::HANDLE token, plat::PSID sid, bool* is_member);

// 0 and whether the current user's SID is LocalSystem's; E_FAIL when no SID can be had (the
// flag then stays false).
plat::HRESULT IsRunningAsLocalSystem(bool* is_system);

// 0 and whether the current token holds the Administrators group enabled; E_FAIL without a
// token or SID; IsTokenMemberOf's errors.
plat::HRESULT IsUserAdministrator(bool* is_administrator);

// 0 with the account and domain of the current token's user; 1 with the user from GetUserNameA
// and an empty domain when the account cannot be looked up; E_FAIL when both fail.
plat::HRESULT GetUserAndDomainName(StringC* user, StringC* domain);

// The logon-session data of the current token: 0; E_NOTIMPL before Windows 2000 (and outside
// the NT family); 0x80070078 when the security authority's session query cannot be used (not
// usable here, library or function missing); E_FAIL when the token or the session cannot be
// read. The DNS domain and the logon server are filled only from Windows XP (5.1) on.
plat::HRESULT GetLogonSessionInfo(StringC* user, StringC* logon_domain, StringC* dns_domain,
                                  StringC* logon_server);

// Whether the logon-session query may be used: true on Windows 6 or later; before that true
// unless GetNativeSystemInfo (kernel32, bound at run time) reports an x64 processor, whose
// 64-bit Windows XP and Server 2003 answer the 32-bit query wrongly; true when that function is
// missing. Computed once per process.
bool IsLogonSessionQueryUsable();
// The same question answered afresh, for tests of both answers.
bool ComputeLogonSessionQueryUsable();

// The machine's primary domain from the local security policy: 0 with the NT domain name and
// (when dns_domain is not null) the DNS domain name, both empty for a machine in a workgroup;
// E_POINTER for a null domain; the policy functions' failure or a missing function as
// 0x8007xxxx.
plat::HRESULT GetPrimaryDomainName(StringC* domain, StringC* dns_domain);

// The module's path (GetModuleFileNameA into 260 bytes; null: the program) in its long form when
// that can be had and fits the same 260 bytes, else as GetModuleFileNameA gave it (the empty
// text when it gave nothing). Never null.
std::unique_ptr<char[]> GetModuleLongPath(plat::HINSTANCE instance);
