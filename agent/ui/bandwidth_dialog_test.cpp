#include "agent/ui/bandwidth_dialog.h"

#include <gtest/gtest.h>

#include "platform/ui.h"

namespace {

plat::LRESULT PreviousProc(plat::HWND, plat::UINT message, plat::WPARAM, plat::LPARAM) {
  return message == plat::WM_SYSCOMMAND ? 55 : 66;
}

// A main window of the test's own in the process's window environment, put back afterwards.
class BandwidthDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::WNDCLASSA window_class{};
    window_class.lpfnWndProc = PreviousProc;
    window_class.lpszClassName = "bandwidthTestMain";
    plat::RegisterClassA(&window_class);
    window_ = plat::CreateWindowExA(0, "bandwidthTestMain", "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                    nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    saved_main_ = ngw_GetProcessWindowEnv().main_window;
    ngw_GetProcessWindowEnv().main_window = window_;
  }
  void TearDown() override {
    ngw_GetProcessWindowEnv().main_window = saved_main_;
    plat::DestroyWindow(window_);
  }

  plat::HWND window_ = nullptr;
  plat::HWND saved_main_ = nullptr;
};

TEST_F(BandwidthDialogTest, WithoutABandwidthLimitNothingIsOfferedOrShown) {
  BandwidthDialogC* dialog = BandwidthDialogC::GetInstance();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(BandwidthDialogC::GetInstance(), dialog);
  EXPECT_FALSE(dialog->IsAvailable());
  dialog->ShowDialog();
  dialog->ShowDialog();
  EXPECT_EQ(ngw_GetProcessWindowEnv().modeless_dialog, nullptr);
  dialog->DestroyDialog();
  EXPECT_EQ(ngw_GetProcessWindowEnv().modeless_dialog, nullptr);
}

TEST_F(BandwidthDialogTest, TheHookTakesTheBandwidthCommandAndPassesTheRestOn) {
  BandwidthDialogC* dialog = BandwidthDialogC::GetInstance();
  dialog->SubclassMainWindow();
  EXPECT_NE(plat::GetWindowLongPtrA(window_, plat::GWLP_WNDPROC),
            reinterpret_cast<plat::LONG_PTR>(&PreviousProc));
  // A second call keeps the first predecessor, so messages still arrive there.
  dialog->SubclassMainWindow();
  EXPECT_EQ(
      plat::SendMessageA(window_, plat::WM_SYSCOMMAND, BandwidthDialogC::kBandwidthCommand, 0), 0);
  EXPECT_EQ(plat::SendMessageA(window_, plat::WM_SYSCOMMAND, 0xF060, 0), 55);
  EXPECT_EQ(plat::SendMessageA(window_, plat::WM_COMMAND, 1, 0), 66);
  EXPECT_EQ(ngw_GetProcessWindowEnv().modeless_dialog, nullptr);
}

}  // namespace
