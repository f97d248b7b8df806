// The drawing objects' table and records, shared by the drawing, text and image files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/linux/ui_internal.h"

namespace plat::gdi {

enum class Kind { kBrush, kPen, kFont, kBitmap, kDc, kImageList, kIcon };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  bool stock = false;
  int selected = 0;  // memory device contexts it is selected into
};

struct Brush : Object {
  Brush(COLORREF c, bool n) : Object(Kind::kBrush), colour(c), null(n) {}
  COLORREF colour;
  bool null;
};

struct Pen : Object {
  Pen(COLORREF c, int w, bool n) : Object(Kind::kPen), colour(c), width(w), null(n) {}
  COLORREF colour;
  int width;
  bool null;
};

struct Glyph {
  int left = 0;     // from the pen position to the bitmap's left
  int top = 0;      // from the baseline up to the bitmap's top
  int advance = 0;  // whole pixels
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> coverage;  // 1 where the glyph is drawn, row by row
};

struct FaceFile;  // a FreeType face of one font file (ui_text.cpp)

struct Font : Object {
  Font() : Object(Kind::kFont) {}
  std::shared_ptr<FaceFile> face;
  bool bold = false;
  bool simulate_bold = false;
  TEXTMETRICA metrics{};
  long char_size_26_6 = 0;
  int strike = -1;  // the bitmap size used, for a font of bitmaps only
  std::map<char32_t, Glyph> glyphs;  // beyond the first 256 characters
  std::vector<Glyph> latin = std::vector<Glyph>(256);  // the first 256, once loaded
  std::vector<bool> latin_loaded = std::vector<bool>(256, false);
};

struct Bitmap : Object {
  Bitmap(int width, int height) : Object(Kind::kBitmap), surface(std::make_shared<ui::Surface>()) {
    surface->Resize(width, height);
  }
  std::shared_ptr<ui::Surface> surface;
};

struct ImageList : Object {
  ImageList() : Object(Kind::kImageList) {}
  int width = 0;
  int height = 0;
  bool masked = false;
  std::vector<std::vector<std::uint32_t>> images;
  std::vector<std::vector<std::uint8_t>> masks;  // 1 where the image is transparent
  std::vector<HBITMAP> info_bitmaps;             // for ImageList_GetImageInfo
};

struct Dc : Object {
  Dc() : Object(Kind::kDc) {}
  std::shared_ptr<ui::Surface> surface;
  POINT origin{0, 0};
  RECT clip{0, 0, 0, 0};
  HWND window = nullptr;
  bool memory = false;
  HBITMAP bitmap = nullptr;
  HBITMAP own_bitmap = nullptr;
  HBRUSH brush = nullptr;
  HPEN pen = nullptr;
  HFONT font = nullptr;
  COLORREF text_colour = RGB(0, 0, 0);
  COLORREF back_colour = RGB(255, 255, 255);
  int back_mode = OPAQUE;
  POINT position{0, 0};
};

// The table of every drawing object of the process; one lock for all drawing.
struct Objects {
  std::mutex lock;
  std::map<void*, std::unique_ptr<Object>> by_handle;
};

Objects& GetObjects();
// With the lock held:
Object* Lookup(const void* handle);
void* Register(std::unique_ptr<Object> object);
Dc* DcOf(HDC dc);
Font* FontOf(HFONT font);  // the system font for what is not a font
std::uint32_t ToPixel(COLORREF colour);
COLORREF FromPixel(std::uint32_t pixel);
// Fill and put in logical coordinates, clipped.
void FillSurface(Dc& dc, RECT area, std::uint32_t pixel);
inline void PutPixel(Dc& dc, LONG x, LONG y, std::uint32_t pixel) {
  x += dc.origin.x;
  y += dc.origin.y;
  if (x < dc.clip.left || x >= dc.clip.right || y < dc.clip.top || y >= dc.clip.bottom ||
      !dc.surface) {
    return;
  }
  dc.surface->pixels[static_cast<std::size_t>(y) * dc.surface->width + x] = pixel;
}
// A row of count pixels from logical (x, y), clipped: the indexes [*first, *last) of the row that
// lie inside the clip, and the surface's pixel of index *first; null when none does.
inline std::uint32_t* ClipRow(Dc& dc, LONG x, LONG y, int count, int* first, int* last) {
  const long long left = static_cast<long long>(x) + dc.origin.x;
  const long long row = static_cast<long long>(y) + dc.origin.y;
  if (!dc.surface || count <= 0 || row < dc.clip.top || row >= dc.clip.bottom) return nullptr;
  const long long from = std::max<long long>(left, dc.clip.left);
  const long long to = std::min<long long>(left + count, dc.clip.right);
  if (from >= to) return nullptr;
  *first = static_cast<int>(from - left);
  *last = static_cast<int>(to - left);
  return dc.surface->pixels.data() + static_cast<std::size_t>(row) * dc.surface->width +
         static_cast<std::size_t>(from);
}
RECT WholeSurface(const ui::Surface& surface);

// A font of the layer's set (ui_text.cpp); height as CreateFont takes it (not 0).
Font* MakeFont(const std::string& face, int height, bool bold);

}  // namespace plat::gdi
