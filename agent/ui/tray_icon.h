// The windowed tray icon: icons of the program in the desktop's notification area, with their
// tips, whose mouse events reach one callback (the agent driver's, which opens the tray menu and
// shows or hides the main window). A hidden window receives the icons' notifications.
//
// Without a desktop there is no notification area: every icon is refused (E_FAIL) and the
// callback is never called. Everything here belongs to the user-interface thread.
#pragma once

#include <cstdint>
#include <vector>

#include "agent/ui/interaction_base.h"
#include "platform/ui.h"

class ngw_TrayIconInteractionC : public ngi_TrayIconInteractionC {
 public:
  // The message the notification area sends the hidden window.
  static constexpr plat::UINT kNotifyMessage = 5591;
  // The longest tip shown.
  static constexpr std::size_t kMostTipCharacters = 63;

  // Creates the hidden window.
  ngw_TrayIconInteractionC();
  // Removes every icon and destroys the hidden window.
  ~ngw_TrayIconInteractionC() override;

  // A callback other than null becomes the hidden window's user data and the window's procedure
  // the tray procedure, which calls it; then the callback is kept (GetCallback gives it).
  std::int32_t SetCallback(ngi_TrayCallbackT callback) override;
  // The program's icon resource of the name with the tip (cut to 63 characters): 0, or E_FAIL
  // when the notification area refuses it (the id is then not listed).
  std::int32_t AddIcon(const StringC& icon_name, const StringC& tip, std::int32_t icon_id) override;
  // 0 when the id is listed, 1 otherwise.
  std::int32_t IsIconAbsent(std::int32_t icon_id) override;
  // Takes the icon out (E_FAIL when the notification area refuses) and unlists the id in any case.
  std::int32_t RemoveIcon(std::int32_t icon_id) override;
  std::int32_t RemoveAllIcons() override;
  std::int32_t SetTip(const StringC& tip, std::int32_t icon_id) override;

  plat::HWND window() const { return window_; }

 private:
  static plat::LRESULT TrayProcedure(plat::HWND window, plat::UINT message, plat::WPARAM wparam,
                                     plat::LPARAM lparam);
  plat::NOTIFYICONDATAA Record(std::int32_t icon_id) const;

  std::vector<std::int32_t> icon_ids_;
  plat::HWND window_ = nullptr;
};
