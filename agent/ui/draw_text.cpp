/*
 * Lays out text word-wrapped into a rectangle, letting slashes and backslashes in paths and URLs
 * act as break points besides blanks, and shortens text until it fits. DrawWrappedText hands text
 * to the platform's own word break when no copy is wanted and it has no separator. Otherwise it
 * builds each line by growing it one break point at a time, measures each candidate as a single
 * line, and draws the line in its own row. FitText tests the fit with DrawWrappedText or a
 * single-line measure, and asks the truncator for ever shorter versions of the original text.
 */
#include "agent/ui/draw_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/files/truncators.h"

// NUL counts as blank, so a scan for break points always stops at the string's end.
bool IsTextBlank(char c) {
  return c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The single-line width of the piece, measured on a copy of the rectangle.
plat::LONG MeasuredRight(plat::HDC dc, const std::string& piece, const plat::RECT& rect,
                         plat::UINT base_flags) {
  // Working on a copy leaves the caller's rectangle unchanged. DT_CALCRECT moves only the right
  // and bottom edges, so the result is the right edge the piece would reach from the rectangle's
  // left.
  plat::RECT measured = rect;
  plat::DrawTextA(dc, piece.c_str(), -1, &measured,
                  base_flags | plat::DT_CALCRECT | plat::DT_SINGLELINE);
  return measured.right;
}

// The line from the start to the break point: a separator stays with it, a blank does not.
std::string LineUpTo(const char* text, std::size_t start, std::size_t end) {
  std::string line(text + start, end - start);
  // A separator at the break ends this line. A blank, including the closing NUL, is left for the
  // caller to skip.
  if (!IsTextBlank(text[end])) line += text[end];
  return line;
}

}  // namespace

bool IsLineBreakPoint(const char* text, std::size_t index) {
  const char c = text[index];
  if (IsTextBlank(c)) return true;
  if (!IsSeparator(c) || index == 0) return false;
  const char before = text[index - 1];
  if (IsSeparator(before) || before == ':') return false;
  // The character at the index is a separator here, not NUL, so index + 1 is still within the
  // string.
  return !IsSeparator(text[index + 1]);
}

int DrawWrappedText(plat::HDC dc, const char* text, plat::RECT* rect, bool measure_only,
                    bool show_prefixes, std::string* copy) {
  if (text == nullptr || rect == nullptr) return 0;
  const plat::UINT base_flags =
      show_prefixes ? plat::DT_EXPANDTABS : (plat::DT_EXPANDTABS | plat::DT_NOPREFIX);
  const plat::UINT drawing_flags = base_flags | (measure_only ? plat::DT_CALCRECT : 0);
  if (copy != nullptr) copy->clear();
  // With no copy to fill and no slash or backslash, the platform's word break gives the same
  // lines, so its height and rectangle are returned as they are.
  if (copy == nullptr && std::strpbrk(text, "/\\") == nullptr) {
    return plat::DrawTextA(dc, text, -1, rect, drawing_flags | plat::DT_WORDBREAK);
  }
  plat::RECT scratch = *rect;
  // This is the height of one line in this font, and every drawn line steps down by it.
  const int line_height =
      plat::DrawTextA(dc, "0", -1, &scratch, base_flags | plat::DT_CALCRECT);
  scratch = *rect;
  const int full_height = plat::DrawTextA(dc, text, -1, &scratch,
                                          base_flags | plat::DT_CALCRECT | plat::DT_WORDBREAK);
  // Text that the platform's word break keeps on one row stays one line, even when it is wider
  // than the rectangle; it is not split at its separators.
  if (full_height <= line_height) {
    if (copy != nullptr) *copy = text;
    return plat::DrawTextA(dc, text, -1, rect, drawing_flags | plat::DT_SINGLELINE);
  }

  const plat::LONG width = rect->right - rect->left;
  std::size_t cursor = 0;
  int lines = 0;
  while (text[cursor] != '\0') {
    const std::size_t start = cursor;
    bool have_fitting = false;
    std::size_t fitting = 0;
    std::size_t end = 0;
    // Each piece that ends before the right edge, and not at a line feed or the end, is remembered
    // as fitting. Example: "Copying C:\temp\archive.zip" in the width of "Copying C:\tem":
    // "Copying" fits at the blank, but "Copying C:\temp\" is too wide. The line therefore ends at
    // the blank, and the next one starts at "C:".
    for (;;) {
      std::size_t at = cursor;
      while (!IsLineBreakPoint(text, at)) ++at;
      const plat::LONG right = MeasuredRight(dc, LineUpTo(text, start, at), *rect, base_flags);
      if (right < rect->right && text[at] != '\0' && text[at] != '\n') {
        have_fitting = true;
        fitting = at;
        cursor = at + 1;
        continue;
      }
      end = at;
      // A piece that is too wide falls back to the last fitting break. With none, the over-long
      // piece stays on one line.
      if (!(right - rect->left < width) && have_fitting) end = fitting;
      cursor = end;
      break;
    }
    const std::string line = LineUpTo(text, start, end);
    if (!measure_only) {
      plat::RECT line_rect{rect->left, rect->top + lines * line_height, rect->right,
                           rect->top + (lines + 1) * line_height};
      plat::DrawTextA(dc, line.c_str(), -1, &line_rect, drawing_flags | plat::DT_SINGLELINE);
    }
    if (copy != nullptr) {
      *copy += line;
      *copy += '\n';
    }
    // Steps over the break character, since a separator is already in the line. Then it skips the
    // following blanks, up to and including the first line feed among them.
    if (text[cursor] != '\0') {
      ++cursor;
      while (text[cursor] != '\0' && IsTextBlank(text[cursor])) {
        if (text[cursor++] == '\n') break;
      }
    }
    ++lines;
  }
  // Removes the line feed added after the last line.
  if (copy != nullptr && !copy->empty()) copy->pop_back();
  // In measure mode only the bottom edge changes; left, right and top stay as given.
  if (measure_only) rect->bottom = rect->top + lines * line_height;
  return lines * line_height;
}

namespace {

bool FitsIn(plat::HDC dc, const std::string& text, const plat::RECT& rect, bool wrapped) {
  plat::RECT measured = rect;
  if (wrapped) {
    DrawWrappedText(dc, text.c_str(), &measured, true, false, nullptr);
  } else {
    plat::DrawTextA(dc, text.c_str(), -1, &measured,
                    plat::DT_NOPREFIX | plat::DT_CALCRECT | plat::DT_NOCLIP | plat::DT_SINGLELINE);
  }
  // Both the measured height and the measured width must be within the rectangle's.
  return rect.bottom - rect.top >= measured.bottom - measured.top &&
         rect.right - rect.left >= measured.right - measured.left;
}

}  // namespace

std::string FitText(plat::HDC dc, krk_StringTruncatorI* truncator, const std::string& text,
                    const plat::RECT& rect, bool wrapped) {
  std::string copy = text;
  plat::TEXTMETRICA metrics{};
  if (FitsIn(dc, copy, rect, wrapped) || truncator == nullptr ||
      !plat::GetTextMetricsA(dc, &metrics)) {
    return copy;
  }
  // The truncator writes into this buffer, which is sized for the whole text plus its NUL.
  std::vector<char> buffer(text.size() + 1);
  const double width = rect.right - rect.left;
  // Each round asks for fewer characters than the copy has, so the rounds end by the empty text.
  while (!copy.empty()) {
    const auto length = static_cast<std::int64_t>(copy.size());
    plat::SIZE extent{};
    plat::GetTextExtentPoint32A(dc, copy.c_str(), static_cast<int>(copy.size()), &extent);
    // The target is at most 95% of the current length and at least one character fewer, then
    // capped by the share of the width that the current text fills. Example: 100 characters, 500
    // pixels wide, in a 200-pixel rectangle: min(95, 99) = 95, then 200 / 500 × 100 = 40, so 40
    // characters are asked for.
    std::int64_t target = std::min<std::int64_t>(static_cast<std::int64_t>(length * 0.95), length - 1);
    if (extent.cx > 0) {
      target = std::min<std::int64_t>(
          target, static_cast<std::int64_t>(width / extent.cx * static_cast<double>(length)));
    }
    target = std::max<std::int64_t>(target, 0);
    // Each round truncates the original text, not the previous result.
    truncator->Truncate(text.c_str(), buffer.data(), static_cast<int>(target));
    copy = buffer.data();
    // Stops once the result fits, or when the truncator returns more characters than were asked
    // for.
    if (FitsIn(dc, copy, rect, wrapped) || static_cast<std::int64_t>(copy.size()) > target) break;
  }
  return copy;
}
