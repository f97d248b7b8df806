// Text: fonts of the layer's own font set (the TrueType files of fonts-wine and Debian's DejaVu
// faces, read by FreeType from their folders; never the user's font configuration), rasterised with FreeType without anti-aliasing, and measured by the Windows rules: the cell
// height from the OS/2 table's Windows ascent and descent, the average width from its
// xAvgCharWidth. Text in the "A" calls is in the system code page.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/linux/ui_gdi_internal.h"
#include "platform/linux/ui_internal.h"
#include "platform/text.h"

namespace plat {
namespace gdi {

// Holds one opened FreeType face and closes it when the last shared_ptr to it goes. bold_file
// records whether the face came from a bold file, as opposed to bold being simulated.
struct FaceFile {
  FT_Face face = nullptr;
  bool bold_file = false;
  ~FaceFile() {
    if (face != nullptr) FT_Done_Face(face);
  }
};

namespace {

// The folders of the layer's font set.
constexpr const char* kFontFolders[] = {"/usr/share/wine/fonts", "/usr/share/fonts/truetype/dejavu"};

// One upright .ttf file found when the library is built; only its path, family name and weight are
// kept.
struct FontFile {
  std::string path;
  std::string family;
  bool bold = false;
};

struct FontLibrary {
  FT_Library library = nullptr;
  std::vector<FontFile> files;  // in path order, so that every machine chooses alike
  // Opened faces, one per path, shared by every Font made from that file.
  std::map<std::string, std::shared_ptr<FaceFile>> by_file;
};

FontLibrary& GetLibrary() {
  // Built once on first use. If FreeType fails to initialise, no folder is read, files stays
  // empty, and every font takes MakeFont's path for no face.
  static FontLibrary* library = [] {
    auto* made = new FontLibrary;  // used until the process ends
    if (FT_Init_FreeType(&made->library) != 0) made->library = nullptr;
    for (const char* folder : kFontFolders) {
      DIR* directory = made->library != nullptr ? opendir(folder) : nullptr;
      if (directory == nullptr) continue;
      while (dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        // The extension test ignores case, so ".TTF" files count too.
        if (name.size() < 4 || strcasecmp(name.c_str() + name.size() - 4, ".ttf") != 0) continue;
        FontFile file;
        file.path = std::string(folder) + "/" + name;
        FT_Face face = nullptr;
        if (FT_New_Face(made->library, file.path.c_str(), 0, &face) != 0) continue;
        file.family = face->family_name != nullptr ? face->family_name : "";
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        // A file counts as bold when its style flags say so or its OS/2 weight class is 600 or
        // more.
        file.bold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0 ||
                    (os2 != nullptr && os2->version != 0xFFFF && os2->usWeightClass >= 600);
        const bool italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
        // The face is closed straight away; OpenFace opens it again only when a font needs that
        // file.
        FT_Done_Face(face);
        if (!italic) made->files.push_back(file);
      }
      closedir(directory);
    }
    // Sorted because readdir returns entries in no fixed order, and FindFile takes the first file
    // of each weight.
    std::sort(made->files.begin(), made->files.end(),
              [](const FontFile& a, const FontFile& b) { return a.path < b.path; });
    return made;
  }();
  return *library;
}

// The names Windows programs use for the faces that the set has under other names.
std::string SetFamily(const std::string& face) {
  static const char* const kAliases[][2] = {
      {"MS Shell Dlg", "MS Sans Serif"},     {"MS Shell Dlg 2", "Tahoma"},
      {"Microsoft Sans Serif", "MS Sans Serif"}, {"Arial", "DejaVu Sans"},
      {"Verdana", "DejaVu Sans"},            {"Courier New", "Courier"},
      {"Segoe UI", "Tahoma"},                {"System", "System"}};
  for (const auto& alias : kAliases) {
    // The alias lookup ignores case and takes the first match. Names not listed pass through
    // unchanged, so "Tahoma" stays "Tahoma".
    if (strcasecmp(face.c_str(), alias[0]) == 0) return alias[1];
  }
  return face;
}

// The font file of the family (letter case ignored) and weight: the bold file when there is one.
std::string FindFile(const std::string& family, bool bold, bool* bold_file) {
  std::string regular;
  std::string heavy;
  for (const FontFile& file : GetLibrary().files) {
    if (strcasecmp(file.family.c_str(), family.c_str()) != 0) continue;
    std::string& slot = file.bold ? heavy : regular;
    // Each slot keeps the first path in sorted order. If the family has only a bold file and bold
    // is not asked, that bold file is returned, with bold_file false.
    if (slot.empty()) slot = file.path;
  }
  *bold_file = bold && !heavy.empty();
  if (bold && !heavy.empty()) return heavy;
  return !regular.empty() ? regular : heavy;
}

std::shared_ptr<FaceFile> OpenFace(const std::string& path, bool bold_file) {
  FontLibrary& library = GetLibrary();
  auto found = library.by_file.find(path);
  // The first open of a path is kept and handed to every later caller. A failed open is not
  // stored, so it is tried again next time.
  if (found != library.by_file.end()) return found->second;
  auto face = std::make_shared<FaceFile>();
  if (library.library == nullptr ||
      FT_New_Face(library.library, path.c_str(), 0, &face->face) != 0) {
    return nullptr;
  }
  face->bold_file = bold_file;
  library.by_file[path] = face;
  return face;
}

// Rounds halves up: 2.5 gives 3, -2.5 gives -2.
long Round(double value) { return static_cast<long>(std::floor(value + 0.5)); }

}  // namespace

// Returns a Font allocated with new; EnumFontFamiliesA shows the caller owning it through
// unique_ptr. An unknown face falls back to "MS Sans Serif", then to "DejaVu Sans".
Font* MakeFont(const std::string& face_name, int height, bool bold) {
  auto* font = new Font;
  font->bold = bold;
  bool bold_file = false;
  std::string path = FindFile(SetFamily(face_name), bold, &bold_file);
  if (path.empty()) path = FindFile("MS Sans Serif", bold, &bold_file);
  if (path.empty()) path = FindFile("DejaVu Sans", bold, &bold_file);
  font->face = path.empty() ? nullptr : OpenFace(path, bold_file);
  // Bold is simulated when it is asked for but no bold file was found. Simulation widens each
  // glyph's advance and the average width by one pixel.
  font->simulate_bold = bold && !bold_file;
  TEXTMETRICA& m = font->metrics;
  if (!font->face) {
    // No font files: text takes no room and draws nothing.
    m.tmHeight = std::abs(height);
    m.tmAscent = m.tmHeight;
    return font;
  }
  FT_Face face = font->face->face;
  if (!FT_IS_SCALABLE(face) && face->num_fixed_sizes > 0) {
    // A font of bitmaps ("MS Sans Serif"): the largest size whose cell fits the height asked
    // (a character height may have two pixels of leading above it), else the smallest.
    const int wanted = height > 0 ? height : -height + 2;
    int chosen = 0;
    for (int i = 0; i < face->num_fixed_sizes; ++i) {
      if (face->available_sizes[i].height <= wanted &&
          face->available_sizes[i].height > face->available_sizes[chosen].height) {
        chosen = i;
      }
    }
    // With height 8, wanted is 8 and no strike fits; the first loop is still at the 10-pixel
    // strike, so the smallest strike, 10, is taken.
    if (face->available_sizes[chosen].height > wanted) {
      for (int i = 0; i < face->num_fixed_sizes; ++i) {
        if (face->available_sizes[i].height < face->available_sizes[chosen].height) chosen = i;
      }
    }
    // The strike index is stored because the FT_Face is shared: LoadGlyph selects the size again
    // before each glyph.
    font->strike = chosen;
    FT_Select_Size(face, chosen);
    m.tmHeight = face->available_sizes[chosen].height;
    // The ascender is in 26.6 fixed point and rounded up, so 704 gives 11 pixels; the result is
    // capped at the cell height.
    m.tmAscent = std::min<LONG>(static_cast<LONG>((face->size->metrics.ascender + 63) >> 6), m.tmHeight);
    m.tmDescent = m.tmHeight - m.tmAscent;
    m.tmInternalLeading = 0;
    m.tmExternalLeading = 0;
    m.tmWeight = bold ? FW_BOLD : FW_NORMAL;
    m.tmAveCharWidth = std::max<LONG>(face->available_sizes[chosen].width, 1);
    m.tmMaxCharWidth = static_cast<LONG>((face->size->metrics.max_advance + 63) >> 6);
    if (font->simulate_bold) ++m.tmAveCharWidth;
    return font;
  }
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  // The 2048 fallback keeps the scale finite when the face reports no units per em.
  const double units = face->units_per_EM != 0 ? face->units_per_EM : 2048;
  double win_ascent = face->ascender;
  double win_descent = -face->descender;
  // Without a usable OS/2 table, the hhea ascender and descender stand in, and the average width
  // is taken as half the widest advance.
  double average = face->max_advance_width / 2.0;
  if (os2 != nullptr && os2->version != 0xFFFF) {
    win_ascent = os2->usWinAscent;
    win_descent = os2->usWinDescent;
    average = os2->xAvgCharWidth;
  }
  // A positive height is the cell (ascent + descent); a negative one the character height (em).
  const double em = height > 0 ? height * units / (win_ascent + win_descent) : -height;
  const double scale = em / units;
  m.tmAscent = Round(win_ascent * scale);
  m.tmDescent = Round(win_descent * scale);
  m.tmHeight = m.tmAscent + m.tmDescent;
  // The internal leading is the cell less the em, so 15 - 13 = 2 in the first example; it never
  // goes below zero.
  m.tmInternalLeading = std::max<LONG>(m.tmHeight - Round(em), 0);
  const double hhea_span = face->ascender - face->descender;
  const double line_gap = face->height - hhea_span;
  m.tmExternalLeading =
      std::max<LONG>(Round((line_gap - ((win_ascent + win_descent) - hhea_span)) * scale), 0);
  m.tmAveCharWidth = std::max<LONG>(Round(average * scale), 1);
  m.tmMaxCharWidth = Round(face->max_advance_width * scale);
  m.tmWeight = bold ? FW_BOLD : FW_NORMAL;
  if (font->simulate_bold) ++m.tmAveCharWidth;
  // At the 72 dpi that LoadGlyph passes, one point is one pixel, so em 13 becomes 832 in 26.6.
  font->char_size_26_6 = Round(em * 64);
  return font;
}

namespace {

// Renders the character into the glyph record.
void LoadGlyph(Font& font, char32_t code, Glyph& glyph) {
  // Without a face, the glyph stays as it was constructed.
  if (!font.face) return;
  FT_Face face = font.face->face;
  if (font.strike >= 0) {
    FT_Select_Size(face, font.strike);
  } else {
    FT_Set_Char_Size(face, 0, font.char_size_26_6, 72, 72);
  }
  // A failed load leaves the glyph untouched. GlyphOf still counts it as loaded, so it is not
  // tried again.
  if (FT_Load_Char(face, code, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0) {
    return;
  }
  const FT_GlyphSlot slot = face->glyph;
  glyph.left = slot->bitmap_left;
  glyph.top = slot->bitmap_top;
  // The advance comes from 26.6 rounded to the nearest pixel: 448 + 32 shifted right by 6 gives 7.
  glyph.advance = static_cast<int>((slot->advance.x + 32) >> 6);
  glyph.width = static_cast<int>(slot->bitmap.width);
  glyph.height = static_cast<int>(slot->bitmap.rows);
  // coverage holds one byte per pixel, row by row, each 1 or 0.
  glyph.coverage.assign(static_cast<std::size_t>(glyph.width) * glyph.height, 0);
  for (int y = 0; y < glyph.height; ++y) {
    const unsigned char* row = slot->bitmap.buffer + static_cast<std::ptrdiff_t>(y) * slot->bitmap.pitch;
    for (int x = 0; x < glyph.width; ++x) {
      // Mono bitmaps pack eight pixels per byte, the first pixel in the top bit. Any other mode
      // counts a pixel as on from 128 up.
      const bool on = slot->bitmap.pixel_mode == FT_PIXEL_MODE_MONO
                          ? (row[x >> 3] & (0x80 >> (x & 7))) != 0
                          : row[x] >= 128;
      glyph.coverage[static_cast<std::size_t>(y) * glyph.width + x] = on ? 1 : 0;
    }
  }
  if (font.simulate_bold) ++glyph.advance;
}

const Glyph& GlyphOf(Font& font, char32_t code) {
  // Codes below latin.size() use an indexed array with loaded flags. All other codes are loaded
  // once into the glyphs map.
  if (code < font.latin.size()) {
    Glyph& glyph = font.latin[code];
    if (!font.latin_loaded[code]) {
      LoadGlyph(font, code, glyph);
      font.latin_loaded[code] = true;
    }
    return glyph;
  }
  auto found = font.glyphs.find(code);
  if (found != font.glyphs.end()) return found->second;
  Glyph& glyph = font.glyphs[code];
  LoadGlyph(font, code, glyph);
  return glyph;
}

// The code page's text as characters (one byte, one character; bytes that do not convert show
// as '?').
std::u32string Characters(const char* text, int length) {
  std::u32string out;
  out.reserve(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    // Bytes below 0x80 are taken as the same code point, without a conversion call.
    if (byte < 0x80) {
      out.push_back(byte);
      continue;
    }
    WCHAR wide = 0;
    const char single = static_cast<char>(byte);
    out.push_back(MultiByteToWideChar(CP_ACP, 0, &single, 1, &wide, 1) == 1 ? wide : U'?');
  }
  return out;
}

int Advance(Font& font, const std::u32string& text, std::size_t from, std::size_t to) {
  int width = 0;
  // Tabs count with their glyph's advance here; only DrawTextA expands them.
  for (std::size_t i = from; i < to; ++i) width += GlyphOf(font, text[i]).advance;
  return width;
}

// Draws characters with the baseline at y (logical), from x; returns the width.
int DrawRun(Dc& dc, Font& font, const std::u32string& text, std::size_t from, std::size_t to,
            int x, int baseline, std::uint32_t pixel) {
  int pen = x;
  for (std::size_t i = from; i < to; ++i) {
    const Glyph& glyph = GlyphOf(font, text[i]);
    // A row of the glyph, one pixel wider when bold is simulated (each pixel drawn twice).
    const int span = glyph.width + (font.simulate_bold ? 1 : 0);
    for (int gy = 0; gy < glyph.height; ++gy) {
      int first = 0;
      int last = 0;
      std::uint32_t* out =
          ClipRow(dc, pen + glyph.left, baseline - glyph.top + gy, span, &first, &last);
      if (out == nullptr) continue;
      const std::uint8_t* row = glyph.coverage.data() + static_cast<std::size_t>(gy) * glyph.width;
      for (int gx = first; gx < last; ++gx, ++out) {
        // With simulated bold, a pixel is on when it or its left neighbour is on, so each stroke
        // grows one pixel to the right. The extra last column is lit only from its neighbour.
        const bool on = (gx < glyph.width && row[gx]) ||
                        (font.simulate_bold && gx > 0 && row[gx - 1]);
        if (on) *out = pixel;
      }
    }
    pen += glyph.advance;
  }
  // Returns the pen's travel, which includes the extra pixel per glyph of simulated bold.
  return pen - x;
}

// A range [from, to) of the characters left after '&' prefixes are taken out, with its width in
// pixels.
struct Line {
  std::size_t from;
  std::size_t to;
  int width;
  std::ptrdiff_t underline = -1;  // index of the character to underline
};

}  // namespace
}  // namespace gdi

namespace ui {

HFONT DefaultGuiFont() { return reinterpret_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

}  // namespace ui

using gdi::Dc;
using gdi::GetObjects;

// Fails when metrics is null or dc names no device context; otherwise copies the metrics of the
// DC's font.
BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* metrics) {
  if (metrics == nullptr) return 0;
  std::lock_guard<std::mutex> guard(GetObjects().lock);
  Dc* record = gdi::DcOf(dc);
  if (record == nullptr) return 0;
  *metrics = gdi::FontOf(record->font)->metrics;
  return 1;
}

int EnumFontFamiliesA(HDC, const char* family, FONTENUMPROCA procedure, LPARAM param) {
  if (procedure == nullptr) return 0;
  // The faces to report, taken first so that the procedure runs without the library's state.
  struct Entry {
    std::string family;
    bool bold;
  };
  std::vector<Entry> entries;
  for (const gdi::FontFile& file : gdi::GetLibrary().files) {
    if (family != nullptr) {
      if (strcasecmp(file.family.c_str(), family) != 0) continue;
    }
    // Without a family, one entry per family is kept (the first weight in path order). With a
    // family, one entry per weight of it is kept.
    const bool seen = std::any_of(entries.begin(), entries.end(), [&](const Entry& entry) {
      return entry.family == file.family && (family == nullptr || entry.bold == file.bold);
    });
    if (!seen) entries.push_back(Entry{file.family, file.bold});
  }
  int answer = 1;
  for (const Entry& entry : entries) {
    LOGFONTA font{};
    // Each entry is measured at a cell height of 13.
    std::unique_ptr<gdi::Font> made(gdi::MakeFont(entry.family, 13, entry.bold));
    font.lfHeight = made->metrics.tmHeight;
    font.lfWidth = made->metrics.tmAveCharWidth;
    font.lfWeight = entry.bold ? FW_BOLD : FW_NORMAL;
    std::snprintf(font.lfFaceName, sizeof font.lfFaceName, "%s", entry.family.c_str());
    answer = procedure(&font, &made->metrics, TRUETYPE_FONTTYPE, param);
    if (answer == 0) break;
  }
  // Returns the last value the procedure gave: 0 when it stopped the enumeration, 1 when nothing
  // matched.
  return answer;
}

BOOL GetTextExtentPoint32A(HDC dc, const char* text, int length, SIZE* size) {
  // A null text is allowed only with length 0. A negative length fails.
  if (size == nullptr || (text == nullptr && length > 0) || length < 0) return 0;
  std::lock_guard<std::mutex> guard(GetObjects().lock);
  Dc* record = gdi::DcOf(dc);
  if (record == nullptr) return 0;
  gdi::Font& font = *gdi::FontOf(record->font);
  const std::u32string characters = gdi::Characters(text, length);
  size->cx = gdi::Advance(font, characters, 0, characters.size());
  size->cy = font.metrics.tmHeight;
  return 1;
}

BOOL ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT* rect, const char* text,
                 UINT length, const int*) {
  if (text == nullptr && length > 0) return 0;
  std::lock_guard<std::mutex> guard(GetObjects().lock);
  Dc* record = gdi::DcOf(dc);
  if (record == nullptr) return 0;
  gdi::Font& font = *gdi::FontOf(record->font);
  const std::u32string characters = gdi::Characters(text, static_cast<int>(length));
  const int width = gdi::Advance(font, characters, 0, characters.size());
  // The clip is saved so that the narrowing below lasts only for this call; the ETO_OPAQUE fill
  // happens before the narrowing.
  const RECT saved = record->clip;
  if (rect != nullptr && (options & ETO_OPAQUE) != 0) {
    gdi::FillSurface(*record, *rect, gdi::ToPixel(record->back_colour));
  }
  if (rect != nullptr && (options & ETO_CLIPPED) != 0) {
    // rect is in logical units and the clip in device units, hence the origin is added.
    record->clip.left = std::max(record->clip.left, rect->left + record->origin.x);
    record->clip.top = std::max(record->clip.top, rect->top + record->origin.y);
    record->clip.right = std::min(record->clip.right, rect->right + record->origin.x);
    record->clip.bottom = std::min(record->clip.bottom, rect->bottom + record->origin.y);
  }
  if (record->back_mode == OPAQUE) {
    gdi::FillSurface(*record, RECT{x, y, x + width, y + font.metrics.tmHeight},
                     gdi::ToPixel(record->back_colour));
  }
  // y is the top of the text cell; glyphs are placed on the baseline, tmAscent below it.
  gdi::DrawRun(*record, font, characters, 0, characters.size(), x, y + font.metrics.tmAscent,
               gdi::ToPixel(record->text_colour));
  record->clip = saved;
  return 1;
}

BOOL TextOutA(HDC dc, int x, int y, const char* text, int length) {
  // A negative length is treated as 0: nothing is drawn and the call still succeeds.
  return ExtTextOutA(dc, x, y, 0, nullptr, text, static_cast<UINT>(std::max(length, 0)), nullptr);
}

int DrawTextA(HDC dc, const char* text, int length, RECT* rect, UINT format) {
  if (rect == nullptr || text == nullptr) return 0;
  // A negative length means the text runs to its terminating NUL.
  if (length < 0) length = static_cast<int>(std::strlen(text));
  std::lock_guard<std::mutex> guard(GetObjects().lock);
  Dc* record = gdi::DcOf(dc);
  if (record == nullptr) return 0;
  gdi::Font& font = *gdi::FontOf(record->font);
  const int line_height = font.metrics.tmHeight;
  // A tab stop is every 8 average widths: an average of 7 puts stops every 56 pixels.
  const int tab_width = std::max(1, 8 * font.metrics.tmAveCharWidth);
  const bool single = (format & DT_SINGLELINE) != 0;
  const bool prefix = (format & DT_NOPREFIX) == 0;

  // The characters, with '&' prefixes taken out (and remembered), tabs kept.
  std::u32string raw = gdi::Characters(text, length);
  std::u32string characters;
  std::vector<std::ptrdiff_t> underlined;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (prefix && raw[i] == U'&') {
      if (i + 1 < raw.size() && raw[i + 1] == U'&') {
        characters.push_back(U'&');
        ++i;
        continue;
      }
      // "&File" becomes "File" with index 0 underlined, and "a&&b" becomes "a&b". A trailing '&'
      // is dropped with nothing underlined.
      if (i + 1 < raw.size()) underlined.push_back(static_cast<std::ptrdiff_t>(characters.size()));
      continue;
    }
    characters.push_back(raw[i]);
  }
  // The advance of each character; -1 for a tab that is expanded.
  const bool expand_tabs = (format & DT_EXPANDTABS) != 0;
  std::vector<int> advances(characters.size());
  for (std::size_t i = 0; i < characters.size(); ++i) {
    advances[i] = characters[i] == U'\t' && expand_tabs ? -1 : gdi::GlyphOf(font, characters[i]).advance;
  }
  // The width after the character, from the width before it.
  auto step = [&](int width, std::size_t i) {
    // With stops every 56, a tab reached at width 60 moves to 112, and one reached exactly at 56
    // also moves to 112.
    return advances[i] < 0 ? (width / tab_width + 1) * tab_width : width + advances[i];
  };
  auto width_of = [&](std::size_t from, std::size_t to) {
    int width = 0;
    for (std::size_t i = from; i < to; ++i) width = step(width, i);
    return width;
  };

  // Lines: at line ends (not single line), and at word breaks that keep a line inside the
  // rectangle (DT_WORDBREAK). A word longer than the line stays whole.
  const int limit = rect->right - rect->left;
  std::vector<gdi::Line> lines;
  std::size_t start = 0;
  // The loop runs while start <= size, so text that is empty or ends in a line break still gets a
  // final empty line: "" gives one line, and "ab\n" gives "ab" and an empty line.
  while (start <= characters.size()) {
    std::size_t end = start;
    // In single-line mode, '\n' and '\r' are ordinary characters of the one line.
    while (end < characters.size() && (single || (characters[end] != U'\n' && characters[end] != U'\r'))) {
      ++end;
    }
    std::size_t line_start = start;
    if ((format & DT_WORDBREAK) != 0 && !single) {
      // Example: limit 50, characters 10 pixels wide, "aa bb cc". The last fitting space is at
      // index 5 (width 50 before it), so the lines are "aa bb" (50) and "cc" (20).
      while (line_start < end && width_of(line_start, end) > limit) {
        // The last break (space) where the text up to it fits.
        std::size_t cut = std::string::npos;
        int before = step(0, line_start);  // the width of [line_start, i)
        for (std::size_t i = line_start + 1; i < end; before = step(before, i), ++i) {
          if (characters[i] != U' ') continue;
          // The width only grows along the line, so once the width before a space is over the
          // limit, no later space can fit.
          if (before > limit) break;
          cut = i;
        }
        if (cut == std::string::npos) {
          // No break fits: the first word takes the line whole.
          cut = line_start;
          while (cut < end && characters[cut] != U' ') ++cut;
          // When the first word runs to the end of the line, splitting stops and the rest is
          // pushed whole below.
          if (cut >= end) break;
        }
        lines.push_back(gdi::Line{line_start, cut, width_of(line_start, cut)});
        // Spaces at a break are skipped, so the next line does not begin with them.
        line_start = cut;
        while (line_start < end && characters[line_start] == U' ') ++line_start;
      }
    }
    lines.push_back(gdi::Line{line_start, end, width_of(line_start, end)});
    if (end >= characters.size()) break;
    start = end + 1;
    // "\r\n" counts as a single line break.
    if (characters[end] == U'\r' && start < characters.size() && characters[start] == U'\n') ++start;
  }
  for (gdi::Line& line : lines) {
    for (std::ptrdiff_t index : underlined) {
      // If a line holds several prefix marks, the last one wins.
      if (index >= static_cast<std::ptrdiff_t>(line.from) && index < static_cast<std::ptrdiff_t>(line.to)) {
        line.underline = index;
      }
    }
  }
  const int total_height = line_height * static_cast<int>(lines.size());
  // DT_CALCRECT only resizes rect, to the widest line by the total height, and draws nothing.
  if ((format & DT_CALCRECT) != 0) {
    int widest = 0;
    for (const gdi::Line& line : lines) widest = std::max(widest, line.width);
    rect->right = rect->left + widest;
    rect->bottom = rect->top + total_height;
    return total_height;
  }
  int y = rect->top;
  // Vertical centring and bottom alignment apply only to single-line text; multi-line text starts
  // at the top.
  if (single && (format & DT_VCENTER) != 0) {
    y = rect->top + (rect->bottom - rect->top - line_height) / 2;
  } else if (single && (format & DT_BOTTOM) != 0) {
    y = rect->bottom - line_height;
  }
  const RECT saved = record->clip;
  if ((format & DT_NOCLIP) == 0) {
    record->clip.left = std::max(record->clip.left, rect->left + record->origin.x);
    record->clip.top = std::max(record->clip.top, rect->top + record->origin.y);
    record->clip.right = std::min(record->clip.right, rect->right + record->origin.x);
    record->clip.bottom = std::min(record->clip.bottom, rect->bottom + record->origin.y);
  }
  const std::uint32_t pixel = gdi::ToPixel(record->text_colour);
  for (const gdi::Line& line : lines) {
    int x = rect->left;
    if ((format & DT_CENTER) != 0) {
      // A line wider than limit starts left of rect->left, by half the excess.
      x = rect->left + (limit - line.width) / 2;
    } else if ((format & DT_RIGHT) != 0) {
      x = rect->right - line.width;
    }
    if (record->back_mode == OPAQUE) {
      gdi::FillSurface(*record, RECT{x, y, x + line.width, y + line_height},
                       gdi::ToPixel(record->back_colour));
    }
    const int baseline = y + font.metrics.tmAscent;
    int pen = x;
    std::size_t run = line.from;
    // The runs between tabs are drawn one by one, and i == line.to closes the last run. A tab
    // character itself is never drawn: with DT_EXPANDTABS the pen jumps to the next stop measured
    // from x; without it, the tab takes no room.
    for (std::size_t i = line.from; i <= line.to; ++i) {
      if (i < line.to && characters[i] != U'\t') continue;
      pen += gdi::DrawRun(*record, font, characters, run, i, pen, baseline, pixel);
      if (i < line.to) {
        const int offset = pen - x;
        pen = (format & DT_EXPANDTABS) != 0 ? x + (offset / tab_width + 1) * tab_width : pen;
      }
      run = i + 1;
    }
    if (line.underline >= 0) {
      const int left = x + width_of(line.from, static_cast<std::size_t>(line.underline));
      const int width = gdi::GlyphOf(font, characters[static_cast<std::size_t>(line.underline)]).advance;
      // The underline is one pixel row just below the baseline, as wide as the character's
      // advance.
      gdi::FillSurface(*record, RECT{left, baseline + 1, left + width, baseline + 2}, pixel);
    }
    y += line_height;
  }
  record->clip = saved;
  // The drawn height is returned, for example 3 lines of 15 pixels give 45.
  return total_height;
}

}  // namespace plat
