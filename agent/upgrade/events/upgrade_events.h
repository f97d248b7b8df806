// The upgrade agent's events: one event per outcome of a patch (and per patch command run),
// written into the run's event file, and for a patch that waits for a restart a copy into a
// second file that is delivered after the restart. At the end of the patch step the run's file
// is moved into the upload directory under the name of the rule "Log" and offered to the
// uploader library; the restart's file is parked in "PendingReboot" beside the upload directory,
// moved into place at the next restart, and the uploader program is registered to run once then.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "agent/upgrade/eventlog/event_log.h"
#include "common/files/file_name.h"
#include "common/foundation/string_handle.h"

// The result codes of an upgrade event.
inline constexpr int kEventInstalled = 0;
inline constexpr int kEventRebootRequired = 1;
inline constexpr int kEventNotRequired = 3;
inline constexpr int kEventFailed = 4;
inline constexpr int kEventPatchUnreadable = 5;

// Log messages of the hand-over.
inline constexpr std::uint32_t kEventLogRenameFailedMessage = 0xE1A50020;
inline constexpr std::uint32_t kEventLogOutsideUploadMessage = 0xE1A50021;

// What a run may set in place of the clock, the GUID source and the uploader's place (tests).
struct UpgradeEventHooksS {
  std::function<StringC()> timestamp;  // GetEventTimestamp when not set
  std::function<StringC()> new_guid;   // a new GUID's text when not set
  // The folder, relative to the program's, the uploader library is looked for in first; null:
  // the suite's installation.
  const FileNameC* uploader_directory = nullptr;
};

// The current local date and time, "20240131T235959"; "Invalid date/time" when it cannot be
// formed.
StringC GetEventTimestamp();

// The event-log settings of the current store (EventLogs, UploadEventLogs, MachineName,
// MachineId, UserId, the components "Common" and "InstallationAgent", the rule "Log" and the
// names derived from it). The user's components are loaded only when read_user_layers is set:
// an instance that runs as root takes none of what a user may write.
void PrepareEventLogSettings(bool read_user_layers);

// The run's two event writers and what they are given.
class UpgradeEventLogsC {
 public:
  explicit UpgradeEventLogsC(UpgradeEventHooksS hooks = {}) : hooks_(std::move(hooks)) {}

  // One event (see WriteUpgradeEvent).
  void Write(const std::string& package_name, int code, const std::string& command_line,
             int exit_code);
  // Hands the files on (see SendEventLogs).
  void Send();

  EvlEventLogWriterC* RunWriter() { return &run_; }
  EvlEventLogWriterC* RebootWriter() { return &reboot_; }

 private:
  UpgradeEventHooksS hooks_;
  EvlEventLogWriterC run_;
  EvlEventLogWriterC reboot_;
};

// Writes the event of one outcome (package name in the system code page) into the run writer;
// for kEventRebootRequired also a copy whose result reads "success" into the reboot writer.
void WriteUpgradeEvent(EvlEventLogWriterC* run, EvlEventLogWriterC* reboot,
                       const std::string& package_name, int code, const std::string& command_line,
                       int exit_code, const UpgradeEventHooksS& hooks = {});

// Hands the written files on. A file whose move into the upload directory fails stays where it
// was written (logged), and nothing is deleted; a name that would leave the upload directory's
// tree is refused the same way.
void SendEventLogs(EvlEventLogWriterC* run, EvlEventLogWriterC* reboot,
                   const UpgradeEventHooksS& hooks = {});

// The uploader library's "UplUpload" with the seven texts; its result, or the binding's failure.
std::uint32_t CallUplUpload(const char* const (&texts)[7], const FileNameC* library_directory);
