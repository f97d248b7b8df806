/*
 * Runs modal dialogs drawn as child windows of the main window, with their standard buttons shown
 * in a separate button window. Run creates the window and calls CreateContents. Each subclass
 * builds its controls through AddStaticText and AddPushButton, which feed AddControl, and then
 * calls Layout, which places everything and builds the keyboard table. Run then pumps messages
 * until EndDialog sets ended_, either from a button command or from the time-out timer.
 * ngw_DialogHolderC owns the finished dialog and keeps it until CloseDialog calls Close and
 * deletes it.
 */
#include "agent/ui/child_dialog.h"

#include <algorithm>
#include <climits>

#include "agent/ui/button_window.h"
#include "agent/ui/draw_text.h"
#include "agent/ui/hyperlink.h"
#include "agent/ui/main_window.h"
#include "common/foundation/text_conversions.h"
#include "common/identity/sessions.h"
#include "common/interact_api/interactions.h"
#include "common/prefs/kit_context.h"
#include "common/svc_api/client_proxy.h"
#include "common/svc_api/service_record.h"
#include "platform/console.h"
#include "platform/window_station.h"

namespace {

// String ids looked up through the string manager; the literal passed beside each one is used when
// no text comes back.
constexpr std::uint32_t kErrorTitleText = 0xE07B0096;
constexpr std::uint32_t kWarningTitleText = 0xE07B0097;
constexpr std::uint32_t kBrowserErrorText = 0xE07B0012;
constexpr std::uint32_t kHelpErrorTitleText = 0xE07B0011;
constexpr std::uint32_t kDetailsUnavailableText = 0xE0690024;
constexpr char kDetailsUnavailable[] = "Details unavailable";

// The system icons of the kinds (the shell's OIC_ numbers) and the module's own.
constexpr std::uintptr_t kSystemIconError = 32513;
// Resource numbers passed to LoadImageA in place of a name, which is why they are integers and not
// strings.
constexpr std::uintptr_t kSystemIconWarning = 32515;
constexpr std::uintptr_t kSystemIconInformation = 32516;

// Where the help request keeps the context number and the help command.
constexpr std::size_t kHelpContextOffset = 528;
constexpr std::size_t kHelpCommandOffset = 532;
// The two offsets are written by number in SendHelpRequest, so they must stay equal to the
// record's own help field offsets.
static_assert(kHelpContextOffset == service_record::help::kCommand &&
              kHelpCommandOffset == service_record::help::kData);

// 0x800700CE: the help file's path does not fit the request.
constexpr std::uint32_t kHelpPathTooLong = 0x800700CE;

// Returns the window's screen rectangle moved so that the parent's top-left corner is the origin;
// AddControl and Layout use it to keep a control where it already sits.
plat::RECT WindowRectIn(plat::HWND window, plat::HWND parent) {
  plat::RECT r{};
  plat::GetWindowRect(window, &r);
  plat::RECT origin{};
  plat::GetWindowRect(parent, &origin);
  return plat::RECT{r.left - origin.left, r.top - origin.top, r.right - origin.left,
                    r.bottom - origin.top};
}

// Outer size of the window taken from its screen rectangle.
plat::SIZE WindowSize(plat::HWND window) {
  plat::RECT r{};
  plat::GetWindowRect(window, &r);
  return plat::SIZE{r.right - r.left, r.bottom - r.top};
}

// Returns null without a manager; a non-null result must be given back with ReleaseInteraction, as
// Run does on every path.
ngi_ProgressInteractionI* ProgressOf(ngi_InteractionManagerI* manager) {
  if (manager == nullptr) return nullptr;
  return static_cast<ngi_ProgressInteractionI*>(manager->GetInteraction(InteractionIdProgress));
}

}  // namespace

ngw_ChildDialogI::ngw_ChildDialogI(ngw_WindowEnvC* env, ngi_InteractionManagerI* manager,
                                   const char* class_name, std::int32_t kind, std::uint32_t buttons,
                                   std::int32_t default_result)
    : ngw_MSWindowBaseC(env),
      manager_(manager),
      kind_(kind),
      buttons_(buttons),
      default_result_(default_result),
      creation_rect_{0, 0, env->default_dialog_width, env->default_dialog_height} {
  // A null name becomes empty, and any name longer than kClassNameMax characters is cut to 31
  // before it is registered and later used by Run.
  class_name_ = std::string(class_name != nullptr ? class_name : "").substr(0, kClassNameMax);
  // Room for ten entries up front; AddControl grows the vector ten at a time after that.
  controls_.reserve(10);
  ngw_RegisterWindowClass(env_, class_name_.c_str());
}

ngw_ChildDialogI::~ngw_ChildDialogI() {
  // Close destroys the window and its table when a window exists; the check below covers a table
  // left over when there is no window.
  Close();
  if (accelerator_table_ != nullptr) plat::DestroyAcceleratorTable(accelerator_table_);
}

ngi_OutputStringC ngw_ChildDialogI::Text(std::uint32_t id, const char* default_text) const {
  ngi_OutputStringC out;
  // The interaction manager's strings take precedence; the environment's are used only when no
  // manager was given.
  ngi_StringManagerI* strings =
      manager_ != nullptr ? manager_->GetStringManager() : env_->string_manager;
  if (strings == nullptr) {
    out.SetText(default_text);
    return out;
  }
  FormatMessageById(strings, &out, 0, id, default_text);
  return out;
}

// Computes where the next content control goes without moving it. The first content sits at
// (52,16), right of the icon drawn at (10,10). Later content goes below the lowest content so far,
// at x=10 and no higher than y=52, or beside the previous control with an 8-pixel gap. The right
// edge is clipped to the limit. For example, with client.right 400 and a 200-wide first control,
// left is 52, the limit is 370 and right is 252; if right-aligned, left moves by 118 to 170 and
// right becomes 370.
plat::RECT ngw_ChildDialogI::PlaceContent(plat::HWND control, std::uint32_t flags) const {
  plat::RECT client{};
  plat::GetClientRect(window_, &client);
  const plat::SIZE size = WindowSize(control);
  std::int32_t left;
  std::int32_t top;
  std::int32_t limit = client.right - 10;
  if (!has_content_) {
    left = 52;
    top = 16;
    limit = client.right - 30;
  } else if ((flags & kControlBeside) == 0) {
    left = 10;
    top = std::max<std::int32_t>(last_content_.bottom + 8, 52);
  } else {
    left = last_content_.right + 8;
    top = last_content_.top;
  }
  std::int32_t right = std::min<std::int32_t>(left + size.cx, limit);
  if ((flags & kControlRightAligned) != 0) {
    left += limit - right;
    right = limit;
  }
  return plat::RECT{left, top, right, top + size.cy};
}

void ngw_ChildDialogI::AddControl(plat::HWND window, std::uint32_t id,
                                  const plat::ACCEL* accelerator, std::uint32_t flags) {
  ngw_ControlEntry entry;
  entry.window = window;
  entry.id = id;
  if (accelerator != nullptr) entry.accelerator = *accelerator;
  entry.flags = flags;
  // Grows the capacity by ten, not by the vector's doubling, when the list is full.
  if (controls_.size() == controls_.capacity()) controls_.reserve(controls_.size() + 10);
  // Insertion keeps the list ordered by placement kind rather than by order of arrival.
  InsertControlEntry(&controls_, entry);
  // Only content is placed now; the other placement kinds wait for Layout.
  if (entry.kind() != kPlaceContent) return;
  plat::RECT r;
  if ((flags & kControlKeepsPosition) != 0) {
    r = WindowRectIn(window, window_);
  } else {
    r = PlaceContent(window, flags);
    plat::MoveWindow(window, r.left, r.top, r.right - r.left, r.bottom - r.top, 1);
  }
  // The bottom is the lowest of all content so far, so a short control placed beside a taller one
  // does not pull the next row up. For example, a previous bottom of 80 and a beside control
  // ending at 70 leaves the bottom at 80.
  const std::int32_t old_bottom = has_content_ ? last_content_.bottom : 0;
  last_content_ = plat::RECT{r.left, r.top, r.right, std::max<std::int32_t>(old_bottom, r.bottom)};
  has_content_ = true;
}

plat::HWND ngw_ChildDialogI::AddStaticText(const char* text, plat::HFONT font,
                                           const plat::SIZE* size, std::uint32_t flags) {
  if (font == nullptr) font = env_->normal_font;
  if (text == nullptr) text = "";
  // A width or height of 0 or less in size counts as not given, unlike in AddPushButton.
  const std::int32_t width = size != nullptr && size->cx > 0 ? size->cx : AvailableTextWidth(false);
  std::string wrapped;
  plat::RECT measure{0, 0, width, 0};
  // The text is measured and wrapped with the control's own font selected, and the old font goes
  // back into the DC before it is released.
  plat::HDC dc = plat::GetDC(window_);
  plat::HGDIOBJ old_font = plat::SelectObject(dc, plat::ToObject(font));
  DrawWrappedText(dc, text, &measure, true, true, &wrapped);
  plat::SelectObject(dc, old_font);
  plat::ReleaseDC(window_, dc);
  const std::int32_t height =
      size != nullptr && size->cy > 0 ? size->cy : measure.bottom - measure.top;
  const plat::HWND control =
      plat::CreateWindowExA(0, "static", wrapped.c_str(), plat::WS_CHILD | plat::WS_VISIBLE, 0, 0,
                            width, height, window_, nullptr, env_->module_instance, nullptr);
  if (control == nullptr) return nullptr;
  plat::SendMessageA(control, plat::WM_SETFONT, reinterpret_cast<plat::WPARAM>(font), 0);
  // An Alt accelerator for the mnemonic, if any; the entry's id is 0, so WindowProc reaches it
  // through its position in the list.
  const char mnemonic = MnemonicOf(text);
  const plat::ACCEL key{plat::FALT, static_cast<plat::WORD>(static_cast<unsigned char>(mnemonic)),
                        0};
  AddControl(control, 0, mnemonic != 0 ? &key : nullptr, flags);
  return control;
}

plat::HWND ngw_ChildDialogI::AddPushButton(std::uint32_t id, const char* label,
                                           const plat::SIZE* size, std::uint32_t flags) {
  plat::DWORD style = plat::WS_CHILD | plat::WS_VISIBLE | plat::WS_TABSTOP;
  if ((flags & kControlDefault) != 0) style |= plat::BS_DEFPUSHBUTTON;
  // Without a size, the button is 14 average character widths wide and 25/13 line heights tall.
  // For example, width 7 and line height 13 give 98 by 25 pixels. A given size is used even when
  // it is zero.
  const std::int32_t width = size != nullptr ? size->cx : env_->normal_average_width * 70 / 5;
  const std::int32_t height = size != nullptr ? size->cy : env_->normal_line_height * 25 / 13;
  const plat::HWND button =
      plat::CreateWindowExA(0, "button", label != nullptr ? label : "", style, 0, 0, width, height,
                            window_, reinterpret_cast<plat::HMENU>(static_cast<std::uintptr_t>(id)),
                            env_->module_instance, nullptr);
  if (button == nullptr) return nullptr;
  plat::SendMessageA(button, plat::WM_SETFONT, reinterpret_cast<plat::WPARAM>(env_->normal_font),
                     0);
  const char mnemonic = MnemonicOf(label);
  const plat::ACCEL key{plat::FALT, static_cast<plat::WORD>(static_cast<unsigned char>(mnemonic)),
                        0};
  AddControl(button, id, mnemonic != 0 ? &key : nullptr, flags);
  return button;
}

std::int32_t ngw_ChildDialogI::AvailableTextWidth(bool beside) const {
  plat::RECT client{};
  plat::GetClientRect(window_, &client);
  // The margins match PlaceContent: 52 on the left and 30 on the right before any content, 10 on
  // each side below it, and an 8-pixel gap plus a 10-pixel margin beside it. Only the below case
  // is not clamped at 0.
  if (!has_content_) return std::max<std::int32_t>(client.right - 82, 0);
  if (!beside) return client.right - 20;
  return std::max<std::int32_t>(client.right - last_content_.right - 18, 0);
}

std::int32_t ngw_ChildDialogI::AvailableHeight() const {
  plat::RECT client{};
  plat::GetClientRect(window_, &client);
  // The lesser of two limits, clamped at 0. For example, a client bottom of 300 with content
  // ending at 150 gives min(228, 130) = 130.
  std::int32_t height = client.bottom - 72;
  if (has_content_) {
    height = std::min<std::int32_t>(height, client.bottom - (last_content_.bottom + 20));
  }
  return std::max<std::int32_t>(height, 0);
}

void ngw_ChildDialogI::SetKindIcon(std::int32_t kind) {
  std::uintptr_t system_icon = 0;
  const char* module_icon = nullptr;
  switch (kind) {
    case kDialogInformation:
      system_icon = kSystemIconInformation;
      break;
    case kDialogWarning:
    case kDialogWarning2:
      system_icon = kSystemIconWarning;
      break;
    case kDialogError:
      system_icon = kSystemIconError;
      break;
    case kDialogKey:
      module_icon = "key";
      break;
    case kDialogOpenFolder:
      module_icon = "openf";
      break;
    default:
      break;
  }
  if (system_icon != 0) {
    // The system icons are loaded as shared, and so are the module's, so none is destroyed when
    // replaced.
    icon_ = static_cast<plat::HICON>(
        plat::LoadImageA(nullptr, reinterpret_cast<const char*>(system_icon), plat::IMAGE_ICON, 0,
                         0, plat::LR_DEFAULTSIZE | plat::LR_SHARED));
  } else if (module_icon != nullptr) {
    icon_ = static_cast<plat::HICON>(plat::LoadImageA(env_->module_instance, module_icon,
                                                      plat::IMAGE_ICON, 0, 0,
                                                      plat::LR_DEFAULTSIZE | plat::LR_SHARED));
  } else {
    icon_ = nullptr;
  }
  // Repaints so that WM_PAINT draws the new icon, or no icon.
  if (window_ != nullptr) plat::InvalidateRect(window_, nullptr, 1);
}

void ngw_ChildDialogI::EndDialog(std::int32_t result) {
  // Run's loop tests ended_ after each dispatched message; the timer is stopped so that a later
  // tick cannot overwrite the result.
  ended_ = true;
  result_ = result;
  if (window_ != nullptr) plat::KillTimer(window_, kDialogTimeoutTimer);
}

// Re-places every control from scratch, so the content tracking is reset first. Content is placed
// in list order as in AddControl. Bottom-left controls go left to right from x=10. The reverse
// walk fills bottom-right and top-right controls from the right edge inward, so the last entry
// ends up rightmost and the list order still reads left to right.
void ngw_ChildDialogI::Layout() {
  plat::RECT client{};
  plat::GetClientRect(window_, &client);
  const std::int32_t bottom = client.bottom - 10;
  std::int32_t left = 10;
  std::int32_t right = client.right - 10;
  // The top row also starts from the right edge, 10 pixels in.
  std::int32_t top_row = client.right - 10;
  has_content_ = false;
  last_content_ = plat::RECT{};
  for (const ngw_ControlEntry& control : controls_) {
    const plat::SIZE size = WindowSize(control.window);
    if (control.kind() == kPlaceContent) {
      plat::RECT r;
      if ((control.flags & kControlKeepsPosition) != 0) {
        r = WindowRectIn(control.window, window_);
      } else {
        r = PlaceContent(control.window, control.flags);
        plat::MoveWindow(control.window, r.left, r.top, r.right - r.left, r.bottom - r.top, 1);
      }
      const std::int32_t old_bottom = has_content_ ? last_content_.bottom : 0;
      last_content_ =
          plat::RECT{r.left, r.top, r.right, std::max<std::int32_t>(old_bottom, r.bottom)};
      has_content_ = true;
    } else if (control.kind() == kPlaceBottomLeft) {
      plat::MoveWindow(control.window, left, bottom - size.cy, size.cx, size.cy, 1);
      left += size.cx + 8;
    }
  }
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    const plat::SIZE size = WindowSize(it->window);
    if (it->kind() == kPlaceBottomRight) {
      plat::MoveWindow(it->window, right - size.cx, bottom - size.cy, size.cx, size.cy, 1);
      right -= size.cx + 8;
    } else if (it->kind() == kPlaceTopRight) {
      plat::MoveWindow(it->window, top_row - size.cx, 10, size.cx, size.cy, 1);
      top_row -= size.cx + 8;
    }
  }
  std::vector<plat::ACCEL> keys;
  AddNavigationAccelerators(&keys);
  AddMnemonicAccelerators(controls_, false, &keys);
  // The old table is replaced, so Layout can run more than once without leaking a table.
  if (accelerator_table_ != nullptr) plat::DestroyAcceleratorTable(accelerator_table_);
  accelerator_table_ = plat::CreateAcceleratorTableA(keys.data(), static_cast<int>(keys.size()));
  for (const ngw_ControlEntry& control : controls_) {
    if (control.TakesFocus() && (control.flags & kControlSkipFirstFocus) == 0) {
      plat::SetFocus(control.window);
      break;
    }
  }
}

// When no control takes the focus, it goes to a button in the button window.
void ngw_ChildDialogI::FocusFirstControl() {
  for (const ngw_ControlEntry& control : controls_) {
    if (control.TakesFocus() && (control.flags & kControlSkipFirstFocus) == 0) {
      plat::SetFocus(control.window);
      return;
    }
  }
  if (env_->button_window != nullptr) env_->button_window->FocusEdgeButton(true, true);
}

void ngw_ChildDialogI::CycleFocus(bool forward) {
  const plat::HWND focus = plat::GetFocus();
  if (focus == nullptr) return;
  const int count = static_cast<int>(controls_.size());
  const int at = FindControlOfWindow(controls_, focus);
  const int step = forward ? 1 : -1;
  // When the focus is outside the list, the walk starts at the first control going forward or the
  // last going back.
  int i = at < 0 ? (forward ? 0 : count - 1) : at + step;
  for (; i >= 0 && i < count; i += step) {
    const ngw_ControlEntry& control = controls_[static_cast<std::size_t>(i)];
    // A control that cannot have the focus now (hidden or disabled) is passed over.
    if (control.TakesFocus() && plat::IsWindowVisible(control.window) != 0 &&
        plat::IsWindowEnabled(control.window) != 0) {
      plat::SetFocus(control.window);
      return;
    }
  }
  // Running off either end hands the focus to the button window. For example, with three controls
  // and the focus on the last, a forward step starts at 3 and finds nothing.
  if (env_->button_window != nullptr) env_->button_window->FocusEdgeButton(forward, false);
}

std::int32_t ngw_ChildDialogI::Run() {
  // Created without WS_VISIBLE at creation_rect_, which defaults to the environment's dialog size;
  // it is shown only after its contents exist.
  window_ = plat::CreateWindowExA(0, class_name_.c_str(), "", plat::WS_CHILD, creation_rect_.left,
                                  creation_rect_.top, creation_rect_.right - creation_rect_.left,
                                  creation_rect_.bottom - creation_rect_.top, env_->main_window,
                                  nullptr, env_->module_instance, nullptr);
  // A failed creation returns 0 before any shared state is touched.
  if (window_ == nullptr) return 0;
  Attach(window_);
  if (env_->status_screen != nullptr) RunTimedMessageLoop(env_, 1000);
  ngi_ProgressInteractionI* progress = ProgressOf(manager_);
  std::int32_t saved_state = 0;
  if (progress != nullptr) {
    // The previous state is kept so it can be restored when the dialog ends.
    saved_state = progress->SetActivityState(kind_);
    progress->RefreshProgress(true);
  }
  env_->current_dialog = window_;
  // Contents are built after current_dialog is set and before the window is shown and the main
  // window resized.
  CreateContents();
  plat::SendMessageA(env_->main_window, kMainAddRegion, reinterpret_cast<plat::WPARAM>(window_),
                     0x208);
  env_->dialog_running = 1;
  plat::ShowWindow(window_, plat::SW_SHOWNORMAL);
  if (manager_ != nullptr) manager_->ShowMainWindow(true);
  plat::SendMessageA(env_->main_window, plat::WM_SIZE, plat::SIZE_RESTORED, 0);
  plat::SetForegroundWindow(env_->main_window);
  if (env_->button_window != nullptr) {
    env_->button_window->Show(true);
    env_->button_window->MergeAccelerators(accelerator_table_);
  }
  std::int32_t timeout = env_->ui_timeout;
  // With no active input desktop and no shell, any time-out other than 1 becomes 1 second.
  if (timeout != 1 && !IsInputDesktopActive() && !IsShellRunning()) timeout = 1;
  if (timeout > 0) {
    // A time-out beyond what the timer can count waits as long as it can.
    const plat::UINT milliseconds = timeout > INT_MAX / 1000
                                        ? static_cast<plat::UINT>(INT_MAX)
                                        : static_cast<plat::UINT>(timeout) * 1000;
    plat::SetTimer(window_, kDialogTimeoutTimer, milliseconds, nullptr);
  }
  ended_ = false;
  // Starts from the default result, so a time-out or a message-loop exit without a button returns
  // the default.
  result_ = default_result_;
  // A dialog without buttons does not wait: it returns kButtonsOk at once and leaves its window
  // shown.
  if (buttons_ == 0) {
    env_->dialog_running = 0;
    if (progress != nullptr) manager_->ReleaseInteraction(progress);
    return kButtonsOk;
  }
  plat::MSG message{};
  while (!ended_) {
    const plat::BOOL got = plat::GetMessageA(&message, nullptr, 0, 0);
    // GetMessageA returns 0 for WM_QUIT and -1 on error; either one ends the wait with the current
    // result.
    if (got == 0 || got == -1) break;
    DispatchUIMessage(env_, &message);
  }
  if (progress != nullptr) {
    // Results 1, 2, 4 and 8 are the values ngw_ChildDialogWithButtonsC gives Cancel, No, Yes and
    // OK, each tested against its own bit in the buttons word.
    if (((buttons_ & kClearStatusOnCancel) != 0 && result_ == 1) ||
        ((buttons_ & kClearStatusOnNo) != 0 && result_ == 2) ||
        ((buttons_ & kClearStatusOnYes) != 0 && result_ == 4) ||
        ((buttons_ & kClearStatusOnOk) != 0 && result_ == 8)) {
      const ngi_OutputStringC empty;
      progress->SetStatusText(&empty);
    }
    progress->SetActivityState(saved_state);
    progress->RefreshProgress(false);
    manager_->ReleaseInteraction(progress);
  }
  env_->dialog_running = 0;
  return result_;
}

void ngw_ChildDialogI::Close() {
  // window_ is cleared at the end, so a second Close, such as the destructor's after a holder
  // closed the dialog, does nothing.
  if (window_ == nullptr) return;
  Detach(window_);
  plat::SendMessageA(env_->main_window, kMainRemoveRegion, reinterpret_cast<plat::WPARAM>(window_),
                     0);
  if (env_->current_dialog == window_) env_->current_dialog = nullptr;
  if (accelerator_table_ != nullptr) {
    // Pending messages are handled before the table is destroyed, and the window goes last.
    PumpPendingMessages(env_, nullptr);
    plat::DestroyAcceleratorTable(accelerator_table_);
    accelerator_table_ = nullptr;
  }
  plat::DestroyWindow(window_);
  window_ = nullptr;
}

plat::LRESULT ngw_ChildDialogI::WindowProc(plat::HWND window, plat::UINT message,
                                           plat::WPARAM wparam, plat::LPARAM lparam) {
  switch (message) {
    case plat::WM_COMMAND: {
      const std::uint16_t id = plat::LOWORD(wparam);
      // Tab and Shift+Tab commands come from the navigation accelerators built in Layout.
      if (id == kCommandNextControl || id == kCommandPreviousControl) {
        CycleFocus(id == kCommandNextControl);
        return 0;
      }
      // Enter goes to the focused control if it takes Enter, else to the first default control,
      // else to the button window.
      if (id == kCommandEnter) {
        const int at = FindControlOfWindow(controls_, plat::GetFocus());
        if (at >= 0 && (controls_[static_cast<std::size_t>(at)].flags & kControlEnterActivates)) {
          plat::SendMessageA(window, plat::WM_COMMAND, controls_[static_cast<std::size_t>(at)].id,
                             0);
          return 0;
        }
        for (const ngw_ControlEntry& control : controls_) {
          if ((control.flags & kControlDefault) != 0) {
            plat::SendMessageA(window, plat::WM_COMMAND, control.id, 0);
            return 0;
          }
        }
        if (env_->button_window != nullptr) {
          plat::PostMessageA(env_->button_window->window(), plat::WM_COMMAND, kCommandEnter, 0);
        }
        return 0;
      }
      // A high word of 1 marks a command from an accelerator. The mnemonic's entry moves the focus
      // to itself or to the next control after it that takes focus, so a label's key focuses the
      // field that follows it.
      if (plat::HIWORD(wparam) == 1) {
        for (std::size_t i = 0; i < controls_.size(); ++i) {
          if (controls_[i].id != id) continue;
          for (std::size_t j = i; j < controls_.size(); ++j) {
            if (controls_[j].TakesFocus()) {
              plat::SetFocus(controls_[j].window);
              break;
            }
          }
          return 0;
        }
      }
      break;
    }
    case plat::WM_SETFOCUS:
      // The dialog window passes its own focus on to a control.
      FocusFirstControl();
      return 0;
    case plat::WM_PAINT: {
      plat::PAINTSTRUCT paint;
      plat::HDC dc = plat::BeginPaint(window, &paint);
      plat::RECT client{};
      plat::GetClientRect(window, &client);
      // Painting fills the whole client area with the button face colour, then draws the icon at
      // (10,10), which is the corner PlaceContent keeps clear.
      plat::FillRect(dc, &client, plat::GetSysColorBrush(plat::COLOR_BTNFACE));
      if (icon_ != nullptr) plat::DrawIcon(dc, 10, 10, icon_);
      plat::EndPaint(window, &paint);
      return 0;
    }
    case plat::WM_TIMER:
      if (wparam == kDialogTimeoutTimer) {
        // A time-out ends with the default result and lowers the shared time-out to at most 60
        // seconds for later dialogs.
        EndDialog(default_result_);
        if (env_->ui_timeout > 60) env_->ui_timeout = 60;
        return 0;
      }
      break;
    case plat::WM_MOUSEMOVE:
      plat::SetCursor(plat::LoadCursorA(nullptr, plat::IDC_ARROW));
      return 0;
    default:
      break;
  }
  return plat::DefWindowProcA(window, message, wparam, lparam);
}

ngw_ChildDialogWithButtonsC::ngw_ChildDialogWithButtonsC(
    ngw_WindowEnvC* env, ngi_InteractionManagerI* manager, const char* class_name,
    std::int32_t kind, std::uint32_t buttons, std::int32_t default_result, const char* link,
    const HelpTopicC* help, const ngi_OutputStringI* link_caption)
    : ngw_ChildDialogI(env, manager, class_name, kind, buttons, default_result),
      link_(link),
      help_(help),
      link_caption_(link_caption) {}

void ngw_ChildDialogWithButtonsC::CreateContents() {
  if (env_->button_window != nullptr) {
    env_->button_window->SetButtons(true, buttons_, default_result_, link_, help_, link_caption_);
  }
  Layout();
}

plat::LRESULT ngw_ChildDialogWithButtonsC::WindowProc(plat::HWND window, plat::UINT message,
                                                      plat::WPARAM wparam, plat::LPARAM lparam) {
  if (message == plat::WM_COMMAND) {
    switch (plat::LOWORD(wparam)) {
      case kButtonOk:
        // These result values are the ones Run tests against the clear-status bits.
        EndDialog(8);
        return 0;
      case kButtonCancel:
        EndDialog(1);
        return 0;
      case kButtonYes:
        EndDialog(4);
        return 0;
      case kButtonNo:
        EndDialog(2);
        return 0;
      case kButtonLink:
        // An empty or null link does nothing, and so does a missing help topic.
        if (link_ != nullptr && link_[0] != '\0') OpenLink();
        return 0;
      case kButtonHelp:
        if (help_ != nullptr) RequestHelp();
        return 0;
      default:
        break;
    }
  }
  return ngw_ChildDialogI::WindowProc(window, message, wparam, lparam);
}

void ngw_ChildDialogWithButtonsC::OpenLink() {
  // A return of 0 from OpenHyperlink counts as success, and no message is shown.
  if (OpenHyperlink(link_) == 0) return;
  ngi_OutputStringC text = Text(kBrowserErrorText, "Error starting Web browser");
  if (!text.HasText()) text.SetText(kDetailsUnavailable);
  const ngi_OutputStringC title = Text(kErrorTitleText, "Error");
  plat::MessageBoxA(window_, text.GetText(), title.GetText(), plat::MB_ICONERROR);
}

void ngw_ChildDialogWithButtonsC::RequestHelp() {
  // A status of 0 means the help was shown.
  const std::uint32_t status = SendHelpRequest(*help_, window_);
  if (status == 0) return;
  ngi_OutputStringC text;
  ngi_StringManagerI* strings =
      manager_ != nullptr ? manager_->GetStringManager() : env_->string_manager;
  // Splits the status into the facility (bits 16 to 27) and the code (low 16 bits). For example,
  // 0x800700CE gives facility 7 and code 0xCE.
  FormatMessageByFacility(strings, &text, 0, (status >> 16) & 0xFFF, status & 0xFFFF, "");
  // Falls back first to the string table's text and then to the literal.
  if (!text.HasText()) text = Text(kDetailsUnavailableText, kDetailsUnavailable);
  if (!text.HasText()) text.SetText(kDetailsUnavailable);
  const ngi_OutputStringC title = Text(kHelpErrorTitleText, "Error starting Windows Help");
  plat::MessageBoxA(window_, text.GetText(), title.GetText(), plat::MB_ICONERROR);
}

std::uint32_t SendHelpRequest(const HelpTopicC& help, plat::HWND window) {
  // Without a client proxy there is no one to ask, so the request fails at once.
  svc_ClientProxyI* proxy = GetCurrentContext()->GetClientProxy();
  if (proxy == nullptr) return kHelpRequestFailed;
  ServiceRecordC record;
  record.Start(ServiceRecordCode::HelpRequest);
  // A path the field cannot hold whole is not sent cut short: it would name another file.
  if (!record.SetTextAt(service_record::help::kHelpFile, System8ToUtf8(help.GetPath()))) {
    return kHelpPathTooLong;
  }
  // The window handle is sent cut to 32 bits.
  record.SetInt32At(service_record::help::kWindow,
                    static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(window)));
  record.SetInt32At(kHelpContextOffset, static_cast<std::int32_t>(help.GetContext()));
  record.SetInt32At(kHelpCommandOffset, static_cast<std::int32_t>(help.GetCommand()));
  record.SetInt32At(service_record::help::kStatus, 0);
  // The reply is read back into the same record, and its status field is returned.
  if (!proxy->Write(record) || !proxy->Read(&record)) return kHelpRequestFailed;
  return record.UInt32At(service_record::help::kStatus);
}

ngw_ChildMsgBoxC::ngw_ChildMsgBoxC(ngw_WindowEnvC* env, ngi_InteractionManagerI* manager,
                                   std::int32_t kind, std::uint32_t buttons,
                                   std::int32_t default_result, const ngi_OutputStringI* title,
                                   const ngi_OutputStringI* message, const char* link,
                                   const HelpTopicC* help, const ngi_OutputStringI* link_caption)
    : ngw_ChildDialogWithButtonsC(env, manager, kMessageBoxDialogClass, kind, buttons,
                                  default_result, link, help, link_caption),
      title_(title),
      message_(message) {}

// The title is the given one, else a default for the error and warning kinds; any other kind gets
// an empty title line. The bold title becomes the first content, at (52,16), and the message goes
// below it at x=10. The base class then sets the buttons and re-lays everything out.
void ngw_ChildMsgBoxC::CreateContents() {
  ngi_OutputStringC title;
  if (title_ != nullptr) {
    title.SetText(title_->GetText());
  } else if (kind_ == kDialogError) {
    title = Text(kErrorTitleText, "Error");
  } else if (kind_ == kDialogWarning) {
    title = Text(kWarningTitleText, "Warning");
  }
  AddStaticText(title.GetText(), env_->bold_font, nullptr, kPlaceContent);
  AddStaticText(message_ != nullptr ? message_->GetText() : "", env_->normal_font, nullptr,
                kPlaceContent);
  SetKindIcon(kind_);
  ngw_ChildDialogWithButtonsC::CreateContents();
}

std::int32_t ngw_DialogHolderC::RunDialog(ngw_ChildDialogI* dialog) {
  // With no dialog there is nothing to run, so 1 is returned.
  if (dialog == nullptr) return 1;
  // The previous dialog is closed before the new one takes the main window's region.
  CloseDialog();
  const std::int32_t result = dialog->Run();
  // The holder takes the dialog only after Run returns, so it is not deleted while running.
  dialog_ = dialog;
  // With a status screen, the finished dialog is closed at once. Otherwise it stays disabled under
  // a wait cursor until the next CloseDialog.
  if (env_->status_screen != nullptr) {
    if (env_->button_window != nullptr) env_->button_window->Show(false);
    CloseDialog();
  } else {
    if (dialog->window() != nullptr) plat::EnableWindow(dialog->window(), 0);
    plat::SetCursor(plat::LoadCursorA(nullptr, plat::IDC_WAIT));
    wait_cursor_ = true;
    if (env_->button_window != nullptr) env_->button_window->Show(false);
  }
  return result;
}

void ngw_DialogHolderC::CloseDialog() {
  if (dialog_ != nullptr) {
    dialog_->Close();
    delete dialog_;
    dialog_ = nullptr;
  }
  // The wait cursor is reset even when no dialog is held.
  if (wait_cursor_) {
    plat::SetCursor(plat::LoadCursorA(nullptr, plat::IDC_ARROW));
    wait_cursor_ = false;
  }
}
