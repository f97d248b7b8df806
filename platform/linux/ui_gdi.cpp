// Drawing objects and device contexts over 32-bit pixel surfaces: brushes, pens, bitmaps, the
// classic system colours and metrics, rectangles, lines, 3-D edges and copies between surfaces.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "platform/gdi.h"
#include "platform/linux/ui_gdi_internal.h"
#include "platform/linux/ui_internal.h"

namespace plat {
namespace gdi {

// Every handle this file gives out is a key of by_handle. The map owns the objects, and its lock
// guards all of them. Public functions take the lock, then call helpers such as Lookup, Register
// and FillSurface, which do not lock.
Objects& GetObjects() {
  static Objects* objects = new Objects;  // lives until the process ends, as stock objects do
  return *objects;
}

// Unknown or deleted handles give null, and every public call below checks for that.
Object* Lookup(const void* handle) {
  Objects& objects = GetObjects();
  auto found = objects.by_handle.find(const_cast<void*>(handle));
  return found == objects.by_handle.end() ? nullptr : found->second.get();
}

// The handle is the object's own address, so it stays unique while the object is registered; from
// here on the map owns the object.
void* Register(std::unique_ptr<Object> object) {
  Objects& objects = GetObjects();
  void* handle = object.get();
  objects.by_handle.emplace(handle, std::move(object));
  return handle;
}

// Packs a COLORREF into the surfaces' 0x00RRGGBB layout: RGB(255, 128, 0) becomes 0xFF8000.
// FromPixel reverses this and ignores the top byte.
std::uint32_t ToPixel(COLORREF colour) {
  return static_cast<std::uint32_t>((GetRValue(colour) << 16) | (GetGValue(colour) << 8) |
                                    GetBValue(colour));
}

COLORREF FromPixel(std::uint32_t pixel) {
  return RGB(static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
             static_cast<int>(pixel & 0xFF));
}

// The kind check makes a handle of another kind, such as a brush passed as a DC, count as unknown;
// BrushOf and PenOf check the same way.
Dc* DcOf(HDC dc) {
  Object* object = Lookup(dc);
  return object != nullptr && object->kind == Kind::kDc ? static_cast<Dc*>(object) : nullptr;
}

// The clip is in surface coordinates and is taken to lie within the surface, since rows are
// written with no further bounds check. Example: origin (5, 5) and area (0, 0, 10, 10) fill
// surface pixels 5 to 14 on both axes, less anything outside the clip.
void FillSurface(Dc& dc, RECT area, std::uint32_t pixel) {
  // area in logical coordinates: to surface coordinates, then clipped.
  area.left += dc.origin.x;
  area.right += dc.origin.x;
  area.top += dc.origin.y;
  area.bottom += dc.origin.y;
  const LONG left = std::max(area.left, dc.clip.left);
  const LONG right = std::min(area.right, dc.clip.right);
  const LONG top = std::max(area.top, dc.clip.top);
  const LONG bottom = std::min(area.bottom, dc.clip.bottom);
  // Empty or inverted areas, and DCs without a surface, draw nothing.
  if (left >= right || top >= bottom || !dc.surface) return;
  for (LONG y = top; y < bottom; ++y) {
    std::uint32_t* row = dc.surface->pixels.data() + static_cast<std::size_t>(y) * dc.surface->width;
    std::fill(row + left, row + right, pixel);
  }
}

// Becomes a memory DC's clip whenever a bitmap is selected into it.
RECT WholeSurface(const ui::Surface& surface) { return RECT{0, 0, surface.width, surface.height}; }

namespace {

// One colour for each system colour index from 0 to 30. GetSysColor returns these, and the stock
// system brushes are made from them.
constexpr COLORREF kClassic[31] = {
    RGB(192, 192, 192), RGB(0, 128, 128),   RGB(0, 0, 128),     RGB(128, 128, 128),
    RGB(192, 192, 192), RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),
    RGB(0, 0, 0),       RGB(255, 255, 255), RGB(192, 192, 192), RGB(192, 192, 192),
    RGB(128, 128, 128), RGB(0, 0, 128),     RGB(255, 255, 255), RGB(192, 192, 192),
    RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(192, 192, 192),
    RGB(255, 255, 255), RGB(0, 0, 0),       RGB(223, 223, 223), RGB(0, 0, 0),
    RGB(255, 255, 225), RGB(180, 180, 180), RGB(0, 0, 255),     RGB(16, 132, 208),
    RGB(181, 181, 181), RGB(0, 0, 128),     RGB(192, 192, 192)};

Brush* BrushOf(HBRUSH brush) {
  Object* object = Lookup(brush);
  return object != nullptr && object->kind == Kind::kBrush ? static_cast<Brush*>(object) : nullptr;
}

Pen* PenOf(const void* pen) {
  Object* object = Lookup(pen);
  return object != nullptr && object->kind == Kind::kPen ? static_cast<Pen*>(object) : nullptr;
}

template <typename T>
T* MakeStock(T* object) {
  // Stock objects are marked so that DeleteObject reports success without freeing them.
  object->stock = true;
  Register(std::unique_ptr<Object>(object));
  return object;
}

// Stock objects, made once under the objects' lock.
struct Stock {
  // One stock brush for each classic colour, handed out by GetSysColorBrush.
  Brush* system_brushes[31];
  // Indexed by the stock-object constants. Slots not filled below stay null, and GetStockObject
  // returns them as null.
  HGDIOBJ objects[20] = {};
};

Stock& GetStock() {
  // Made on the first call and never freed, so stock handles stay valid for the whole process.
  static Stock* stock = [] {
    auto* made = new Stock;
    for (int i = 0; i < 31; ++i) made->system_brushes[i] = MakeStock(new Brush(kClassic[i], false));
    made->objects[WHITE_BRUSH] = ToObject(MakeStock(new Brush(RGB(255, 255, 255), false)));
    made->objects[LTGRAY_BRUSH] = ToObject(MakeStock(new Brush(RGB(192, 192, 192), false)));
    made->objects[GRAY_BRUSH] = ToObject(MakeStock(new Brush(RGB(128, 128, 128), false)));
    made->objects[DKGRAY_BRUSH] = ToObject(MakeStock(new Brush(RGB(64, 64, 64), false)));
    made->objects[BLACK_BRUSH] = ToObject(MakeStock(new Brush(RGB(0, 0, 0), false)));
    made->objects[NULL_BRUSH] = ToObject(MakeStock(new Brush(0, true)));
    made->objects[WHITE_PEN] = ToObject(MakeStock(new Pen(RGB(255, 255, 255), 1, false)));
    made->objects[BLACK_PEN] = ToObject(MakeStock(new Pen(RGB(0, 0, 0), 1, false)));
    made->objects[NULL_PEN] = ToObject(MakeStock(new Pen(0, 1, true)));
    made->objects[ANSI_VAR_FONT] = ToObject(MakeStock(MakeFont("MS Sans Serif", 13, false)));
    made->objects[SYSTEM_FONT] = ToObject(MakeStock(MakeFont("MS Sans Serif", 16, true)));
    made->objects[DEFAULT_GUI_FONT] = ToObject(MakeStock(MakeFont("MS Sans Serif", -11, false)));
    return made;
  }();
  return *stock;
}

// Every new DC, window or memory, starts with the white brush, the black pen and the system font.
void InitialiseDc(Dc* dc) {
  Stock& stock = GetStock();
  dc->brush = reinterpret_cast<HBRUSH>(stock.objects[WHITE_BRUSH]);
  dc->pen = reinterpret_cast<HPEN>(stock.objects[BLACK_PEN]);
  dc->font = reinterpret_cast<HFONT>(stock.objects[SYSTEM_FONT]);
}

}  // namespace

// An unknown or non-font handle falls back to the stock system font, so text code gets a font
// rather than null.
Font* FontOf(HFONT font) {
  Object* object = Lookup(font);
  if (object == nullptr || object->kind != Kind::kFont) {
    object = Lookup(GetStock().objects[SYSTEM_FONT]);
  }
  return static_cast<Font*>(object);
}

}  // namespace gdi

namespace ui {

HDC MakeWindowDc(HWND window, std::shared_ptr<Surface> surface, POINT origin, RECT clip) {
  // Window DCs share the window's surface: origin maps the caller's coordinates into it, and clip
  // bounds every write.
  std::lock_guard<std::mutex> guard(gdi::GetObjects().lock);
  auto dc = std::make_unique<gdi::Dc>();
  gdi::InitialiseDc(dc.get());
  dc->surface = std::move(surface);
  dc->origin = origin;
  dc->clip = clip;
  dc->window = window;
  return static_cast<HDC>(gdi::Register(std::move(dc)));
}

void FreeWindowDc(HDC dc) {
  std::lock_guard<std::mutex> guard(gdi::GetObjects().lock);
  gdi::Dc* record = gdi::DcOf(dc);
  // Only window DCs are freed here. Memory DCs belong to DeleteDC, which also releases their
  // selections.
  if (record == nullptr || record->memory) return;
  gdi::GetObjects().by_handle.erase(dc);
}

HBRUSH BrushFromClassValue(HBRUSH value) {
  const auto number = reinterpret_cast<std::uintptr_t>(value);
  // Window classes may give a brush as a colour index plus one, so values 1 to 31 stand for system
  // colours 0 to 30. Any other value is passed through as a brush handle.
  if (number >= 1 && number <= 31) return GetSysColorBrush(static_cast<int>(number - 1));
  return value;
}

}  // namespace ui

using gdi::Dc;
using gdi::GetObjects;

COLORREF GetSysColor(int index) {
  // Out-of-range indexes give 0, which is black.
  if (index < 0 || index > 30) return 0;
  return gdi::kClassic[index];
}

HBRUSH GetSysColorBrush(int index) {
  if (index < 0 || index > 30) return nullptr;
  std::lock_guard<std::mutex> guard(GetObjects().lock);
  // The stock is built under this lock on first use.
  return reinterpret_cast<HBRUSH>(gdi::GetStock().system_brushes[index]);
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
    case SM_CYSCREEN: {
      RECT work;
      // The screen size is the work area's right and bottom edges. The other metrics are fixed,
      // and unknown indexes give 0.
      SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
      return index == SM_CXSCREEN ? work.right : work.bottom;
    }
    case SM_CYCAPTION:
      return 19;
    case SM_CXBORDER:
    case SM_CYBORDER:
      return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
      return 3;
    case SM_CXEDGE:
    case SM_CYEDGE:
      return 2;
    case SM_CXICON:
    case SM_CYICON:
      return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
      return 16;
    default:
      return 0;
  }
}

// Rounds half away from zero in 64 bits: MulDiv(7, 3, 2) gives (21 + 1) / 2 = 11, and MulDiv(-7,
// 3, 2) gives -11. A zero divisor or a result outside int gives -1.
int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  const long long product = static_cast<long long>(a) * b;
  long long half = std::llabs(static_cast<long long>(c)) / 2;
  const bool negative = (product < 0) != (c < 0);
  long long result = (std::llabs(product) + half) / std::llabs(static_cast<long long>(c));
  if (negative) result = -result;
  if (result > std::numeric_limits<int>::max() || result < std::numeric_limits<int>::min()) {
    return -1;
  }
  return static_cast<int>(result);
}

HGDIOBJ GetStockObject(int index) {
  // Twenty slots, matching Stock::objects.
  if (index < 0 || index >= 20) return nullptr;
  std::lock_guard<std::mutex> guard(GetObjects().lock);
  return gdi::GetStock().objects[index];
}

HBRUSH CreateSolidBrush(COLORREF colour) {
  std::lock_guard<std::mutex> guard(GetObjects().lock);
  return static_cast<HBRUSH>(gdi::Register(std::make_unique<gdi::Brush>(colour, false)));
}

HPEN CreatePen(int style, int width, COLORREF colour) {
  std::lock_guard<std::mutex> guard(GetObjects().lock);
  // Widths under one become one. Only PS_NULL changes how the pen draws; every other style draws
  // solid lines.
  return static_cast<HPEN>(
      gdi::Register(std::make_unique<gdi::Pen>(colour, std::max(width, 1), style == PS_NULL)));
}

HFONT CreateFontA(int height, int, int, int, int weight, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                  DWORD, DWORD, const char* face) {
  std::lock_guard<std::mutex> guard(GetObjects().lock);
  // Only height, weight and face are used. Height 0 becomes 13, weights of 600 or more make the
  // font bold, and a null face becomes an empty name.
  gdi::Font* font = gdi::MakeFont(face != nullptr ? face : "", height == 0 ? 13 : height,
                                  weight >= 600);
  return static_cast<HFONT>(gdi::Register(std::unique_ptr<gdi::Object>(font)));
}

BOOL DeleteObject(HGDIOBJ object) {
  std::lock_guard<std::mutex> guard(GetObjects().lock);
  gdi::Object* record = gdi::Lookup(object);
  // DCs are refused here: window DCs go through FreeWindowDc and memory DCs through DeleteDC.
  if (record == nullptr || record->kind == gdi::Kind::kDc) return 0;
  // Stock objects report success but stay registered.
  if (record->stock) return 1;
  // An object still selected into a memory DC is kept. Selections into window DCs are not counted,
  // so they do not block deletion.
  if (record->selected > 0) return 0;
  GetObjects().by_handle.erase(object);
  return 1;
}

DWORD GetObjectType(HGDIOBJ object) {
  std::lock_guard<std::mutex> guard(GetObjects().lock);
  gdi::Object* record = gdi::Lookup(object);
  if (record == nullptr) return 0;
  switch (record->kind) {
    case gdi::Kind::kBrush:
      return OBJ_BRUSH;
    case gdi::Kind::kPen:
      return OBJ_PEN;
    case gdi::Kind::kFont:
      return OBJ_FONT;
    case gdi::Kind::kBitmap:
      return OBJ_BITMAP;
    case gdi::Kind::kDc:
      return static_cast<Dc*>(record)->memory ? OBJ_MEMDC : OBJ_DC;
    default:
      return 0;
  }
}

int GetObjectA(HGDIOBJ object, int size, void* buffer) {
  std::lock_guard<std::mutex> guard(GetObjects().lock);
  gdi::Object* record = gdi::Lookup(object);
  if (record == nullptr || record->kind != gdi::Kind::kBitmap) return 0;
  // A null buffer asks for the needed size; only bitmaps are described.
  if (buffer == nullptr) return sizeof(BITMAP);
  if (size < static_cast<int>(sizeof(BITMAP))) return 0;
  const auto* bitmap = static_cast<gdi::Bitmap*>(record);
  BITMAP result{};
  result.bmWidth = bitmap->surface->width;
  result.bmHeight = bitmap->surface->height;
  // Rows take four bytes per pixel with no padding.
  result.bmWidthBytes = bitmap->surface->width * 4;
  result.bmPlanes = 1;
  result.bmBitsPixel = 32;
  std::memcpy(buffer, &result, sizeof result);
  return sizeof(BITMAP);
}

HDC CreateCompatibleDC(HDC) {
  std::lock_guard<std::mutex> guard(GetObjects().lock);
  auto dc = std::make_unique<Dc>();
  gdi::InitialiseDc(dc.get());
  // A memory DC starts with its own 1-by-1 bitmap, so it always has a surface. Counting that
  // selection keeps the bitmap from being deleted while it is selected.
  dc->memory = true;
  auto own = std::make_unique<gdi::Bitmap>(1, 1);
  dc->own_bitmap = static_cast<HBITMAP>(gdi::Register(std::move(own)));
  dc->bitmap = dc->own_bitmap;
  auto* bitmap = static_cast<gdi::Bitmap*>(gdi::Lookup(dc->bitmap));
  ++bitmap->selected;
  dc->surface = bitmap->surface;
  dc->clip = gdi::WholeSurface(*dc->surface);
  return static_cast<HDC>(gdi::Register(std::move(dc)));
}

BOOL DeleteDC(HDC dc) {
  std::lock_guard<std::mutex> guard(GetObjects().lock);
  Dc* record = gdi::DcOf(dc);
  if (record == nullptr || !record->memory) return 0;
  // Drops the selection count of each of the four objects the DC holds, so they can be deleted
  // again.
  auto release = [](const void* handle) {
    if (gdi::Object* object = gdi::Lookup(handle)) --object->selected;
  };
  release(record->bitmap);
  release(record->brush);
  release(record->pen);
  release(record->font);
  // The DC's own bitmap is freed with it, whether or not it is still selected.
  GetObjects().by_handle.erase(record->own_bitmap);
  GetObjects().by_handle.erase(dc);
  return 1;
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
  // Caps a bitmap at 1 << 26 = 67,108,864 pixels, 256 MiB at four bytes each. Negative sizes fail
  // too, and both failures set ERROR_NOT_ENOUGH_MEMORY.
  if (width < 0 || height < 0 || static_cast<long long>(width) * height > (1LL << 26)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(GetObjects().lock);
  return static_cast<HBITMAP>(gdi::Register(std::make_unique<gdi::Bitmap>(width, height)));
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  std::lock_guard<std::mutex> guard(GetObjects().lock);
  Dc* record = gdi::DcOf(dc);
  gdi::Object* selected = gdi::Lookup(object);
  if (record == nullptr || selected == nullptr) return nullptr;
  // Selection counts change only for memory DCs: the old object's count drops and the new one's
  // rises. Selecting the current object again leaves its count unchanged.
  auto swap = [&](auto* slot) -> HGDIOBJ {
    HGDIOBJ old = ToObject(*slot);
    if (record->memory) {
      if (gdi::Object* before = gdi::Lookup(old)) --before->selected;
      ++selected->selected;
    }
    *slot = reinterpret_cast<std::remove_reference_t<decltype(*slot)>>(object);
    return old;
  };
  switch (selected->kind) {
    case gdi::Kind::kBrush:
      return swap(&record->brush);
    case gdi::Kind::kPen:
      return swap(&record->pen);
    case gdi::Kind::kFont:
      return swap(&record->font);
    case gdi::Kind::kBitmap: {
      // Bitmaps can only go into memory DCs.
      if (!record->memory) return nullptr;
      auto* bitmap = static_cast<gdi::Bitmap*>(selected);
      // A bitmap can be in only one DC at a time, though selecting this DC's current bitmap again
      // is allowed.
      if (bitmap->selected > 0 && object != ToObject(record->bitmap)) return nullptr;
      HGDIOBJ old = ToObject(record->bitmap);
      if (gdi::Object* before = gdi::Lookup(old)) --before->selected;
      ++bitmap->selected;
      record->bitmap = reinterpret_cast<HBITMAP>(object);
      record->surface = bitmap->surface;
      // Drawing then goes to the bitmap's surface, clipped to all of it.
      record->clip = gdi::WholeSurface(*record->surface);
      return old;
    }
    default:
      return nullptr;
  }
}

COLORREF SetTextColor(HDC dc, COLORREF colour) {
  std::lock_guard<std::mutex> guard(GetObjects().lock);
  Dc* record = gdi::DcOf(dc);
  if (record == nullptr) return CLR_INVALID;
  // Returns the previous colour, as SetBkColor and SetBkMode return their previous values.
  std::swap(record->text_colour, colour);
  return colour;
}

COLORREF SetBkColor(HDC dc, COLORREF colour) {
  std::lock_guard<std::mutex> guard(GetObjects().lock);
  Dc* record = gdi::DcOf(dc);
  if (record == nullptr) return CLR_INVALID;
  std::swap(record->back_colour, colour);
  return colour;
}

int SetBkMode(HDC dc, int mode) {
  std::lock_guard<std::mutex> guard(GetObjects().lock);
  Dc* record = gdi::DcOf(dc);
  // Any mode other than TRANSPARENT or OPAQUE fails with 0 and changes nothing.
  if (record == nullptr || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  std::swap(record->back_mode, mode);
  return mode;
}

int GetDeviceCaps(HDC, int index) {
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY:
      // A fixed 96 dots per inch.
      return 96;
    case HORZRES:
      return GetSystemMetrics(SM_CXSCREEN);
    case VERTRES:
      return GetSystemMetrics(SM_CYSCREEN);
    case BITSPIXEL:
      return 32;
    default:
      return 0;
  }
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  if (rect == nullptr) return 0;
  // Class-value brushes are turned into real ones before locking. GetSysColorBrush takes the same
  // lock itself, and one thread cannot lock a std::mutex twice.
  brush = ui::BrushFromClassValue(brush);
  std::lock_guard<std::mutex> guard(GetObjects().lock);
  Dc* record = gdi::DcOf(dc);
  gdi::Brush* fill = gdi::BrushOf(brush);
  if (record == nullptr || fill == nullptr) return 0;
  // A null brush succeeds without drawing.
  if (!fill->null) gdi::FillSurface(*record, *rect, gdi::ToPixel(fill->colour));
  return 1;
}

int FrameRect(HDC dc, const RECT* rect, HBRUSH brush) {
  if (rect == nullptr) return 0;
  brush = ui::BrushFromClassValue(brush);
  std::lock_guard<std::mutex> guard(GetObjects().lock);
  Dc* record = gdi::DcOf(dc);
  gdi::Brush* fill = gdi::BrushOf(brush);
  if (record == nullptr || fill == nullptr) return 0;
  // Null brushes and empty rectangles succeed without drawing.
  if (fill->null || rect->right <= rect->left || rect->bottom <= rect->top) return 1;
  const std::uint32_t pixel = gdi::ToPixel(fill->colour);
  const RECT& r = *rect;
  // Four one-pixel strips along the inside of the rectangle; each corner is covered by two of
  // them.
  gdi::FillSurface(*record, RECT{r.left, r.top, r.right, r.top + 1}, pixel);
  gdi::FillSurface(*record, RECT{r.left, r.bottom - 1, r.right, r.bottom}, pixel);
  gdi::FillSurface(*record, RECT{r.left, r.top, r.left + 1, r.bottom}, pixel);
  gdi::FillSurface(*record, RECT{r.right - 1, r.top, r.right, r.bottom}, pixel);
  return 1;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
  std::lock_guard<std::mutex> guard(GetObjects().lock);
  Dc* record = gdi::DcOf(dc);
  if (record == nullptr) return 0;
  // Corners may come in either order.
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  gdi::Pen* pen = gdi::PenOf(record->pen);
  gdi::Brush* brush = gdi::BrushOf(record->brush);
  // The pen's width is inset from the fill. A 1-pixel pen on (0, 0, 10, 10) fills 1 to 9 with the
  // brush and draws the outermost ring of pixels in the pen's colour. A null or missing pen draws
  // no border.
  const int inset = pen != nullptr && !pen->null ? pen->width : 0;
  if (brush != nullptr && !brush->null) {
    gdi::FillSurface(*record, RECT{left + inset, top + inset, right - inset, bottom - inset},
                     gdi::ToPixel(brush->colour));
  }
  if (inset > 0) {
    const std::uint32_t pixel = gdi::ToPixel(pen->colour);
    gdi::FillSurface(*record, RECT{left, top, right, top + inset}, pixel);
    gdi::FillSurface(*record, RECT{left, bottom - inset, right, bottom}, pixel);
    gdi::FillSurface(*record, RECT{left, top, left + inset, bottom}, pixel);
    gdi::FillSurface(*record, RECT{right - inset, top, right, bottom}, pixel);
  }
  return 1;
}

BOOL MoveToEx(HDC dc, int x, int y, POINT* previous) {
  std::lock_guard<std::mutex> guard(GetObjects().lock);
  Dc* record = gdi::DcOf(dc);
  if (record == nullptr) return 0;
  if (previous != nullptr) *previous = record->position;
  record->position = POINT{x, y};
  return 1;
}

BOOL LineTo(HDC dc, int x, int y) {
  std::lock_guard<std::mutex> guard(GetObjects().lock);
  Dc* record = gdi::DcOf(dc);
  if (record == nullptr) return 0;
  gdi::Pen* pen = gdi::PenOf(record->pen);
  LONG x0 = record->position.x;
  LONG y0 = record->position.y;
  // The current position moves to the end even when the pen draws nothing.
  record->position = POINT{x, y};
  if (pen == nullptr || pen->null) return 1;
  const std::uint32_t pixel = gdi::ToPixel(pen->colour);
  // Bresenham; the end point is not drawn.
  const LONG dx = std::abs(x - x0);
  const LONG dy = -std::abs(y - y0);
  const LONG sx = x0 < x ? 1 : -1;
  const LONG sy = y0 < y ? 1 : -1;
  LONG error = dx + dy;
  // From (0, 0) to (3, 1) the loop draws (0, 0), (1, 0) and (2, 1), then stops on reaching (3, 1).
  while (x0 != x || y0 != y) {
    if (pen->width <= 1) {
      gdi::PutPixel(*record, x0, y0, pixel);
    } else {
      // Wide pens stamp a width-by-width square at each step: width 3 gives half 1, covering x0 -
      // 1 to x0 + 1.
      const LONG half = pen->width / 2;
      gdi::FillSurface(*record, RECT{x0 - half, y0 - half, x0 - half + pen->width,
                                     y0 - half + pen->width},
                       pixel);
    }
    const LONG twice = 2 * error;
    if (twice >= dy) {
      error += dy;
      x0 += sx;
    }
    if (twice <= dx) {
      error += dx;
      y0 += sy;
    }
  }
  return 1;
}

BOOL SetPixelV(HDC dc, int x, int y, COLORREF colour) {
  std::lock_guard<std::mutex> guard(GetObjects().lock);
  Dc* record = gdi::DcOf(dc);
  if (record == nullptr) return 0;
  gdi::PutPixel(*record, x, y, gdi::ToPixel(colour));
  return 1;
}

COLORREF GetPixel(HDC dc, int x, int y) {
  std::lock_guard<std::mutex> guard(GetObjects().lock);
  Dc* record = gdi::DcOf(dc);
  if (record == nullptr || !record->surface) return CLR_INVALID;
  // Coordinates are logical. Outside the clip, or with no surface, the result is CLR_INVALID.
  x += record->origin.x;
  y += record->origin.y;
  if (x < record->clip.left || x >= record->clip.right || y < record->clip.top ||
      y >= record->clip.bottom) {
    return CLR_INVALID;
  }
  return gdi::FromPixel(
      record->surface->pixels[static_cast<std::size_t>(y) * record->surface->width + x]);
}

BOOL DrawEdge(HDC dc, RECT* rect, UINT edge, UINT flags) {
  if (rect == nullptr) return 0;
  std::lock_guard<std::mutex> guard(GetObjects().lock);
  Dc* record = gdi::DcOf(dc);
  if (record == nullptr) return 0;
  RECT r = *rect;
  // Draws one ring, one pixel thick, then shrinks r by one on each flagged side. Top and left stop
  // one pixel short of the far corner, so the bottom-right colour owns the top-right and
  // bottom-left corners.
  auto ring = [&](std::uint32_t top_left, std::uint32_t bottom_right) {
    if (flags & BF_TOP) gdi::FillSurface(*record, RECT{r.left, r.top, r.right - 1, r.top + 1}, top_left);
    if (flags & BF_LEFT) gdi::FillSurface(*record, RECT{r.left, r.top, r.left + 1, r.bottom - 1}, top_left);
    if (flags & BF_BOTTOM) {
      gdi::FillSurface(*record, RECT{r.left, r.bottom - 1, r.right, r.bottom}, bottom_right);
    }
    if (flags & BF_RIGHT) gdi::FillSurface(*record, RECT{r.right - 1, r.top, r.right, r.bottom}, bottom_right);
    if (flags & BF_LEFT) ++r.left;
    if (flags & BF_TOP) ++r.top;
    if (flags & BF_RIGHT) --r.right;
    if (flags & BF_BOTTOM) --r.bottom;
  };
  auto colour = [](int index) { return gdi::ToPixel(GetSysColor(index)); };
  // The outer ring is drawn first, then the inner. EDGE_SUNKEN with BF_RECT draws shadow over
  // highlight outside and dark shadow over light inside, two pixels per side.
  if (edge & BDR_RAISEDOUTER) {
    ring(colour(COLOR_3DLIGHT), colour(COLOR_3DDKSHADOW));
  } else if (edge & BDR_SUNKENOUTER) {
    ring(colour(COLOR_BTNSHADOW), colour(COLOR_BTNHIGHLIGHT));
  }
  if (edge & BDR_RAISEDINNER) {
    ring(colour(COLOR_BTNHIGHLIGHT), colour(COLOR_BTNSHADOW));
  } else if (edge & BDR_SUNKENINNER) {
    ring(colour(COLOR_3DDKSHADOW), colour(COLOR_3DLIGHT));
  }
  // With BF_ADJUST the caller's rectangle becomes the interior left inside the rings.
  if (flags & BF_ADJUST) *rect = r;
  return 1;
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int source_x,
            int source_y, DWORD operation) {
  // Only plain copies are done; other raster operations fail.
  if (operation != SRCCOPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> guard(GetObjects().lock);
  Dc* to = gdi::DcOf(dest);
  Dc* from = gdi::DcOf(source);
  if (to == nullptr || from == nullptr || !from->surface) return 0;
  // Empty sizes succeed without copying.
  if (width <= 0 || height <= 0) return 1;
  // A copy within one surface goes through a copy of the source, so that overlapping areas are
  // right.
  std::vector<std::uint32_t> copy;
  const ui::Surface& surface = *from->surface;
  const std::uint32_t* source_pixels = surface.pixels.data();
  if (to->surface == from->surface) {
    copy = surface.pixels;
    source_pixels = copy.data();
  }
  // Only the rows inside the target's clip.
  const long long top = static_cast<long long>(y) + to->origin.y;
  // Rows above or below the target clip are skipped up front. With y = -5, origin y 0 and clip top
  // 0, copying starts at row j = 5.
  const int first_row = static_cast<int>(std::clamp<long long>(to->clip.top - top, 0, height));
  const int end_row = static_cast<int>(std::clamp<long long>(to->clip.bottom - top, 0, height));
  for (int j = first_row; j < end_row; ++j) {
    int first = 0;
    int last = 0;
    // ClipRow yields where column first of this row lands in the target, and the columns first to
    // last - 1 to write; null skips the row.
    std::uint32_t* out = gdi::ClipRow(*to, x, y + j, width, &first, &last);
    if (out == nullptr) continue;
    const long long sy = static_cast<long long>(source_y) + j + from->origin.y;
    // The source is checked against its whole surface, not its clip. Pixels taken from outside it
    // come out as 0, which is black.
    const bool row_inside = sy >= 0 && sy < surface.height;
    for (int i = first; i < last; ++i, ++out) {
      const long long sx = static_cast<long long>(source_x) + i + from->origin.x;
      *out = row_inside && sx >= 0 && sx < surface.width
                 ? source_pixels[static_cast<std::size_t>(sy) * surface.width + sx]
                 : 0;
    }
  }
  return 1;
}

}  // namespace plat
