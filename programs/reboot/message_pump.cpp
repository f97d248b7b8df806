/*
 * Runs the tool's message loop. Run blocks until the queue ends, and RunPending drains only what
 * is waiting. Both go through DispatchOne, which first offers each message to dialog keyboard
 * handling and to PreTranslate.
 */
#include "programs/reboot/message_pump.h"

#include "platform/security.h"
#include "platform/sysinfo.h"

namespace {

constexpr std::int32_t kPumpFailed = static_cast<std::int32_t>(0x80004005);

}  // namespace

std::int32_t MessagePumpC::Run() {
  plat::MSG message = {};
  // GetMessageA returns 0 for WM_QUIT and -1 on error, and both end the loop with 0, so
  // DispatchOne sees WM_QUIT only from RunPending.
  while (plat::GetMessageA(&message, nullptr, 0, 0) > 0) {
    if (DispatchOne(&message) < 0) return kPumpFailed;
  }
  return 0;
}

std::int32_t MessagePumpC::RunPending() {
  plat::MSG message = {};
  while (plat::PeekMessageA(&message, nullptr, 0, 0, plat::PM_REMOVE)) {
    if (DispatchOne(&message) < 0) return kPumpFailed;
  }
  return 0;
}

std::int32_t MessagePumpC::DispatchOne(plat::MSG* message) {
  if (message->message == plat::WM_QUIT) {
    exit_code_ = static_cast<std::int32_t>(message->wParam);
    return 0;
  }
  if (plat::IsDialogMessageA(plat::GetActiveWindow(), message)) return 0;
  if (PreTranslate(message) >= 0) return 0;
  plat::TranslateMessage(message);
  plat::DispatchMessageA(message);
  return 0;
}

// By default no message is claimed, so each one goes on to be translated and dispatched.
std::int32_t MessagePumpC::PreTranslate(plat::MSG* /*message*/) { return kPumpFailed; }

// The event is unnamed, auto-reset and starts unsignalled; GetCurrentThread gives a pseudo-handle.
ApplicationC::ApplicationC()
    : thread_(plat::GetCurrentThread()),
      thread_id_(plat::GetCurrentThreadId()),
      event_(plat::CreateEventA(nullptr, 0, 0, nullptr)) {}

ApplicationC::~ApplicationC() {
  if (event_ != nullptr) plat::CloseHandle(event_);
}
