// Shared pieces of the process area: the record of a process behind its handles, what a start
// needs prepared, and the times of a process from /proc. Only platform/linux/ includes this.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/fs_internal.h"
#include "platform/linux/security_internal.h"
#include "platform/linux/sync_internal.h"
#include "platform/process.h"

namespace plat::process {

// ---- Times ------------------------------------------------------------------------------------

// What /proc/<pid>/stat tells of a process, as FILETIME counts.
struct StatTimes {
  std::uint64_t creation = 0;  // since 1601 UTC; 0 when unknown
  std::uint64_t kernel = 0;    // 100 ns units
  std::uint64_t user = 0;
};
// Of a process (0: the calling one); false when it cannot be read.
bool ReadStatTimes(pid_t pid, StatTimes* times);
// Now as a FILETIME count.
std::uint64_t NowFileTime();

// ---- Process records ----------------------------------------------------------------------------

// One process as the layer knows it, shared by every handle on it (CreateProcessW's process and
// thread handles, OpenProcess's). A process the layer started (a child) is reaped here once it has
// ended; any other is only watched.
class ProcessRecord {
 public:
  // A child the layer started: its pidfd and the read end of its exit code pipe.
  static std::shared_ptr<ProcessRecord> ForChild(pid_t pid, fs::UniqueFd pidfd,
                                                 fs::UniqueFd exit_pipe);
  // A process the layer did not start (OpenProcess); null with the last error set.
  static std::shared_ptr<ProcessRecord> ForOther(pid_t pid);
  // The record of a child of the layer that has a live handle, if any.
  static std::shared_ptr<ProcessRecord> FindChild(pid_t pid);
  ~ProcessRecord();
  ProcessRecord(const ProcessRecord&) = delete;
  ProcessRecord& operator=(const ProcessRecord&) = delete;

  pid_t pid() const { return pid_; }
  int pidfd() const { return pidfd_.get(); }
  // Whether the process has ended (a child is reaped the first time this finds it so).
  bool Ended();
  // STILL_ACTIVE or the exit code; false with the error when it cannot be known.
  bool ExitCode(DWORD* code, DWORD* error);
  // SIGKILL, the code remembered as its exit code. 0 or an error code.
  DWORD Terminate(DWORD code);
  // The process's times (exit 0 while it runs). False with the error when unknown.
  bool Times(StatTimes* times, std::uint64_t* exit_time, DWORD* error);
  // Found to have no program file (a kernel thread, or ended and not reaped): for good.
  void MarkWithoutProgramFile() { without_program_file_ = true; }
  bool KnownWithoutProgramFile() const { return without_program_file_; }

 private:
  ProcessRecord(pid_t pid, fs::UniqueFd pidfd, bool child);
  // Reaps an ended child and keeps what it left. Called with lock_ held.
  void CollectLocked();

  const pid_t pid_;
  fs::UniqueFd pidfd_;
  const bool child_;
  fs::UniqueFd exit_pipe_;
  std::mutex lock_;
  bool ended_ = false;
  bool code_known_ = false;
  DWORD exit_code_ = STILL_ACTIVE;
  bool terminated_ = false;  // TerminateProcess sent the signal
  DWORD terminate_code_ = 0;
  StatTimes times_;          // creation, and once ended the last times read
  bool times_read_ = false;  // another's process: read when first asked for
  std::atomic<bool> without_program_file_{false};
  std::uint64_t exit_time_ = 0;
};

// A process or thread handle's object: waitable, signalled once the process has ended.
class ProcessObject : public fs::HandleObject, public sync::Waitable {
 public:
  ProcessObject(std::shared_ptr<ProcessRecord> process, DWORD access, bool thread)
      : record(std::move(process)), access(access), is_thread(thread) {}
  sync::Take TryTake(std::uint32_t thread_id) override;
  bool IsSignalled(std::uint32_t thread_id) override;
  void Untake(std::uint32_t) override {}
  sync::WakeSource GetWakeSource() override;

  const std::shared_ptr<ProcessRecord> record;
  const DWORD access;
  const bool is_thread;
};

// The object of a process handle (not a thread's), or null with ERROR_INVALID_HANDLE.
std::shared_ptr<ProcessObject> ProcessOfHandle(HANDLE handle);
// The process id behind a process handle, GetCurrentProcess included; nothing for any other.
std::optional<pid_t> ProcessIdOfHandle(HANDLE handle);

// ---- Starting -----------------------------------------------------------------------------------

// CreateProcessW's start (identity empty) and CreateProcessAsUserW's (the token's user), the
// arguments checked by the callers. Sets the last error.
BOOL StartProgram(std::optional<TokenIdentity> identity, const WCHAR* application_name,
                  const WCHAR* command_line, BOOL inherit_handles, DWORD creation_flags,
                  const void* environment, const WCHAR* current_directory,
                  const STARTUPINFOW* startup, PROCESS_INFORMATION* information);

// What a start of a command line runs, as CreateProcessW finds it: the Linux program, its argv and
// the caller's environment with the exact command line in it (UTF-8). 0 or an error code.
struct ProgramCommand {
  std::string program;
  std::vector<std::string> argv;
  std::vector<std::string> envp;
};
DWORD PrepareProgramCommand(std::u16string_view command_line, ProgramCommand* command);
// In a forked child just before execve: every signal back to its default action and none blocked,
// as a new program expects. System calls only.
void ResetSignalsForExec();
// The NULL-terminated pointer array of texts, for execve.
std::vector<char*> PointersOf(std::vector<std::string>& texts);

// The Win32 error of a start that failed with the errno.
DWORD StartErrorOf(int error);

// The environment entry that carries a process's Terminal Services session ("NAME=<id>").
std::string SessionEntry(DWORD session);
// Whether an environment entry sets the variable.
bool EntryNames(std::string_view entry, std::string_view name);

// The layer's environment variable entries for a child: the exact command line, and the exit code
// pipe's descriptor in the child with the starter's process id.
std::string CommandLineEntry(std::u16string_view command_line);
std::string ExitPipeEntry(int child_descriptor);

// The password field of the account's line in a shadow-format database ("name:hash:..."), the
// first line whose name is the account; nothing when no line is.
std::optional<std::string_view> ShadowHashOf(std::string_view database, std::string_view account);

// The Win32 error of a program that could not be started, from the errno of its exec.
DWORD StartError(int error);

}  // namespace plat::process
