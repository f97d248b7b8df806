/*
 * Test support for dialog windows on an in-memory desktop. RecorderWindowC is a child of the main
 * window that records command ids, notification codes and focus messages; ScriptWindowC adds a
 * one-shot step that runs when WM_APP reaches it. DialogWindowTest owns the main window and pumps
 * messages or injects keys; ChildDialogFixture adds a fake clock, the button window, the dialog
 * holder and a script window, and captures message boxes.
 */
#include "agent/ui/testing/dialog_test_util.h"

#include "platform/console.h"

namespace ui_testing {

namespace {
constexpr char kRecorderClass[] = "korrimatTestRecorder";
}  // namespace

RecorderWindowC::RecorderWindowC(ngw_WindowEnvC* env) : ngw_MSWindowBaseC(env) {
  ngw_RegisterWindowClass(env, kRecorderClass);
  window = plat::CreateWindowExA(0, kRecorderClass, "", plat::WS_CHILD | plat::WS_VISIBLE, 0, 0, 50,
                                 50, env->main_window, nullptr, nullptr, nullptr);
  Attach(window);
}

RecorderWindowC::~RecorderWindowC() {
  Detach(window);
  plat::DestroyWindow(window);
}

plat::LRESULT RecorderWindowC::WindowProc(plat::HWND hwnd, plat::UINT message, plat::WPARAM wparam,
                                          plat::LPARAM lparam) {
  if (message == plat::WM_COMMAND) {
    commands.push_back(plat::LOWORD(wparam));
    return 0;
  }
  if (message == plat::WM_NOTIFY) {
    notifications.push_back(reinterpret_cast<const plat::NMHDR*>(lparam)->code);
    return 0;
  }
  if (message == plat::WM_SETFOCUS) ++focus_requests;
  return plat::DefWindowProcA(hwnd, message, wparam, lparam);
}

void DialogWindowTest::SetUp() {
  plat::uitest::UseMemoryDesktop();
  env_.string_manager = &strings_;
  main_ = std::make_unique<ngw_MainWindowC>(&env_, nullptr);
  ASSERT_NE(main_->window(), nullptr);
  plat::ShowWindow(main_->window(), plat::SW_SHOWNORMAL);
  plat::SetForegroundWindow(main_->window());
}

void DialogWindowTest::TearDown() {
  main_.reset();
  PumpPendingMessages(nullptr, nullptr);
  plat::MSG message{};
  // Messages left after the pump are thrown away so that none outlive the memory desktop.
  while (plat::PeekMessageA(&message, nullptr, 0, 0, plat::PM_REMOVE)) {
  }
  plat::uitest::EndMemoryDesktop();
}

void DialogWindowTest::Pump() { PumpPendingMessages(&env_, nullptr); }

void DialogWindowTest::Press(plat::UINT key, bool alt, bool shift) {
  if (alt) plat::uitest::InjectKey(plat::VK_MENU, true);
  if (shift) plat::uitest::InjectKey(plat::VK_SHIFT, true);
  plat::uitest::InjectKey(key, true);
  Pump();  // while the modifiers are held
  // Releases go in the reverse order of the presses, and a second pump handles them.
  plat::uitest::InjectKey(key, false);
  if (shift) plat::uitest::InjectKey(plat::VK_SHIFT, false);
  if (alt) plat::uitest::InjectKey(plat::VK_MENU, false);
  Pump();
}

plat::LRESULT ScriptWindowC::WindowProc(plat::HWND hwnd, plat::UINT message, plat::WPARAM wparam,
                                        plat::LPARAM lparam) {
  if (message == plat::WM_APP && step) {
    // The step is taken out and cleared before it runs, so a step that stores a new step is not
    // wiped by the clearing; a moved-from function is not guaranteed to be empty.
    auto run = std::move(step);
    step = nullptr;
    run();
    return 0;
  }
  return RecorderWindowC::WindowProc(hwnd, message, wparam, lparam);
}

void ChildDialogFixture::SetUp() {
  DialogWindowTest::SetUp();
  plat::uitest::UseFakeClock(5000);
  buttons_ = std::make_unique<ngw_ButtonWindowC>(&env_);
  env_.button_window = buttons_.get();
  holder_ = std::make_unique<ngw_DialogHolderC>(&env_);
  env_.dialog_holder = holder_.get();
  script_ = std::make_unique<ScriptWindowC>(&env_);
  plat::CaptureMessageBoxesForTesting(true);
}

void ChildDialogFixture::TearDown() {
  plat::CaptureMessageBoxesForTesting(false);
  script_.reset();
  // Each environment pointer is cleared before the object it names is destroyed, in the reverse
  // order of SetUp.
  env_.dialog_holder = nullptr;
  holder_.reset();
  env_.button_window = nullptr;
  buttons_.reset();
  plat::uitest::UseRealClock();
  DialogWindowTest::TearDown();
}

std::int32_t ChildDialogFixture::RunWith(ngw_ChildDialogI* dialog, std::function<void()> step) {
  script_->step = std::move(step);
  // Posted before Run, so the step runs once messages are dispatched while the dialog runs.
  plat::PostMessageA(script_->window, plat::WM_APP, 0, 0);
  return dialog->Run();
}

void ChildDialogFixture::PostStep(std::function<void()> step) {
  script_->step = std::move(step);
  // Nothing is posted here; the step runs only when a WM_APP message reaches the script window.
  manager_.progress.notify = script_->window;
}

}  // namespace ui_testing
