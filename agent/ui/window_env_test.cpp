/*
 * Checks the environment's three fonts against the stock variable font, the choice of font face,
 * the clamps of the default dialog size, and how font-family enumeration stops when the callback
 * returns 0.
 */
#include "agent/ui/window_env.h"

#include <gtest/gtest.h>

#include "platform/gdi.h"

namespace {

// Uses a fresh memory context, so the metrics are read apart from the desktop context the
// constructor used; the context is deleted before returning.
plat::TEXTMETRICA MetricsOf(plat::HGDIOBJ font) {
  plat::HDC dc = plat::CreateCompatibleDC(nullptr);
  plat::SelectObject(dc, font);
  plat::TEXTMETRICA metrics{};
  plat::GetTextMetricsA(dc, &metrics);
  plat::DeleteDC(dc);
  return metrics;
}

TEST(WindowEnvTest, TheThreeFontsShareTheStockFontsHeightTheLargeOneANinthMore) {
  ngw_WindowEnvC env;
  ASSERT_NE(env.normal_font, nullptr);
  ASSERT_NE(env.bold_font, nullptr);
  ASSERT_NE(env.large_bold_font, nullptr);
  const plat::TEXTMETRICA stock = MetricsOf(plat::GetStockObject(plat::ANSI_VAR_FONT));
  const plat::TEXTMETRICA normal = MetricsOf(plat::ToObject(env.normal_font));
  const plat::TEXTMETRICA bold = MetricsOf(plat::ToObject(env.bold_font));
  const plat::TEXTMETRICA large = MetricsOf(plat::ToObject(env.large_bold_font));
  EXPECT_EQ(normal.tmHeight, stock.tmHeight);
  EXPECT_EQ(bold.tmHeight, stock.tmHeight);
  // Uses the same truncating integer arithmetic as the constructor.
  EXPECT_EQ(large.tmHeight, stock.tmHeight * 9 / 8);
  // 600 is the semibold weight: FW_BOLD fonts are at least that and default-weight fonts below it.
  EXPECT_LT(normal.tmWeight, 600);
  EXPECT_GE(bold.tmWeight, 600);
  EXPECT_GE(large.tmWeight, 600);
  EXPECT_EQ(env.normal_average_width, normal.tmAveCharWidth);
  EXPECT_EQ(env.normal_line_height, normal.tmHeight + normal.tmExternalLeading);
  EXPECT_EQ(env.bold_line_height, bold.tmHeight + bold.tmExternalLeading);
  EXPECT_EQ(env.large_average_width, large.tmAveCharWidth);
  EXPECT_EQ(env.large_line_height, large.tmHeight + large.tmExternalLeading);
  EXPECT_EQ(env.default_dialog_width, ngw_DefaultDialogWidth(env.normal_average_width));
  // A positive line height is never clamped, so the plain product is expected.
  EXPECT_EQ(env.default_dialog_height, 17 * env.normal_line_height);
  EXPECT_EQ(env.options, kWindowedInteractionLevel);
  EXPECT_EQ(env.main_window_visible, 1);
  EXPECT_EQ(env.ui_timeout, 0);
}

TEST(WindowEnvTest, TahomaWhereTheSystemHasItElseMsSansSerif) {
  plat::HDC dc = plat::GetDC(plat::GetDesktopWindow());
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(ngw_ChooseFontFace(dc, "Tahoma"), "Tahoma");
  // The lower-case name fails because the face comparison is case-sensitive.
  EXPECT_EQ(ngw_ChooseFontFace(dc, "tahoma"), "MS Sans Serif");  // the face name differs
  EXPECT_EQ(ngw_ChooseFontFace(dc, "No Such Face"), "MS Sans Serif");
  plat::ReleaseDC(plat::GetDesktopWindow(), dc);
}

TEST(WindowEnvTest, DefaultDialogSize) {
  struct CaseT {
    std::int32_t average_width;
    std::int32_t width;
  };
  // 5 and 7 show the clamp and the plain product: 5 × 68 = 340 is raised to 344, and 7 × 68 = 476
  // is kept.
  for (const CaseT& c : {CaseT{5, 344}, CaseT{6, 408}, CaseT{0, 344}, CaseT{-3, 344},
                         CaseT{7, 476}}) {
    EXPECT_EQ(ngw_DefaultDialogWidth(c.average_width), c.width) << c.average_width;
  }
  EXPECT_EQ(ngw_DefaultDialogHeight(13), 221);
  EXPECT_EQ(ngw_DefaultDialogHeight(0), 0);
  EXPECT_EQ(ngw_DefaultDialogHeight(-2), 0);
}

TEST(WindowEnvTest, FontFamiliesAreEnumeratedUntilTheProcedureStops) {
  plat::HDC dc = plat::GetDC(nullptr);
  int calls = 0;
  auto count = [](const plat::LOGFONTA* font, const plat::TEXTMETRICA* metrics, plat::DWORD,
                  plat::LPARAM param) {
    ++*reinterpret_cast<int*>(param);
    // Returns 1, which continues the enumeration for any named face with a positive height.
    return font->lfFaceName[0] != '\0' && metrics->tmHeight > 0 ? 1 : 0;
  };
  // The enumeration returns the callback's last value. A face that does not exist never calls the
  // callback and returns 1.
  EXPECT_EQ(plat::EnumFontFamiliesA(dc, "Tahoma", count, reinterpret_cast<plat::LPARAM>(&calls)),
            1);
  EXPECT_GE(calls, 1);
  calls = 0;
  EXPECT_EQ(plat::EnumFontFamiliesA(dc, "No Such Face", count,
                                    reinterpret_cast<plat::LPARAM>(&calls)),
            1);
  EXPECT_EQ(calls, 0);
  // Returning 0 stops after the first face, so the null family, which enumerates one face per
  // family, calls the callback exactly once.
  auto stop = [](const plat::LOGFONTA*, const plat::TEXTMETRICA*, plat::DWORD, plat::LPARAM param) {
    ++*reinterpret_cast<int*>(param);
    return 0;
  };
  calls = 0;
  EXPECT_EQ(plat::EnumFontFamiliesA(dc, nullptr, stop, reinterpret_cast<plat::LPARAM>(&calls)), 0);
  EXPECT_EQ(calls, 1);
  plat::ReleaseDC(nullptr, dc);
}

}  // namespace
