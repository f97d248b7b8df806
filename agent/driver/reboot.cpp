/*
 * Restarts the machine at the end of a package run and keeps the ShutdownState preference and the
 * resume switch. RebootInProcess reads the reboot preferences, adjusts them for a locked or
 * inactive workstation, can let the restart handler write a resume entry, then starts the reboot
 * tool with RebootCmdLine followed by one quoted -o option per tool preference; when the tool is
 * missing or does not start it falls back to a notice or question and a direct system restart.
 * RebootWithTool builds the plug-ins' command from their multi-valued preferences and judges
 * success by the tool's exit code. Every preference comes from the current kit context's
 * environment.
 */
#include "agent/driver/reboot.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/driver/current_interactions.h"
#include "agent/driver/driver_preferences.h"
#include "agent/driver/reboot_handler.h"
#include "agent/driver_base/agent_build.h"
#include "agent/ui/window_env.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/arrays.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/text_conversions.h"
#include "common/identity/sessions.h"
#include "common/interact_api/interaction_manager.h"
#include "common/interact_api/interactions.h"
#include "common/interact_api/output_string.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/process/process.h"
#include "common/runtime/error_report.h"
#include "common/runtime/os_version.h"
#include "platform/power.h"
#include "platform/process.h"
#include "platform/security.h"

namespace {

// Each message id is logged with the format text after it; the %n$ markers take the call's
// arguments in the order given.
constexpr std::uint32_t kInitiatingReboot = 0xE0020132;
constexpr char kInitiatingRebootText[] =
    "\1\1i\1Initiating reboot with the following parameters: ForceReboot = %1$s; "
    "RebootIfRequired = %2$s, AlwaysDisplayReboot = %3$s, AllowRebootIfLocked = %4$s, "
    "ForceRebootIfLocked = %5$s, Workstation desktop state = %6$s";
constexpr std::uint32_t kExecutingCommand = 0xE0020133;
constexpr char kExecutingCommandText[] = "\1\1i\1  Executing reboot command: %1$S";
constexpr std::uint32_t kExitStatus = 0xE0020134;
constexpr char kExitStatusText[] = "\1\1i\1  Process exit status: %1$d";
constexpr std::uint32_t kCommandFailed = 0xE0020135;
constexpr char kCommandFailedText[] = "\1\1i\1  Error executing reboot command";
constexpr std::uint32_t kNoRebootTool = 0xE0020136;
constexpr char kNoRebootToolText[] =
    "\1\1i\1  $(RebootPath)=\u201c%1$S\u201d: File does not exist, so internal installation "
    "agent reboot prompting logic will be used";
constexpr std::uint32_t kPluginReboot = 0xE0020138;
constexpr char kPluginRebootText[] =
    "\1\1i\1Initiating reboot, as requested by security analysis plugins.";
constexpr std::uint32_t kUserContext = 0xE0020139;
constexpr char kUserContextText[] = "\1\1i\1Initiating reboot process in user context on console";
constexpr std::uint32_t kToolStarted = 0xE0020150;
constexpr char kToolStartedText[] = "\1\1i\1Reboot.exe process created successfully";

constexpr std::uint32_t kRestartTitle = 0xE07A0041;
constexpr char kRestartTitleText[] = "\1\1i\1System restart required";
constexpr std::uint32_t kRestartQuestion = 0xE07A0042;
constexpr char kRestartQuestionText[] =
    "\1\1i\1The system needs to be restarted for changes to take effect.\nRestart the system "
    "now?";
constexpr std::uint32_t kRestartFailed = 0xE07A0043;
constexpr char kRestartFailedText[] =
    "\1\1i\1Parcel Steward was unable to automatically restart the system.\nYou should "
    "manually restart now before continuing.";
constexpr std::uint32_t kRestartNotice = 0xE07A0044;
constexpr char kRestartNoticeText[] =
    "\1\1i\1The system needs to be restarted for changes to take effect.\nPlease save and close "
    "all your applications and click OK to restart the system.";

// Appended to the plug-ins' command for a forced restart, both when a value says force and when no
// user is logged on and the no-user preference allows it.
constexpr char kForceOptions[] = " -f -t 1 -q";
constexpr std::uint32_t kAlwaysDisplayFlags = 0xC0;
constexpr std::uint32_t kRestartQuestionFlags = 6;
// The exit code with which the reboot tool reports that it restarts the machine; RebootWithTool
// returns true for this code only.
constexpr std::int32_t kRebootToolRestarts = 1641;

// The preferences handed to the reboot tool, in this order.
const char* const kToolPreferences[] = {
    "AllowTimeoutIfLocked",   "AllowRebootIfLocked",   "AlwaysDisplayReboot",
    "UserInteractionLevel",   "RebootIfRequired",      "ForceReboot",
    "ForceRebootIfLocked",    "UITimeoutWait",         "RenotifyTimeout",
    "RebootPromptCycles",     "RebootPromptUnlimited", "RebootPromptWait",
    "RebootPreCommand",       "RebootPostCommand",     "RebootContinueAfterCmdFailure",
    "RebootForceWindowToTop", "RebootShowShutdown",
};

// Name of the preference that holds where a restarted agent resumes.
constexpr char kShutdownState[] = "ShutdownState";

// The resume switch: process-wide and read by the restart handler; RebootInProcess turns it on
// just around its handler call.
bool g_resume_enabled = false;

// A fresh view on the current context's environment each time, so every helper reads and writes
// the same store.
EnvPreferencesC RebootPreferences() { return EnvPreferencesC(GetCurrentContext()->GetEnvironment()); }

// All values stored under a multi-valued name, converted to the system code page; empty when the
// name has none.
std::vector<std::string> Values(const char* name) {
  std::vector<std::string> values;
  std::unique_ptr<StringArrayC> all = RebootPreferences().GetValuesByName(FromSystem8(name));
  if (!all) return values;
  for (std::uint32_t i = 0; i < all->Count(); ++i) values.push_back(ToSystem8(*all->At(i)));
  return values;
}

// Both sides are converted from the system code page and compared as the library's strings.
bool EqualsIgnoringCase(const std::string& a, const char* b) {
  return StringEqualsIgnoreCase(FromSystem8(a), FromSystem8(b));
}

const char* LowerTrueFalse(bool value) { return value ? "true" : "false"; }

// The word for the log line: 0 is inactive, 1 locked, 2 active, and any other number logs as
// unknown.
const char* DesktopStateWord(int state) {
  switch (state) {
    case 0:
      return "inactive";
    case 1:
      return "locked";
    case 2:
      return "active";
    default:
      return "unknown";
  }
}

void Log(std::uint32_t id, const char* text) {
  GetLogManager()->LogMessage(kLogCategoryGeneral, 0, id, text);
}

// Passes one text argument, as the library's string, for the format's %1$S marker.
void LogWithString(std::uint32_t id, const char* text, const std::string& argument) {
  const StringC string = FromSystem8(argument);
  GetLogManager()->LogMessage(kLogCategoryGeneral, 0, id, text, &string);
}

// Restarts the system; false when it could not be started.
bool RestartSystem(bool force) {
  const OsVersionC& version = GetOsVersion();
  // On the NT platform the shutdown privilege must be enabled first; without it no restart is
  // tried.
  if (version.PlatformCode() == OsVersionC::kWin32Nt &&
      !ProcessC::EnablePrivilege(u"SeShutdownPrivilege")) {
    return false;
  }
  // A desktop build restarts through ExitWindowsEx, adding the force flag when asked; otherwise
  // InitiateSystemShutdownA is called for the local machine with no message and no delay, closing
  // applications by force when asked, and rebooting after the shutdown.
  if (IsDesktopBuild()) {
    return plat::ExitWindowsEx(plat::EWX_REBOOT | (force ? plat::EWX_FORCE : 0), 0) != 0;
  }
  return plat::InitiateSystemShutdownA(nullptr, nullptr, 0, force ? 1 : 0, 1) != 0;
}

// RenotifyTimeout, when the store has none: four fifths of UITimeoutWait.
void DefaultRenotifyTimeout() {
  EnvPreferencesC preferences = RebootPreferences();
  // A stored value, even one set by the user, is left as it is.
  if (preferences.ExistsByName(FromSystem8("RenotifyTimeout"))) return;
  const std::int32_t wait = preferences.GetValueByName(FromSystem8("UITimeoutWait")).ToInt32();
  char text[32];
  // Multiplying before dividing keeps the integer result close: UITimeoutWait 300 gives 1200/5 =
  // 240, and 7 gives 28/5 = 5.
  std::snprintf(text, sizeof text, "%ld", static_cast<long>(wait * 4 / 5));
  // The default is written to the store, so the tool option and any later reads see it.
  preferences.SetValueByName(FromSystem8("RenotifyTimeout"), FromSystem8(text));
}

}  // namespace

std::string QuotedToolArgument(const std::string& text) {
  const WideStringBufC wide(FromSystem8(text));
  const std::u16string quoted = plat::QuoteCommandLineArgument(
      std::u16string_view(wide.Text(), wide.Length() / sizeof(char16_t)), true);
  return ToSystem8(StringC::FromWideText(quoted.c_str()));
}

bool RebootInProcess(bool resume) {
  CurrentInteractionsC interactions;
  // force and if_required are not const because a locked workstation replaces them with the
  // if-locked preferences.
  bool force = PreferenceFlag("ForceReboot");
  bool if_required = PreferenceFlag("RebootIfRequired");
  const bool always_display = PreferenceFlag("AlwaysDisplayReboot");
  const bool allow_if_locked = PreferenceFlag("AllowRebootIfLocked");
  const bool force_if_locked = PreferenceFlag("ForceRebootIfLocked");
  // 0 is inactive, 1 locked and 2 active, as DesktopStateWord names them.
  const int state = GetDesktopState();
  GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kInitiatingReboot, kInitiatingRebootText,
                              LowerTrueFalse(force), LowerTrueFalse(if_required), LowerTrueFalse(always_display),
                              LowerTrueFalse(allow_if_locked), LowerTrueFalse(force_if_locked),
                              DesktopStateWord(state));
  // The extra interaction flags that AlwaysDisplayReboot adds to both the notice and the question.
  const std::uint32_t display_flags = always_display ? kAlwaysDisplayFlags : 0;
  ngw_WindowEnvC& launch_options = ngw_GetProcessWindowEnv();
  // Locked: ForceRebootIfLocked and AllowRebootIfLocked take the place of ForceReboot and
  // RebootIfRequired, and the launch options' UI time-out becomes 1 (forced) or 0 only when
  // restarting is allowed. Inactive: the time-out becomes 1. Active or unknown leave it alone.
  if (state == 1) {
    force = force_if_locked;
    if_required = allow_if_locked;
    if (allow_if_locked) launch_options.ui_timeout = force_if_locked ? 1 : 0;
  } else if (state == 0) {
    launch_options.ui_timeout = 1;
  }
  // Formatted once because both the fallback dialogs and the failure report use it.
  const std::string title = interactions.Format(kRestartTitle, kRestartTitleText);

  // The handler writes the resume entry from ShutdownState and the switch, so both are set to
  // "install" and on just for its call and then put back; a previous state that was absent is
  // restored as absent.
  if (resume) {
    // The previous text is copied because the handler's own GetShutdownState call overwrites the
    // buffer this pointer refers to.
    const char* current = GetShutdownState();
    const std::optional<std::string> remembered =
        current != nullptr ? std::optional<std::string>(current) : std::nullopt;
    SetShutdownState("install");
    SetResumeEnabled(true);
    {
      zud_MSWRebootHandlerC handler;
      handler.Handle();
    }
    SetShutdownState(remembered ? remembered->c_str() : nullptr);
    SetResumeEnabled(false);
  }

  std::string command = PreferenceValue("RebootCmdLine");
  // Must run before the loop, so that RenotifyTimeout has a value when its option is built.
  DefaultRenotifyTimeout();
  for (const char* name : kToolPreferences) {
    // Each option is a separate -o followed by one quoted name=value, so values with spaces or
    // quotes stay whole; the order is that of kToolPreferences.
    command += " -o " + QuotedToolArgument(std::string(name) + "=" + PreferenceValue(name));
  }
  ProcessC process;
  // The command is split into arguments as a command line is parsed, so RebootCmdLine may quote
  // its own program path.
  process.SetArguments(StringArrayC::FromCommandLine(FromSystem8(command)));
  plat::HANDLE user_token = nullptr;
  // On NT 5.1 or later, for a public install matched regardless of case, the tool runs with the
  // user token GetAnyUserToken finds instead of the agent's own, and this is logged.
  if (IsNt51OrLater(GetOsVersion()) &&
      EqualsIgnoringCase(PreferenceValue("InstallProfile"), "Public") &&
      GetAnyUserToken(&user_token) == 0 && user_token != nullptr) {
    process.SetToken(user_token);
    Log(kUserContext, kUserContextText);
  }

  // Stays true when the tool exists but fails to start; only a successful start clears it.
  bool tool_missing = true;
  const std::string tool = PreferenceValue("RebootPath");
  const FileNameC tool_name(FromSystem8(tool));
  if (!GetFileService()->Exists(&tool_name)) {
    LogWithString(kNoRebootTool, kNoRebootToolText, tool);
  } else {
    LogWithString(kExecutingCommand, kExecutingCommandText, command);
    if (process.Start(false) != 0) {
      Log(kCommandFailed, kCommandFailedText);
    } else {
      tool_missing = false;
    }
  }
  // The token is closed after the start attempt, whichever way it went.
  if (user_token != nullptr) plat::CloseHandle(user_token);
  if (!tool_missing) {
    Log(kToolStarted, kToolStartedText);
    return true;
  }

  // Forced restarts get the notice text, all others the question text.
  const std::string text = force ? interactions.Format(kRestartNotice, kRestartNoticeText)
                                 : interactions.Format(kRestartQuestion, kRestartQuestionText);
  // Required and forced: the notice is shown and the restart follows without asking. Otherwise the
  // question's default answer is yes when required and no when not, and any answer but yes ends
  // without a restart; forced but not required still asks, with the notice text.
  if (if_required && force) {
    interactions.Show(text, title, display_flags);
  } else if (interactions.Ask(kRestartQuestionFlags | display_flags,
                              if_required ? kRestartAnswerYes : kRestartAnswerNo, text,
                              title) != kRestartAnswerYes) {
    return false;
  }
  // A failed restart is reported as an error, and the thread's error is then shown to the user
  // under the same title.
  if (RestartSystem(force)) return true;
  ReportErrorNoArgs(kRestartFailed, kRestartFailedText);
  interactions.ReportThreadError(title);
  return false;
}

bool RebootWithTool() {
  Log(kPluginReboot, kPluginRebootText);
  // The plug-ins' command starts from the same RebootCmdLine as the in-process restart.
  std::string command = PreferenceValue("RebootCmdLine");
  bool optional = false;
  // The first force value wins: the force options are appended once and any earlier optional is
  // cancelled. Otherwise any optional value sets optional, and other values are ignored, leaving
  // the plain command. Example: optional, then force, gives only the force options.
  for (const std::string& value : Values("SecurityPluginReboot")) {
    if (EqualsIgnoringCase(value, "force")) {
      optional = false;
      command += kForceOptions;
      break;
    }
    if (EqualsIgnoringCase(value, "optional")) optional = true;
  }
  if (optional) {
    // No running shell counts as no user logged on: the restart is forced only when some
    // SecurityPluginRebootNoUser value is true regardless of case, and otherwise no option is
    // added.
    if (!IsShellRunning()) {
      const std::vector<std::string> no_user = Values("SecurityPluginRebootNoUser");
      if (std::any_of(no_user.begin(), no_user.end(),
                      [](const std::string& value) { return EqualsIgnoringCase(value, "true"); })) {
        command += kForceOptions;
      }
    } else {
      std::string message;
      // Every message is followed by two newlines, so the text always ends with them; no messages
      // means no -m option.
      for (const std::string& value : Values("SecurityPluginRebootMessage")) {
        message += value + "\n\n";
      }
      if (!message.empty()) command += " -m " + QuotedToolArgument(message);
      // The longest time-out wins, in minutes, turned into seconds: 5 and 10 give -t 600, and no
      // values give -t 0.
      std::int32_t minutes = 0;
      for (const std::string& value : Values("SecurityPluginRebootTimeout")) {
        minutes = std::max(minutes, FromSystem8(value).ToInt32());
      }
      char timeout[32];
      std::snprintf(timeout, sizeof timeout, " -y -t %d", minutes * 60);
      command += timeout;
    }
  }
  ProcessC process;
  process.SetArguments(StringArrayC::FromCommandLine(FromSystem8(command)));
  LogWithString(kExecutingCommand, kExecutingCommandText, command);
  std::uint32_t exit_code = 0;
  // Waits for the tool to end; failing to start it, wait for it or read its exit code is logged
  // and counts as no restart.
  if (process.Start(false) != 0 || process.Wait(nullptr, nullptr, 0) != 0 ||
      process.GetExitCode(&exit_code) != 0) {
    Log(kCommandFailed, kCommandFailedText);
    return false;
  }
  GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kExitStatus, kExitStatusText,
                              static_cast<int>(exit_code));
  // Any other exit code, 0 included, means the machine is not restarting.
  return static_cast<std::int32_t>(exit_code) == kRebootToolRestarts;
}

const char* GetShutdownState() {
  // Allocated once and never freed, so the returned pointer stays valid until the next call
  // overwrites the text.
  static std::string* text = new std::string;
  env_EnvironmentC* store = GetCurrentContext()->GetEnvironment();
  // An absent preference gives null, which callers tell apart from an empty value.
  if (!store->Contains(FromSystem8(kShutdownState))) return nullptr;
  *text = ToSystem8(RebootPreferences().GetValueByName(FromSystem8(kShutdownState), false));
  return text->c_str();
}

void SetShutdownState(const char* text) {
  EnvPreferencesC preferences = RebootPreferences();
  // Removing first means a null text leaves the preference absent rather than empty.
  preferences.RemoveByName(FromSystem8(kShutdownState));
  if (text != nullptr) preferences.SetValueByName(FromSystem8(kShutdownState), FromSystem8(text));
}

bool IsResumeEnabled() { return g_resume_enabled; }

void SetResumeEnabled(bool enabled) { g_resume_enabled = enabled; }
