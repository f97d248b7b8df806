/*
 * Writes a run-once registry entry that starts the agent again at the current ShutdownState after
 * a reboot. Handle checks the resume switch and the state set by the reboot code, builds the
 * command from the CmdLineArgs and ExeName preferences, chooses the hive by whether the run is for
 * LocalSystem, and names the value by the command's MD5. A process-wide mark stops further entries
 * once one has been written.
 */
#include "agent/driver/reboot_handler.h"

#include <string>

#include "agent/driver/driver_preferences.h"
#include "agent/driver/reboot.h"
#include "common/files/md5.h"
#include "common/foundation/arg_list.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/text_conversions.h"
#include "common/identity/user_token.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/reg_key.h"
#include "common/prefs/reg_value.h"
#include "common/prefs/registry_locations.h"
#include "common/runtime/error_report.h"
#include "common/svc_api/client_proxy.h"

namespace {

constexpr char kResumeEntryNotWrittenText[] =
    "\1\1e\1Cannot record how to resume after the restart: \u201c%1$s\u201d under %2$s";

// Set only after a successful write, so a failed attempt can be retried by a later call.
bool g_written = false;

std::string Value(const PreferenceNameC& name) {
  return Sys8StringBufC(EnvPreferencesC(GetCurrentContext()->GetEnvironment()).GetValueByName(name))
      .Text();
}

bool IsLocalSystem() {
  bool local_system = false;
  return IsRunningAsLocalSystem(&local_system) == 0 && local_system;
}

// Whether the user the run works for is LocalSystem: the requester in a worker run.
bool RunsForLocalSystem() {
  svc_ClientProxyI* proxy = GetCurrentContext()->GetClientProxy();
  if (proxy == nullptr) return IsLocalSystem();
  // Impersonating lets IsLocalSystem test the requester rather than the worker process; the revert
  // happens only when impersonation took effect.
  const bool impersonating = proxy->ImpersonateClient();
  // A requester the proxy cannot act as is no LocalSystem.
  const bool local_system = impersonating && IsLocalSystem();
  if (impersonating) proxy->Revert();
  return local_system;
}

std::string Md5Hex(const std::string& command) {
  const UTF8StringBufC utf8(FromSystem8(command));
  Md5C md5;
  md5.Update(utf8.Text(), utf8.Length());
  md5.Final();
  char hex[Md5C::kHexSize];
  md5.ToHex(hex);
  return hex;
}

}  // namespace

int zud_MSWRebootHandlerC::Handle() {
  const char* state = GetShutdownState();
  if (!IsResumeEnabled() || state == nullptr || g_written) return 0;
  const std::string arguments = Value(PreferenceNames::ExeName);
  // Example: the state install gives -x position=install.
  const std::string position = std::string("-x position=") + state;
  std::string unquoted;
  // Quotes are dropped before searching, so a quoted "-x position=install" among the arguments
  // still marks this as a run an entry started, and no second entry is written.
  for (char c : arguments) {
    if (c != '"') unquoted += c;
  }
  if (unquoted.find(position) != std::string::npos) return 0;
  // The quoted program path comes first, then the position option, then the original arguments:
  // C:\agentsvc.exe with -p app gives "C:\agentsvc.exe" -x position=install -p app.
  const std::string command =
      "\"" + Value(PreferenceNames::CmdLineArgs) + "\" " + position + " " + arguments;

  const bool machine = RunsForLocalSystem();
  // Naming the value by the hash gives the same command the same value name every time.
  const std::string name = Md5Hex(command);
  RegKeyC key(machine ? plat::HKEY_LOCAL_MACHINE : plat::HKEY_CURRENT_USER,
              GetComponentRegistryKey(Components::CommonRunOnce));
  // Value objects are reference-counted: made with new, ended by their last Release.
  auto* value = new StringRegValueC();
  const WideStringBufC wide(FromSystem8(command));
  const bool written = key.CreateKey().Succeeded() && value->SetString(wide.Text()) == 0 &&
                       key.SetValue(name.c_str(), value).Succeeded();
  // The creation reference is dropped on every path, success or failure.
  value->Release();
  if (!written) {
    // Without the entry the agent does not start again after the restart: say so.
    const char* hive = machine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
    GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kResumeEntryNotWritten,
                                kResumeEntryNotWrittenText, command.c_str(), hive);
    ArgListC report;
    report.AddTextArg(command.c_str()).AddTextArg(hive);
    ReportError(kResumeEntryNotWritten, kResumeEntryNotWrittenText, report);
    return 0;
  }
  g_written = true;
  return 1;
}

void ResetResumeEntryForTesting() { g_written = false; }
