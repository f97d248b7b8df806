/*
 * Drains the thread's message queue once, handing each message to a filter or else translating and
 * dispatching it, and optionally holding back user input. A WM_QUIT is posted again and stops the
 * drain.
 */
#include "common/process/message_pump.h"

namespace {

constexpr plat::UINT kNcHitTest = 0x84;
constexpr plat::UINT kFirstUserInput = 0xA0;
constexpr plat::UINT kLastUserInput = 0x20D;

bool IsUserInput(plat::UINT message) {
  return message == kNcHitTest || (message >= kFirstUserInput && message <= kLastUserInput);
}

}  // namespace

void PumpMessages(MessageFilterF filter, bool hold_user_input) {
  plat::MSG message{};
  while (plat::PeekMessageA(&message, nullptr, 0, 0, plat::PM_REMOVE)) {
    if (message.message == plat::WM_QUIT) {
      plat::PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    // A filter replaces translation and dispatch entirely, so hold_user_input has no effect when
    // one is given.
    if (filter != nullptr) {
      filter(&message);
      continue;
    }
    plat::TranslateMessage(&message);
    if (!hold_user_input || !IsUserInput(message.message)) plat::DispatchMessageA(&message);
  }
}
