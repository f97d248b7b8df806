/*
 * Lays out the one top-level window's client area as six slots filled by child windows, and keeps
 * that window sized around them. Children arrive and leave through the add and remove messages,
 * which ngw_CreateRegionWindow and ngw_DestroyRegionWindow send. Each arrival or departure reruns
 * Layout, which asks every occupied slot for its size, places it, and moves the top-level window
 * so that its right edge and top stay put. A window added to an occupied slot hides the old one,
 * which is remembered and brought back when the newcomer is removed. The window rectangle and the
 * class-registration flag are process-wide and outlive any single instance.
 */
#include "agent/ui/main_window.h"

#include <algorithm>

#include "common/interact_api/interaction_manager.h"
#include "common/interact_api/interactions.h"
#include "common/prefs/kit_context.h"
#include "platform/process.h"
#include "platform/window_station.h"

namespace {

constexpr char kDefaultTitle[] = "Veldrane";
constexpr char kMainIcon[] = "agentgui";
// The bit of the end-session lParam that EndSession requires before it does anything.
constexpr plat::LPARAM kEndSessionLogoff = static_cast<plat::LPARAM>(0x80000000u);

// The main window's screen rectangle, kept across layouts and moves.
plat::RECT main_window_rect{};
// Becomes true only once registration succeeds; a failed attempt leaves it false, so the next
// constructor retries and also resets main_window_rect.
bool main_class_registered = false;

struct SizeT {
  int width = 0;
  int height = 0;
};

}  // namespace

// A low byte of exactly 0x12 chooses region 5; otherwise the lowest set bit among bits 0 to 4
// chooses the region, and higher bits, such as the frame bits, are ignored. Worked: 0x208 has bit
// 3 set → 3; 0x6 → 1; 0x1012 has low byte 0x12 → 5; 0x13 → 0; 0x300 → -1.
int MainWindowRegionOf(plat::LPARAM flags) {
  // Checked before the bit scan, because 0x12 has bit 1 set and the scan would otherwise return
  // region 1.
  if ((flags & 0xFF) == 0x12) return 5;
  for (int region = 0; region < 5; ++region) {
    if ((flags & (plat::LPARAM{1} << region)) != 0) return region;
  }
  return -1;
}

plat::HWND ngw_CreateRegionWindow(ngw_MSWindowBaseC* object, const char* class_name,
                                  const plat::RECT& rect, plat::LPARAM placement) {
  ngw_WindowEnvC* env = object->env();
  // Without a recorded main window nothing is created, so region windows can only be made once the
  // main window's constructor has finished.
  if (env->main_window == nullptr) return nullptr;
  const plat::HWND window = plat::CreateWindowExA(
      0, class_name, "", plat::WS_CHILD | plat::WS_VISIBLE, rect.left, rect.top,
      rect.right - rect.left, rect.bottom - rect.top, env->main_window, nullptr,
      env->module_instance, nullptr);
  if (window == nullptr) return nullptr;
  object->Attach(window);
  // Sent rather than posted, so AddRegion and Layout have run before this returns; Layout moves
  // and resizes the child, so the rectangle passed in only holds until then.
  plat::SendMessageA(env->main_window, kMainAddRegion, reinterpret_cast<plat::WPARAM>(window),
                     placement);
  return window;
}

// Detaches first. The remove message then runs while the handle is still valid, because
// RemoveRegion hides it and may restore and focus the window it displaced. Only after that is the
// window destroyed.
void ngw_DestroyRegionWindow(ngw_MSWindowBaseC* object, plat::HWND window) {
  if (window == nullptr) return;
  object->Detach(window);
  const plat::HWND main_window = object->env()->main_window;
  if (main_window != nullptr) {
    plat::SendMessageA(main_window, kMainRemoveRegion, reinterpret_cast<plat::WPARAM>(window), 0);
  }
  plat::DestroyWindow(window);
}

ngw_MainWindowC::ngw_MainWindowC(ngw_WindowEnvC* env, const char* title)
    : ngw_MSWindowBaseC(env), background_(plat::GetSysColorBrush(plat::COLOR_BTNFACE)) {
  // On each attempt to register, the rectangle is set to zero size at a point offset from the
  // screen centre. Layout later grows the window left and down from that point, keeping it as the
  // right edge and top.
  if (!main_class_registered) {
    const int x = plat::GetSystemMetrics(plat::SM_CXSCREEN) / 2 + 244;
    const int y = plat::GetSystemMetrics(plat::SM_CYSCREEN) / 2 - 177;
    main_window_rect = plat::RECT{x, y, x, y};
    const auto icon = static_cast<plat::HICON>(
        plat::LoadImageA(env->module_instance, kMainIcon, plat::IMAGE_ICON, 0, 0, plat::LR_SHARED));
    main_class_registered = ngw_RegisterWindowClass(env, kMainWindowClass, icon, background_);
  }
  // A failed registration leaves window_ null and env_->main_window untouched.
  if (!main_class_registered) return;
  // Created without WS_VISIBLE, so it stays hidden until shown elsewhere; Layout never shows it.
  window_ = plat::CreateWindowExA(
      plat::WS_EX_APPWINDOW, kMainWindowClass, title != nullptr ? title : kDefaultTitle,
      plat::WS_CAPTION | plat::WS_SYSMENU | plat::WS_MINIMIZEBOX, main_window_rect.left,
      main_window_rect.top, main_window_rect.right - main_window_rect.left,
      main_window_rect.bottom - main_window_rect.top, nullptr, nullptr, env->module_instance,
      nullptr);
  if (window_ == nullptr) return;
  Attach(window_);
  // Pending messages are pumped before the window is recorded in env_, so during this pump
  // ngw_CreateRegionWindow still returns null.
  PumpPendingMessages(env_, nullptr);
  env_->main_window = window_;
}

ngw_MainWindowC::~ngw_MainWindowC() {
  if (window_ == nullptr) return;
  plat::ShowWindow(window_, plat::SW_HIDE);
  Detach(window_);
  plat::DestroyWindow(window_);
  // Clears the environment's pointer only when it still names this window, so a newer main window
  // recorded there is kept.
  if (env_->main_window == window_) env_->main_window = nullptr;
  window_ = nullptr;
}

plat::LRESULT ngw_MainWindowC::WindowProc(plat::HWND window, plat::UINT message,
                                          plat::WPARAM wparam, plat::LPARAM lparam) {
  switch (message) {
    case plat::WM_DESTROY:
      // Destroying the main window ends the thread's message loop by posting the quit message.
      plat::PostQuitMessage(0);
      return 0;
    case plat::WM_MOVE:
      // Keeps the process-wide rectangle in step with user moves, so the next Layout anchors on
      // the new right edge and top.
      plat::GetWindowRect(window, &main_window_rect);
      break;
    case plat::WM_SIZE:
      // A restore puts back the full title that ChangeTitle saved while the minimised text was
      // shown; other size types change nothing.
      if (wparam == plat::SIZE_MINIMIZED) {
        minimised_ = true;
      } else if (wparam == plat::SIZE_RESTORED) {
        if (has_saved_title_) plat::SetWindowTextA(window, saved_title_.c_str());
        minimised_ = false;
      }
      break;
    case plat::WM_SETFOCUS:
      // Focus given to the main window passes on to region 3's window when there is one, and the
      // message is always consumed.
      if (regions_[3] != nullptr) plat::SetFocus(regions_[3]);
      return 0;
    case plat::WM_PAINT: {
      plat::PAINTSTRUCT paint{};
      plat::HDC dc = plat::BeginPaint(window, &paint);
      PaintFrames(dc);
      plat::EndPaint(window, &paint);
      return 0;
    }
    // After EndSession, both session messages still go on to DefWindowProcA.
    case plat::WM_QUERYENDSESSION:
    case plat::WM_ENDSESSION:
      EndSession(lparam);
      break;
    case plat::WM_SYSCOMMAND:
      // The low four bits of the command are masked off before the comparison. Closing does not
      // destroy the window. Instead, an Escape press and release go to the focused window, or to
      // the main window if nothing has focus, and returning 0 keeps DefWindowProcA from closing
      // it.
      if ((wparam & 0xFFF0) == plat::SC_CLOSE) {
        plat::HWND target = plat::GetFocus();
        if (target == nullptr) target = window;
        plat::PostMessageA(target, plat::WM_KEYDOWN, plat::VK_ESCAPE, 0);
        plat::PostMessageA(target, plat::WM_KEYUP, plat::VK_ESCAPE, 0xC001);
        return 0;
      }
      break;
    case plat::WM_MOUSEMOVE:
      plat::SetCursor(plat::LoadCursorA(nullptr, plat::IDC_ARROW));
      break;
    case kMainAddRegion:
      AddRegion(reinterpret_cast<plat::HWND>(wparam), lparam);
      return 0;
    case kMainRemoveRegion:
      RemoveRegion(reinterpret_cast<plat::HWND>(wparam));
      return 0;
    case kMainTitlePair:
      // A null lParam is ignored; otherwise it must point at two strings, the minimised text and
      // the title, and either may be null.
      if (lparam != 0) ChangeTitle(reinterpret_cast<const char* const*>(lparam));
      break;
    default:
      break;
  }
  return plat::DefWindowProcA(window, message, wparam, lparam);
}

// Only one displaced window is remembered. A later displacement in any slot replaces the record,
// and RemoveRegion restores only the window named in it.
void ngw_MainWindowC::AddRegion(plat::HWND child, plat::LPARAM flags) {
  const int region = MainWindowRegionOf(flags);
  if (region < 0) return;
  if (regions_[region] != nullptr) {
    displaced_region_ = region;
    displaced_window_ = regions_[region];
    displaced_style_ = styles_[region];
    plat::ShowWindow(displaced_window_, plat::SW_HIDE);
  }
  regions_[region] = child;
  // Sunken wins when both frame bits are set, so 0x308 gives region 3 sunken. Any nonzero style
  // makes Layout add a 4-pixel frame and makes PaintFrames draw it.
  styles_[region] = (flags & kRegionSunken) != 0   ? kRegionSunken
                    : (flags & kRegionRaised) != 0 ? kRegionRaised
                                                   : 0;
  Layout();
}

void ngw_MainWindowC::RemoveRegion(plat::HWND child) {
  const auto found = std::find(std::begin(regions_), std::end(regions_), child);
  // The null check matters because std::find on null would match an empty slot; a window that is
  // in no slot changes nothing.
  if (child == nullptr || found == std::end(regions_)) return;
  const int region = static_cast<int>(found - std::begin(regions_));
  regions_[region] = nullptr;
  styles_[region] = 0;
  plat::ShowWindow(child, plat::SW_HIDE);
  // Only the slot the displaced window came from restores it, shown and focused, and the record is
  // then cleared.
  if (region == displaced_region_) {
    regions_[region] = displaced_window_;
    styles_[region] = displaced_style_;
    displaced_region_ = -1;
    displaced_window_ = nullptr;
    displaced_style_ = 0;
    plat::ShowWindow(regions_[region], plat::SW_SHOW);
    plat::SetFocus(regions_[region]);
  }
  Layout();
}

// Each occupied slot reports a size. A framed slot adds 4 (2 pixels each side), and every slot
// then adds a 5-pixel gap. Slots 0, 1 and 2 share the top row; slot 3 sits below the taller of 1
// and 2, right-aligned; slot 4 sits below 3; slot 5 is centred along the bottom. Worked: a sunken
// 115x315 slot 0 gives framed 119x319 and extent 124x324.
void ngw_MainWindowC::Layout() {
  SizeT framed[kRegionCount];
  SizeT extent[kRegionCount];
  bool any = false;
  for (int i = 0; i < kRegionCount; ++i) {
    if (regions_[i] == nullptr) continue;
    any = true;
    plat::RECT client{};
    plat::GetClientRect(regions_[i], &client);
    // Prefilled with the current client size, so a window that ignores the query keeps its size;
    // the child overwrites the pair to ask for another.
    std::int32_t wanted[2] = {client.right - client.left, client.bottom - client.top};
    plat::SendMessageA(regions_[i], kRegionSizeQuery, 0, reinterpret_cast<plat::LPARAM>(wanted));
    const int frame = styles_[i] != 0 ? 4 : 0;
    framed[i] = SizeT{wanted[0] + frame, wanted[1] + frame};
    extent[i] = SizeT{framed[i].width + 5, framed[i].height + 5};
  }
  // With every slot empty, the main window is hidden and nothing else changes, including
  // main_window_rect.
  if (!any) {
    if (window_ != nullptr) plat::ShowWindow(window_, plat::SW_HIDE);
    return;
  }
  // Slots 4 and 5 do not count toward the width. Worked: top-row extents 124, 205 and 55, and 309
  // for slot 3, give max(384, 433) + 5 = 438.
  const int content_width =
      std::max(extent[0].width + extent[1].width + extent[2].width,
               extent[0].width + extent[3].width) + 5;
  // Slot 0's height is weighed against the stacks of 1 over 3 and 2 over 3; slots 4 and 5 count
  // only when case 4 raises it. Worked: max(324, 45 + 159, 45 + 159) + 5 = 329.
  int content_height =
      std::max({extent[0].height, extent[1].height + extent[3].height,
                extent[2].height + extent[3].height}) + 5;
  plat::RECT outer[kRegionCount] = {};
  const int line = env_->normal_line_height;
  // Slots are placed in index order, which cases 3, 4 and 5 rely on: they read outer[0], outer[3]
  // and the content height left by case 4. An empty slot leaves its outer rectangle all zero, so
  // without slot 3, slot 4 starts at 6.
  for (int i = 0; i < kRegionCount; ++i) {
    if (regions_[i] == nullptr) continue;
    plat::RECT& r = outer[i];
    switch (i) {
      case 0:
        r = plat::RECT{5, 5, 5 + framed[0].width, 5 + framed[0].height};
        break;
      case 1:
        r = plat::RECT{extent[0].width + 5, 5, extent[0].width + 5 + framed[1].width,
                       5 + framed[1].height};
        break;
      case 2:
        r.right = content_width - 5;
        r.top = 5;
        r.left = r.right - framed[2].width;
        r.bottom = 5 + framed[2].height;
        break;
      case 3:
        r.right = content_width - 5;
        // Worked: with slot 1 and slot 2 extents both 45 high, the top is 50; with a framed
        // 304-wide slot 3 and width 438, left is 433 - 304 = 129.
        r.top = std::max(extent[1].height, extent[2].height) + 5;
        r.left = r.right - framed[3].width;
        // The logo sets the height; without one (no picture shown) the screen keeps its own.
        r.bottom = regions_[0] != nullptr ? outer[0].bottom - 2 * line - 3
                                          : r.top + framed[3].height;
        break;
      case 4:
        r.right = content_width - 5;
        r.top = outer[3].bottom + 6;
        // With slot 0 present, slot 4 ends 2 below slot 0's bottom; without it, slot 4 takes its
        // own height and may stretch the content height. Its left edge sits 4 further left than
        // its width alone would put it.
        r.bottom = regions_[0] != nullptr ? outer[0].bottom + 2 : r.top + framed[4].height;
        if (regions_[0] == nullptr) content_height = std::max<int>(content_height, r.bottom + 5);
        r.left = r.right - framed[4].width - 4;
        break;
      default:
        // Centred between the two 5-pixel margins and bottom-aligned. Worked: width 438 and a
        // 100-wide slot give left (438 - 10 - 100) / 2 + 5 = 169.
        r.left = (content_width - 10 - framed[5].width) / 2 + 5;
        r.bottom = content_height - 5;
        r.right = r.left + framed[5].width;
        r.top = r.bottom - framed[5].height;
        break;
    }
    plat::RECT inner = r;
    // A framed child is inset 2 pixels on each side; PaintFrames draws its two lines in that
    // margin.
    if (styles_[i] != 0) inner = plat::RECT{r.left + 2, r.top + 2, r.right - 2, r.bottom - 2};
    plat::MoveWindow(regions_[i], inner.left, inner.top, inner.right - inner.left,
                     inner.bottom - inner.top, 0);
    plat::ShowWindow(regions_[i], plat::SW_SHOW);
  }
  if (window_ == nullptr) return;
  const plat::RECT old = main_window_rect;
  // The right edge and top are kept, so the window grows or shrinks to the left and downward. The
  // dialog frame is counted on both sides and the caption once.
  const int left = old.right - content_width - 2 * plat::GetSystemMetrics(plat::SM_CXDLGFRAME);
  const int bottom = old.top + content_height + 2 * plat::GetSystemMetrics(plat::SM_CYDLGFRAME) +
                     plat::GetSystemMetrics(plat::SM_CYCAPTION);
  const plat::RECT wanted{left, old.top, old.right, bottom};
  main_window_rect = wanted;
  // The window moves only when its size changed, with repainting requested.
  if (left != old.left || bottom != old.bottom) {
    plat::MoveWindow(window_, wanted.left, wanted.top, wanted.right - wanted.left,
                     wanted.bottom - wanted.top, 1);
    main_window_rect = wanted;
  }
}

// Fresh pens are made on each paint and deleted at the end. The original pen is selected back
// first, because GDI does not delete a pen that is still selected.
void ngw_MainWindowC::PaintFrames(plat::HDC dc) {
  plat::HPEN shadow = plat::CreatePen(plat::PS_SOLID, 0, plat::GetSysColor(plat::COLOR_BTNSHADOW));
  plat::HPEN highlight =
      plat::CreatePen(plat::PS_SOLID, 0, plat::GetSysColor(plat::COLOR_BTNHIGHLIGHT));
  plat::HPEN dark = plat::CreatePen(plat::PS_SOLID, 0, plat::GetSysColor(plat::COLOR_3DDKSHADOW));
  plat::HPEN light = plat::CreatePen(plat::PS_SOLID, 0, plat::GetSysColor(plat::COLOR_3DLIGHT));
  const plat::HGDIOBJ previous = plat::SelectObject(dc, plat::ToObject(shadow));
  for (int i = 0; i < kRegionCount; ++i) {
    if (regions_[i] == nullptr || styles_[i] == 0) continue;
    plat::RECT r{};
    // The screen rectangle is converted to main-window client coordinates. rr and b are the
    // child's exclusive right and bottom edges, so lines drawn on them fall just outside it.
    plat::GetWindowRect(regions_[i], &r);
    plat::POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
    plat::ScreenToClient(window_, &corners[0]);
    plat::ScreenToClient(window_, &corners[1]);
    const int l = corners[0].x;
    const int t = corners[0].y;
    const int rr = corners[1].x;
    const int b = corners[1].y;
    const bool sunken = styles_[i] == kRegionSunken;
    // Sunken order: outer top-left shadow, outer bottom-right highlight, inner top-left dark
    // shadow, inner bottom-right light. Raised uses highlight, dark shadow, light and shadow in
    // the same positions.
    plat::HPEN pens[4] = {shadow, highlight, dark, light};
    if (!sunken) {
      pens[0] = highlight;
      pens[1] = dark;
      pens[2] = light;
      pens[3] = shadow;
    }
    plat::SelectObject(dc, plat::ToObject(pens[0]));
    // The outer line runs two pixels out at the top and left and one past the exclusive bottom and
    // right edges. The inner line runs one pixel out at the top and left and on the edges
    // themselves at the bottom and right.
    plat::MoveToEx(dc, l - 2, b, nullptr);
    plat::LineTo(dc, l - 2, t - 2);
    plat::LineTo(dc, rr + 1, t - 2);
    plat::SelectObject(dc, plat::ToObject(pens[1]));
    plat::LineTo(dc, rr + 1, b + 1);
    plat::LineTo(dc, l - 3, b + 1);
    plat::SelectObject(dc, plat::ToObject(pens[2]));
    plat::MoveToEx(dc, l - 1, b - 1, nullptr);
    plat::LineTo(dc, l - 1, t - 1);
    plat::LineTo(dc, rr, t - 1);
    plat::SelectObject(dc, plat::ToObject(pens[3]));
    plat::LineTo(dc, rr, b);
    plat::LineTo(dc, l - 2, b);
  }
  plat::SelectObject(dc, previous);
  for (plat::HPEN pen : {shadow, highlight, dark, light}) plat::DeleteObject(plat::ToObject(pen));
}

void ngw_MainWindowC::SetTitleIfChanged(const char* title) {
  // Leaves room for the terminator, then cuts the string to the count actually copied. title must
  // not be null, since it is compared as a string.
  std::string current(static_cast<std::size_t>(plat::GetWindowTextLengthA(window_)) + 1, '\0');
  current.resize(static_cast<std::size_t>(
      plat::GetWindowTextA(window_, current.data(), static_cast<int>(current.size()))));
  if (current != title) plat::SetWindowTextA(window_, title);
}

void ngw_MainWindowC::ChangeTitle(const char* const* pair) {
  // A null second string clears the saved title, so a later restore leaves the text alone; an
  // empty one is saved but is applied only on restore.
  has_saved_title_ = pair[1] != nullptr;
  saved_title_ = pair[1] != nullptr ? pair[1] : "";
  // While minimised, the first string is shown and the title waits for the restore in WM_SIZE;
  // otherwise a non-empty saved title is shown at once.
  if (minimised_) {
    if (pair[0] != nullptr) SetTitleIfChanged(pair[0]);
  } else if (!saved_title_.empty()) {
    SetTitleIfChanged(saved_title_.c_str());
  }
}

void ngw_MainWindowC::EndSession(plat::LPARAM lparam) {
  // Nothing happens unless the logoff bit is set. A nonzero end_at_logoff ends the process at once
  // with exit code 1; otherwise the tray interaction, if the current context has one, removes all
  // its icons.
  if ((lparam & kEndSessionLogoff) == 0) return;
  if (env_->end_at_logoff != 0) plat::ExitProcess(1);
  ngi_InteractionManagerI* manager = GetCurrentContext()->GetInteractionManager();
  if (manager == nullptr) return;
  auto* tray = static_cast<ngi_TrayIconInteractionI*>(manager->GetInteraction(InteractionIdTrayIcon));
  if (tray != nullptr) tray->RemoveAllIcons();
}
