// Waiting for a ProcessC while the thread's window messages are pumped, and its exit code.
#include "common/process/last_error.h"
#include "common/process/process.h"
#include "common/runtime/timestamp.h"
#include "platform/pipe.h"
#include "platform/sync.h"
#include "platform/window_station.h"

namespace {

constexpr plat::DWORD kTurnMs = 100;
// Time units per millisecond.
constexpr std::int64_t kUnitsPerMs = kTimeUnitsPerSecond / 1000;

// Moves what has arrived on a capturing descriptor's pipe to its sink; true when something came.
// *open becomes false once the pipe has ended (every writer gone, everything read).
bool MoveArrivedOutput(ProcessC::StdOutDescC* descriptor, bool* open) {
  if (descriptor->sink() == nullptr) return false;
  plat::DWORD available = 0;
  if (!plat::PeekNamedPipe(descriptor->GetReadHandle(), nullptr, 0, nullptr, &available, nullptr)) {
    *open = false;
    return false;
  }
  if (available == 0) return false;
  descriptor->ReadCaptured();
  return true;
}

// Reads until the pipe ends (every holder of its write end has closed it).
void DrainOutput(ProcessC::StdOutDescC* descriptor) {
  if (descriptor->sink() == nullptr) return;
  std::uint32_t got = 0;
  while (descriptor->ReadCaptured(&got) == 0 && got > 0) {
  }
}

}  // namespace

std::uint32_t ProcessC::Wait(WaitCallbackF callback, void* context, std::uint32_t interval_ms) {
  // Without a child there is nothing that could ever end the wait.
  if (!IsStarted()) return kProcessNotStarted;
  DateTimeC last_call = DateTimeC::Now(false);
  plat::HCURSOR busy = plat::LoadCursorA(nullptr, plat::IDC_APPSTARTING);
  plat::HCURSOR previous = plat::SetCursor(busy);
  plat::DWORD timeout = 0;
  bool terminated = false;
  // The capture pipes are waited on with the process and the thread's input, so that output is
  // taken as it comes, not at the next turn; a pipe that has ended is left out.
  bool out_open = std_out.sink() != nullptr;
  bool err_open = std_err.sink() != nullptr;
  for (;;) {
    plat::HANDLE handles[3] = {information_.hProcess};
    plat::DWORD count = 1;
    if (out_open) handles[count++] = std_out.GetReadHandle();
    if (err_open) handles[count++] = std_err.GetReadHandle();
    const plat::DWORD result =
        plat::MsgWaitForMultipleObjects(count, handles, 0, timeout, plat::QS_ALLINPUT);
    // A failed wait would fail on every turn.
    if (result == plat::WAIT_OBJECT_0 || result == plat::WAIT_FAILED) break;
    timeout = kTurnMs;
    if (MoveArrivedOutput(&std_out, &out_open)) timeout = 0;
    if (MoveArrivedOutput(&std_err, &err_open)) timeout = 0;
    PumpMessages(message_filter_, true);
    plat::SetCursor(busy);
    if (callback != nullptr && !terminated) {
      const DateTimeC now = DateTimeC::Now(false);
      if (now.Difference(last_call).Count() >=
          static_cast<std::int64_t>(interval_ms) * kUnitsPerMs) {
        last_call = now;
        if (!callback(this, context)) {
          // The loop goes on until the process has ended.
          terminated = plat::TerminateProcess(information_.hProcess, 1) != 0;
        }
      }
    }
  }
  DrainOutput(&std_out);
  DrainOutput(&std_err);
  plat::SetCursor(previous);
  return 0;
}

std::uint32_t ProcessC::GetExitCode(std::uint32_t* out) {
  if (out == nullptr) return kStatusNullPointer;
  *out = 0;
  if (!IsStarted()) return kProcessNotStarted;
  if (exit_code_ == kExitCodeUnknown) {
    if (plat::WaitForSingleObject(process_handle_, 0) != plat::WAIT_OBJECT_0) {
      return kProcessStillRunning;
    }
    plat::DWORD code = 0;
    if (!plat::GetExitCodeProcess(process_handle_, &code)) return LastErrorStatus();
    exit_code_ = code;
  }
  *out = exit_code_;
  return 0;
}
