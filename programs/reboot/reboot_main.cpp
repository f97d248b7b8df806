/*
 * Drives one run of the reboot tool. RebootMain takes a named single-copy lock, loads built-in,
 * stored and overridden preferences, applies the command-line options, writes a start banner and
 * hands off to DecideAndRequest. That function picks an outcome from the desktop state, enables
 * the shutdown privilege, then shows the prompt or, when quiet, runs the pre-reboot command, and
 * finally asks the system to restart or shut down. Preferences are the shared state: each stage
 * reads flags by name, and Quiet and IsDefaultYes are written for later stages. The lock is
 * released only on the path that logs the closing lines.
 */
#include "programs/reboot/reboot_main.h"

#include <memory>
#include <string>
#include <vector>

#include "common/appprefs/app_startup.h"
#include "common/foundation/arrays.h"
#include "common/foundation/text_conversions.h"
#include "common/identity/sessions.h"
#include "common/identity/user_token.h"
#include "common/kit/kit_trace.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "common/prefs/env_msw_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/registry_locations.h"
#include "common/runtime/named_sync.h"
#include "common/runtime/os_version.h"
#include "common/runtime/version_info.h"
#include "platform/com.h"
#include "platform/console.h"
#include "platform/module.h"
#include "platform/power.h"
#include "platform/process.h"
#include "platform/security.h"
#include "platform/sysinfo.h"
#include "platform/ui.h"
#include "programs/reboot/pre_reboot_command.h"
#include "programs/reboot/reboot_log.h"
#include "programs/reboot/reboot_settings.h"

namespace {

using reboot_messages::MessageT;

// The number the runtime records with the program's name.
constexpr int kApplicationNumber = 400;
// GetUserNameA's buffer.
constexpr plat::DWORD kUserNameSize = 260;
// Version resource keys of GetOwnVersionText.
constexpr int kBuildNumberKey = 0;
constexpr int kProductNameKey = 4;
constexpr int kProductVersionKey = 6;
constexpr char kDefaultProductName[] = "Harbor Rollout Suite";
constexpr char kDefaultProductVersion[] = "4.0";
constexpr char kDefaultBuildNumber[] = "Unbranded Build!";
// Where the post-reboot command is registered.
constexpr char kPostCommandValue[] = "VeldranePostRebootCommand";

StringC Name(const char* name) { return FromAscii(name); }

std::string Text(EnvPreferencesC* preferences, const char* name) {
  return ToSystem8(preferences->GetValueByName(Name(name)));
}

bool Flag(EnvPreferencesC* preferences, const char* name) {
  return preferences->GetBoolByName(Name(name), false);
}

// Lengths must match and the case-folded comparison must give 0, so "FULL" matches "Full" but
// "Fuller" does not.
bool EqualsIgnoringCase(const std::string& text, const char* other) {
  const StringC a = FromSystem8(text);
  const StringC b = FromAscii(other);
  return a.Length() == b.Length() && a.CompareIgnoreCase(b) == 0;
}

// Every state other than shell-only and active, the no-user state included, is logged as inactive.
const char* DesktopStateName(int state) {
  switch (state) {
    case kDesktopShellOnly:
      return "locked";
    case kDesktopActive:
      return "active";
    default:
      return "inactive";
  }
}

// Folds the last system error into an HRESULT. A real error sets the high bit, so the status is
// negative as an int32, which is how DecideAndRequest tells errors from 0 and 1641.
std::uint32_t LastErrorStatus() {
  return static_cast<std::uint32_t>(plat::HRESULT_FROM_WIN32(plat::GetLastError()));
}

// Builds an argv for the runtime's start-up: the program name, -zoz and the module handle as a
// decimal hInstance= word, followed by the null entry argv needs. The strings in texts must
// outlive the call, because arguments points into them.
void InitRebootApplication() {
  std::vector<std::string> texts = {"reboot.exe", "-zoz",
                                    "hInstance=" + std::to_string(reinterpret_cast<std::intptr_t>(
                                                       plat::GetModuleHandleA(nullptr)))};
  std::vector<char*> arguments;
  for (std::string& text : texts) arguments.push_back(text.data());
  arguments.push_back(nullptr);
  int count = static_cast<int>(texts.size());
  const AppInitFunctionT initialisers[] = {&InitKitTrace};
  InitApplication(&count, arguments.data(), "reboot.exe", kApplicationNumber, initialisers, 1);
}

std::string VersionText(int key, const char* fallback) {
  const std::unique_ptr<char[]> text = GetOwnVersionText(key);
  // A missing or empty version string falls back to the default text.
  return text && *text.get() ? std::string(text.get()) : std::string(fallback);
}

void WriteStartBanner(const std::string& command_line) {
  LogReboot(reboot_messages::kStars);
  LogReboot(reboot_messages::kInitiated);
  const std::unique_ptr<char[]> path = GetModuleLongPath(plat::GetModuleHandleA(nullptr));
  LogReboot(reboot_messages::kProgramPath, path ? path.get() : "");
  const std::string product = VersionText(kProductNameKey, kDefaultProductName);
  const std::string version = VersionText(kProductVersionKey, kDefaultProductVersion);
  LogReboot(reboot_messages::kProgramVersion, product.c_str(), version.c_str());
  const std::string build = VersionText(kBuildNumberKey, kDefaultBuildNumber);
  LogReboot(reboot_messages::kBuildNumber, build.c_str());
  LogReboot(reboot_messages::kArguments, command_line.c_str());
  char user[kUserNameSize] = {};
  plat::DWORD size = kUserNameSize;
  // The user line is logged only when the call succeeds, which also needs the name to fit in the
  // buffer.
  if (plat::GetUserNameA(user, &size)) LogReboot(reboot_messages::kUser, user);
}

// Enables the shutdown privilege in the process token: 0, kRebootFailed when the token cannot be
// opened, else the folded system error.
std::uint32_t EnableShutdownPrivilege() {
  plat::TOKEN_PRIVILEGES privileges = {};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = plat::SE_PRIVILEGE_ENABLED;
  if (!plat::LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege",
                                   &privileges.Privileges[0].Luid)) {
    return LastErrorStatus();
  }
  plat::HANDLE token = nullptr;
  if (!plat::OpenProcessToken(plat::GetCurrentProcess(), plat::TOKEN_ADJUST_PRIVILEGES, &token)) {
    return kRebootFailed;
  }
  const bool adjusted =
      plat::AdjustTokenPrivileges(token, false, &privileges, 0, nullptr, nullptr) != 0;
  // The status is read before CloseHandle, so the close cannot replace the last error, and the
  // token is closed on both outcomes.
  const std::uint32_t status = adjusted ? 0 : LastErrorStatus();
  plat::CloseHandle(token);
  return status;
}

// The quiet run's pre-reboot command: the outcome after it.
std::int32_t RunQuietPreCommand(EnvPreferencesC* preferences, std::int32_t outcome,
                                std::uint32_t* status) {
  // An empty command leaves both the outcome and *status untouched.
  PreRebootCommandC command(preferences->GetValueByName(Name(kRebootPreCommand)),
                            Flag(preferences, "RebootContinueAfterCmdFailure"));
  if (command.IsEmpty()) {
    LogReboot(reboot_messages::kNoPreCommand);
    return outcome;
  }
  *status = command.RunToEnd();
  // A command that fails without continue-after-failure turns the restart into nothing. *status
  // receives the start's status from RunToEnd: 0 when the process started, even if it then exited
  // with an error.
  return command.Succeeded() ? outcome : kOutcomeNothing;
}

void RegisterPostCommand(EnvPreferencesC* preferences) {
  const StringC command = preferences->GetValueByName(Name(kRebootPostCommand));
  if (command.IsEmpty()) {
    LogReboot(reboot_messages::kNoPostCommand);
    return;
  }
  // The value is written only when configuration 1 is available. Either way the command is logged
  // and the restart goes on.
  if (ConfigurationI* configuration = GetConfiguration(1)) {
    const StringC key = GetComponentRegistryKey(Components::CommonRunOnce);
    // As the system does, a restart goes ahead whether or not the command could be registered.
    (void)configuration->GetRegistry()->WriteString(plat::HKEY_LOCAL_MACHINE, key,
                                                    Name(kPostCommandValue), command);
  }
  const std::string shown = ToSystem8(command);
  LogReboot(reboot_messages::kPostCommand, shown.c_str());
}

bool ExitWindowsFor(bool force, bool restart) {
  // For example, force with restart gives EWX_REBOOT | EWX_FORCE, and neither gives plain
  // EWX_SHUTDOWN. The result is true when the system accepts the request.
  const plat::UINT flags =
      (restart ? plat::EWX_REBOOT : plat::EWX_SHUTDOWN) | (force ? plat::EWX_FORCE : 0);
  return plat::ExitWindowsEx(flags, 0) != 0;
}

// The decision, the prompt or the quiet run, and the request. Returns the status; sets *done when
// the run ends without the closing lines (nothing to do).
std::uint32_t DecideAndRequest(EnvPreferencesC* preferences, std::uint32_t status, bool* done) {
  // Compared as texts, so that "TRUE" shows the prompt and "yes" does not.
  const bool shown = EqualsIgnoringCase(Text(preferences, "UserInteractionLevel"), "Full") ||
                     EqualsIgnoringCase(Text(preferences, "AlwaysDisplayReboot"), "true");
  // Quiet starts as the inverse of shown, but below it is forced on when no user is at the
  // desktop.
  preferences->SetValueByName(Name("Quiet"), Name(shown ? "false" : "true"));

  const int state = GetDesktopState();
  LogReboot(reboot_messages::kDisplayState, DesktopStateName(state));
  std::int32_t outcome = kOutcomeNothing;
  // A locked desktop decides by AllowRebootIfLocked, and any other state by RebootIfRequired. Each
  // decision is only a starting point: the prompt, if shown, replaces it.
  if (state == kDesktopShellOnly) {
    const bool allow = Flag(preferences, "AllowRebootIfLocked");
    outcome = allow ? kOutcomeRestart : kOutcomeNothing;
    LogReboot(reboot_messages::kLockedDecision, TrueFalse(allow), allow ? "reboot" : "dismiss");
  } else {
    const bool required = Flag(preferences, "RebootIfRequired");
    outcome = required ? kOutcomeRestart : kOutcomeNothing;
    LogReboot(reboot_messages::kUnlockedDecision, TrueFalse(required),
              required ? "reboot" : "dismiss");
    // With nobody at the desktop the prompt is never shown, whatever the interaction level.
    if (state == kDesktopNoUser) {
      LogReboot(reboot_messages::kForcingQuiet);
      preferences->SetValueByName(Name("Quiet"), Name("true"));
    }
  }

  // The privilege is enabled only when no error is pending and the platform reports NT. A negative
  // status, such as the 0x80004005 of a syntax error, returns at the next line before quiet mode
  // is logged or anything is requested.
  if (static_cast<std::int32_t>(status) >= 0 &&
      GetOsVersion().PlatformCode() == OsVersionC::kWin32Nt) {
    status = EnableShutdownPrivilege();
  }
  if (static_cast<std::int32_t>(status) < 0) return status;

  // Read back from preferences, so it reflects both the interaction settings and the no-user
  // forcing.
  const bool quiet = Flag(preferences, "Quiet");
  LogReboot(reboot_messages::kQuietMode, TrueFalse(quiet));
  // The prompt's outcome replaces the decision. In quiet mode only a restart decision runs the pre
  // command.
  if (!quiet) {
    outcome = RunRebootPrompt();
  } else if (outcome == kOutcomeRestart) {
    outcome = RunQuietPreCommand(preferences, outcome, &status);
  }
  // With nothing to do the run returns 0 without the closing lines, and the lock is not released
  // here.
  if (outcome == kOutcomeNothing) {
    *done = true;
    return 0;
  }

  // The desktop state is read again after the prompt or the pre command, so a workstation locked
  // in the meantime is judged by ForceRebootIfLocked.
  const bool force = GetDesktopState() == kDesktopShellOnly
                         ? Flag(preferences, "ForceRebootIfLocked")
                         : Flag(preferences, "ForceReboot");
  LogReboot(reboot_messages::kRebootNow, TrueFalse(force));
  bool accepted = false;
  // Only a restart registers the post command. Any other outcome that reaches here, such as a
  // shutdown chosen at the prompt, asks for a shutdown.
  if (outcome == kOutcomeRestart) {
    RegisterPostCommand(preferences);
    accepted = ExitWindowsFor(force, true);
  } else {
    accepted = ExitWindowsFor(force, false);
  }
  if (accepted) {
    LogReboot(reboot_messages::kRequestSucceeded);
    return kRebootInitiated;
  }
  // The error is read right after the failed request, before logging can change it.
  status = LastErrorStatus();
  LogReboot(reboot_messages::kRequestFailed);
  return status;
}

}  // namespace

// Returning TRUE keeps the process alive through log-off and shutdown events, so an open prompt
// stays until it is answered. Any other event goes on to the next handler.
plat::BOOL RebootConsoleHandler(plat::DWORD control_type) {
  return control_type == plat::CTRL_LOGOFF_EVENT || control_type == plat::CTRL_SHUTDOWN_EVENT;
}

std::uint32_t RebootMain(const std::string& command_line, env_EnvironmentC* store) {
  const std::unique_ptr<SimpleSemaphoreC> lock = CreateSimpleSemaphore(Name("reboot.exe"), 0, 1);
  // A second copy finds the lock held and returns kRebootFailed before anything is logged.
  if (!lock || !lock->TryAcquire()) return kRebootFailed;
  GetOsVersion();
  // The handler is installed before any prompt can appear.
  plat::SetConsoleCtrlHandler(&RebootConsoleHandler, 1);
  const StringArrayC words = StringArrayC::FromCommandLine(FromSystem8(command_line));
  InitRebootApplication();
  GetCurrentContext()->SetEnvironment(store);
  EnvMSWPreferencesC preferences;

  // Built-in values come first, then the Common and InstallationAgent components, then the
  // command-line overrides.
  SetRebootBuiltInValues(&preferences);
  preferences.LoadComponent(Components::Common, true, StringC());
  preferences.LoadComponent(Components::InstallationAgent, true, StringC());
  bool administrator = false;
  // A failing administrator check counts as not an administrator.
  if (IsUserAdministrator(&administrator) != 0) administrator = false;
  ApplyRebootOverrides(words, &preferences, administrator);
  // The start-up of the kit trace may have made the process's log manager before the tool's store
  // held its log settings; the next line makes it afresh from them.
  ReleaseLogManager(true);
  WriteStartBanner(command_line);
  // Set from RebootIfRequired as loaded and overridden, before the command-line options are
  // applied.
  preferences.SetValueByName(Name("IsDefaultYes"),
                             Name(Flag(&preferences, "RebootIfRequired") ? "true" : "false"));
  std::uint32_t status = ApplyRebootOptions(words, &preferences, [](const std::string& text) {
    plat::MessageBoxA(nullptr, text.c_str(), "Reboot", plat::MB_ICONINFORMATION);
  });
  // A syntax error is only logged here. The nonzero status goes on to DecideAndRequest, which
  // returns it before any request, and the closing lines are still written.
  if (status != 0) LogReboot(reboot_messages::kSyntaxError);
  ApplyUnlimitedPrompts(&preferences);

  bool done = false;
  status = DecideAndRequest(&preferences, status, &done);
  if (done) return status;
  lock->Release();
  LogReboot(reboot_messages::kComplete);
  LogReboot(reboot_messages::kStars);
  return status;
}
