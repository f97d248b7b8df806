/*
 * Runs two small child windows: a heading window that draws a title over a body text, and an
 * activity window that cycles bitmap frames on a timer. The window classes, the last window
 * rectangles and the loaded frames are file-scope state shared by every instance. Each class is
 * registered at most once, and each rectangle is updated on every move, so a later window opens
 * where the last one was. Update and SetState create the window on their first call and repaint
 * only on a change. Painting goes through WindowProc, which for the heading calls PaintInto and
 * its DrawWrappedText measures.
 */
#include "agent/ui/heading_window.h"

#include <algorithm>
#include <cstring>

#include "agent/ui/draw_text.h"
#include "agent/ui/main_window.h"
#include "platform/window_station.h"

namespace {

// Each class's registration is tried once per process. If it failed, Update or SetState returns at
// once.
bool heading_class_tried = false;
bool heading_class_registered = false;
bool heading_rect_set = false;
// The first constructor sets this from font metrics; each move then replaces it with the window's
// screen rectangle.
plat::RECT heading_rect{};

bool activity_class_tried = false;
bool activity_class_registered = false;
// The activity window's starting rectangle, kept across windows like the heading's.
plat::RECT activity_rect{0, 0, 110, 60};
plat::HBITMAP activity_frames[ngw_ActivityWinC::kFrames] = {};
// The button-face colour at the last load. Painting reloads the frames when the system colour no
// longer matches, because LR_LOADMAP3DCOLORS maps the pictures' greys to the colours current at
// load time.
plat::COLORREF activity_face = 0;

void LoadFrames(plat::HINSTANCE module) {
  // Releases the handles from any previous load before loading again.
  for (plat::HBITMAP& frame : activity_frames) {
    if (frame != nullptr) plat::DeleteObject(plat::ToObject(frame));
    frame = nullptr;
  }
  for (int i = 0; i < ngw_ActivityWinC::kFrames; ++i) {
    // The frames are loaded from the resources named status1 to status24.
    const std::string name = "status" + std::to_string(i + 1);
    activity_frames[i] = static_cast<plat::HBITMAP>(plat::LoadImageA(
        module, name.c_str(), plat::IMAGE_BITMAP, 0, 0,
        plat::LR_SHARED | plat::LR_LOADMAP3DCOLORS | plat::LR_LOADTRANSPARENT));
  }
  activity_face = plat::GetSysColor(plat::COLOR_BTNFACE);
}

bool DiffersFrom(const ngi_OutputStringC& a, const ngi_OutputStringC& b) {
  // Text and flags both count, so a change of flags alone triggers a repaint.
  return std::strcmp(a.GetText(), b.GetText()) != 0 || a.GetFlags() != b.GetFlags();
}

// The copy cut after its n-th line feed; the lines before it.
std::string FirstLines(const std::string& lines, int count) {
  // Example: "a\nb\nc" with a count of 2 gives "a\nb". With fewer line feeds than the count, the
  // whole copy comes back, and a count of 0 gives the empty text.
  std::size_t at = 0;
  for (int i = 0; i < count; ++i) {
    at = lines.find('\n', at);
    if (at == std::string::npos) return lines;
    if (i + 1 < count) ++at;
  }
  return lines.substr(0, at);
}

// Whether the copy has a line feed after its n-th line.
bool HasLineAfter(const std::string& lines, int count) {
  // True when the copy holds at least count line feeds. "a\nb" has a line after its first line,
  // but not after its second.
  std::size_t at = 0;
  for (int i = 0; i < count; ++i) {
    at = lines.find('\n', at);
    if (at == std::string::npos) return false;
    ++at;
  }
  return true;
}

void ReplaceEnd(std::string* text, std::size_t count, const char* ending) {
  // Cuts the last count characters, or everything if the text is shorter, then appends the ending.
  text->resize(text->size() >= count ? text->size() - count : 0);
  *text += ending;
}

}  // namespace

// Each instance owns the brush created here, which the destructor deletes.
ngw_HeadingWinC::ngw_HeadingWinC(ngw_WindowEnvC* env)
    : ngw_MSWindowBaseC(env), brush_(plat::CreateSolidBrush(plat::GetSysColor(plat::COLOR_BTNFACE))) {
  if (!heading_class_tried) {
    heading_class_tried = true;
    heading_class_registered = ngw_RegisterWindowClass(env, kHeadingWindowClass);
  }
  if (!heading_rect_set) {
    heading_rect_set = true;
    // The default is 46 average characters wide, and one and a half large lines plus three normal
    // lines tall.
    heading_rect = plat::RECT{0, 0, 46 * env->normal_average_width,
                              env->large_line_height * 3 / 2 + 3 * env->normal_line_height};
  }
}

ngw_HeadingWinC::~ngw_HeadingWinC() {
  ngw_DestroyRegionWindow(this, window_);
  plat::DeleteObject(plat::ToObject(brush_));
}

void ngw_HeadingWinC::Update(const ngi_OutputStringC& title, const ngi_OutputStringC& text) {
  if (!heading_class_registered) return;
  // The comparison runs before the stored copies are replaced. A newly made window always paints.
  changed_ = DiffersFrom(title, title_) || DiffersFrom(text, text_);
  title_ = title;
  text_ = text;
  if (window_ == nullptr) {
    window_ = ngw_CreateRegionWindow(this, kHeadingWindowClass, heading_rect, 2);
    changed_ = true;
  }
  if (window_ == nullptr) return;
  // Only a change erases and repaints; the window is shown either way.
  if (changed_) plat::InvalidateRect(window_, nullptr, 1);
  plat::ShowWindow(window_, plat::SW_SHOWNORMAL);
}

void ngw_HeadingWinC::PaintInto(plat::HDC dc, const plat::RECT& client, std::string* title_lines,
                                std::string* body_lines) {
  // Colour, mode and font are saved here and restored before returning, so the caller's context
  // comes back as it was.
  const plat::COLORREF old_colour = plat::SetTextColor(dc, plat::GetSysColor(plat::COLOR_BTNTEXT));
  const int old_mode = plat::SetBkMode(dc, plat::TRANSPARENT);
  const plat::HGDIOBJ old_font = plat::SelectObject(dc, plat::ToObject(env_->large_bold_font));
  int w = env_->large_average_width;
  int l = std::max(env_->large_line_height, 1);
  // Leaves half an average character of margin on each side; the margin is recomputed when the
  // font changes.
  plat::RECT area{client.left + w / 2, client.top, client.right - w / 2, client.bottom};
  std::string title;
  plat::RECT measured = area;
  int height = DrawWrappedText(dc, title_.GetText(), &measured, true, false, &title);
  // By integer division, a title measuring two rows or more in the large bold font is redone in
  // the smaller bold font.
  if (height / l > 1) {
    plat::SelectObject(dc, plat::ToObject(env_->bold_font));
    w = env_->bold_average_width;
    l = std::max(env_->bold_line_height, 1);
    area = plat::RECT{client.left + w / 2, client.top, client.right - w / 2, client.bottom};
    measured = area;
    height = DrawWrappedText(dc, title_.GetText(), &measured, true, false, &title);
    // If it is still over two rows, only the first two lines are kept, and their last four
    // characters become an ellipsis followed by a closing quote.
    if (height / l > 2 && title.size() > 5) {
      title = FirstLines(title, 2);
      ReplaceEnd(&title, 4, "...\"");
    }
  }
  plat::RECT drawn = area;
  const int drawn_height = DrawWrappedText(dc, title.c_str(), &drawn, false, false, nullptr);
  plat::SelectObject(dc, plat::ToObject(env_->normal_font));
  plat::RECT body = area;
  // The body starts a third of the title font's line height below the title as drawn.
  body.top = area.top + l / 3 + drawn_height;
  std::string text;
  plat::RECT body_measured = body;
  const int body_height = DrawWrappedText(dc, text_.GetText(), &body_measured, true, false, &text);
  const int space = body.bottom - body.top;
  const int cy = std::max(env_->normal_line_height, 1);
  // An overflowing body is clipped to whole rows of the normal font. The number of lines kept is
  // that room divided by the title font's line height, with at least one. Example: room 70, cy 16,
  // l 20 gives a bottom at 64, and 64 / 20 = 3 lines.
  if (body_height > space) {
    body.bottom = body.top + std::max(space, 0) / cy * cy;
    const int lines = std::max(1, (body.bottom - body.top) / l);
    // Only when lines remain beyond those kept are the kept lines cut to end with three dots.
    if (HasLineAfter(text, lines) && text.size() > 4) {
      text = FirstLines(text, lines);
      ReplaceEnd(&text, 3, "...");
    }
  }
  DrawWrappedText(dc, text.c_str(), &body, false, false, nullptr);
  plat::SelectObject(dc, old_font);
  plat::SetBkMode(dc, old_mode);
  plat::SetTextColor(dc, old_colour);
  // The caller receives the lines as they were drawn, cuts and ellipses included.
  if (title_lines != nullptr) *title_lines = title;
  if (body_lines != nullptr) *body_lines = text;
}

plat::LRESULT ngw_HeadingWinC::WindowProc(plat::HWND window, plat::UINT message,
                                          plat::WPARAM wparam, plat::LPARAM lparam) {
  switch (message) {
    case plat::WM_MOVE:
      // Stores the moved window's screen coordinates, which the next window made will use.
      plat::GetWindowRect(window, &heading_rect);
      break;
    case plat::WM_PAINT: {
      plat::PAINTSTRUCT paint{};
      plat::HDC dc = plat::BeginPaint(window, &paint);
      plat::RECT client{};
      plat::GetClientRect(window, &client);
      // Returns without calling DefWindowProcA once painting is done, since EndPaint has already
      // validated the update region.
      PaintInto(dc, client, nullptr, nullptr);
      plat::EndPaint(window, &paint);
      return 0;
    }
    case plat::WM_MOUSEMOVE:
      // Sets the arrow cursor and still passes the message on.
      plat::SetCursor(plat::LoadCursorA(nullptr, plat::IDC_ARROW));
      break;
    default:
      break;
  }
  return plat::DefWindowProcA(window, message, wparam, lparam);
}

ngw_ActivityWinC::ngw_ActivityWinC(ngw_WindowEnvC* env) : ngw_MSWindowBaseC(env) {
  if (!activity_class_tried) {
    activity_class_tried = true;
    activity_class_registered = ngw_RegisterWindowClass(env, kActivityWindowClass);
    // The frames load only after registration succeeded, and so at most once per process here.
    if (activity_class_registered) LoadFrames(env->module_instance);
  }
}

ngw_ActivityWinC::~ngw_ActivityWinC() {
  // The timer is killed while its window still exists.
  if (window_ != nullptr) plat::KillTimer(window_, kTimer);
  ngw_DestroyRegionWindow(this, window_);
}

void ngw_ActivityWinC::SetState(std::int32_t state) {
  if (!activity_class_registered) return;
  bool changed = state != state_;
  state_ = state;
  if (window_ == nullptr) {
    window_ = ngw_CreateRegionWindow(this, kActivityWindowClass, activity_rect, 4);
    changed = true;
  }
  if (window_ == nullptr) return;
  // The activity stands still for states other than 0 and 1 while a status screen is set. This is
  // recomputed on every call, even when the state did not change.
  still_ = state != 0 && state != 1 && env_->status_screen != nullptr;
  if (changed) {
    // A change restarts the animation at frame 0. The timer, every 100 milliseconds, runs only for
    // a visible window, and the window is repainted at once.
    plat::KillTimer(window_, kTimer);
    frame_ = 0;
    if (plat::IsWindowVisible(window_)) plat::SetTimer(window_, kTimer, 100, nullptr);
    plat::InvalidateRect(window_, nullptr, 1);
    plat::UpdateWindow(window_);
  }
  plat::ShowWindow(window_, plat::SW_SHOWNORMAL);
}

plat::LRESULT ngw_ActivityWinC::WindowProc(plat::HWND window, plat::UINT message,
                                           plat::WPARAM wparam, plat::LPARAM lparam) {
  switch (message) {
    case plat::WM_PAINT: {
      plat::PAINTSTRUCT paint{};
      plat::HDC dc = plat::BeginPaint(window, &paint);
      // A still activity always shows frame 0, while the timer, if running, keeps advancing
      // frame_.
      const int index = still_ ? 0 : frame_;
      if (plat::GetSysColor(plat::COLOR_BTNFACE) != activity_face) LoadFrames(env_->module_instance);
      if (activity_frames[index] != nullptr) {
        plat::HDC memory = plat::CreateCompatibleDC(dc);
        const plat::HGDIOBJ old = plat::SelectObject(memory, plat::ToObject(activity_frames[index]));
        // Copies the 96 × 46 frame to the window's top left corner.
        plat::BitBlt(dc, 0, 0, 96, 46, memory, 0, 0, plat::SRCCOPY);
        plat::SelectObject(memory, old);
        plat::DeleteDC(memory);
      }
      plat::EndPaint(window, &paint);
      return 0;
    }
    case plat::WM_TIMER:
      if (wparam == kTimer) {
        // Wraps back to 0 after the last frame. Invalidating without erasing lets the next frame
        // cover the old one.
        frame_ = (frame_ + 1) % kFrames;
        plat::InvalidateRect(window, nullptr, 0);
      }
      break;
    case plat::WM_DESTROY:
      // Kills the timer together with the window it belongs to.
      plat::KillTimer(window, kTimer);
      break;
    case plat::WM_MOVE:
      plat::GetWindowRect(window, &activity_rect);
      break;
    default:
      break;
  }
  return plat::DefWindowProcA(window, message, wparam, lparam);
}
