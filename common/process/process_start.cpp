// Starting a ProcessC: plainly, with a token, or after a logon with a user's password.
#include <string>
#include <vector>

#include "common/files/file_service.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/text_conversions.h"
#include "common/process/last_error.h"
#include "common/process/process.h"
#include "common/runtime/dyn_load.h"
#include "common/runtime/os_version.h"
#include "platform/security.h"

namespace {

// Byte size of the buffer that receives TOKEN_USER together with its SID.
constexpr plat::DWORD kTokenUserBufferSize = 1024;

using CreateProcessWithLogonF = decltype(&plat::CreateProcessWithLogonW);
using LoadUserProfileF = decltype(&plat::LoadUserProfileW);

// The environment as a block of NUL-ended texts in the system code page, ended by one more NUL
// (and a spare one, so that an empty environment is a whole block too).
std::vector<char> EnvironmentBlock(const StringArrayC& environment) {
  // For example, {"A=1"} gives "A=1\0\0\0", and an empty array gives "\0\0".
  std::vector<char> block;
  for (std::uint32_t i = 0; i < environment.Count(); ++i) {
    // Each text is converted to the system 8-bit code page before its bytes are copied.
    Sys8StringBufC text(*environment.At(i));
    block.insert(block.end(), text.Text(), text.Text() + text.Length());
    block.push_back('\0');
  }
  block.push_back('\0');
  block.push_back('\0');
  return block;
}

}  // namespace

ProcessC::ProcessC() {
  // cb must hold the structure's size. The handles are marked invalid so that CloseProcessHandles
  // and the destructor skip them until a start succeeds.
  startup_.cb = sizeof startup_;
  information_.hProcess = plat::INVALID_HANDLE_VALUE;
  information_.hThread = plat::INVALID_HANDLE_VALUE;
}

ProcessC::~ProcessC() {
  CloseProcessHandles();
  if (token_ != plat::INVALID_HANDLE_VALUE) plat::CloseHandle(token_);
}

void ProcessC::CloseProcessHandles() {
  if (information_.hProcess != plat::INVALID_HANDLE_VALUE) plat::CloseHandle(information_.hProcess);
  if (information_.hThread != plat::INVALID_HANDLE_VALUE) plat::CloseHandle(information_.hThread);
  // The handles are reset to invalid so that a second call closes nothing twice. process_handle_
  // is cleared with them.
  information_.hProcess = plat::INVALID_HANDLE_VALUE;
  information_.hThread = plat::INVALID_HANDLE_VALUE;
  process_handle_ = plat::INVALID_HANDLE_VALUE;
}

void ProcessC::SetEnvironment(StringArrayC environment) {
  // Once set, even an empty array replaces the inherited environment, because Start then passes a
  // block instead of null.
  environment_ = std::make_unique<StringArrayC>(std::move(environment));
}

void ProcessC::SetWorkingDirectory(const FileNameC& directory) {
  working_directory_ = std::make_unique<FileNameC>(directory);
}

void ProcessC::SetHideWindow(bool hide) {
  if (hide) {
    startup_.dwFlags |= plat::STARTF_USESHOWWINDOW;
    // A show value of 0 hides the child's first window.
    startup_.wShowWindow = 0;
  } else {
    startup_.dwFlags &= ~plat::STARTF_USESHOWWINDOW;
  }
}

void ProcessC::SetStartFeedback(bool feedback) {
  // The two feedback flags are kept exclusive. For example, with feedback true, the force-on flag
  // is set and the force-off flag is cleared in the same assignment.
  const plat::DWORD on = feedback ? plat::STARTF_FORCEONFEEDBACK : plat::STARTF_FORCEOFFFEEDBACK;
  const plat::DWORD off = feedback ? plat::STARTF_FORCEOFFFEEDBACK : plat::STARTF_FORCEONFEEDBACK;
  startup_.dwFlags = (startup_.dwFlags | on) & ~off;
}

void ProcessC::SetToken(plat::HANDLE token) {
  // The object takes ownership of the token and closes any token it held before.
  if (token_ != plat::INVALID_HANDLE_VALUE) plat::CloseHandle(token_);
  token_ = token;
}

bool ProcessC::EnablePrivilege(const char16_t* name) {
  plat::HANDLE token = nullptr;
  if (!plat::OpenProcessToken(plat::GetCurrentProcess(),
                              plat::TOKEN_ADJUST_PRIVILEGES | plat::TOKEN_QUERY, &token)) {
    return false;
  }
  plat::TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = plat::SE_PRIVILEGE_ENABLED;
  // The chain stops at the first failing call, leaving that call's last error for the caller.
  bool enabled = plat::LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid) &&
                 plat::AdjustTokenPrivileges(token, 0, &privileges, 0, nullptr, nullptr) &&
                 // The call succeeds also for a privilege the token does not hold; that one is
                 // not enabled.
                 plat::GetLastError() == plat::ERROR_SUCCESS;
  // The caller learns why from the last error, which the close must not replace.
  const plat::DWORD error = plat::GetLastError();
  plat::CloseHandle(token);
  plat::SetLastError(error);
  return enabled;
}

bool ProcessC::IsRunningAsLocalSystem() {
  plat::HANDLE token = nullptr;
  // The thread's impersonation token is tried first, opened with the process's own identity. The
  // process token is the fallback.
  bool opened = plat::OpenThreadToken(plat::GetCurrentThread(), plat::TOKEN_QUERY, 1, &token);
  bool close = opened;
  if (!opened) {
    opened = plat::OpenProcessToken(plat::GetCurrentProcess(), plat::TOKEN_QUERY, &token);
  }
  if (!opened) return false;
  // Aligned so the buffer can be read as a TOKEN_USER.
  alignas(8) std::uint8_t buffer[kTokenUserBufferSize];
  plat::DWORD length = 0;
  bool system = false;
  // If the token's user does not fit in the buffer, the call fails and the result is false.
  if (plat::GetTokenInformation(token, plat::TokenUser, buffer, sizeof buffer, &length)) {
    const auto* user = reinterpret_cast<const plat::TOKEN_USER*>(buffer);
    // The user SID's text form is compared with the LocalSystem SID text.
    system = plat::SidTextOfSid(user->User.Sid) == std::string(plat::kLocalSystemSid);
  }
  if (close) plat::CloseHandle(token);
  return system;
}

bool ProcessC::LoadProfile(plat::HANDLE token) {
  // userenv is loaded for this call only. Without the export, the profile is not loaded and the
  // result is false.
  DynLoadC userenv(FromAscii("userenv.dll"), false);
  auto load = reinterpret_cast<LoadUserProfileF>(userenv.GetProcAddress("LoadUserProfileW"));
  if (load == nullptr) return false;
  // The profile is named by the user_name field, not by the user the token carries.
  std::u16string name = ToUtf16(user_name);
  plat::PROFILEINFOW profile{};
  profile.dwSize = sizeof profile;
  profile.lpUserName = name.data();
  return load(token, &profile) != 0;
}

void GrantWindowStationAndDesktop(plat::HANDLE, bool) {
  // The agent's window station and desktop have a present, null DACL: every user, the token's
  // logon session included, has full access already, and nothing can be taken away from one
  // session alone. A child started with the token can use them as they are.
}

// There are three routes. With no user and no token, the child starts plainly. On NT before major
// version 5, with a given token, or when running as LocalSystem, the code needs SeTcbPrivilege,
// logs on if it has no token, and starts as that user. Otherwise it starts through
// CreateProcessWithLogonW. as_user reports the second route, which Start does not retry.
std::uint32_t ProcessC::StartOnce(plat::WCHAR* command_line, bool inherit, void* environment,
                                  const plat::WCHAR* directory, bool* as_user) {
  *as_user = false;
  // A name in the form "user@host" is passed without a domain, so the domain field is then
  // ignored.
  const bool upn = user_name.FindChar('@') >= 0;
  const std::u16string user = ToUtf16(user_name);
  const std::u16string pass = ToUtf16(password);
  const std::u16string dom = ToUtf16(domain);
  const plat::WCHAR* logon_domain = upn ? nullptr : dom.c_str();

  if (user_name.IsEmpty() && token_ == plat::INVALID_HANDLE_VALUE) {
    if (!plat::CreateProcessW(nullptr, command_line, nullptr, nullptr, inherit, creation_flags_,
                              environment, directory, &startup_, &information_)) {
      return LastErrorStatus();
    }
    return 0;
  }

  const OsVersionC& version = GetOsVersion();
  const bool old_nt = version.PlatformCode() == OsVersionC::kWin32Nt && version.MajorVersion() < 5;
  if (old_nt || token_ != plat::INVALID_HANDLE_VALUE || IsRunningAsLocalSystem()) {
    *as_user = true;
    // Without the privilege, Start returns the status derived from EnablePrivilege's last error,
    // such as not all assigned.
    if (!EnablePrivilege(u"SeTcbPrivilege")) return LastErrorStatus();
    plat::HANDLE token = token_;
    plat::HANDLE logged_on = nullptr;
    // A given token is used as it is and stays with the object. A logon token is created here and
    // closed before returning.
    if (token == plat::INVALID_HANDLE_VALUE) {
      if (!plat::LogonUserW(user.c_str(), logon_domain, pass.c_str(),
                            plat::LOGON32_LOGON_INTERACTIVE, plat::LOGON32_PROVIDER_DEFAULT,
                            &logged_on)) {
        return LastErrorStatus();
      }
      token = logged_on;
      GrantWindowStationAndDesktop(token, true);
      // If the profile fails to load, the logon token is closed before the error is returned.
      if (!LoadProfile(token)) {
        const std::uint32_t status = LastErrorStatus();
        plat::CloseHandle(logged_on);
        return status;
      }
    }
    std::uint32_t status = 0;
    if (!plat::CreateProcessAsUserW(token, nullptr, command_line, nullptr, nullptr, inherit,
                                    creation_flags_, environment, directory, &startup_,
                                    &information_)) {
      status = LastErrorStatus();
    }
    if (logged_on != nullptr) plat::CloseHandle(logged_on);
    return status;
  }

  DynLoadC advapi(FromAscii("advapi32.dll"), false);
  auto create =
      reinterpret_cast<CreateProcessWithLogonF>(advapi.GetProcAddress("CreateProcessWithLogonW"));
  // Returned when advapi32 does not export the logon start.
  if (create == nullptr) return kStatusNotImplemented;
  // The call loads the user's profile itself. It takes no inherit argument, so redirected handles
  // are not explicitly inherited on this route.
  if (!create(user.c_str(), logon_domain, pass.c_str(), plat::LOGON_WITH_PROFILE, nullptr,
              command_line, creation_flags_, environment, directory, &startup_, &information_)) {
    return LastErrorStatus();
  }
  return 0;
}

std::uint32_t ProcessC::Start(bool suspended) {
  // An object with no arguments is refused before any handle is touched.
  if (Count() == 0) return kStatusInvalidArgument;
  std::u16string command_line = ToUtf16(JoinCommandLine(*this));

  const StdIODescC* descriptors[] = {&std_in, &std_out, &std_err};
  plat::HANDLE* slots[] = {&startup_.hStdInput, &startup_.hStdOutput, &startup_.hStdError};
  bool redirected = false;
  // Each slot gets the descriptor's child handle. Any handle that differs from the parent's own
  // handle counts as a redirection.
  for (int i = 0; i < 3; ++i) {
    *slots[i] = descriptors[i]->child_handle();
    redirected = redirected || descriptors[i]->child_handle() != descriptors[i]->own_handle();
  }
  if (redirected) {
    // The standard-handle flag is set only when something is redirected. The same value decides
    // handle inheritance in StartOnce.
    startup_.dwFlags |= plat::STARTF_USESTDHANDLES;
  } else {
    startup_.dwFlags &= ~plat::STARTF_USESTDHANDLES;
  }

  std::vector<char> environment;
  if (environment_) environment = EnvironmentBlock(*environment_);
  // A null block lets the child inherit the parent's environment. The vector must live through
  // both StartOnce calls.
  void* block = environment_ ? environment.data() : nullptr;
  std::u16string directory;
  if (working_directory_) directory = ToUtf16(working_directory_->GetText());
  const plat::WCHAR* directory_text = working_directory_ ? directory.c_str() : nullptr;
  // Only this start is suspended.
  const plat::DWORD flags = creation_flags_;
  // The suspend flag is added only for this start; the saved flags are restored after the start.
  if (suspended) creation_flags_ |= plat::CREATE_SUSPENDED;

  // A second start must not leak the first child's handles.
  CloseProcessHandles();
  // An empty command line is passed as null.
  plat::WCHAR* line = command_line.empty() ? nullptr : command_line.data();
  bool as_user = false;
  std::uint32_t status = StartOnce(line, redirected, block, directory_text, &as_user);
  // The start is retried only for file-not-found, outside the as-user route, on a native 64-bit
  // system. File-system redirection is turned off only around the second try.
  if (status == FoldWin32Error(plat::ERROR_FILE_NOT_FOUND) && !as_user && IsNative64BitSystem()) {
    // A program found only through the native system directory starts on the second try.
    FileServiceI* files = GetFileService();
    files->DisableFsRedirection();
    status = StartOnce(line, redirected, block, directory_text, &as_user);
    files->RevertFsRedirection();
  }
  creation_flags_ = flags;
  if (status != 0) {
    // After a failure the handles are marked invalid again, so the object reads as not started and
    // can be started later.
    information_.hProcess = plat::INVALID_HANDLE_VALUE;
    information_.hThread = plat::INVALID_HANDLE_VALUE;
    return status;
  }
  process_handle_ = information_.hProcess;
  // Resets the cached exit code from any earlier run. Each descriptor then finishes its side of
  // the redirection.
  exit_code_ = kExitCodeUnknown;
  std_in.AfterStart();
  std_out.AfterStart();
  std_err.AfterStart();
  return 0;
}
