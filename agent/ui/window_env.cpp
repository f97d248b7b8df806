/*
 * Builds the process's window environment and routes every UI message. Construction registers the
 * module's images, picks the preferred font face or the fallback, and creates a normal, a bold and
 * a large bold font from the stock variable font's height. It measures them on the desktop's
 * device context and derives the default dialog size from the normal font. DispatchUIMessage gives
 * the open modeless dialog and then the accelerator table the first chance at each message, and
 * both the pending-message pump and the timed loop go through it. The timed loop and its timer
 * procedure share a file-level flag, which is cleared at each start.
 */
#include "agent/ui/window_env.h"

#include <cstring>
#include <iterator>

namespace {

struct FontMetricsT {
  std::int32_t average_width = 0;
  std::int32_t line_height = 0;
};

// Leaves the font selected in the context; the constructor restores the previous object
// afterwards. Line height adds external leading, so tmHeight 13 with leading 3 gives 16.
FontMetricsT MeasureFont(plat::HDC dc, plat::HFONT font) {
  plat::SelectObject(dc, plat::ToObject(font));
  plat::TEXTMETRICA metrics{};
  plat::GetTextMetricsA(dc, &metrics);
  return FontMetricsT{metrics.tmAveCharWidth, metrics.tmHeight + metrics.tmExternalLeading};
}

// Width 0 lets the font mapper derive the width from the height, and weight 0 asks for the default
// weight.
plat::HFONT MakeFont(std::int32_t height, int weight, const std::string& face) {
  return plat::CreateFontA(height, 0, 0, 0, weight, 0, 0, 0, 0, 0, 0, 0, 0, face.c_str());
}

// Marks the face as found while the enumerated faces equal the wanted one; stops at another.
int FindFontFace(const plat::LOGFONTA* font, const plat::TEXTMETRICA*, plat::DWORD,
                 plat::LPARAM param) {
  // The parameter points to the caller's pair of wanted face and found flag.
  auto* search = reinterpret_cast<std::pair<const char*, bool>*>(param);
  // The comparison is exact and case-sensitive, and returning 0 ends the enumeration, so only a
  // leading run of matching faces sets the flag.
  if (std::strcmp(font->lfFaceName, search->first) != 0) return 0;
  search->second = true;
  return 1;
}

// Set while the timed loop's timer has fired.
bool timed_loop_fired = false;

void TimedLoopTimerProc(plat::HWND, plat::UINT, plat::UINT_PTR, plat::DWORD) {
  timed_loop_fired = true;
}

}  // namespace

std::string ngw_ChooseFontFace(plat::HDC dc, const char* wanted) {
  std::pair<const char*, bool> search{wanted, false};
  // The pair lives on this stack frame, which outlasts the enumeration because the enumeration
  // runs during the call.
  plat::EnumFontFamiliesA(dc, wanted, FindFontFace, reinterpret_cast<plat::LPARAM>(&search));
  return search.second ? wanted : kFallbackFontFace;
}

std::int32_t ngw_DefaultDialogWidth(std::int32_t average_width) {
  // Width 6 gives 408, while 5 gives 340 and is raised to 344, as are zero and negative widths.
  const std::int32_t width = 68 * average_width;
  return width < 344 ? 344 : width;
}

std::int32_t ngw_DefaultDialogHeight(std::int32_t line_height) {
  // 13 lines give 221, and a negative line height gives 0.
  const std::int32_t height = 17 * line_height;
  return height < 0 ? 0 : height;
}

namespace {

#include "agent/ui/ui_images_data.inc"

}  // namespace

ngw_WindowEnvC::ngw_WindowEnvC() {
  module_instance = plat::GetModuleHandleW(nullptr);
  plat::AddModuleImages(module_instance, kProgramImages, std::size(kProgramImages));
  const plat::HWND desktop = plat::GetDesktopWindow();
  const plat::HDC dc = plat::GetDC(desktop);
  // All three font heights come from this stock font, which is selected into the desktop context
  // only to read its metrics.
  const plat::HGDIOBJ stock = plat::GetStockObject(plat::ANSI_VAR_FONT);
  const plat::HGDIOBJ previous = plat::SelectObject(dc, stock);
  plat::TEXTMETRICA metrics{};
  plat::GetTextMetricsA(dc, &metrics);
  const std::int32_t height = metrics.tmHeight;
  const std::string face = ngw_ChooseFontFace(dc, kPreferredFontFace);
  normal_font = MakeFont(height, 0, face);
  bold_font = MakeFont(height, plat::FW_BOLD, face);
  // Integer arithmetic truncates, so a height of 13 gives 117 / 8 = 14, and 16 gives 18.
  large_bold_font = MakeFont(height * 9 / 8, plat::FW_BOLD, face);
  const FontMetricsT normal = MeasureFont(dc, normal_font);
  const FontMetricsT bold = MeasureFont(dc, bold_font);
  const FontMetricsT large = MeasureFont(dc, large_bold_font);
  normal_average_width = normal.average_width;
  normal_line_height = normal.line_height;
  bold_average_width = bold.average_width;
  bold_line_height = bold.line_height;
  large_average_width = large.average_width;
  large_line_height = large.line_height;
  // Each MeasureFont call left a font selected, so the previous object goes back before the
  // context is released, or the stock font if SelectObject returned null.
  plat::SelectObject(dc, previous != nullptr ? previous : stock);
  plat::ReleaseDC(desktop, dc);
  default_dialog_width = ngw_DefaultDialogWidth(normal_average_width);
  // Must follow the measuring above, because both sizes are computed from the normal font's
  // metrics.
  default_dialog_height = ngw_DefaultDialogHeight(normal_line_height);
}

ngw_WindowEnvC::~ngw_WindowEnvC() {
  // Fonts that failed to be created stay null and are skipped.
  for (plat::HFONT font : {normal_font, bold_font, large_bold_font}) {
    if (font != nullptr) plat::DeleteObject(plat::ToObject(font));
  }
}

ngw_WindowEnvC& ngw_GetProcessWindowEnv() {
  static ngw_WindowEnvC* env = new ngw_WindowEnvC;  // windows may still ask for it at exit
  return *env;
}

std::uint32_t ParseInteractionLevel(const char*) { return kWindowedInteractionLevel; }

void DispatchUIMessage(ngw_WindowEnvC* env, const plat::MSG* message) {
  if (env != nullptr) {
    // IsWindow keeps a destroyed dialog whose handle was not cleared from receiving messages. The
    // message is copied because these calls take a non-const pointer.
    if (env->modeless_dialog != nullptr && plat::IsWindow(env->modeless_dialog)) {
      plat::MSG copy = *message;
      if (plat::IsDialogMessageA(env->modeless_dialog, &copy)) return;
    }
    if (env->accelerator_window != nullptr && env->accelerator_table != nullptr) {
      plat::MSG copy = *message;
      if (plat::TranslateAcceleratorA(env->accelerator_window, env->accelerator_table, &copy) !=
          0) {
        return;
      }
    }
  }
  // Reached with a null environment or when neither the dialog nor the table takes the message.
  plat::TranslateMessage(message);
  plat::DispatchMessageA(message);
}

void PumpPendingMessages(ngw_WindowEnvC* env, plat::HWND window) {
  plat::MSG message{};
  // PM_REMOVE takes each message off the queue, and the loop ends as soon as the queue is empty
  // without waiting.
  while (plat::PeekMessageA(&message, window, 0, 0, plat::PM_REMOVE)) {
    DispatchUIMessage(env, &message);
  }
}

bool RunTimedMessageLoop(ngw_WindowEnvC* env, std::uint32_t milliseconds) {
  // Cleared before the timer starts, so that a flag left set by an earlier run cannot end this
  // loop at once.
  timed_loop_fired = false;
  // The timer is a thread timer with no window; its WM_TIMER reaches TimedLoopTimerProc through
  // DispatchMessageA.
  const plat::UINT_PTR timer = plat::SetTimer(nullptr, 0, milliseconds, TimedLoopTimerProc);
  if (timer == 0) return false;
  plat::MSG message{};
  while (!timed_loop_fired) {
    const plat::BOOL got = plat::GetMessageA(&message, nullptr, 0, 0);
    // GetMessage has consumed WM_QUIT, so it is posted again with exit code 1 so that the
    // enclosing loop ends too.
    if (got == 0) {
      plat::PostQuitMessage(1);
      break;
    }
    if (got == -1) break;
    DispatchUIMessage(env, &message);
  }
  // Reached on every path once the timer exists, so the timer never outlives the loop.
  plat::KillTimer(nullptr, timer);
  return timed_loop_fired;
}
