// What the tests of the button window and the child dialogs share: a window environment on the
// memory desktop with the main window shown, the default texts as string manager, and a window
// that records the commands and notifications it receives, on a machine root of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/ui/button_window.h"
#include "agent/ui/child_dialog.h"
#include "agent/ui/main_window.h"
#include "agent/ui/progress_interaction.h"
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

// A progress interaction that records what a dialog's run does with it. The refresh a dialog's
// run asks for before it makes its contents posts WM_APP to the window set for it, once.
class RecordingProgressC : public ngi_ProgressInteractionC {
 public:
  RecordingProgressC() : ngi_ProgressInteractionC(nullptr) {}
  void RefreshProgress(bool redraw) override {
    refreshes.push_back(redraw);
    if (redraw && notify != nullptr) {
      plat::PostMessageA(notify, plat::WM_APP, 0, 0);
      notify = nullptr;
    }
  }
  plat::HWND notify = nullptr;
  void SetStatusText(const ngi_OutputStringC* text) override {
    status_texts.push_back(text->GetText());
  }
  std::vector<bool> refreshes;
  std::vector<std::string> status_texts;
};

// The manager of the dialogs: its progress interaction records, its windows are the test's.
class DialogManagerC : public ngi_InteractionManagerI {
 public:
  ngi_InteractionI* GetInteraction(std::int32_t id) override {
    return id == InteractionIdProgress ? &progress : nullptr;
  }
  void ReleaseInteraction(ngi_InteractionI*) override { ++released; }
  ngi_ImageInteractionI* AcquireImageInteraction(std::int32_t) override { return nullptr; }
  void ReleaseImageInteraction(std::int32_t) override {}
  ngi_StringManagerI* GetStringManager() override { return &strings; }
  void ReleaseStringManager() override {}
  void PumpMessages() override {}
  std::uint32_t GetInteractionLevel() override { return 0x101; }
  void ShowMainWindow(bool show) override { shown.push_back(show); }
  void DispatchMessage(const plat::MSG*) override {}

  ngi_StringManagerC strings;
  RecordingProgressC progress;
  int released = 0;
  std::vector<bool> shown;
};

// Runs a step of the test from inside a dialog's own loop: a message posted before the run.
class ScriptWindowC : public RecorderWindowC {
 public:
  using RecorderWindowC::RecorderWindowC;
  plat::LRESULT WindowProc(plat::HWND hwnd, plat::UINT message, plat::WPARAM wparam,
                           plat::LPARAM lparam) override;
  std::function<void()> step;
};

// The dialogs' fixture: a button window and a dialog holder in the environment, the layer's
// clock stopped (only the test moves it), message boxes captured.
class ChildDialogFixture : public DialogWindowTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Runs the dialog with the step run from inside its loop.
  std::int32_t RunWith(ngw_ChildDialogI* dialog, std::function<void()> step);
  // The next dialog run by anyone runs the step (posted when the dialog's run begins, after the
  // holder has closed the dialog before it).
  void PostStep(std::function<void()> step);

  DialogManagerC manager_;
  std::unique_ptr<ngw_ButtonWindowC> buttons_;
  std::unique_ptr<ngw_DialogHolderC> holder_;
  std::unique_ptr<ScriptWindowC> script_;
};

}  // namespace ui_testing
