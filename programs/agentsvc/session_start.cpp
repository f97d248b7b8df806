/*
 * Starts a command line as a new process under a primary copy of the current process's token, with
 * SeTcbPrivilege enabled and, on NT 5 and later, the copy's session set to the requested one. Each
 * step returns its own message id when it fails, and the later steps are skipped.
 * ServiceMessageDefaultText maps those ids to their default texts. The outer entry point decides
 * from the running system's version, while the inner one takes a version from its caller.
 */
#include "programs/agentsvc/session_start.h"

#include <string>

#include "common/runtime/os_version.h"
#include "platform/security.h"

namespace {

// Query, duplicate, assign as primary, adjust privileges and defaults.
constexpr plat::DWORD kTokenAccess = plat::TOKEN_ASSIGN_PRIMARY | plat::TOKEN_DUPLICATE |
                                     plat::TOKEN_QUERY | plat::TOKEN_ADJUST_PRIVILEGES |
                                     plat::TOKEN_ADJUST_DEFAULT;

// Only the NT platform code with major version 5 or more counts: 5.0 gives true, while 4.0 or
// another platform code gives false.
bool HasSessions(const OsVersionC& version) {
  return version.PlatformCode() == OsVersionC::kWin32Nt && version.MajorVersion() >= 5;
}

}  // namespace

std::uint32_t StartProcessInSessionOn(const OsVersionC& version, plat::DWORD session,
                                      const StringC& command_line,
                                      const plat::STARTUPINFOW& startup,
                                      plat::PROCESS_INFORMATION* process) {
  const bool set_session = HasSessions(version);
  // TOKEN_ADJUST_SESSIONID is asked for only where the session will be set, and the same mask is
  // passed to the duplicate so that SetTokenInformation may use it.
  const plat::DWORD access = kTokenAccess | (set_session ? plat::TOKEN_ADJUST_SESSIONID : 0);
  // The process's token is a pseudo-handle here: it needs no closing.
  plat::HANDLE process_token = nullptr;
  if (!plat::OpenProcessToken(plat::GetCurrentProcess(), access, &process_token)) {
    return kMsgCannotOpenToken;
  }
  plat::LUID tcb{};
  // This lookup comes before the duplication, so a failure here returns while no token copy exists
  // to close.
  if (!plat::LookupPrivilegeValueA(nullptr, "SeTcbPrivilege", &tcb)) {
    return kMsgCannotGetPrivilege;
  }
  plat::HANDLE token = nullptr;
  if (!plat::DuplicateTokenEx(process_token, access, nullptr, plat::SecurityImpersonation,
                              plat::TokenPrimary, &token)) {
    return kMsgCannotDuplicateToken;
  }
  // From here on the first failing step's id is kept in result, so that every path after the
  // duplication reaches the single close below.
  std::uint32_t result = kSessionStartOk;
  plat::TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Luid = tcb;
  privileges.Privileges[0].Attributes = plat::SE_PRIVILEGE_ENABLED;
  // The call succeeds also when the token's user does not hold the privilege; only the last
  // error tells that nothing was enabled, and without the privilege the session cannot be set.
  if (!plat::AdjustTokenPrivileges(token, 0, &privileges, sizeof privileges, nullptr, nullptr) ||
      plat::GetLastError() == plat::ERROR_NOT_ALL_ASSIGNED) {
    result = kMsgCannotAdjustPrivileges;
  } else if (set_session &&
             !plat::SetTokenInformation(token, plat::TokenSessionId, &session, sizeof session)) {
    result = kMsgCannotSetSession;
  } else {
    std::u16string text = WideStringBufC(command_line).Text();
    // CreateProcessAsUserW takes non-const pointers and may write into the command-line buffer,
    // hence the local copies of both.
    plat::STARTUPINFOW info = startup;
    if (!plat::CreateProcessAsUserW(token, nullptr, text.data(), nullptr, nullptr, 0,
                                    plat::NORMAL_PRIORITY_CLASS, nullptr, nullptr, &info,
                                    process)) {
      result = kMsgCannotCreateWorker;
    }
  }
  plat::CloseHandle(token);
  return result;
}

std::uint32_t StartProcessInSession(plat::DWORD session, const StringC& command_line,
                                    const plat::STARTUPINFOW& startup,
                                    plat::PROCESS_INFORMATION* process) {
  // The process's own version decides whether the session is set.
  return StartProcessInSessionOn(GetOsVersion(), session, command_line, startup, process);
}

const char* ServiceMessageDefaultText(std::uint32_t id) {
  switch (id) {
    case kMsgLowOnMemory:
      return "Your system is running low on virtual memory. Please close some applications and "
             "try again.";
    case kMsgOutOfMemoryCaption:
      return "Parcel Steward - Out of Memory";
    case kMsgServiceErrorCaption:
      return "Parcel Steward Error";
    case kMsgCannotSetSession:
      return "Cannot set the Session ID Parcel Steward will run in";
    case kMsgCannotAdjustPrivileges:
      return "Cannot Adjust Privileges for the Session that the Parcel Steward installation "
             "agent will run in";
    case kMsgCannotDuplicateToken:
      return "Cannot duplicate the Process Token";
    case kMsgCannotGetPrivilege:
      return "Cannot get Privileges for the Session that the Parcel Steward installation agent "
             "will run";
    case kMsgCannotOpenToken:
      return "Cannot open the Process Token needed to enable a connection to the Parcel Steward "
             "installation agent";
    // Any id not listed above falls here, kSessionStartOk and kMsgCannotCreateWorker included.
    default:
      return "Cannot create process to connect to the Parcel Steward installation agent";
  }
}
