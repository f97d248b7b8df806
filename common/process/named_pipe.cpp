/*
 * Implements NamedPipeC over Win32. The constructor either creates a server instance with a DACL
 * open to all, or connects as a client and retries while the pipe is busy; on any failure handle_
 * stays -1. Reads, writes and flushes go straight to the handle, and their failures are reported
 * with the name and the system error unless quiet. A failing flush is reported even when quiet,
 * unless no client is connected. Close flushes and, for a server, disconnects its client; only the
 * destructor closes the handle.
 */
#include "common/process/named_pipe.h"

#include <algorithm>

#include "common/files/file_reports.h"
#include "common/kitcore_api/tracer.h"
#include "common/process/handle_streams.h"
#include "common/process/message_pump.h"
#include "common/runtime/error_report.h"
#include "platform/pipe.h"
#include "platform/sync.h"
#include "platform/sysinfo.h"

namespace {

constexpr char kTraceChannel[] = "Communication/Pipe";
// There are six tries with a 100 ms sleep before each retry, so a busy pipe gives up after at
// least 5 × 100 = 500 ms of sleeping.
constexpr int kConnectTries = 6;
constexpr plat::DWORD kConnectRetryMs = 100;
constexpr plat::DWORD kDefaultTimeoutMs = 1000;
constexpr plat::DWORD kDataPollMs = 200;
// Caps one ReadFile so that the count returned fits the int32 result.
constexpr std::uint32_t kMaxReadCount = 0x7FFFFFFF;

constexpr char kSecurityText[] =
    "\1\1e\1Failed to create named pipe %S\1Failed to initialize security descriptor\1Error code "
    "%d";
constexpr char kDaclText[] =
    "\1\1e\1Failed to create named pipe %S\1Failed to set access control list\1Error code %d";
constexpr char kCreateText[] = "\1\1e\1Failed to create named pipe %S\1Error code %d\1";
constexpr char kConnectText[] = "\1\1e\1Failed to connect to named pipe %S\1Error code %d\1";
constexpr char kDisconnectText[] =
    "\1\1e\1Failed to disconnect client connection on named pipe '%S'\1Error code %d\1";
constexpr char kReadText[] = "\1\1e\1Failed to read named pipe '%S'\1Error code %d\1";
constexpr char kWriteText[] = "\1\1e\1Failed to write named pipe '%S'\1Error code %d\1";
constexpr char kFlushText[] = "\1\1e\1Failed to flush named pipe '%S'\1Error code %d\1";
constexpr char kNoLengthText[] =
    "\1\1e\1Impossible to set the length of a named pipe output stream";

}  // namespace

NamedPipeC::NamedPipeC(const StringC& name, std::uint32_t flags, std::uint32_t buffer_size)
    : name_(name), flags_(flags), buffer_size_(buffer_size) {
  // A name beginning with a backslash is used as given; otherwise process-test-pipe becomes
  // \\.\pipe\process-test-pipe.
  const StringC full_name = name.StartsWith(StringC::FromWideText(u"\\"))
                                ? name
                                : StringC::FromWideText(u"\\\\.\\pipe\\") + name;
  if (flags_ & kPipeServer) {
    CreateServer(full_name);
  } else {
    ConnectClient(full_name);
  }
}

// Close first flushes and disconnects a server end. The handle is closed only here, and a failing
// close is reported whatever the flags.
NamedPipeC::~NamedPipeC() {
  TraceLine("Destroying NamedPipe '%S'");
  Close();
  if (IsValidHandle(handle_) && !plat::CloseHandle(handle_)) {
    files_internal::ReportLastWin32Error();
  }
}

void NamedPipeC::TraceLine(const char* format) const {
  if (Quiet()) return;
  TracerI* tracer = ProcessTracer();
  if (tracer != nullptr) tracer->Write(kTraceChannel, nullptr, format, MakeStringArgList(name_));
}

// When quiet the code comes back unreported, so callers can return this result in both cases.
std::uint32_t NamedPipeC::ReportWithError(std::uint32_t code, const char* text, const StringC& name,
                                          plat::DWORD error) const {
  if (Quiet()) return code;
  ArgListC arguments;
  arguments.AddStringArg(name).AddInt32Arg(static_cast<std::int32_t>(error));
  return ReportError(code, text, arguments);
}

// Any failed step returns with handle_ still -1, which IsOpen shows.
void NamedPipeC::CreateServer(const StringC& full_name) {
  TraceLine("Creating NamedPipe '%S'");
  // A present but null DACL: every user may connect.
  plat::SECURITY_DESCRIPTOR descriptor{};
  if (!plat::InitializeSecurityDescriptor(&descriptor, plat::SECURITY_DESCRIPTOR_REVISION)) {
    ReportWithError(kPipeSecurityFailed, kSecurityText, name_, plat::GetLastError());
    return;
  }
  if (!plat::SetSecurityDescriptorDacl(&descriptor, 1, nullptr, 0)) {
    ReportWithError(kPipeDaclFailed, kDaclText, name_, plat::GetLastError());
    return;
  }
  plat::SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = &descriptor;
  // The server handle is inheritable by child processes.
  attributes.bInheritHandle = 1;
  WideStringBufC wide(full_name);
  plat::HANDLE pipe = plat::CreateNamedPipeW(
      wide.Text(), plat::PIPE_ACCESS_DUPLEX,
      plat::PIPE_TYPE_BYTE | plat::PIPE_READMODE_BYTE | plat::PIPE_WAIT,
      plat::PIPE_UNLIMITED_INSTANCES, buffer_size_, buffer_size_, kDefaultTimeoutMs, &attributes);
  if (pipe == plat::INVALID_HANDLE_VALUE) {
    ReportWithError(kPipeCreateFailed, kCreateText, full_name, plat::GetLastError());
    return;
  }
  handle_ = pipe;
}

void NamedPipeC::ConnectClient(const StringC& full_name) {
  TraceLine("Connecting to NamedPipe '%S'");
  WideStringBufC wide(full_name);
  plat::DWORD error = 0;
  // Only ERROR_PIPE_BUSY is retried. A missing pipe or any other error breaks out after the first
  // CreateFileW, and that last error is the one reported.
  for (int attempt = 0; attempt < kConnectTries; ++attempt) {
    if (attempt > 0) plat::Sleep(kConnectRetryMs);
    plat::HANDLE pipe = plat::CreateFileW(wide.Text(), plat::GENERIC_READ | plat::GENERIC_WRITE, 0,
                                          nullptr, plat::OPEN_EXISTING, 0, nullptr);
    if (pipe != plat::INVALID_HANDLE_VALUE) {
      handle_ = pipe;
      return;
    }
    error = plat::GetLastError();
    if (error != plat::ERROR_PIPE_BUSY) break;
  }
  ReportWithError(kPipeConnectFailed, kConnectText, full_name, error);
}

std::int32_t NamedPipeC::Read(void* buffer, std::uint32_t count) {
  if (!IsOpen()) return 0;
  if (flags_ & kPipePumpMessages) {
    plat::DWORD available = 0;
    // The loop ends when data is available or when PeekNamedPipe fails (the other end gone, or no
    // client yet). ReadFile then returns the data or the error.
    while (plat::PeekNamedPipe(handle_, nullptr, 0, nullptr, &available, nullptr) &&
           available == 0) {
      // The pipe's handle wakes the wait as soon as data comes (or the other end goes).
      plat::MsgWaitForMultipleObjects(1, &handle_, 0, kDataPollMs, plat::QS_ALLINPUT);
      PumpMessages(nullptr, false);
    }
  }
  plat::DWORD read = 0;
  if (!plat::ReadFile(handle_, buffer, std::min(count, kMaxReadCount), &read, nullptr)) {
    const plat::DWORD error = plat::GetLastError();
    // The other end gone is the end of the stream; anything else is a failure, not an end.
    if (error == plat::ERROR_BROKEN_PIPE) return 0;
    ReportWithError(kPipeReadFailed, kReadText, name_, error);
    return -1;
  }
  return static_cast<std::int32_t>(read);
}

std::uint32_t NamedPipeC::Write(const void* data, std::uint32_t count) {
  // An unopened pipe fails without a report.
  if (!IsOpen()) return kPipeWriteFailed;
  plat::DWORD error = 0;
  if (!WriteWhole(handle_, data, count, &error)) {
    return ReportWithError(kPipeWriteFailed, kWriteText, name_, error);
  }
  return 0;
}

std::uint32_t NamedPipeC::Flush() {
  if (handle_ == nullptr) return 0;
  if (plat::FlushFileBuffers(handle_)) return 0;
  const plat::DWORD error = plat::GetLastError();
  // A pipe without a connected client answers the code without a report.
  if (error == plat::ERROR_PIPE_NOT_CONNECTED) return kPipeFlushFailed;
  // Reported also when quiet.
  ArgListC arguments;
  arguments.AddStringArg(name_).AddInt32Arg(static_cast<std::int32_t>(error));
  return ReportError(kPipeFlushFailed, kFlushText, arguments);
}

std::uint32_t NamedPipeC::Close() {
  const std::uint32_t status = Flush();
  // A client, or a server that never opened, only flushes. A server's failed disconnect replaces
  // the flush status; otherwise the flush status is returned.
  if (!(flags_ & kPipeServer) || !IsOpen()) return status;
  if (!plat::DisconnectNamedPipe(handle_)) {
    return ReportWithError(kPipeDisconnectFailed, kDisconnectText, name_, plat::GetLastError());
  }
  return status;
}

std::uint32_t NamedPipeC::SetLength(std::int64_t) {
  // A pipe has no length, so every call returns the code, reported unless quiet.
  if (Quiet()) return kPipeNoLength;
  return ReportErrorNoArgs(kPipeNoLength, kNoLengthText);
}
