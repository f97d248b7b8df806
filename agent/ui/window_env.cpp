#include "agent/ui/window_env.h"

#include "platform/ui.h"

ngw_WindowEnvC& ngw_GetProcessWindowEnv() {
  static ngw_WindowEnvC* env = new ngw_WindowEnvC;  // windows may still ask for it at exit
  return *env;
}

std::uint32_t ParseInteractionLevel(const char*) { return kWindowedInteractionLevel; }

void DispatchUIMessage(ngw_WindowEnvC* env, const plat::MSG* message) {
  if (env != nullptr && env->modeless_dialog != nullptr && plat::IsWindow(env->modeless_dialog)) {
    plat::MSG copy = *message;
    if (plat::IsDialogMessageA(env->modeless_dialog, &copy)) return;
  }
  plat::TranslateMessage(message);
  plat::DispatchMessageA(message);
}

void PumpPendingMessages(ngw_WindowEnvC* env, plat::HWND window) {
  plat::MSG message{};
  while (plat::PeekMessageA(&message, window, 0, 0, plat::PM_REMOVE)) {
    DispatchUIMessage(env, &message);
  }
}
