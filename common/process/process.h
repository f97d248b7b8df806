// A child process: its argument vector (the first element the program), how it starts (working
// directory, environment, standard handles, the user it runs as), starting it, waiting for it
// while the caller's windows stay alive, and its exit code.
//
// Nothing here reports or logs: every operation answers a status and the caller reports.
#pragma once

#include <cstdint>
#include <memory>

#include "common/files/file_name.h"
#include "common/files/file_stream.h"
#include "common/foundation/arrays.h"
#include "common/foundation/string_handle.h"
#include "common/process/handle_streams.h"
#include "common/process/message_pump.h"
#include "platform/console.h"
#include "platform/process.h"

// Status codes of ProcessC.
inline constexpr std::uint32_t kProcessNotStarted = 0xE1AC0001;
inline constexpr std::uint32_t kProcessStillRunning = 0xE1AC0002;
inline constexpr std::uint32_t kStatusNotImplemented = 0x80004001;
inline constexpr std::uint32_t kStatusNullPointer = 0x80004003;
inline constexpr std::uint32_t kStatusFailed = 0x80004005;
inline constexpr std::uint32_t kStatusInvalidArgument = 0x80070057;

// The exit code while it is not known.
inline constexpr std::uint32_t kExitCodeUnknown = 0xFFFFFFFF;

class ProcessC : public StringArrayC {
 public:
  // Decides which handle the child gets for one standard handle: the agent's own, a file opened
  // for it, or the write end of a pipe whose output the agent collects into a sink.
  class StdIODescC {
   public:
    explicit StdIODescC(plat::HANDLE own_handle);
    virtual ~StdIODescC();
    StdIODescC(const StdIODescC&) = delete;
    StdIODescC& operator=(const StdIODescC&) = delete;

    // Opens the file for the child (null: nothing changes); the folded Win32 error on failure.
    [[nodiscard]] virtual std::uint32_t RedirectToFile(const FileNameC* path);
    // Gives the child the handle (-1 or 0: the agent's own again), dropping an opened file and a
    // capture pipe.
    [[nodiscard]] virtual std::uint32_t SetHandle(plat::HANDLE handle);
    // Releases the agent's copies of what the child now holds.
    virtual std::uint32_t AfterStart() = 0;
    // The end the agent reads captured output from; -1 when nothing is captured.
    virtual plat::HANDLE GetReadHandle() = 0;
    [[nodiscard]] virtual std::uint32_t CaptureTo(OutputStreamC* sink) = 0;

    plat::HANDLE own_handle() const { return own_handle_; }
    plat::HANDLE child_handle() const { return child_handle_; }
    // The null device's path, for a caller that wants the stream discarded.
    const FileNameC& null_device() const { return null_device_; }

   protected:
    // CreateFileW's access and disposition for RedirectToFile.
    virtual plat::DWORD FileAccess() const = 0;
    virtual plat::DWORD FileDisposition() const = 0;
    // Closes the opened file and gives the child the agent's own handle again.
    void ReleaseOpenedFile();

    plat::HANDLE own_handle_;
    plat::HANDLE child_handle_;
    plat::HANDLE opened_file_ = plat::INVALID_HANDLE_VALUE;
    std::unique_ptr<CommPipeC> capture_pipe_;
    FileNameC null_device_;
    OutputStreamC* sink_ = nullptr;
  };

  class StdInDescC : public StdIODescC {
   public:
    StdInDescC();
    std::uint32_t AfterStart() override { return 0; }
    plat::HANDLE GetReadHandle() override { return plat::INVALID_HANDLE_VALUE; }
    // Input cannot be captured: kStatusNotImplemented.
    [[nodiscard]] std::uint32_t CaptureTo(OutputStreamC*) override { return kStatusNotImplemented; }

   protected:
    plat::DWORD FileAccess() const override { return plat::GENERIC_READ; }
    plat::DWORD FileDisposition() const override { return plat::OPEN_EXISTING; }
  };

  class StdOutDescC : public StdIODescC {
   public:
    StdOutDescC() : StdOutDescC(plat::STD_OUTPUT_HANDLE) {}
    std::uint32_t AfterStart() override;
    plat::HANDLE GetReadHandle() override;
    // The child writes into a pipe whose bytes go to the sink (not owned) while the process is
    // waited for.
    [[nodiscard]] std::uint32_t CaptureTo(OutputStreamC* sink) override;
    // One read from the pipe (up to what it holds), handed to the sink: 0, or the folded Win32
    // error of the read (the end of the pipe shows as the broken pipe). *got: the bytes read.
    std::uint32_t ReadCaptured(std::uint32_t* got = nullptr);
    OutputStreamC* sink() const { return sink_; }

   protected:
    explicit StdOutDescC(plat::DWORD which);
    plat::DWORD FileAccess() const override { return plat::GENERIC_WRITE; }
    plat::DWORD FileDisposition() const override { return plat::CREATE_ALWAYS; }
  };

  class StdErrDescC : public StdOutDescC {
   public:
    StdErrDescC() : StdOutDescC(plat::STD_ERROR_HANDLE) {}
  };

  // Called every interval during Wait; false ends the child with exit code 1.
  using WaitCallbackF = bool (*)(ProcessC* process, void* context);

  ProcessC();
  // Does not wait for or end the child.
  ~ProcessC() override;
  ProcessC(const ProcessC&) = delete;
  ProcessC& operator=(const ProcessC&) = delete;

  void SetArguments(const StringArrayC& arguments) { Assign(arguments); }
  // The child's environment, one "name=value" text per element.
  void SetEnvironment(StringArrayC environment);
  void SetHideWindow(bool hide);
  void SetStartFeedback(bool feedback);
  // Takes the primary token of the user to run as (-1: none).
  void SetToken(plat::HANDLE token);
  void SetMessageFilter(MessageFilterF filter) { message_filter_ = filter; }
  void SetWorkingDirectory(const FileNameC& directory);

  // Starts the child: kStatusInvalidArgument without arguments, the failing call's folded Win32
  // error, kStatusNotImplemented when a start with a user's password is not available. After a
  // failure the object can be started again.
  [[nodiscard]] std::uint32_t Start(bool suspended);

  // Waits until the child has ended, pumping the thread's window messages, moving captured
  // output to the sinks, and calling the callback (when not null) every interval ms. 0, or
  // kProcessNotStarted before a successful start.
  std::uint32_t Wait(WaitCallbackF callback, void* context, std::uint32_t interval_ms);
  // 0 with the exit code; kStatusNullPointer, kProcessNotStarted, kProcessStillRunning (the out
  // then 0), or the folded Win32 error.
  [[nodiscard]] std::uint32_t GetExitCode(std::uint32_t* out);

  bool IsStarted() const { return process_handle_ != plat::INVALID_HANDLE_VALUE; }
  plat::HANDLE process_handle() const { return process_handle_; }
  plat::DWORD process_id() const { return information_.dwProcessId; }
  const plat::STARTUPINFOW& startup() const { return startup_; }
  plat::DWORD creation_flags() const { return creation_flags_; }

  // Enables the privilege in the agent's process token; false when that fails or the token
  // does not hold it (the last error then says why).
  static bool EnablePrivilege(const char16_t* name);
  // Whether the calling thread acts as LocalSystem.
  static bool IsRunningAsLocalSystem();
  // Loads the profile of the user of the token (the user name member names it).
  bool LoadProfile(plat::HANDLE token);

  StdInDescC std_in;
  StdOutDescC std_out;
  StdErrDescC std_err;
  // The account to run as (may be "user@domain"), its password and domain.
  StringC user_name;
  StringC password;
  StringC domain;

 private:
  // The start without the retry; the folded error of the failing step. *as_user: the start
  // went through CreateProcessAsUserW.
  std::uint32_t StartOnce(plat::WCHAR* command_line, bool inherit, void* environment,
                          const plat::WCHAR* directory, bool* as_user);
  void CloseProcessHandles();

  std::unique_ptr<FileNameC> working_directory_;
  plat::HANDLE process_handle_ = plat::INVALID_HANDLE_VALUE;
  std::unique_ptr<StringArrayC> environment_;
  MessageFilterF message_filter_ = nullptr;
  plat::STARTUPINFOW startup_{};
  plat::PROCESS_INFORMATION information_{};
  plat::DWORD creation_flags_ = plat::NORMAL_PRIORITY_CLASS | plat::CREATE_SEPARATE_WOW_VDM;
  plat::HANDLE token_ = plat::INVALID_HANDLE_VALUE;
  std::uint32_t exit_code_ = kExitCodeUnknown;
};

// Grants (or revokes) the logon session of the token access to the agent's window station and
// desktop, so that a child started with the token can show windows there.
void GrantWindowStationAndDesktop(plat::HANDLE token, bool grant);
