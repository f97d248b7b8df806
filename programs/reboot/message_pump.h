// The reboot tool's message pump: the thread's message loop with the keyboard handling of a
// dialog for the active window (Tab, Enter as IDOK, Escape as IDCANCEL), and the application
// object that describes the thread running it.
#pragma once

#include <cstdint>

#include "platform/sync.h"
#include "platform/ui.h"

class MessagePumpC {
 public:
  MessagePumpC() = default;
  virtual ~MessagePumpC() = default;
  MessagePumpC(const MessagePumpC&) = delete;
  MessagePumpC& operator=(const MessagePumpC&) = delete;

  // Dispatches until WM_QUIT (not dispatched, so the exit code stays) or a failing GetMessage: 0;
  // E_FAIL when DispatchOne fails.
  virtual std::int32_t Run();
  // Dispatches what is queued: 0 once the queue is empty; E_FAIL when DispatchOne fails.
  virtual std::int32_t RunPending();
  virtual std::int32_t GetExitCode() const { return exit_code_; }
  // WM_QUIT keeps its exit code. Any other message goes to the active window's dialog handling,
  // else, unless PreTranslate consumes it, is translated and dispatched.
  virtual std::int32_t DispatchOne(plat::MSG* message);
  // Nothing is consumed here: E_FAIL. A derived pump returns 0 or more for a consumed message.
  virtual std::int32_t PreTranslate(plat::MSG* message);

 private:
  std::int32_t exit_code_ = 0;
};

class ApplicationC : public MessagePumpC {
 public:
  ApplicationC();
  ~ApplicationC() override;

  plat::HANDLE GetThreadHandle() const { return thread_; }
  plat::DWORD GetThreadId() const { return thread_id_; }
  plat::HANDLE GetEvent() const { return event_; }

 private:
  plat::HANDLE thread_;
  plat::DWORD thread_id_;
  plat::HANDLE event_;
};
