/*
 * Puts the program's icons into the notification area through Shell_NotifyIconA, each addressed by
 * the hidden STATIC window plus an icon id, and lists in icon_ids_ only the ids the area accepted.
 * Notifications come to that window as kNotifyMessage. Only after a non-null callback is set does
 * the window's procedure become TrayProcedure, which reads the callback from the window's user
 * data and hands it the icon id and mouse message. When the window could not be created, adding
 * and changing tips return 0 and do nothing.
 */
#include "agent/ui/tray_icon.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/foundation/text_conversions.h"
#include "platform/com.h"
#include "platform/gdi.h"
#include "platform/module.h"

namespace {

// The field holds 64 bytes, so copying at most 63 leaves room for the terminator. A 100-character
// tip keeps its first 63 characters and field[63] becomes zero.
void CopyTip(const StringC& tip, char (&field)[64]) {
  const std::string text = ToSystem8(tip);
  const std::size_t length = std::min(text.size(), ngw_TrayIconInteractionC::kMostTipCharacters);
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

}  // namespace

ngw_TrayIconInteractionC::ngw_TrayIconInteractionC()
    : window_(plat::CreateWindowExA(0, "STATIC", "SystemTrayIcon", 0, 0, 0, 0, 0, nullptr, nullptr,
                                    nullptr, nullptr)) {}

ngw_TrayIconInteractionC::~ngw_TrayIconInteractionC() {
  // The icons go first, while the window their records name still exists.
  RemoveAllIcons();
  if (window_ != nullptr) plat::DestroyWindow(window_);
}

plat::LRESULT ngw_TrayIconInteractionC::TrayProcedure(plat::HWND window, plat::UINT message,
                                                      plat::WPARAM wparam, plat::LPARAM lparam) {
  // Every other message of the hidden window gets the default handling.
  if (message != kNotifyMessage) return plat::DefWindowProcA(window, message, wparam, lparam);
  const auto callback =
      reinterpret_cast<ngi_TrayCallbackT>(plat::GetWindowLongPtrA(window, plat::GWLP_USERDATA));
  // wparam carries the icon id and lparam the mouse message, as the notification area sends them
  // to this window.
  if (callback != nullptr) callback(window, wparam, static_cast<plat::UINT>(lparam));
  return 0;
}

std::int32_t ngw_TrayIconInteractionC::SetCallback(ngi_TrayCallbackT callback) {
  // A null callback leaves the window's user data and procedure as they were, so an earlier
  // callback keeps receiving events; only the base's stored callback changes.
  if (callback != nullptr && window_ != nullptr) {
    plat::SetWindowLongPtrA(window_, plat::GWLP_USERDATA, reinterpret_cast<plat::LONG_PTR>(callback));
    plat::SetWindowLongPtrA(window_, plat::GWLP_WNDPROC,
                            reinterpret_cast<plat::LONG_PTR>(&TrayProcedure));
  }
  return ngi_TrayIconInteractionC::SetCallback(callback);
}

plat::NOTIFYICONDATAA ngw_TrayIconInteractionC::Record(std::int32_t icon_id) const {
  // Zeroed so that every field not set here, or by the caller, is empty in the request.
  plat::NOTIFYICONDATAA data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = static_cast<plat::UINT>(icon_id);
  return data;
}

std::int32_t ngw_TrayIconInteractionC::AddIcon(const StringC& icon_name, const StringC& tip,
                                               std::int32_t icon_id) {
  // Without a window nothing is added and 0 is returned, yet no id is listed.
  if (window_ == nullptr) return 0;
  plat::NOTIFYICONDATAA data = Record(icon_id);
  data.uFlags = plat::NIF_MESSAGE | plat::NIF_ICON | plat::NIF_TIP;
  data.uCallbackMessage = kNotifyMessage;
  const std::string name = ToSystem8(icon_name);
  data.hIcon = static_cast<plat::HICON>(plat::LoadImageA(
      plat::GetModuleHandleA(nullptr), name.c_str(), plat::IMAGE_ICON, 0, 0, plat::LR_SHARED));
  CopyTip(tip, data.szTip);
  // A refused add, such as a second add of an id already shown, leaves the list unchanged.
  if (!plat::Shell_NotifyIconA(plat::NIM_ADD, &data)) return plat::E_FAIL;
  icon_ids_.push_back(icon_id);
  return 0;
}

std::int32_t ngw_TrayIconInteractionC::IsIconAbsent(std::int32_t icon_id) {
  return std::find(icon_ids_.begin(), icon_ids_.end(), icon_id) != icon_ids_.end() ? 0 : 1;
}

std::int32_t ngw_TrayIconInteractionC::RemoveIcon(std::int32_t icon_id) {
  std::int32_t result = 0;
  if (window_ != nullptr) {
    plat::NOTIFYICONDATAA data = Record(icon_id);
    if (!plat::Shell_NotifyIconA(plat::NIM_DELETE, &data)) result = plat::E_FAIL;
  }
  // Erased even when the area refused or there is no window, so no id stays listed after its
  // removal was tried.
  icon_ids_.erase(std::remove(icon_ids_.begin(), icon_ids_.end(), icon_id), icon_ids_.end());
  return result;
}

std::int32_t ngw_TrayIconInteractionC::RemoveAllIcons() {
  // Each removal unlists its id, refused or not, so this ends.
  while (!icon_ids_.empty()) RemoveIcon(icon_ids_.front());
  return 0;
}

std::int32_t ngw_TrayIconInteractionC::SetTip(const StringC& tip, std::int32_t icon_id) {
  if (window_ == nullptr) return 0;
  plat::NOTIFYICONDATAA data = Record(icon_id);
  // Only the tip is marked as changed, so the icon and callback message stay. An id never added is
  // refused, giving E_FAIL.
  data.uFlags = plat::NIF_TIP;
  CopyTip(tip, data.szTip);
  return plat::Shell_NotifyIconA(plat::NIM_MODIFY, &data) ? 0 : plat::E_FAIL;
}
