/*
 * Sets up and tears down the run's interaction managers and builds the tray icon's menu.
 * SetUpUserInterface fills the process window environment from the preferences and creates the
 * windowed manager. It wraps that manager in a quiet or combined manager according to
 * UserInteractionLevel, defaults MsiUILevel, and registers the manager and a fatal error reporter
 * with the current context. Two globals hold the manager and the reporter until
 * TearDownUserInterface clears them from the context and deletes them. The tray callback,
 * installed when ShowIcon is set, reads the manager back from the context to show or hide the main
 * window or open the bandwidth dialog.
 */
#include "agent/driver/user_interface.h"

#include <cstring>
#include <string>

#include "agent/driver_base/agent_build.h"
#include "agent/install/installer/fatal_error_hook.h"
#include "agent/ui/bandwidth_dialog.h"
#include "agent/ui/combined_manager.h"
#include "agent/ui/quiet_manager.h"
#include "agent/ui/window_env.h"
#include "agent/ui/windows_manager.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/text_conversions.h"
#include "common/interact_api/interaction_manager.h"
#include "common/interact_api/interactions.h"
#include "common/kit/fatal_error.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/process/process.h"
#include "common/runtime/process_info.h"
#include "common/svc_api/client_proxy.h"
#include "platform/module.h"
#include "platform/ui.h"

namespace {

constexpr plat::UINT kLeftDoubleClick = 0x203;
constexpr plat::UINT kRightButtonDown = 0x204;
constexpr std::uint32_t kLevelWithoutWindow = 0x1010;

ngi_InteractionManagerI* g_current_manager = nullptr;
// Shows the run's fatal errors through g_current_manager; lives as long as it.
InformFatalErrorReporterC* g_fatal_error_reporter = nullptr;

EnvPreferencesC CurrentPreferences() {
  return EnvPreferencesC(GetCurrentContext()->GetEnvironment());
}

// Whether the main window ends the process when the user logs off: in the service host's worker
// when the requesting user is not LocalSystem; never in the desktop build.
bool EndsAtLogoff() {
  if (IsDesktopBuild()) return false;
  svc_ClientProxyI* proxy = GetCurrentContext()->GetClientProxy();
  // Without a client proxy, the process's own account is the one checked.
  if (proxy == nullptr) return !ProcessC::IsRunningAsLocalSystem();
  // Asked as the requester.
  const bool impersonating = proxy->ImpersonateClient();
  const bool local_system = ProcessC::IsRunningAsLocalSystem();
  if (impersonating) proxy->Revert();
  return !local_system;
}

}  // namespace

ngi_InteractionManagerI* GetCurrentInteractionManager() { return g_current_manager; }

void SetUpUserInterface() {
  EnvPreferencesC preferences = CurrentPreferences();
  const std::string level =
      Sys8StringBufC(preferences.GetValueByName(FromSystem8("UserInteractionLevel"))).Text();

  ngw_WindowEnvC& env = ngw_GetProcessWindowEnv();
  env.module_instance = plat::GetModuleHandleW(nullptr);
  env.main_window = nullptr;
  // A null program directory is stored as the empty text.
  const char* directory = GetProgramDirectory();
  env.program_directory = directory != nullptr ? directory : "";
  env.options = ParseInteractionLevel(level.c_str());
  env.ui_timeout =
      env_FunStrToIntC().Convert(preferences.GetValueByName(FromSystem8("UITimeoutWait")), 0);
  env.end_at_logoff = EndsAtLogoff() ? 1 : 0;

  auto* windowed = new ngw_InteractionManagerC(&env, nullptr);
  g_current_manager = windowed;
  const char* default_msi_level = nullptr;
  // "Quiet" gives the quiet manager and /qn. "Auto" and "Status" give the combined manager, with
  // its flag set only for "Status", and /qn. "Full" keeps the windowed manager and gives /qb. Any
  // other level keeps the windowed manager and leaves MsiUILevel alone.
  if (level == "Quiet") {
    g_current_manager = new ngq_InteractionManagerC(windowed);
    default_msi_level = "/qn";
  } else if (level == "Auto" || level == "Status") {
    g_current_manager = new ngc_InteractionManagerC(windowed, level == "Status");
    default_msi_level = "/qn";
  } else if (level == "Full") {
    default_msi_level = "/qb";
  }
  // Only an empty MsiUILevel is filled in, so a value given by the run is kept.
  if (default_msi_level != nullptr && preferences.IsEmptyByName(FromSystem8("MsiUILevel"))) {
    preferences.SetValueByName(FromSystem8("MsiUILevel"), FromSystem8(default_msi_level));
  }

  // The reporter shows errors through whichever manager was chosen above, so it has to be created
  // after that choice.
  g_fatal_error_reporter = new InformFatalErrorReporterC(g_current_manager);
  GetCurrentContext()->SetFatalErrorReporter(g_fatal_error_reporter);
  GetCurrentContext()->SetInteractionManager(g_current_manager);

  if (preferences.GetBoolByName(FromSystem8("ShowIcon"), false)) {
    // The tray interaction may be missing, in which case no callback is set; when it is present,
    // it is released as soon as the callback is in place.
    ngi_InteractionI* tray = g_current_manager->GetInteraction(InteractionIdTrayIcon);
    if (tray != nullptr) {
      static_cast<ngi_TrayIconInteractionI*>(tray)->SetCallback(&TrayIconCallback);
      g_current_manager->ReleaseInteraction(tray);
    }
  }
  BandwidthDialogC::GetInstance()->SubclassMainWindow();
}

void TearDownUserInterface() {
  KRContextC* context = GetCurrentContext();
  // The context must not keep a manager, or the reporter showing through it, that is gone.
  if (context->GetInteractionManager() == g_current_manager)
    context->SetInteractionManager(nullptr);
  if (context->GetFatalErrorReporter() == g_fatal_error_reporter)
    context->SetFatalErrorReporter(nullptr);
  delete g_current_manager;
  g_current_manager = nullptr;
  delete g_fatal_error_reporter;
  g_fatal_error_reporter = nullptr;
}

plat::HMENU MakeTrayMenu(ngi_InteractionManagerI* manager) {
  // The program's menu "TRAYMENU": one pop-up of the three commands.
  plat::HMENU bar = plat::CreateMenu();
  plat::HMENU menu = plat::CreatePopupMenu();
  // These command IDs are the values TrayIconCallback compares with what TrackPopupMenu returns.
  plat::AppendMenuA(menu, plat::MF_STRING, kTrayShow, "&Show");
  plat::AppendMenuA(menu, plat::MF_STRING, kTrayHide, "&Hide");
  plat::AppendMenuA(menu, plat::MF_STRING, kTrayBandwidth, "&Bandwidth Usage");
  // The pop-up belongs to the bar, so DestroyMenu on the bar, which the caller does, also frees
  // the pop-up.
  plat::AppendMenuA(bar, plat::MF_POPUP, reinterpret_cast<plat::UINT_PTR>(menu), "");
  auto grey_unless = [menu](plat::UINT item, bool enabled) {
    plat::EnableMenuItem(menu, item,
                         plat::MF_BYCOMMAND | (enabled ? plat::MF_ENABLED : plat::MF_GRAYED));
  };
  // Show and Hide are mutually exclusive: whichever matches the window's current state is the
  // default item, and the other is greyed out.
  if (manager->IsMainWindowVisible()) {
    plat::SetMenuDefaultItem(menu, kTrayHide, 0);
    grey_unless(kTrayHide, manager->CanHideMainWindow());
    grey_unless(kTrayShow, false);
  } else {
    plat::SetMenuDefaultItem(menu, kTrayShow, 0);
    // Show stays grey only when the interaction level has every bit of kLevelWithoutWindow set; a
    // level with only some of those bits set leaves Show enabled.
    grey_unless(kTrayShow,
                (manager->GetInteractionLevel() & kLevelWithoutWindow) != kLevelWithoutWindow);
    grey_unless(kTrayHide, false);
  }
  grey_unless(kTrayBandwidth, BandwidthDialogC::GetInstance()->IsAvailable());
  return bar;
}

std::int32_t TrayIconCallback(plat::HWND window, std::uintptr_t, plat::UINT message) {
  ngi_InteractionManagerI* manager = GetCurrentContext()->GetInteractionManager();
  if (message == kLeftDoubleClick) {
    // Clicks that come before a manager is set, or after teardown has cleared it, are ignored.
    if (manager == nullptr) return 0;
    if (manager->IsMainWindowVisible()) {
      if (manager->CanHideMainWindow()) manager->ShowMainWindow(false);
    } else {
      manager->ShowMainWindow(true);
      plat::SetForegroundWindow(ngw_GetProcessWindowEnv().main_window);
    }
    return 0;
  }
  if (message == kRightButtonDown) {
    if (manager == nullptr) return 0;
    plat::HMENU bar = MakeTrayMenu(manager);
    plat::HMENU menu = plat::GetSubMenu(bar, 0);
    // The owner window is brought to the foreground first so that the menu closes when the user
    // clicks elsewhere.
    if (window != nullptr) plat::SetForegroundWindow(window);
    plat::POINT at{};
    plat::GetCursorPos(&at);
    // Without a desktop no menu shows and no command comes back.
    const auto command = static_cast<plat::UINT>(plat::TrackPopupMenu(
        menu, plat::TPM_RETURNCMD | plat::TPM_BOTTOMALIGN | plat::TPM_RIGHTALIGN, at.x, at.y, 0,
        window, nullptr));
    // With TPM_RETURNCMD, the chosen ID is returned instead of being posted. A dismissed menu
    // returns 0, which matches none of these branches.
    if (command == kTrayShow) {
      manager->ShowMainWindow(true);
      plat::SetForegroundWindow(ngw_GetProcessWindowEnv().main_window);
    } else if (command == kTrayHide) {
      manager->ShowMainWindow(false);
    } else if (command == kTrayBandwidth) {
      BandwidthDialogC::GetInstance()->ShowDialog();
    }
    plat::DestroyMenu(bar);
    return 0;
  }
  // Any other message is returned as its own value.
  return static_cast<std::int32_t>(message);
}
