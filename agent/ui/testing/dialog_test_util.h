// What the tests of the button window and the child dialogs share: a window environment on the
// memory desktop with the main window shown, the default texts as string manager, and a window
// that records the commands and notifications it receives, on a machine root of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "agent/ui/main_window.h"
#include "agent/ui/string_manager.h"
#include "agent/ui/window_base.h"
#include "agent/ui/window_env.h"
#include "platform/testing/temp_root.h"
#include "platform/ui.h"

namespace ui_testing {

// A child window of the main window that records WM_COMMAND ids and WM_NOTIFY codes.
class RecorderWindowC : public ngw_MSWindowBaseC {
 public:
  explicit RecorderWindowC(ngw_WindowEnvC* env);
  ~RecorderWindowC() override;
  plat::LRESULT WindowProc(plat::HWND window, plat::UINT message, plat::WPARAM wparam,
                           plat::LPARAM lparam) override;

  plat::HWND window = nullptr;
  std::vector<std::uint16_t> commands;
  std::vector<int> notifications;
  int focus_requests = 0;
};

class DialogWindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Every pending message through the environment's dispatch.
  void Pump();
  // A key pressed (down and up) and the messages pumped; with Alt or Shift held when asked.
  void Press(plat::UINT key, bool alt = false, bool shift = false);

  // The machine the dialogs look at (the registry's shell, the desktop) is the test's own.
  plat::testing::TempMachineRoot root_;
  ngw_WindowEnvC env_;
  ngi_StringManagerC strings_;
  std::unique_ptr<ngw_MainWindowC> main_;
};

}  // namespace ui_testing
