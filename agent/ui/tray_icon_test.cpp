/*
 * Tests the tray icon against the memory desktop's notification area, which the tests read back
 * through TrayIcons and drive with ClickTrayIcon. The clicks are then delivered by pumping the
 * thread's queue. The callback is a plain function with no context, so it reaches the fixture's
 * vector through a global pointer that SetUp sets and TearDown clears. The last test runs without
 * a memory desktop to show every request refused.
 */
#include "agent/ui/tray_icon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/foundation/text_conversions.h"
#include "platform/com.h"
#include "platform/ui.h"

namespace {

struct TrayCallT {
  plat::HWND window;
  std::uintptr_t id;
  plat::UINT message;
};
// Null outside a fixture's lifetime, and RecordingCallback then records nothing.
std::vector<TrayCallT>* g_tray_calls = nullptr;

std::int32_t RecordingCallback(plat::HWND window, std::uintptr_t id, plat::UINT message) {
  if (g_tray_calls != nullptr) g_tray_calls->push_back({window, id, message});
  return 0;
}

void PumpTray() {
  plat::MSG message{};
  // Dispatches until the queue is empty, delivering the notifications that ClickTrayIcon queued.
  while (plat::PeekMessageA(&message, nullptr, 0, 0, plat::PM_REMOVE)) {
    plat::DispatchMessageA(&message);
  }
}

class TrayIconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::uitest::UseMemoryDesktop();
    g_tray_calls = &calls_;
  }
  void TearDown() override {
    // Cleared before the final pump, so events still queued are dispatched but not recorded.
    g_tray_calls = nullptr;
    PumpTray();
    plat::uitest::EndMemoryDesktop();
  }

  std::vector<TrayCallT> calls_;
};

TEST_F(TrayIconTest, AnIconShowsItsTipCutTo63CharactersAndTheTipChanges) {
  ngw_TrayIconInteractionC tray;
  ASSERT_NE(tray.window(), nullptr);
  const std::string long_tip(100, 'x');
  EXPECT_EQ(tray.AddIcon(FromSystem8("tray"), FromSystem8(long_tip), 1), 0);
  EXPECT_EQ(tray.IsIconAbsent(1), 0);
  EXPECT_EQ(tray.IsIconAbsent(2), 1);
  std::vector<plat::uitest::TrayIconSeen> icons = plat::uitest::TrayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].window, tray.window());
  EXPECT_EQ(icons[0].id, 1u);
  EXPECT_EQ(icons[0].callback_message, ngw_TrayIconInteractionC::kNotifyMessage);
  // 100 characters went in and 63 are shown, the cut that CopyTip makes.
  EXPECT_EQ(icons[0].tip, std::string(63, 'x'));
  EXPECT_EQ(tray.SetTip(FromSystem8("Parcel Steward - 40%"), 1), 0);
  EXPECT_EQ(plat::uitest::TrayIcons()[0].tip, "Parcel Steward - 40%");
  // Id 7 was never added, so the notification area refuses the change.
  EXPECT_EQ(tray.SetTip(FromSystem8("none"), 7), plat::E_FAIL);
  // The same id again is refused by the notification area and not listed twice.
  EXPECT_EQ(tray.AddIcon(FromSystem8("tray"), FromSystem8("again"), 1), plat::E_FAIL);
  EXPECT_EQ(tray.RemoveIcon(1), 0);
  EXPECT_EQ(tray.IsIconAbsent(1), 1);
  EXPECT_TRUE(plat::uitest::TrayIcons().empty());
}

TEST_F(TrayIconTest, MouseEventsOfTheIconsReachTheCallbackOnlyOnceOneIsSet) {
  ngw_TrayIconInteractionC tray;
  ASSERT_EQ(tray.AddIcon(FromSystem8("tray"), FromSystem8("Parcel Steward"), 1), 0);
  ASSERT_EQ(tray.AddIcon(FromSystem8("tray"), FromSystem8("Other"), 4), 0);
  ASSERT_TRUE(plat::uitest::ClickTrayIcon(tray.window(), 1, plat::WM_LBUTTONDBLCLK));
  PumpTray();
  // With no callback set, the hidden window still has its STATIC procedure, so the dispatched
  // event reaches no callback.
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(tray.SetCallback(&RecordingCallback), 0);
  ngi_TrayCallbackT stored = nullptr;
  tray.GetCallback(&stored);
  EXPECT_EQ(stored, &RecordingCallback);
  const struct {
    plat::UINT id;
    plat::UINT message;
  } clicks[] = {{1, plat::WM_LBUTTONDBLCLK}, {1, plat::WM_RBUTTONDOWN}, {4, plat::WM_LBUTTONUP}};
  for (const auto& click : clicks) {
    ASSERT_TRUE(plat::uitest::ClickTrayIcon(tray.window(), click.id, click.message));
  }
  // Id 9 is not an icon, so the desktop refuses the click and queues nothing.
  EXPECT_FALSE(plat::uitest::ClickTrayIcon(tray.window(), 9, plat::WM_RBUTTONDOWN));
  PumpTray();
  ASSERT_EQ(calls_.size(), 3u);
  // The calls arrive in click order, each with the hidden window, the icon id and the mouse
  // message.
  for (std::size_t i = 0; i < calls_.size(); ++i) {
    EXPECT_EQ(calls_[i].window, tray.window());
    EXPECT_EQ(calls_[i].id, clicks[i].id);
    EXPECT_EQ(calls_[i].message, clicks[i].message);
  }
  // Clearing the callback keeps the window's procedure and user data: events still arrive.
  EXPECT_EQ(tray.SetCallback(nullptr), 0);
  tray.GetCallback(&stored);
  EXPECT_EQ(stored, nullptr);
  plat::uitest::ClickTrayIcon(tray.window(), 1, plat::WM_RBUTTONDOWN);
  PumpTray();
  // The three earlier calls plus this one, which still reached RecordingCallback through the user
  // data.
  EXPECT_EQ(calls_.size(), 4u);
  // Other messages of the hidden window get the default handling.
  EXPECT_EQ(plat::SendMessageA(tray.window(), plat::WM_SETTEXT, 0,
                               reinterpret_cast<plat::LPARAM>("renamed")),
            1);
}

TEST_F(TrayIconTest, DestructionRemovesEveryIcon) {
  {
    ngw_TrayIconInteractionC tray;
    tray.AddIcon(FromSystem8("tray"), FromSystem8("a"), 1);
    tray.AddIcon(FromSystem8("tray"), FromSystem8("b"), 2);
    EXPECT_EQ(plat::uitest::TrayIcons().size(), 2u);
  }
  // Leaving the scope ran the destructor, whose RemoveAllIcons took both icons out of the area.
  EXPECT_TRUE(plat::uitest::TrayIcons().empty());
}

TEST(TrayIconWithoutDesktopTest, EveryIconIsRefusedAndRemovingEnds) {
  // The hidden window is still created; only the notification area is missing.
  ngw_TrayIconInteractionC tray;
  ASSERT_NE(tray.window(), nullptr);
  EXPECT_EQ(tray.AddIcon(FromSystem8("tray"), FromSystem8("Parcel Steward"), 1), plat::E_FAIL);
  EXPECT_EQ(tray.IsIconAbsent(1), 1);
  EXPECT_EQ(tray.SetTip(FromSystem8("tip"), 1), plat::E_FAIL);
  // Removal is refused but the id is unlisted anyway, and RemoveAllIcons then ends at once on the
  // empty list with 0.
  EXPECT_EQ(tray.RemoveIcon(1), plat::E_FAIL);
  EXPECT_EQ(tray.RemoveAllIcons(), 0);
}

}  // namespace
