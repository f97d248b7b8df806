// Dialogs made from templates in memory, laid out in dialog units, and their default procedure.
#include <strings.h>

#include <mutex>

#include "platform/linux/ui_internal.h"
#include "platform/ui.h"

namespace plat::ui {
namespace {

// The dialog's own words after the application's three (result, procedure, user): its font,
// which it deletes with itself, and the font's base units.
constexpr int kFontWord = static_cast<int>(3 * sizeof(LONG_PTR));
constexpr int kBaseXWord = static_cast<int>(4 * sizeof(LONG_PTR));
constexpr int kBaseYWord = static_cast<int>(5 * sizeof(LONG_PTR));
constexpr int kDialogExtra = static_cast<int>(6 * sizeof(LONG_PTR));

// For these messages the procedure's return value is itself the reply; for all others the reply
// comes from DWLP_MSGRESULT.
bool ResultIsAnswer(UINT message) {
  return message == WM_INITDIALOG || message == WM_CTLCOLORSTATIC || message == WM_CTLCOLORBTN;
}

// The application's procedure is asked first; only when it returns zero, or none is set yet, does
// the built-in handling in the switch run.
LRESULT DialogProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  const auto procedure = reinterpret_cast<DLGPROC>(GetWindowLongPtrA(window, DWLP_DLGPROC));
  if (procedure != nullptr) {
    // Cleared before each call so that a result left over from an earlier message is not returned
    // when the procedure handles this one without setting it.
    SetWindowLongPtrA(window, DWLP_MSGRESULT, 0);
    const LONG_PTR answer = procedure(window, message, wparam, lparam);
    if (answer != 0) {
      return ResultIsAnswer(message) ? answer : GetWindowLongPtrA(window, DWLP_MSGRESULT);
    }
  }
  switch (message) {
    case WM_CLOSE:
      // Closing becomes a click on IDCANCEL, so the procedure decides what happens; lparam is null
      // when the dialog has no control with that id.
      SendMessageA(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(window, IDCANCEL)));
      return 0;
    case WM_DESTROY: {
      const auto font = reinterpret_cast<HFONT>(GetWindowLongPtrA(window, kFontWord));
      // The word is zeroed before deletion, so a second WM_DESTROY finds null and deletes nothing.
      SetWindowLongPtrA(window, kFontWord, 0);
      if (font != nullptr) DeleteObject(ToObject(font));
      return 0;
    }
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

// std::call_once runs the registration once per process, whichever thread creates the first
// dialog; a failed registration is not retried because nothing throws.
void RegisterDialogClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXA dialog{};
    dialog.cbSize = sizeof dialog;
    dialog.lpfnWndProc = &DialogProcedure;
    // Reserves room for the application's three words and the dialog's three.
    dialog.cbWndExtra = kDialogExtra;
    // The Win32 convention for a system colour as a class brush: the colour index plus one.
    dialog.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_BTNFACE + 1));
    dialog.lpszClassName = DIALOG_TEMPLATE_CLASSA;
    RegisterClassExA(&dialog);
  });
}

// Only windows of this class carry the base-unit words that MapDialogRect reads.
bool IsTemplateDialog(HWND window) {
  char name[32] = {};
  return GetClassNameA(window, name, sizeof name) > 0 &&
         strcasecmp(name, DIALOG_TEMPLATE_CLASSA) == 0;
}

// Dialog units are quarters of base_x across and eighths of base_y down; with base units 6 and 13,
// a 10 by 16 unit rect at the origin becomes 15 by 26 pixels.
RECT MapUnits(const RECT& units, int base_x, int base_y) {
  return RECT{MulDiv(units.left, base_x, 4), MulDiv(units.top, base_y, 8),
              MulDiv(units.right, base_x, 4), MulDiv(units.bottom, base_y, 8)};
}

}  // namespace
}  // namespace plat::ui

namespace plat {

HWND CreateDialogIndirectParamA(HINSTANCE instance, const DLGTEMPLATEA* dialog_template,
                                HWND owner, DLGPROC procedure, LPARAM init_param) {
  // A missing template or procedure, or a template that counts items but has no array, is refused
  // with ERROR_INVALID_PARAMETER.
  if (dialog_template == nullptr || procedure == nullptr ||
      (dialog_template->item_count > 0 && dialog_template->items == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ui::RegisterDialogClass();
  HFONT font = nullptr;
  if ((dialog_template->style & DS_SETFONT) != 0 && dialog_template->font_face != nullptr) {
    // Points become a negative pixel height at 96 per inch, asking for that character height: 8
    // points gives -MulDiv(8, 96, 72) = -11.
    font = CreateFontA(-MulDiv(dialog_template->point_size, 96, 72), 0, 0, 0, FW_NORMAL, 0, 0, 0,
                       0, 0, 0, 0, 0, dialog_template->font_face);
  }
  HDC measure = CreateCompatibleDC(nullptr);
  // Without DS_SETFONT or a face name the stock system font is measured instead, and the dialog
  // owns no font.
  HGDIOBJ old = SelectObject(
      measure, ToObject(font != nullptr ? font : reinterpret_cast<HFONT>(GetStockObject(SYSTEM_FONT))));
  // The base units as the system takes them: the average width of the 52 Latin letters, rounded,
  // and the font's height.
  TEXTMETRICA metrics{};
  GetTextMetricsA(measure, &metrics);
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  SIZE letters{};
  GetTextExtentPoint32A(measure, kLetters, 52, &letters);
  SelectObject(measure, old);
  DeleteDC(measure);
  // Half the width of 26 letters, rounded: a 52-letter width of 312 gives (12 + 1) / 2 = 6. Failed
  // measurement falls back to 6 by 13.
  const int base_x = letters.cx > 0 ? (letters.cx / 26 + 1) / 2 : 6;
  const int base_y = metrics.tmHeight > 0 ? metrics.tmHeight : 13;

  const RECT place = ui::MapUnits(RECT{dialog_template->x, dialog_template->y,
                                  dialog_template->x + dialog_template->cx,
                                  dialog_template->y + dialog_template->cy},
                             base_x, base_y);
  // The template gives the client size, so the non-client insets are added to get the outer window
  // size.
  const RECT insets = ui::NonClientInsets(dialog_template->style, dialog_template->ex_style);
  POINT origin{place.left, place.top};
  // Template coordinates are relative to the owner's client area; without an owner they are used
  // as screen coordinates.
  if (owner != nullptr) ClientToScreen(owner, &origin);
  // Created hidden so that the controls and WM_INITDIALOG are in place before the dialog is first
  // shown.
  HWND dialog = CreateWindowExA(
      dialog_template->ex_style, DIALOG_TEMPLATE_CLASSA,
      dialog_template->caption != nullptr ? dialog_template->caption : "",
      dialog_template->style & ~WS_VISIBLE, origin.x, origin.y,
      place.right - place.left + insets.left + insets.right,
      place.bottom - place.top + insets.top + insets.bottom, owner, nullptr, instance, nullptr);
  if (dialog == nullptr) {
    // The font is not yet in the window's word, so WM_DESTROY would not free it; it is deleted
    // here.
    if (font != nullptr) DeleteObject(ToObject(font));
    return nullptr;
  }
  // From here the window owns the font, and DialogProcedure deletes it on WM_DESTROY.
  SetWindowLongPtrA(dialog, ui::kFontWord, reinterpret_cast<LONG_PTR>(font));
  SetWindowLongPtrA(dialog, ui::kBaseXWord, base_x);
  SetWindowLongPtrA(dialog, ui::kBaseYWord, base_y);
  if (font != nullptr) SendMessageA(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
  // A control whose creation fails is skipped, and the remaining items are still created.
  for (WORD i = 0; i < dialog_template->item_count; ++i) {
    const DLGITEMTEMPLATEA& item = dialog_template->items[i];
    const RECT r = ui::MapUnits(RECT{item.x, item.y, item.x + item.cx, item.y + item.cy}, base_x, base_y);
    // WS_CHILD is forced, and the item id travels in the menu parameter, which is how GetDlgItem
    // finds the control later.
    HWND control = CreateWindowExA(item.ex_style, item.class_name,
                                   item.text != nullptr ? item.text : "", item.style | WS_CHILD,
                                   r.left, r.top, r.right - r.left, r.bottom - r.top, dialog,
                                   reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(item.id)),
                                   instance, nullptr);
    if (control != nullptr && font != nullptr) {
      SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    }
  }
  // Installed only after the controls exist, so messages sent while the dialog is being built get
  // only the default handling.
  SetWindowLongPtrA(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(procedure));
  HWND first = GetNextDlgTabItem(dialog, nullptr, 0);
  // A nonzero answer to WM_INITDIALOG asks for focus on the first tab stop; IsWindow is checked
  // because the procedure may have destroyed the dialog.
  if (SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), init_param) != 0 &&
      first != nullptr && IsWindow(dialog)) {
    SetFocus(first);
  }
  if (IsWindow(dialog) && (dialog_template->style & WS_VISIBLE) != 0) ShowWindow(dialog, SW_SHOW);
  // A dialog destroyed during WM_INITDIALOG yields null.
  return IsWindow(dialog) ? dialog : nullptr;
}

BOOL MapDialogRect(HWND dialog, RECT* rect) {
  // A null rect or a window of another class returns 0 and leaves the rect untouched.
  if (rect == nullptr || !ui::IsTemplateDialog(dialog)) return 0;
  *rect = ui::MapUnits(*rect, static_cast<int>(GetWindowLongPtrA(dialog, ui::kBaseXWord)),
                  static_cast<int>(GetWindowLongPtrA(dialog, ui::kBaseYWord)));
  return 1;
}

BOOL SetDlgItemTextA(HWND dialog, int id, const char* text) {
  HWND control = GetDlgItem(dialog, id);
  // Returns 0 when no control has the id.
  return control != nullptr ? SetWindowTextA(control, text) : 0;
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam) {
  HWND control = GetDlgItem(dialog, id);
  return control != nullptr ? SendMessageA(control, message, wparam, lparam) : 0;
}

}  // namespace plat
