// Images: BMP and GIF files decoded into bitmaps (GIF through libgif), icons, and image lists.
// The decoders take files from anywhere (a picture beside a program, a user's file), so every
// size and offset is checked against what was read before it is used.
#include <gif_lib.h>

#include <strings.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <cstring>

#include "platform/fs.h"
#include "platform/gdi.h"
#include "platform/linux/ui_gdi_internal.h"
#include "platform/text.h"

namespace plat {
namespace gdi {
namespace {

// Limits on one side of a decoded picture. TooLarge also caps the product at kMaxPixels, so 8192 x
// 512 (exactly 4194304 pixels) passes while 8192 x 513 fails.
constexpr int kMaxSide = 8192;
// A few bytes may claim a picture of any size: no more pixels than this are made (a 2048 x 2048
// picture, far above any the programs show).
constexpr long long kMaxPixels = 1LL << 22;

// The arguments are widened to long long so that width * height cannot overflow, even for two
// sides of 8192.
bool TooLarge(long long width, long long height) {
  return width > kMaxSide || height > kMaxSide || width * height > kMaxPixels;
}

// The decoders fill this. Pixels run row by row from the top left, width * height of them, before
// BitmapFrom moves them into a surface.
struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0x00RRGGBB
};

// Reads four bytes least significant first, as BMP headers store them, whatever the host's byte
// order.
std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t Le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// A Windows bitmap file: BITMAPFILEHEADER, a BITMAPINFOHEADER (or a later, longer one), an
// optional colour table, uncompressed rows bottom up (top down for a negative height).
DWORD DecodeBmp(const unsigned char* data, std::size_t size, Decoded* out) {
  // The file header takes 14 bytes and the smallest info header 40, so every fixed field read
  // below (up to offset 50) lies inside the data.
  if (size < 14 + 40 || data[0] != 'B' || data[1] != 'M') return ERROR_INVALID_DATA;
  const std::uint32_t bits_offset = Le32(data + 10);
  const std::uint32_t header_size = Le32(data + 14);
  // The header size is widened before the sum so that a huge value cannot wrap past the check. The
  // colour table starts right after this header.
  if (header_size < 40 || 14 + static_cast<std::uint64_t>(header_size) > size) return ERROR_INVALID_DATA;
  const auto width = static_cast<std::int32_t>(Le32(data + 18));
  const auto raw_height = static_cast<std::int32_t>(Le32(data + 22));
  const std::uint16_t bits = Le16(data + 28);
  const std::uint32_t compression = Le32(data + 30);
  // This is the number of colours used. Zero or too many means a full table of 2^bits entries, as
  // set below.
  std::uint32_t colours = Le32(data + 46);
  // INT32_MIN is rejected because negating it for a top-down picture would overflow.
  if (width <= 0 || raw_height == 0 || raw_height == INT32_MIN) return ERROR_INVALID_DATA;
  const bool top_down = raw_height < 0;
  const std::int32_t height = top_down ? -raw_height : raw_height;
  if (TooLarge(width, height)) return ERROR_NOT_ENOUGH_MEMORY;
  // Compression 3 is accepted only with 32 bits. Those pixels are then read like uncompressed
  // 32-bit ones: blue, green, red, and one byte left unused.
  if (compression != 0 && !(compression == 3 && bits == 32)) return ERROR_INVALID_DATA;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return ERROR_INVALID_DATA;
  std::vector<std::uint32_t> table;
  if (bits <= 8) {
    // For example, 4 bits with a stated count of 0 or 40 becomes 16 entries.
    if (colours == 0 || colours > (1u << bits)) colours = 1u << bits;
    const std::uint64_t table_at = 14 + static_cast<std::uint64_t>(header_size);
    // Each table entry is four bytes: blue, green, red, reserved. The whole table must lie inside
    // the data before any entry is read.
    if (table_at + 4ull * colours > size) return ERROR_INVALID_DATA;
    for (std::uint32_t i = 0; i < colours; ++i) {
      const unsigned char* entry = data + table_at + 4 * i;
      table.push_back((static_cast<std::uint32_t>(entry[2]) << 16) | (entry[1] << 8) | entry[0]);
    }
  }
  // Each row is padded to a multiple of four bytes. For example, width 5 at 24 bits gives (120 +
  // 31) / 32 = 4, times 4 = 16 bytes, one more than the 15 the pixels need.
  const std::uint64_t stride = ((static_cast<std::uint64_t>(width) * bits + 31) / 32) * 4;
  // bits_offset is checked first so that size - bits_offset cannot wrap. stride * height fits
  // easily in 64 bits because TooLarge bounded both sides.
  if (bits_offset > size || stride * height > size - bits_offset) return ERROR_INVALID_DATA;
  out->width = width;
  out->height = height;
  out->pixels.assign(static_cast<std::size_t>(width) * height, 0);
  for (std::int32_t row = 0; row < height; ++row) {
    const unsigned char* line = data + bits_offset + stride * row;
    // Rows are stored bottom up unless the height was negative. In that case file row 0 is the
    // top.
    const std::int32_t y = top_down ? row : height - 1 - row;
    std::uint32_t* target = out->pixels.data() + static_cast<std::size_t>(y) * width;
    for (std::int32_t x = 0; x < width; ++x) {
      std::uint32_t pixel = 0;
      if (bits == 24) {
        const unsigned char* p = line + 3 * x;
        pixel = (static_cast<std::uint32_t>(p[2]) << 16) | (p[1] << 8) | p[0];
      } else if (bits == 32) {
        const unsigned char* p = line + 4 * x;
        pixel = (static_cast<std::uint32_t>(p[2]) << 16) | (p[1] << 8) | p[0];
      } else {
        // Pixels of fewer than eight bits are packed from the high bits down. For example, at 4
        // bits x = 2 takes the high nibble of byte 1 (shift 4), and x = 3 takes its low nibble
        // (shift 0).
        const int per_byte = 8 / bits;
        const unsigned byte = line[x / per_byte];
        const int shift = (per_byte - 1 - x % per_byte) * bits;
        const unsigned index = (byte >> shift) & ((1u << bits) - 1);
        // An index beyond a short table gives black instead of reading outside the table.
        pixel = index < table.size() ? table[index] : 0;
      }
      target[x] = pixel;
    }
  }
  return 0;
}

// The read position of the in-memory GIF. libgif hands it back to ReadGif through UserData.
struct GifSource {
  const unsigned char* data;
  std::size_t size;
  std::size_t at;
};

// libgif's input callback. It copies at most what remains, so a truncated file makes libgif see a
// short read rather than read past the buffer.
int ReadGif(GifFileType* file, GifByteType* buffer, int wanted) {
  auto* source = static_cast<GifSource*>(file->UserData);
  const std::size_t count =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(wanted, 0)), source->size - source->at);
  std::memcpy(buffer, source->data + source->at, count);
  source->at += count;
  return static_cast<int>(count);
}

// The first frame of a GIF on its logical screen; transparent and uncovered pixels black.
DWORD DecodeGif(const unsigned char* data, std::size_t size, Decoded* out) {
  if (size < 6 || std::memcmp(data, "GIF", 3) != 0) return ERROR_INVALID_DATA;
  GifSource source{data, size, 0};
  int error = 0;
  GifFileType* file = DGifOpen(&source, &ReadGif, &error);
  if (file == nullptr) return ERROR_INVALID_DATA;
  // Closer calls DGifCloseFile on every return path below, success or error, so the libgif state
  // is always released.
  struct Closer {
    GifFileType* file;
    ~Closer() {
      int ignored = 0;
      DGifCloseFile(file, &ignored);
    }
  } closer{file};
  if (file->SWidth <= 0 || file->SHeight <= 0) return ERROR_INVALID_DATA;
  if (TooLarge(file->SWidth, file->SHeight)) return ERROR_NOT_ENOUGH_MEMORY;
  // Read records up to the first image.
  GifRecordType type = UNDEFINED_RECORD_TYPE;
  // This stays -1 when no graphics control block comes before the image, and -1 matches no colour
  // index. A later control block replaces an earlier one.
  int transparent = -1;
  for (;;) {
    if (DGifGetRecordType(file, &type) == GIF_ERROR) return ERROR_INVALID_DATA;
    if (type == IMAGE_DESC_RECORD_TYPE) break;
    if (type == TERMINATE_RECORD_TYPE) return ERROR_INVALID_DATA;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* extension = nullptr;
      if (DGifGetExtension(file, &code, &extension) == GIF_ERROR) return ERROR_INVALID_DATA;
      // A graphics control block's data is at least four bytes. extension[0] holds that length,
      // and the data follows it.
      if (code == GRAPHICS_EXT_FUNC_CODE && extension != nullptr && extension[0] >= 4) {
        GraphicsControlBlock block{};
        if (DGifExtensionToGCB(extension[0], extension + 1, &block) == GIF_OK) {
          transparent = block.TransparentColor;
        }
      }
      // Every remaining sub-block of the extension must be consumed before libgif can read the
      // next record.
      while (extension != nullptr) {
        if (DGifGetExtensionNext(file, &extension) == GIF_ERROR) return ERROR_INVALID_DATA;
      }
    }
  }
  if (DGifGetImageDesc(file) == GIF_ERROR) return ERROR_INVALID_DATA;
  const GifImageDesc& desc = file->Image;
  // The frame's own size is bounded too, because the index buffer below is sized from it and not
  // from the screen.
  if (desc.Width <= 0 || desc.Height <= 0 || TooLarge(desc.Width, desc.Height) ||
      desc.Left < 0 || desc.Top < 0) {
    return ERROR_INVALID_DATA;
  }
  // The frame's local colour map takes precedence over the global one. With neither, the file is
  // rejected.
  const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : file->SColorMap;
  if (map == nullptr || map->Colors == nullptr) return ERROR_INVALID_DATA;
  std::vector<GifPixelType> indices(static_cast<std::size_t>(desc.Width) * desc.Height);
  if (desc.Interlace) {
    // Interlaced frames store rows in four passes. For a frame of height 5 that means row 0, then
    // 4, then 2, then 1 and 3, so every row is written exactly once.
    static constexpr int kStart[] = {0, 4, 2, 1};
    static constexpr int kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int y = kStart[pass]; y < desc.Height; y += kStep[pass]) {
        if (DGifGetLine(file, indices.data() + static_cast<std::size_t>(y) * desc.Width,
                        desc.Width) == GIF_ERROR) {
          return ERROR_INVALID_DATA;
        }
      }
    }
  } else {
    for (int y = 0; y < desc.Height; ++y) {
      if (DGifGetLine(file, indices.data() + static_cast<std::size_t>(y) * desc.Width,
                      desc.Width) == GIF_ERROR) {
        return ERROR_INVALID_DATA;
      }
    }
  }
  // The result has the logical screen's size. The frame is placed at its Left and Top offsets, and
  // the rest stays 0 (black).
  out->width = file->SWidth;
  out->height = file->SHeight;
  out->pixels.assign(static_cast<std::size_t>(out->width) * out->height, 0);
  for (int y = 0; y < desc.Height; ++y) {
    const int sy = desc.Top + y;
    // Parts of the frame beyond the screen's right or bottom edge are clipped and dropped.
    if (sy >= out->height) break;
    for (int x = 0; x < desc.Width; ++x) {
      const int sx = desc.Left + x;
      if (sx >= out->width) break;
      const int index = indices[static_cast<std::size_t>(y) * desc.Width + x];
      // Transparent pixels and indices past the colour map's count are left black.
      if (index == transparent || index >= map->ColorCount) continue;
      const GifColorType& colour = map->Colors[index];
      out->pixels[static_cast<std::size_t>(sy) * out->width + sx] =
          (static_cast<std::uint32_t>(colour.Red) << 16) | (colour.Green << 8) | colour.Blue;
    }
  }
  return 0;
}

// The surface is made empty and then given the decoded fields directly, which avoids sizing it and
// copying the pixels. The objects lock is held only for Register.
HBITMAP BitmapFrom(Decoded&& decoded) {
  auto bitmap = std::make_unique<Bitmap>(0, 0);
  bitmap->surface->width = decoded.width;
  bitmap->surface->height = decoded.height;
  bitmap->surface->pixels = std::move(decoded.pixels);
  std::lock_guard<std::mutex> guard(GetObjects().lock);
  return static_cast<HBITMAP>(Register(std::move(bitmap)));
}

}  // namespace
}  // namespace gdi

// The format is chosen by the leading magic bytes. Anything else, or null data, fails with
// ERROR_INVALID_DATA as the last error.
HBITMAP LoadBitmapFromMemory(const void* bytes, std::size_t size) {
  const auto* data = static_cast<const unsigned char*>(bytes);
  gdi::Decoded decoded;
  DWORD error = ERROR_INVALID_DATA;
  if (data != nullptr && size >= 2 && data[0] == 'B' && data[1] == 'M') {
    error = gdi::DecodeBmp(data, size, &decoded);
  } else if (data != nullptr && size >= 3 && std::memcmp(data, "GIF", 3) == 0) {
    error = gdi::DecodeGif(data, size, &decoded);
  }
  if (error != 0) {
    SetLastError(error);
    return nullptr;
  }
  return gdi::BitmapFrom(std::move(decoded));
}

namespace {

#include "platform/linux/ui_system_icons.inc"

// The lock guards all three maps. shared maps (picture bytes, type) to one handle, and
// shared_handles lets DestroyIcon recognise those handles.
struct ModuleImages {
  std::mutex lock;
  std::map<HMODULE, std::vector<IMAGE_RESOURCE>> tables;
  // Pictures loaded with LR_SHARED: one handle each, kept until the process ends.
  std::map<std::pair<const void*, UINT>, HBITMAP> shared;
  std::set<const void*> shared_handles;
};

ModuleImages& Images() {
  // The object is never destroyed, so calls made while static objects are torn down at exit still
  // find it.
  static ModuleImages* images = new ModuleImages;  // used until the process ends
  return *images;
}

// The system's icons (no module, a number): the layer's own pictures, each one shared handle.
void* LoadSystemIcon(std::uintptr_t id) {
  for (const SystemIconData& icon : kSystemIcons) {
    if (icon.id != id) continue;
    ModuleImages& images = Images();
    // The images lock is held while LoadBitmapFromMemory takes the objects lock. Code holding the
    // objects lock must therefore never take this one.
    std::lock_guard<std::mutex> guard(images.lock);
    const auto key = std::make_pair(static_cast<const void*>(icon.bytes), IMAGE_ICON);
    auto found = images.shared.find(key);
    if (found != images.shared.end()) return found->second;
    HBITMAP bitmap = LoadBitmapFromMemory(icon.bytes, icon.size);
    if (bitmap != nullptr) {
      images.shared[key] = bitmap;
      images.shared_handles.insert(bitmap);
    }
    return bitmap;
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

void* LoadResourceImage(HINSTANCE module, const char* name, UINT type, UINT flags) {
  const auto number = reinterpret_cast<std::uintptr_t>(name);
  // A value below 0x10000 is a number passed in the pointer, not a string. With no module it names
  // one of the layer's system icons.
  if (module == nullptr && type == IMAGE_ICON && number != 0 && number < 0x10000) {
    return LoadSystemIcon(number);
  }
  // A module's pictures are looked up by name only, so a numbered resource for a module always
  // fails here.
  if (name == nullptr || number < 0x10000 || (type != IMAGE_BITMAP && type != IMAGE_ICON)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  ModuleImages& images = Images();
  std::lock_guard<std::mutex> guard(images.lock);
  auto table = images.tables.find(module);
  if (table != images.tables.end()) {
    for (const IMAGE_RESOURCE& entry : table->second) {
      // Names compare without regard to case, and the first entry that matches both type and name
      // is used.
      if (entry.type != type || strcasecmp(entry.name, name) != 0) continue;
      const auto key = std::make_pair(entry.bytes, type);
      // Icons are shared; a bitmap is a new copy each time (its owner deletes it).
      const bool shared = (flags & LR_SHARED) != 0 && type == IMAGE_ICON;
      if (shared) {
        auto found = images.shared.find(key);
        if (found != images.shared.end()) return found->second;
      }
      HBITMAP bitmap = LoadBitmapFromMemory(entry.bytes, entry.size);
      if (bitmap != nullptr && shared) {
        images.shared[key] = bitmap;
        images.shared_handles.insert(bitmap);
      }
      return bitmap;  // the last error says why when null
    }
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

}  // namespace

// Entries are copied, including their name and byte pointers, so the data behind them must stay
// valid while pictures may still be loaded from it. A count of 0 still creates an empty list for
// the module.
BOOL AddModuleImages(HMODULE module, const IMAGE_RESOURCE* table, std::size_t count) {
  if (module == nullptr || table == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ModuleImages& images = Images();
  std::lock_guard<std::mutex> guard(images.lock);
  auto& list = images.tables[module];
  for (std::size_t i = 0; i < count; ++i) {
    // A table added again adds nothing.
    const bool known = std::any_of(list.begin(), list.end(), [&](const IMAGE_RESOURCE& entry) {
      return entry.bytes == table[i].bytes && entry.type == table[i].type &&
             strcasecmp(entry.name, table[i].name) == 0;
    });
    if (!known) list.push_back(table[i]);
  }
  return 1;
}

// The requested size is ignored: pictures keep their decoded size. Without LR_LOADFROMFILE, name
// is a resource of the module.
void* LoadImageA(HINSTANCE module, const char* name, UINT type, int, int, UINT flags) {
  if ((flags & LR_LOADFROMFILE) == 0) return LoadResourceImage(module, name, type, flags);
  if (name == nullptr || reinterpret_cast<std::uintptr_t>(name) < 0x10000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Only bitmaps can be read from a file. Icons come only from resources.
  if (type != IMAGE_BITMAP) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;  // the last error says why
  // Read it whole, up to a size no picture of the layer's reaches.
  constexpr std::size_t kMaxFile = 64u << 20;
  std::vector<unsigned char> bytes;
  unsigned char chunk[65536];
  DWORD got = 0;
  // The loop ends at end of file or on a read error, and stops early once the data passes
  // kMaxFile.
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) {
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (bytes.size() > kMaxFile) break;
  }
  CloseHandle(file);
  if (bytes.size() > kMaxFile) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return LoadBitmapFromMemory(bytes.data(), bytes.size());
}

HICON LoadIconA(HINSTANCE module, const char* name) {
  // LR_SHARED makes each icon one handle per picture, which DestroyIcon will not delete.
  return static_cast<HICON>(LoadImageA(module, name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
}

HICON LoadIconA(HINSTANCE module, std::uint16_t id) {
  // The number is passed in the name pointer, below 0x10000, so LoadResourceImage treats it as a
  // numbered icon.
  return LoadIconA(module, reinterpret_cast<const char*>(static_cast<std::uintptr_t>(id)));
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) { return DrawIconEx(dc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL); }

// An icon here is a bitmap. Width and height crop it without scaling it, and 0 means the whole
// bitmap. Magenta pixels are treated as transparent and left undrawn.
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT, HBRUSH, UINT) {
  const HGDIOBJ picture = ToObject(icon);
  BITMAP info{};
  if (icon == nullptr || GetObjectType(picture) != OBJ_BITMAP ||
      GetObjectA(picture, sizeof info, &info) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int across = width > 0 ? std::min<int>(width, info.bmWidth) : info.bmWidth;
  const int down = height > 0 ? std::min<int>(height, info.bmHeight) : info.bmHeight;
  // Pixels are read back through a memory DC holding the icon. The previous selection is restored
  // before the DC is deleted.
  HDC source = CreateCompatibleDC(dc);
  const HGDIOBJ old = SelectObject(source, picture);
  constexpr COLORREF kClear = RGB(255, 0, 255);
  for (int row = 0; row < down; ++row) {
    for (int column = 0; column < across; ++column) {
      const COLORREF colour = GetPixel(source, column, row);
      if (colour != kClear) SetPixelV(dc, x + column, y + row, colour);
    }
  }
  SelectObject(source, old);
  DeleteDC(source);
  return 1;
}

BOOL DestroyIcon(HICON icon) {
  if (icon == nullptr) return 0;
  {
    ModuleImages& images = Images();
    std::lock_guard<std::mutex> guard(images.lock);
    // Shared icons report success but stay alive, because every caller that loaded them holds the
    // same handle.
    if (images.shared_handles.count(icon) != 0) return 1;
  }
  return DeleteObject(ToObject(icon));
}

namespace gdi {
namespace {

// Like Lookup, ListOf and BitmapOf need the objects lock held. They return null for a handle of
// another kind.
ImageList* ListOf(HIMAGELIST list) {
  Object* object = Lookup(list);
  return object != nullptr && object->kind == Kind::kImageList ? static_cast<ImageList*>(object)
                                                                 : nullptr;
}

Bitmap* BitmapOf(HBITMAP bitmap) {
  Object* object = Lookup(bitmap);
  return object != nullptr && object->kind == Kind::kBitmap ? static_cast<Bitmap*>(object) : nullptr;
}

// Cuts the bitmap into images of the list's size; with a mask colour, its pixels become
// transparent. Returns the first index, -1 for a bitmap narrower or lower than one image.
int AddImages(ImageList& list, const Bitmap& bitmap, bool masked, std::uint32_t mask_pixel) {
  const ui::Surface& surface = *bitmap.surface;
  if (list.width <= 0 || list.height <= 0 || surface.width < list.width ||
      surface.height < list.height) {
    return -1;
  }
  const int first = static_cast<int>(list.images.size());
  // The bitmap is cut left to right into frames of the list's size. Only the top list.height rows
  // are used, and leftover columns are dropped. For example, a 40 x 16 bitmap in a 16 x 16 list
  // gives two images, at left 0 and left 16, and drops 8 columns.
  for (int left = 0; left + list.width <= surface.width; left += list.width) {
    std::vector<std::uint32_t> image(static_cast<std::size_t>(list.width) * list.height);
    std::vector<std::uint8_t> mask(image.size(), 0);
    for (int y = 0; y < list.height; ++y) {
      for (int x = 0; x < list.width; ++x) {
        const std::uint32_t pixel =
            surface.pixels[static_cast<std::size_t>(y) * surface.width + left + x];
        const std::size_t at = static_cast<std::size_t>(y) * list.width + x;
        image[at] = pixel;
        if (masked && pixel == mask_pixel) mask[at] = 1;
      }
    }
    list.images.push_back(std::move(image));
    list.masks.push_back(std::move(mask));
  }
  return first;
}

}  // namespace
}  // namespace gdi

HIMAGELIST ImageList_Create(int width, int height, UINT flags, int, int) {
  // The same 8192 side limit as the decoders. The growth arguments are ignored.
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return nullptr;
  auto list = std::make_unique<gdi::ImageList>();
  list->width = width;
  list->height = height;
  list->masked = (flags & ILC_MASK) != 0;
  std::lock_guard<std::mutex> guard(gdi::GetObjects().lock);
  return static_cast<HIMAGELIST>(gdi::Register(std::move(list)));
}

int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP) {
  std::lock_guard<std::mutex> guard(gdi::GetObjects().lock);
  gdi::ImageList* record = gdi::ListOf(list);
  gdi::Bitmap* bitmap = gdi::BitmapOf(image);
  if (record == nullptr || bitmap == nullptr) return -1;
  // The mask bitmap argument is ignored, and no pixel is made transparent.
  return gdi::AddImages(*record, *bitmap, false, 0);
}

int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF mask_colour) {
  std::lock_guard<std::mutex> guard(gdi::GetObjects().lock);
  gdi::ImageList* record = gdi::ListOf(list);
  gdi::Bitmap* bitmap = gdi::BitmapOf(image);
  if (record == nullptr || bitmap == nullptr) return -1;
  // A mask is recorded only when the list was created with ILC_MASK. Otherwise the mask colour has
  // no effect.
  return gdi::AddImages(*record, *bitmap, record->masked, gdi::ToPixel(mask_colour));
}

BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style) {
  std::lock_guard<std::mutex> guard(gdi::GetObjects().lock);
  gdi::ImageList* record = gdi::ListOf(list);
  gdi::Dc* target = gdi::DcOf(dc);
  if (record == nullptr || target == nullptr || index < 0 ||
      index >= static_cast<int>(record->images.size())) {
    return 0;
  }
  const auto& image = record->images[static_cast<std::size_t>(index)];
  const auto& mask = record->masks[static_cast<std::size_t>(index)];
  // A masked list drawn without ILD_TRANSPARENT paints its transparent pixels black, while
  // ILD_TRANSPARENT leaves the destination showing through.
  const bool transparent = (style & ILD_TRANSPARENT) != 0 && record->masked;
  for (int j = 0; j < record->height; ++j) {
    int first = 0;
    int last = 0;
    // ClipRow returns the surface pixel at index first, which is why the loops below write out[i -
    // first].
    std::uint32_t* out = gdi::ClipRow(*target, x, y + j, record->width, &first, &last);
    if (out == nullptr) continue;
    const std::size_t row = static_cast<std::size_t>(j) * record->width;
    const std::uint32_t* pixels = image.data() + row;
    const std::uint8_t* holes = mask.data() + row;
    // An unmasked list's masks are all zero, so its row is copied as it stands.
    if (!record->masked) {
      std::copy(pixels + first, pixels + last, out);
      continue;
    }
    // Written without branches, so that the compiler can do several pixels at once.
    if (transparent) {
      for (int i = first; i < last; ++i) out[i - first] = holes[i] ? out[i - first] : pixels[i];
    } else {
      for (int i = first; i < last; ++i) out[i - first] = holes[i] ? 0u : pixels[i];
    }
  }
  return 1;
}

BOOL ImageList_GetImageInfo(HIMAGELIST list, int index, IMAGEINFO* info) {
  if (info == nullptr) return 0;
  std::lock_guard<std::mutex> guard(gdi::GetObjects().lock);
  gdi::ImageList* record = gdi::ListOf(list);
  if (record == nullptr || index < 0 || index >= static_cast<int>(record->images.size())) return 0;
  // The strip's bitmap: a copy of the image, kept while the list lives.
  auto bitmap = std::make_unique<gdi::Bitmap>(record->width, record->height);
  bitmap->surface->pixels = record->images[static_cast<std::size_t>(index)];
  bitmap->stock = true;  // owned by the list
  HBITMAP handle = static_cast<HBITMAP>(gdi::Register(std::move(bitmap)));
  record->info_bitmaps.push_back(handle);
  *info = IMAGEINFO{};
  info->hbmImage = handle;
  info->rcImage = RECT{0, 0, record->width, record->height};
  return 1;
}

int ImageList_GetImageCount(HIMAGELIST list) {
  std::lock_guard<std::mutex> guard(gdi::GetObjects().lock);
  gdi::ImageList* record = gdi::ListOf(list);
  return record == nullptr ? 0 : static_cast<int>(record->images.size());
}

BOOL ImageList_Destroy(HIMAGELIST list) {
  std::lock_guard<std::mutex> guard(gdi::GetObjects().lock);
  gdi::ImageList* record = gdi::ListOf(list);
  if (record == nullptr) return 0;
  // The info bitmaps are erased before the list itself, because record and its vector stay in use
  // until the list's entry is erased.
  for (HBITMAP bitmap : record->info_bitmaps) gdi::GetObjects().by_handle.erase(bitmap);
  gdi::GetObjects().by_handle.erase(list);
  return 1;
}

}  // namespace plat
