/*
 * Records the outcome of each package install as an event, then moves the event files to where
 * they are uploaded. WriteUpgradeEvent builds one EvlEventC from the installed application's
 * launch request and the preferences, and writes it through the run writer. For a reboot-required
 * outcome it also writes the event through the reboot writer. SendEventLogs then closes each
 * writer that wrote. It renames the run file into the upload directory and calls the uploader, and
 * it parks the reboot file under PendingReboot, hands it to a move-on-reboot step and adds a
 * RunOnce command. The preference names it reads (EventLogRule, EventLogFile, EventLogExtension)
 * are the ones PrepareEventLogSettings writes, and the hooks can replace the timestamp, the GUID
 * and the uploader's directory.
 */
#include "agent/upgrade/events/upgrade_events.h"

#include <memory>
#include <string>

#include "agent/download/client/upload_directory.h"
#include "agent/download/client/uploader.h"
#include "agent/driver_base/move_strategies.h"
#include "agent/install/installer/find_existing.h"
#include "agent/install/records/launch_request.h"
#include "agent/objectmodel/objects/guid.h"
#include "common/files/file_service.h"
#include "common/foundation/text_conversions.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_msw_preferences.h"
#include "common/prefs/registry_locations.h"
#include "common/runtime/com_string.h"
#include "common/runtime/iso_date_time.h"
#include "common/runtime/version_info.h"
#include "platform/registry.h"

namespace {

// Positional arguments: the file that stays, then the target it could not be moved to.
constexpr char kRenameFailedText[] =
    "\1\1e\1The event log %1$s could not be moved to %2$s; it stays for the next run";
// Positional arguments: the target, the upload directory, then the file that stays.
constexpr char kOutsideUploadText[] =
    "\1\1e\1The event log name %1$s leaves the upload directory %2$s; the event log %3$s stays";

// Indexes of the version resource's strings.
constexpr int kProductNameIndex = VersionC::kProductName;
constexpr int kProductVersionIndex = VersionC::kProductVersion;

// Stored as the RunOnce value's data; sizeof includes the terminating NUL, which REG_SZ data
// carries.
constexpr char kSendAgentCommand[] = "sendagent -t machine";

StringC A(const char* text) { return FromAscii(text); }

void Set(env_EnvironmentC* group, const char* name, const StringC& value) {
  EvlSetValue(group, A(name), value);
}

// A hook, when set, replaces the clock, which lets the tests get fixed times.
StringC Timestamp(const UpgradeEventHooksS& hooks) {
  return hooks.timestamp ? hooks.timestamp() : GetEventTimestamp();
}

// As with the timestamp, a hook takes precedence over a newly generated GUID.
StringC NewGuidText(const UpgradeEventHooksS& hooks) {
  if (hooks.new_guid) return hooks.new_guid();
  GuidC guid;
  guid.Generate();
  return guid.ToText();
}

// The text after the last separator of the set; the whole text when there is none.
StringC TextAfterLast(const StringC& text, const char* separators) {
  // With "/" as the set, "logs/install.evl" gives "install.evl"; with ".", "install.evl" gives
  // "evl"; "install" with "." gives "install", since at is negative.
  const std::int32_t at = text.FindLastOf(A(separators));
  return at < 0 ? text : text.Substring(at + 1);
}

// The result's type and description of the code; both empty for a code without a text.
void ResultTexts(int code, const std::string& package, const std::string& version,
                 const std::string& command_line, int exit_code, std::string* type,
                 std::string* description) {
  // For package "Editor" and version "1.2" this is "\"Editor[Common](1.2)\"", quotes included.
  const std::string name = "\"" + package + "[Common](" + version + ")\"";
  const std::string ran = ". Execute returned \"started successfully\". Command \"" + command_line +
                          "\" returned exit code " + std::to_string(exit_code);
  // Installed and reboot-required share the description and differ only in type. Not-required and
  // an unreadable patch do not mention the command or its exit code.
  switch (code) {
    case kEventInstalled:
    case kEventRebootRequired:
      *type = code == kEventInstalled ? "success" : "rebootrequired";
      *description = "Install OK " + name + ran;
      return;
    case kEventNotRequired:
      *type = "notrequired";
      *description = "Installation NOT APPLICABLE " + name + ".";
      return;
    case kEventFailed:
      *type = "failure";
      *description = "Install FAILED " + name + ran;
      return;
    case kEventPatchUnreadable:
      *type = "failure";
      *description = "Install FAILED " + name + ". MSI Patch file could not be successfully loaded.";
      return;
    // Set is still called with these empty texts, so the event's TYPE and DESCRIPTION_VALUE exist
    // but are empty.
    default:
      type->clear();
      description->clear();
  }
}

// Each call stores a new DateTime and GUID (unless the hooks return the same texts), so every
// ResolveUploadPlace call gets values of its own.
void SetDateAndGuid(EnvMSWPreferencesC* preferences, const UpgradeEventHooksS& hooks) {
  preferences->SetValueByName(A("DateTime"), Timestamp(hooks));
  preferences->SetValueByName(A("GUID"), NewGuidText(hooks));
}

// The file service reports success as 0.
bool RenameFile(const FileNameC& source, const FileNameC& target) {
  return GetFileService()->Rename(&source, &target) == 0;
}

// Creates or opens the CommonRunOnce key under HKEY_LOCAL_MACHINE, then sets a value named after
// the given text that holds kSendAgentCommand; if the key cannot be created, nothing is written.
void WriteRunOnce(const StringC& name) {
  const std::string key_path = ToSystem8(GetComponentRegistryKey(Components::CommonRunOnce));
  plat::HKEY key = nullptr;
  if (plat::RegCreateKeyExA(plat::HKEY_LOCAL_MACHINE, key_path.c_str(), 0, nullptr, 0,
                            plat::KEY_WRITE, nullptr, &key, nullptr) != plat::ERROR_SUCCESS) {
    return;
  }
  const std::string value_name = ToSystem8(name);
  plat::RegSetValueExA(key, value_name.c_str(), 0, plat::REG_SZ,
                       reinterpret_cast<const std::uint8_t*>(kSendAgentCommand),
                       sizeof kSendAgentCommand);
  plat::RegCloseKey(key);
}

// The upload directory of the rule "Log", and whether the file name keeps the target in the
// upload directory's tree.
struct UploadPlaceS {
  // The upload directory resolved from EventLogRule.
  FileNameC directory;
  // The directory joined with the EventLogFile value.
  FileNameC target;
  // Stays false unless both the target's parent and the directory are at or below the base
  // directory.
  bool inside = false;
};

// The directory is resolved before the file's time and GUID are set, the name after.
UploadPlaceS ResolveUploadPlace(EnvMSWPreferencesC* preferences, const UpgradeEventHooksS& hooks) {
  UploadPlaceS place;
  const StringC kind = preferences->GetValueByName(A("UploadType"));
  // The base is also resolved, with an empty rule; it is the tree that both the directory and the
  // target must stay in.
  ResolveUploadDirectory(&place.directory, kind, preferences->GetValueByName(A("EventLogRule")));
  SetDateAndGuid(preferences, hooks);
  FileNameC base;
  ResolveUploadDirectory(&base, kind, StringC());
  // EventLogFile is read only after SetDateAndGuid, so its value is taken once DateTime and GUID
  // hold their new texts.
  place.target = FileNameC::FromParentAndChild(&place.directory,
                                               preferences->GetValueByName(A("EventLogFile")));
  place.inside = IsPathAtOrBelow(place.target.GetParent(), base) &&
                 IsPathAtOrBelow(place.directory, base);
  return place;
}

// The third argument defaults to empty, for the message that needs only two.
void LogStays(std::uint32_t id, const char* text, const StringC& first, const StringC& second,
              const StringC& third = StringC()) {
  GetLogManager()->LogMessage('G', 0, id, text, ToSystem8(first).c_str(),
                              ToSystem8(second).c_str(), ToSystem8(third).c_str());
}

// Whether the target lies in the upload directory's tree; a name that leaves it is logged with
// the file that stays.
bool IsInsideOrLogged(const UploadPlaceS& place, const FileNameC& source) {
  if (!place.inside) {
    LogStays(kEventLogOutsideUploadMessage, kOutsideUploadText, place.target.GetText(),
             place.directory.GetText(), source.GetText());
  }
  return place.inside;
}

}  // namespace

// Local time; if the time is invalid or cannot be formatted, the fixed text "Invalid date/time" is
// returned, so an event always has a DATETIME.
StringC GetEventTimestamp() {
  IsoDateTimeC now;
  now.SetNow(kZoneKindLocal);
  StringC text;
  if (!now.IsValid() || now.ToString(&text, false) != 0) return A("Invalid date/time");
  return text;
}

// Defaults are set before any layer is loaded. The Common and InstallationAgent layers loaded with
// true are always read; the ones loaded with false are read only when read_user_layers is set.
void PrepareEventLogSettings(bool read_user_layers) {
  EnvMSWPreferencesC preferences;
  preferences.SetValueByName(A("EventLogs"), A("false"));
  preferences.SetValueByName(A("UploadEventLogs"), A("True"));
  // The computer name in lower case, for example "WS042" becomes "ws042".
  preferences.SetValueByName(A("MachineName"),
                             preferences.GetValueByName(A("ComputerName")).ToLower());
  // The stored text is the reference "$(MachineName)", not the name itself.
  preferences.SetValueByName(A("MachineId"), A("$(MachineName)"));
  preferences.SetValueByName(A("UserId"), A("$(UserName)"));
  const StringC separator;
  preferences.LoadComponent(Components::Common, true, separator);
  preferences.LoadComponent(Components::InstallationAgent, true, separator);
  if (read_user_layers) {
    preferences.LoadComponent(Components::Common, false, separator);
    preferences.LoadComponent(Components::InstallationAgent, false, separator);
  }
  preferences.LoadComponentValueByName(Components::Rules, true, A("Log"), separator);
  const StringC rule = preferences.GetValueByName(A("Log"), false);
  // For the rule "logs/install.evl", EventLogFile becomes "install.evl" and EventLogExtension
  // becomes "evl". An empty rule turns EventLogs off and leaves EventLogFile as the loaded layers
  // had it.
  if (!rule.IsEmpty()) {
    const StringC file = TextAfterLast(rule, "/");
    preferences.SetValueByName(A("EventLogRule"), rule);
    preferences.SetValueByName(A("EventLogFile"), file);
    preferences.SetValueByName(A("EventLogExtension"), TextAfterLast(file, "."));
  } else {
    preferences.SetValueByName(A("EventLogs"), A("False"));
  }
  // A file name without a dot gets ".log". For example, the rule "logs/install" first gives the
  // extension "install", and then the name "install.log" with the extension "log".
  const StringC expanded_file = preferences.GetValueByName(A("EventLogFile"));
  if (expanded_file.FindChar('.') < 0) {
    preferences.SetValueByName(A("EventLogFile"), expanded_file.Concat(A(".log")));
    preferences.SetValueByName(A("EventLogExtension"), A("log"));
  }
}

void UpgradeEventLogsC::Write(const std::string& package_name, int code,
                              const std::string& command_line, int exit_code) {
  WriteUpgradeEvent(&run_, &reboot_, package_name, code, command_line, exit_code, hooks_);
}

void UpgradeEventLogsC::Send() { SendEventLogs(&run_, &reboot_, hooks_); }

void WriteUpgradeEvent(EvlEventLogWriterC* run, EvlEventLogWriterC* reboot,
                       const std::string& package_name, int code, const std::string& command_line,
                       int exit_code, const UpgradeEventHooksS& hooks) {
  // An empty package name skips the lookup; the version and the policy properties come only from
  // an installed application that was found.
  LaunchRequestC request;
  const bool found =
      !package_name.empty() &&
      FindInstalledApplication(&request, QVTStringC::FromText(package_name.c_str())) != nullptr;
  const std::string version = found ? request.GetPackageVersion().CStr() : "";

  // The function owns the event. Both writers remove it again before returning, so no writer is
  // left holding a pointer to it.
  auto event = std::make_unique<EvlEventC>();
  EnvMSWPreferencesC preferences;
  Set(event->EventGroup(), "OBJECT", A("package"));
  Set(event->EventGroup(), "TYPE", A("install"));
  Set(event->SourceGroup(), "SOFTWARE_NAME", FromSystem8(GetOwnVersionText(kProductNameIndex).get()));
  Set(event->SourceGroup(), "SOFTWARE_VERSION",
      FromSystem8(GetOwnVersionText(kProductVersionIndex).get()));
  Set(event->SourceGroup(), "MACHINE_NAME", preferences.GetValueByName(A("MachineId")));
  // An empty ComputerDomain or UserLogonDomain makes Write leave the DOMAIN attribute off.
  Set(event->SourceGroup(), "MACHINE_DOMAIN", preferences.GetValueByName(A("ComputerDomain")));
  Set(event->SourceGroup(), "USER_NAME", preferences.GetValueByName(A("UserId")));
  Set(event->SourceGroup(), "USER_DOMAIN", preferences.GetValueByName(A("UserLogonDomain")));
  env_EnvironmentC* properties = event->PropertiesGroup();
  Set(properties, "policy target type", A("computer"));
  if (found) {
    const LaunchPolicyT& policy = request.GetPolicy();
    const std::pair<const char*, const StringC*> optional[] = {
        {"policy name", &policy.policy_name},
        {"policy GUID", &policy.policy_guid},
        {"postpone period start", &policy.postpone_period_start},
        {"postpone latest", &policy.postpone_period_end},
        {"object ID", &policy.package_object_id},
    };
    // Policy properties with empty values are left out, while the package name and version are
    // always set, even when empty.
    for (const auto& [name, value] : optional) {
      if (!value->IsEmpty()) Set(properties, name, *value);
    }
  }
  Set(properties, "package name", FromSystem8(package_name));
  Set(properties, "package version", FromSystem8(version));
  Set(event->EventGroup(), "DATETIME", Timestamp(hooks));
  Set(event->EventGroup(), "DATETIME_ENCODING", A("iso"));
  // Add puts the event at the front, so run->First() below is this event.
  run->Add(event.get());

  std::string type;
  std::string description;
  ResultTexts(code, package_name, version, command_line, exit_code, &type, &description);
  Set(run->First()->ResultGroup(), "TYPE", FromSystem8(type));
  Set(run->First()->ResultGroup(), "DESCRIPTION_VALUE", FromSystem8(description));
  // Opens a temporary file when the run writer has none.
  run->WriteFirst();
  EvlEventC* taken = run->RemoveFirst();
  // The same event goes into the reboot file with the type "success". The run file keeps
  // "rebootrequired", since its block was already written.
  if (code == kEventRebootRequired && taken != nullptr) {
    Set(taken->ResultGroup(), "TYPE", A("success"));
    reboot->Add(taken);
    reboot->WriteFirst();
    reboot->RemoveFirst();
  }
}

// Only writers that wrote an event are handled; Close writes the tail before the file is moved.
void SendEventLogs(EvlEventLogWriterC* run, EvlEventLogWriterC* reboot,
                   const UpgradeEventHooksS& hooks) {
  FileServiceI* files = GetFileService();
  EnvMSWPreferencesC preferences;
  if (run->HasWritten()) {
    run->Close();
    const FileNameC source(run->GetPath());
    const UploadPlaceS place = ResolveUploadPlace(&preferences, hooks);
    if (IsInsideOrLogged(place, source)) {
      (void)files->CreateDirectory(&place.directory, true);
      // The file goes only where the rename put it: a failed rename keeps it for the next run.
      if (!RenameFile(source, place.target)) {
        LogStays(kEventLogRenameFailedMessage, kRenameFailedText, source.GetText(),
                 place.target.GetText());
      }
      // The pattern covers every file with the extension in the directory, for example "D\*.evl".
      // This includes files that earlier failed renames left there, and the upload runs whether or
      // not this rename succeeded.
      if (preferences.GetBoolByName(A("UploadEventLogs"), false)) {
        const std::string pattern =
            ToSystem8(FileNameC::FromParentAndChild(
                          &place.directory,
                          A("*.").Concat(preferences.GetValueByName(A("EventLogExtension"))))
                          .GetText());
        // The seven texts are passed as they are; the result is ignored.
        const char* const texts[7] = {pattern.c_str(), "True", "Log", "", "", "", ""};
        (void)CallUplUpload(texts, hooks.uploader_directory);
      }
    }
  }
  if (reboot->HasWritten()) {
    reboot->Close();
    const FileNameC source(reboot->GetPath());
    // A second resolution stores a new DateTime and GUID, so the reboot target's name can differ
    // from the run file's.
    const UploadPlaceS place = ResolveUploadPlace(&preferences, hooks);
    if (!IsInsideOrLogged(place, source)) return;
    // PendingReboot is a sibling of the upload directory: for "X\Y" it is "X\PendingReboot".
    const FileNameC upload_parent = place.directory.GetParent();
    const FileNameC pending = FileNameC::FromParentAndChild(&upload_parent, A("PendingReboot"));
    (void)files->CreateDirectory(&pending, true);
    const FileNameC parked =
        FileNameC::FromParentAndChild(&pending, place.target.GetLastComponent());
    // The parked file keeps the target's last name component.
    const bool parked_ok = RenameFile(source, parked);
    if (!parked_ok) {
      LogStays(kEventLogRenameFailedMessage, kRenameFailedText, source.GetText(), parked.GetText());
    }
    // If parking failed, the move starts from the original file, so the target is still requested
    // either way.
    zud_MoveOnRebootC mover(nullptr, "");
    (void)mover.Move(ToSystem8((parked_ok ? parked : source).GetText()).c_str(),
                     ToSystem8(place.target.GetText()).c_str());
    // The value is named after the GUID that the reboot's resolution just stored.
    WriteRunOnce(preferences.GetValueByName(A("GUID")));
  }
}

// The directory is where the uploader library is looked for; a hook can point it elsewhere.
std::uint32_t CallUplUpload(const char* const (&texts)[7], const FileNameC* library_directory) {
  return UploadFiles(texts, library_directory);
}
