/*
 * Builds and runs the row of push buttons along the bottom of the main window. The row keeps one
 * set of buttons for the main screen and one for dialogs, each with its own accelerator table.
 * SetButtons only records a set's wanted buttons and marks it changed; Rebuild, called from Show,
 * recreates the changed sets' buttons, places them and rebuilds their accelerators. Show selects a
 * set, hides the other, installs the selected set's table in the window environment and aims
 * commands at the current dialog or the status screen. WindowProc turns accelerator commands into
 * focus moves, Enter presses and status toggling, and forwards the rest to that target.
 */
#include "agent/ui/button_window.h"

#include <strings.h>

#include "agent/ui/main_window.h"
#include "platform/gdi.h"

namespace {

// Process-wide. A failed registration leaves it false, so the next constructor tries again.
bool class_registered = false;

// String-manager message ids for the labels; each use also passes an English default for when no
// string manager is set.
constexpr std::uint32_t kViewStatusText = 0xE07B0015;
constexpr std::uint32_t kHideStatusText = 0xE07B0022;
constexpr std::uint32_t kLinkText = 0xE07B0009;
constexpr std::uint32_t kHelpText = 0xE07B0010;
constexpr std::uint32_t kOkText = 0xE07B0007;
constexpr std::uint32_t kYesText = 0xE07B0008;
constexpr std::uint32_t kNoText = 0xE07B000A;
constexpr std::uint32_t kCancelText = 0xE07B000B;
constexpr std::uint32_t kBandwidthText = 0xE07B00CA;

// Bottom row from the left, takes the focus, skipped for the first focus, Enter activates it.
constexpr std::uint32_t kLeftButtonFlags = 0x70002;
// Bottom row from the right, takes the focus, Enter activates it (the default one also 0x80000).
constexpr std::uint32_t kRightButtonFlags = 0x50004;

bool ClassIs(plat::HWND window, const char* name) {
  char class_name[64] = {};
  if (window == nullptr || plat::GetClassNameA(window, class_name, sizeof(class_name)) == 0) {
    return false;
  }
  return strcasecmp(class_name, name) == 0;
}

// Sizes follow the font metrics, with integer division. An average character width of 6 gives a
// 84-pixel button, and a line height of 13 gives a 25-pixel height.
std::int32_t ButtonWidth(const ngw_WindowEnvC* env) { return env->normal_average_width * 70 / 5; }
std::int32_t ButtonHeight(const ngw_WindowEnvC* env) { return env->normal_line_height * 25 / 13; }

}  // namespace

// The row sits on the main window's client bottom, one button height plus 2 pixels tall. For
// example, a bottom of 400 with 25-pixel buttons puts its top at 373. With no main window the rect
// stays zero, so the top is negative.
ngw_ButtonWindowC::ngw_ButtonWindowC(ngw_WindowEnvC* env) : ngw_MSWindowBaseC(env) {
  background_ = plat::CreateSolidBrush(plat::GetSysColor(plat::COLOR_BTNFACE));
  plat::RECT main_rect{};
  if (env_->main_window != nullptr) plat::GetClientRect(env_->main_window, &main_rect);
  rect_ = plat::RECT{0, main_rect.bottom - ButtonHeight(env_) - 2, env_->default_dialog_width + 4,
                     main_rect.bottom};
  if (!class_registered) class_registered = ngw_RegisterWindowClass(env_, kButtonWindowClass);
  toggle_up_ = static_cast<plat::HBITMAP>(plat::LoadImageA(
      env_->module_instance, "statusup", plat::IMAGE_BITMAP, 0, 0, plat::LR_LOADMAP3DCOLORS));
  toggle_down_ = static_cast<plat::HBITMAP>(plat::LoadImageA(
      env_->module_instance, "statusdn", plat::IMAGE_BITMAP, 0, 0, plat::LR_LOADMAP3DCOLORS));
}

// An environment still pointing at one of these tables is cleared first, so it is not left holding
// a destroyed handle.
ngw_ButtonWindowC::~ngw_ButtonWindowC() {
  for (ButtonSetT* set : {&main_, &dialog_}) {
    if (set->table != nullptr) {
      if (env_->accelerator_table == set->table) {
        env_->accelerator_table = nullptr;
        env_->accelerator_window = nullptr;
      }
      plat::DestroyAcceleratorTable(set->table);
    }
  }
  if (toggle_up_ != nullptr) plat::DeleteObject(plat::ToObject(toggle_up_));
  if (toggle_down_ != nullptr) plat::DeleteObject(plat::ToObject(toggle_down_));
  if (background_ != nullptr) plat::DeleteObject(plat::ToObject(background_));
}

// Formats through the environment's string manager; with no manager the default text is used.
ngi_OutputStringC ngw_ButtonWindowC::Text(std::uint32_t id, const char* default_text) const {
  ngi_OutputStringC out;
  FormatMessageById(env_->string_manager, &out, 0, id, default_text);
  if (env_->string_manager == nullptr) out.SetText(default_text);
  return out;
}

// The link, help topic and caption are copied, so the caller need not keep them alive. Nothing on
// screen changes until the next Rebuild.
void ngw_ButtonWindowC::SetButtons(bool dialog_set, std::uint32_t buttons,
                                   std::int32_t default_result, const char* link,
                                   const HelpTopicC* help, const ngi_OutputStringI* link_caption) {
  ButtonSetT& set = Set(dialog_set);
  set.changed = true;
  set.buttons_word = buttons;
  set.default_result = default_result;
  set.link = link != nullptr ? link : "";
  set.help = help != nullptr ? std::make_unique<HelpTopicC>(*help) : nullptr;
  set.link_caption = nullptr;
  if (link_caption != nullptr) {
    set.link_caption =
        std::make_unique<ngi_OutputStringC>(link_caption->GetText(), link_caption->GetFlags());
  }
}

// The target is read from the environment now, so a dialog or status screen that changes later
// needs another SetMode.
void ngw_ButtonWindowC::SetMode(bool dialog_mode) {
  dialog_mode_ = dialog_mode;
  command_target_ = dialog_mode ? env_->current_dialog : env_->status_screen;
}

plat::HWND ngw_ButtonWindowC::ButtonWindow(bool dialog_set, std::uint32_t id) const {
  for (const ngw_ControlEntry& entry : Set(dialog_set).buttons) {
    if (entry.id == id) return entry.window;
  }
  return nullptr;
}

// The window is made on the first call, attached and built, and then handed to the main window as
// a region. The second Rebuild only does work if a set changed since. Dialog mode shows the dialog
// set from index 1 and decides the toggle at index 0 separately, because it is only shown when a
// status screen exists. Main mode hides the whole dialog set.
void ngw_ButtonWindowC::Show(bool dialog_mode) {
  SetMode(dialog_mode);
  if (window_ == nullptr) {
    window_ = plat::CreateWindowExA(0, kButtonWindowClass, "", plat::WS_CHILD, rect_.left,
                                    rect_.top, rect_.right - rect_.left, rect_.bottom - rect_.top,
                                    env_->main_window, nullptr, env_->module_instance, nullptr);
    if (window_ == nullptr) return;
    Attach(window_);
    Rebuild();
    plat::SendMessageA(env_->main_window, kMainAddRegion, reinterpret_cast<plat::WPARAM>(window_),
                       0x10);
    plat::ShowWindow(window_, plat::SW_SHOWNORMAL);
  }
  plat::InvalidateRect(window_, nullptr, 1);
  Rebuild();
  if (dialog_mode) {
    ShowSet(false, false, 0);
    ShowSet(true, true, 1);
    env_->accelerator_table = dialog_.table;
    env_->accelerator_window = window_;
    toggle_available_ = env_->status_screen != nullptr;
    if (!dialog_.buttons.empty() && dialog_.buttons[0].id == kButtonStatusToggle) {
      plat::ShowWindow(dialog_.buttons[0].window,
                       toggle_available_ ? plat::SW_SHOW : plat::SW_HIDE);
    }
  } else {
    ShowSet(true, false, 0);
    ShowSet(false, true, 0);
    env_->accelerator_table = main_.table;
    env_->accelerator_window = window_;
  }
  UpdateBandwidthButton();
  if (dialog_mode) plat::PostMessageA(command_target_, plat::WM_SETFOCUS, 0, 0);
}

void ngw_ButtonWindowC::ShowSet(bool dialog_set, bool show, std::size_t from) {
  const std::vector<ngw_ControlEntry>& buttons = Set(dialog_set).buttons;
  for (std::size_t i = from; i < buttons.size(); ++i) {
    plat::ShowWindow(buttons[i].window, show ? plat::SW_SHOW : plat::SW_HIDE);
  }
}

// Placing and accelerators need the window, but the changed flags are cleared either way. A set
// built while there is no window is therefore not placed until it is marked changed again.
void ngw_ButtonWindowC::Rebuild() {
  const bool any_changed = main_.changed || dialog_.changed;
  if (main_.changed) BuildSet(false);
  if (dialog_.changed) BuildSet(true);
  if (any_changed && window_ != nullptr) {
    PlaceButtons();
    if (main_.changed) BuildAccelerators(false);
    if (dialog_.changed) BuildAccelerators(true);
  }
  main_.changed = false;
  dialog_.changed = false;
}

// Buttons are added in a fixed order: the dialog set's toggle, the link, help, then OK, Yes, No
// and Cancel as their bits appear in buttons_word, and finally bandwidth. A button is the default
// when default_result equals its bit; for example, Yes and No with default_result equal to
// kButtonsNo makes No the default.
void ngw_ButtonWindowC::BuildSet(bool dialog_set) {
  ButtonSetT& set = Set(dialog_set);
  for (const ngw_ControlEntry& entry : set.buttons) plat::DestroyWindow(entry.window);
  set.buttons.clear();
  if (dialog_set) {
    // The toggle is recreated unpressed, so the status is taken as hidden again.
    status_shown_ = false;
    AddButton(true, kButtonStatusToggle, kViewStatusText, "View &status", kLeftButtonFlags, true);
  }
  if (!set.link.empty()) {
    AddButton(dialog_set, kButtonLink, kLinkText, "&Web site...", kLeftButtonFlags, false);
  }
  if (set.help != nullptr) {
    AddButton(dialog_set, kButtonHelp, kHelpText, "&Help", kLeftButtonFlags, false);
  }
  struct StandardT {
    std::uint32_t bit;
    std::uint16_t id;
    std::uint32_t text_id;
    const char* text;
  };
  static constexpr StandardT kStandard[] = {
      {kButtonsOk, kButtonOk, kOkText, "OK"},
      {kButtonsYes, kButtonYes, kYesText, "&Yes"},
      {kButtonsNo, kButtonNo, kNoText, "&No"},
      {kButtonsCancel, kButtonCancel, kCancelText, "Cancel"},
  };
  for (const StandardT& button : kStandard) {
    if ((set.buttons_word & button.bit) == 0) continue;
    const bool is_default = static_cast<std::uint32_t>(set.default_result) == button.bit;
    AddButton(dialog_set, button.id, button.text_id, button.text,
              kRightButtonFlags | (is_default ? kControlDefault : 0), false);
  }
  AddButton(dialog_set, kButtonBandwidth, kBandwidthText, "&Bandwidth...", kLeftButtonFlags, false);
}

void ngw_ButtonWindowC::AddButton(bool dialog_set, std::uint16_t id, std::uint32_t text_id,
                                  const char* default_text, std::uint32_t flags, bool toggle) {
  ButtonSetT& set = Set(dialog_set);
  // Buttons beyond the capacity are dropped silently; bandwidth, added last, is the first to go.
  if (set.buttons.size() >= kSetCapacity) return;
  const ngi_OutputStringC label = Text(text_id, default_text);
  plat::DWORD style = plat::WS_CHILD;
  std::int32_t width = ButtonWidth(env_);
  // The toggle is visible from creation, 10 pixels wider, and drawn as a push-like bitmap check
  // box. Other buttons stay hidden until ShowSet, and they are tab stops.
  if (toggle) {
    style |= plat::WS_VISIBLE | plat::BS_PUSHLIKE | plat::BS_BITMAP | plat::BS_AUTOCHECKBOX;
    width += 10;
  } else {
    style |= plat::WS_TABSTOP;
    if ((flags & kControlDefault) != 0) style |= plat::BS_DEFPUSHBUTTON;
  }
  const plat::HWND button =
      plat::CreateWindowExA(0, "button", label.GetText(), style, 0, 0, width, ButtonHeight(env_),
                            window_, reinterpret_cast<plat::HMENU>(static_cast<std::uintptr_t>(id)),
                            env_->module_instance, nullptr);
  if (button == nullptr) return;
  plat::SendMessageA(button, plat::WM_SETFONT, reinterpret_cast<plat::WPARAM>(env_->normal_font),
                     0);
  if (toggle) {
    plat::SendMessageA(button, plat::BM_SETIMAGE, plat::IMAGE_BITMAP,
                       reinterpret_cast<plat::LPARAM>(toggle_up_));
  }
  ngw_ControlEntry entry;
  entry.window = button;
  entry.id = id;
  entry.flags = flags;
  const char mnemonic = MnemonicOf(label.GetText());
  // Only the dialog set gets an Alt-plus-mnemonic accelerator, later collected by
  // BuildAccelerators.
  if (dialog_set && mnemonic != 0) {
    entry.accelerator = plat::ACCEL{plat::FALT, static_cast<plat::WORD>(mnemonic), id};
  }
  InsertControlEntry(&set.buttons, entry);
}

// Bottom-left buttons are laid out in set order from x 0; bottom-right ones from the end of the
// set leftward, so the last is rightmost. Gaps are 8 pixels and bottoms are aligned. With 84-pixel
// buttons the lefts are 0, 92 and 184. Only the toggle gives up its place when there is no status
// screen; other hidden buttons keep theirs.
void ngw_ButtonWindowC::PlaceButtons() {
  plat::RECT client{};
  plat::GetClientRect(window_, &client);
  const std::int32_t bottom = client.bottom;
  for (bool dialog_set : {false, true}) {
    const std::vector<ngw_ControlEntry>& buttons = Set(dialog_set).buttons;
    std::int32_t left = 0;
    std::int32_t right = client.right;
    for (const ngw_ControlEntry& entry : buttons) {
      if (entry.kind() != kPlaceBottomLeft) continue;
      if (entry.id == kButtonStatusToggle && env_->status_screen == nullptr) continue;
      plat::RECT r{};
      plat::GetWindowRect(entry.window, &r);
      const std::int32_t w = r.right - r.left;
      const std::int32_t h = r.bottom - r.top;
      plat::MoveWindow(entry.window, left, bottom - h, w, h, 1);
      left += w + 8;
    }
    for (auto it = buttons.rbegin(); it != buttons.rend(); ++it) {
      if (it->kind() != kPlaceBottomRight) continue;
      plat::RECT r{};
      plat::GetWindowRect(it->window, &r);
      const std::int32_t w = r.right - r.left;
      const std::int32_t h = r.bottom - r.top;
      plat::MoveWindow(it->window, right - w, bottom - h, w, h, 1);
      right -= w + 8;
    }
  }
}

// Escape and Alt+F4 go to the first Cancel or No button. Without either, a dialog set still sends
// the Cancel id and the main set sends kCommandEnter. The table in use by the environment is
// redirected to the new one before the old one is destroyed.
void ngw_ButtonWindowC::BuildAccelerators(bool dialog_set) {
  ButtonSetT& set = Set(dialog_set);
  bool has_cancel_or_no = false;
  std::uint16_t escape = kCommandEnter;
  for (const ngw_ControlEntry& entry : set.buttons) {
    if (entry.id == kButtonCancel || entry.id == kButtonNo) {
      escape = static_cast<std::uint16_t>(entry.id);
      has_cancel_or_no = true;
      break;
    }
  }
  if (dialog_set && !has_cancel_or_no) escape = kButtonCancel;
  set.keys.clear();
  AddNavigationAccelerators(&set.keys);
  set.keys.push_back({plat::FVIRTKEY, static_cast<plat::WORD>(plat::VK_ESCAPE), escape});
  set.keys.push_back({plat::FVIRTKEY | plat::FALT, static_cast<plat::WORD>(plat::VK_F4), escape});
  if (dialog_set) {
    set.keys.push_back({plat::FVIRTKEY, static_cast<plat::WORD>(plat::VK_LEFT), kCommandLeft});
    set.keys.push_back({plat::FVIRTKEY, static_cast<plat::WORD>(plat::VK_RIGHT), kCommandRight});
    AddMnemonicAccelerators(set.buttons, true, &set.keys);
  }
  plat::HACCEL table =
      plat::CreateAcceleratorTableA(set.keys.data(), static_cast<int>(set.keys.size()));
  if (set.table != nullptr) {
    if (env_->accelerator_table == set.table) env_->accelerator_table = table;
    plat::DestroyAcceleratorTable(set.table);
  }
  set.table = table;
}

// The dialog's own keys come first, then the dialog set's keys. The first copy call only counts
// the entries. Only dialog_.table changes; dialog_.keys stays as it was, so a later
// BuildAccelerators builds from those keys alone.
void ngw_ButtonWindowC::MergeAccelerators(plat::HACCEL dialog_table) {
  std::vector<plat::ACCEL> keys(
      static_cast<std::size_t>(plat::CopyAcceleratorTableA(dialog_table, nullptr, 0)));
  plat::CopyAcceleratorTableA(dialog_table, keys.data(), static_cast<int>(keys.size()));
  keys.insert(keys.end(), dialog_.keys.begin(), dialog_.keys.end());
  plat::HACCEL table = nullptr;
  if (!keys.empty())
    table = plat::CreateAcceleratorTableA(keys.data(), static_cast<int>(keys.size()));
  if (dialog_.table != nullptr) plat::DestroyAcceleratorTable(dialog_.table);
  dialog_.table = table;
  env_->accelerator_table = table;
  env_->accelerator_window = window_;
}

// Only the first Cancel of the main set is touched, and only when its state differs.
void ngw_ButtonWindowC::EnableCancel(bool enable) {
  for (const ngw_ControlEntry& entry : main_.buttons) {
    if (entry.id != kButtonCancel) continue;
    if ((plat::IsWindowEnabled(entry.window) != 0) != enable) {
      plat::EnableWindow(entry.window, enable ? 1 : 0);
    }
    return;
  }
}

// In dialog mode the button shows only in sets of at most four. For example, toggle, OK, Cancel
// and bandwidth make four and show it; adding Help makes five and hides it.
void ngw_ButtonWindowC::UpdateBandwidthButton() {
  const plat::HWND button = ButtonWindow(dialog_mode_, kButtonBandwidth);
  if (button == nullptr) return;
  bool show = env_->bandwidth_button_allowed != 0;
  if (dialog_mode_) show = show && dialog_.buttons.size() <= 4;
  plat::ShowWindow(button, show ? plat::SW_SHOW : plat::SW_HIDE);
}

// The default button wins when asked for; otherwise the first or last visible button of the
// current set gets the focus.
void ngw_ButtonWindowC::FocusEdgeButton(bool first, bool prefer_default) {
  const std::vector<ngw_ControlEntry>& buttons = Current().buttons;
  if (prefer_default) {
    for (const ngw_ControlEntry& entry : buttons) {
      if ((entry.flags & kControlDefault) != 0) {
        plat::SetFocus(entry.window);
        return;
      }
    }
  }
  // The edge among the buttons that show: a hidden toggle or bandwidth button is passed over.
  std::vector<plat::HWND> shown;
  for (const ngw_ControlEntry& entry : buttons) {
    if (plat::IsWindowVisible(entry.window) != 0) shown.push_back(entry.window);
  }
  if (shown.empty()) return;
  plat::SetFocus(first ? shown.front() : shown.back());
}

// A high word of 1 marks a command from an accelerator. Cancel and non-accelerator commands go
// straight to the target. An accelerator for another button is turned into a click by
// ClickByAccelerator, whose posted plain command is forwarded on its next pass; when no button
// matches, the accelerator command itself is forwarded.
plat::LRESULT ngw_ButtonWindowC::WindowProc(plat::HWND window, plat::UINT message,
                                            plat::WPARAM wparam, plat::LPARAM lparam) {
  switch (message) {
    case plat::WM_COMMAND: {
      const std::uint16_t id = plat::LOWORD(wparam);
      const bool from_accelerator = plat::HIWORD(wparam) == 1;
      if (id == kCommandNextControl || id == kCommandPreviousControl) {
        CycleButtons(id == kCommandNextControl, id);
      } else if (id == kCommandEnter) {
        PressEnter();
      } else if (id == kCommandRight || id == kCommandLeft) {
        MoveCaretOrFocus(id == kCommandRight);
      } else if (id == kButtonStatusToggle) {
        ToggleStatus();
      } else if (id == kButtonCancel || !from_accelerator || !ClickByAccelerator(id)) {
        plat::SendMessageA(command_target_, plat::WM_COMMAND, wparam, lparam);
      }
      return 0;
    }
    case plat::WM_PAINT: {
      plat::PAINTSTRUCT paint;
      plat::HDC dc = plat::BeginPaint(window, &paint);
      plat::RECT client{};
      plat::GetClientRect(window, &client);
      plat::FillRect(dc, &client, background_);
      plat::EndPaint(window, &paint);
      return 0;
    }
    case plat::WM_SIZE:
      // The main window gives the row its height: the buttons keep their bottoms on its bottom.
      PlaceButtons();
      return 0;
    // The answer is written through lparam, then default processing still runs.
    case kRegionSizeQuery: {
      auto* size = reinterpret_cast<std::int32_t*>(lparam);
      size[0] = env_->default_dialog_width;
      size[1] = ButtonHeight(env_);
      return plat::DefWindowProcA(window, message, wparam, lparam);
    }
    default:
      return plat::DefWindowProcA(window, message, wparam, lparam);
  }
}

// Does nothing while the status is shown. Otherwise it walks from the focused button, skipping
// those that do not take focus or are hidden. If the focus is not on a button, or the walk runs
// off either end, the command is posted to the target marked as from an accelerator, so the target
// moves focus among its own controls.
void ngw_ButtonWindowC::CycleButtons(bool forward, std::uint16_t command) {
  if (status_shown_) return;
  const plat::HWND focus = plat::GetFocus();
  if (focus == nullptr) return;
  const std::vector<ngw_ControlEntry>& buttons = Current().buttons;
  const int at = FindControlOfWindow(buttons, focus);
  if (at >= 0) {
    const int step = forward ? 1 : -1;
    for (int i = at + step; i >= 0 && i < static_cast<int>(buttons.size()); i += step) {
      const ngw_ControlEntry& entry = buttons[static_cast<std::size_t>(i)];
      if (!entry.TakesFocus()) continue;
      if (entry.id == kButtonStatusToggle && dialog_mode_ && !toggle_available_) continue;
      // A hidden button (the bandwidth button where it is not allowed) is passed over.
      if (plat::IsWindowVisible(entry.window) == 0) continue;
      plat::SetFocus(entry.window);
      return;
    }
  }
  plat::PostMessageA(command_target_, plat::WM_COMMAND, plat::MAKEWPARAM(command, 1), 0);
}

// A focused list view gets an NM_RETURN notification naming this window. A focused button with the
// Enter flag is clicked; otherwise the set's default button is clicked.
void ngw_ButtonWindowC::PressEnter() {
  const plat::HWND focus = plat::GetFocus();
  if (ClassIs(focus, "SysListView32")) {
    plat::NMHDR header{window_, 0, plat::NM_RETURN};
    plat::SendMessageA(command_target_, plat::WM_NOTIFY, 0,
                       reinterpret_cast<plat::LPARAM>(&header));
    return;
  }
  const std::vector<ngw_ControlEntry>& buttons = Current().buttons;
  const int at = FindControlOfWindow(buttons, focus);
  if (at >= 0 && (buttons[static_cast<std::size_t>(at)].flags & kControlEnterActivates) != 0) {
    plat::SendMessageA(window_, plat::WM_COMMAND, buttons[static_cast<std::size_t>(at)].id, 0);
    return;
  }
  for (const ngw_ControlEntry& entry : buttons) {
    if ((entry.flags & kControlDefault) != 0) {
      plat::SendMessageA(window_, plat::WM_COMMAND, entry.id, 0);
      return;
    }
  }
}

// Inside edit-like controls the arrows move the caret instead of the focus. With no selection the
// caret steps by one, and never below 0; a selection collapses to the side pressed, so 3 to 7 with
// right gives 7.
void ngw_ButtonWindowC::MoveCaretOrFocus(bool right) {
  const plat::HWND focus = plat::GetFocus();
  if (ClassIs(focus, "EDIT") || ClassIs(focus, "COMBOBOX") || ClassIs(focus, "LISTBOX")) {
    plat::DWORD start = 0;
    plat::DWORD end = 0;
    plat::SendMessageA(focus, plat::EM_GETSEL, reinterpret_cast<plat::WPARAM>(&start),
                       reinterpret_cast<plat::LPARAM>(&end));
    plat::DWORD caret;
    if (start == end) {
      caret = right ? end + 1 : (start > 0 ? start - 1 : 0);
    } else {
      caret = right ? end : start;
    }
    plat::SendMessageA(focus, plat::EM_SETSEL, caret, static_cast<plat::LPARAM>(caret));
    return;
  }
  CycleButtons(right, right ? kCommandNextControl : kCommandPreviousControl);
}

// Index 0 is skipped, which in the dialog set is the toggle. While the status is shown every id
// but the toggle reports true, so the key is swallowed rather than forwarded. Focus moves first
// and the click is posted, so the button is focused when its command arrives.
bool ngw_ButtonWindowC::ClickByAccelerator(std::uint16_t id) {
  if (status_shown_) return id != kButtonStatusToggle;
  const std::vector<ngw_ControlEntry>& buttons = Current().buttons;
  for (std::size_t i = 1; i < buttons.size(); ++i) {
    if (buttons[i].id != id) continue;
    plat::SetFocus(buttons[i].window);
    plat::PostMessageA(window_, plat::WM_COMMAND, id, 0);
    return true;
  }
  return false;
}

void ngw_ButtonWindowC::SetToggleLabel(std::uint32_t id, const char* default_text) {
  const ngi_OutputStringC label = Text(id, default_text);
  plat::SetWindowTextA(ButtonWindow(true, kButtonStatusToggle), label.GetText());
}

// Showing the status takes the current dialog out of the main window's regions, disables every
// dialog button but the toggle and relabels the toggle. Hiding reverses this. The check state is
// set last, from the new state.
void ngw_ButtonWindowC::ToggleStatus() {
  if (!toggle_available_) return;
  const plat::HWND toggle = ButtonWindow(true, kButtonStatusToggle);
  status_shown_ = !status_shown_;
  if (status_shown_) {
    plat::SendMessageA(toggle, plat::BM_SETIMAGE, plat::IMAGE_BITMAP,
                       reinterpret_cast<plat::LPARAM>(toggle_down_));
    plat::SendMessageA(env_->main_window, kMainRemoveRegion,
                       reinterpret_cast<plat::WPARAM>(env_->current_dialog), 0);
    for (std::size_t i = 1; i < dialog_.buttons.size(); ++i) {
      plat::EnableWindow(dialog_.buttons[i].window, 0);
    }
    SetToggleLabel(kHideStatusText, "Hide &status");
    plat::SetFocus(toggle);
  } else {
    plat::SendMessageA(toggle, plat::BM_SETIMAGE, plat::IMAGE_BITMAP,
                       reinterpret_cast<plat::LPARAM>(toggle_up_));
    plat::SendMessageA(env_->main_window, kMainAddRegion,
                       reinterpret_cast<plat::WPARAM>(env_->current_dialog), 0x208);
    for (std::size_t i = 1; i < dialog_.buttons.size(); ++i) {
      plat::EnableWindow(dialog_.buttons[i].window, 1);
    }
    SetToggleLabel(kViewStatusText, "View &status");
  }
  plat::SendMessageA(toggle, plat::BM_SETCHECK,
                     status_shown_ ? plat::BST_CHECKED : plat::BST_UNCHECKED, 0);
}
