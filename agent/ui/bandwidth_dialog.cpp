#include "agent/ui/bandwidth_dialog.h"

BandwidthDialogC* BandwidthDialogC::GetInstance() {
  static BandwidthDialogC* instance = new BandwidthDialogC(&ngw_GetProcessWindowEnv());
  return instance;
}

bool BandwidthDialogC::IsAvailable() { return GetMode() != 0; }

void BandwidthDialogC::ShowDialog() {
  if (env_->modeless_dialog == nullptr) {
    env_->modeless_dialog = plat::CreateDialogParamA(
        env_->module_instance, plat::MakeIntResourceA(kDialogId), env_->main_window, DialogProc, 0);
  }
  if (env_->modeless_dialog == nullptr) return;
  plat::ShowWindow(env_->modeless_dialog, plat::SW_SHOW);
  plat::SetForegroundWindow(env_->modeless_dialog);
}

void BandwidthDialogC::DestroyDialog() {
  if (env_->modeless_dialog == nullptr) return;
  plat::HWND dialog = env_->modeless_dialog;
  env_->modeless_dialog = nullptr;
  plat::DestroyWindow(dialog);
}

void BandwidthDialogC::SubclassMainWindow() {
  plat::HWND main_window = env_->main_window;
  if (main_window == nullptr || !plat::IsWindow(main_window)) return;
  const auto current =
      reinterpret_cast<plat::WNDPROC>(plat::GetWindowLongPtrA(main_window, plat::GWLP_WNDPROC));
  // A second call would remember the hook as its own predecessor and loop for ever.
  if (current == nullptr || current == &MainWindowHook) return;
  previous_main_procedure_ = current;
  plat::SetWindowLongPtrA(main_window, plat::GWLP_WNDPROC,
                          reinterpret_cast<plat::LONG_PTR>(&MainWindowHook));
}

plat::LRESULT BandwidthDialogC::MainWindowHook(plat::HWND window, plat::UINT message,
                                               plat::WPARAM wparam, plat::LPARAM lparam) {
  BandwidthDialogC* self = GetInstance();
  if (message == plat::WM_SYSCOMMAND && wparam == kBandwidthCommand) {
    self->ShowDialog();
    return 0;
  }
  if (self->previous_main_procedure_ == nullptr) return 0;
  return plat::CallWindowProcA(self->previous_main_procedure_, window, message, wparam, lparam);
}

plat::LONG_PTR BandwidthDialogC::DialogProc(plat::HWND, plat::UINT message, plat::WPARAM wparam,
                                            plat::LPARAM) {
  // The Close button (also the Escape key) ends the dialog.
  if (message == plat::WM_COMMAND && (wparam & 0xFFFF) == 2) {
    GetInstance()->DestroyDialog();
    return 1;
  }
  return 0;
}
