// Drawing on the memory desktop: exact shapes and edges, the pinned fonts' metrics and text
// layout, BMP and GIF pictures (and what is not one), image lists, and golden pictures of
// controls.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/gdi.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/ui_pictures.h"
#include "platform/ui.h"

namespace plat {
namespace {

// A memory device context with a bitmap of the size selected, white.
class Canvas {
 public:
  // The bitmap is made compatible with the fresh memory DC, selected into it and filled white.
  // Every pixel a test does not draw therefore reads as white, and Mask shows only what was drawn.
  Canvas(int width, int height) : width_(width), height_(height) {
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateCompatibleBitmap(dc_, width, height);
    SelectObject(dc_, ToObject(bitmap_));
    RECT all{0, 0, width, height};
    FillRect(dc_, &all, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  ~Canvas() {
    // Deleting the DC first releases the bitmap from it, so the bitmap is no longer selected
    // anywhere when it is deleted.
    DeleteDC(dc_);
    DeleteObject(ToObject(bitmap_));
  }
  HDC dc() const { return dc_; }
  COLORREF At(int x, int y) const { return GetPixel(dc_, x, y); }
  // The rows as text: '#' where the pixel is the colour, '.' elsewhere.
  std::string Mask(COLORREF colour) const {
    std::string out;
    for (int y = 0; y < height_; ++y) {
      // Rows go from top to bottom. For example, a 2 x 1 canvas with only its left pixel in the
      // colour gives "#." and a newline.
      for (int x = 0; x < width_; ++x) out += At(x, y) == colour ? '#' : '.';
      out += '\n';
    }
    return out;
  }

 private:
  // Kept for Mask, which walks every pixel.
  int width_;
  int height_;
  HDC dc_;
  HBITMAP bitmap_;
};

constexpr COLORREF kBlack = RGB(0, 0, 0);

TEST(UiGdiTest, RectanglesAndLinesLeaveOutTheirRightAndBottomEdges) {
  Canvas canvas(6, 5);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT fill{1, 1, 3, 3};
  // The rectangle {1,1,3,3} fills x and y from 1 to 2, since right and bottom are excluded, which
  // gives a 2 x 2 block.
  FillRect(canvas.dc(), &fill, red);
  EXPECT_EQ(canvas.Mask(RGB(255, 0, 0)), "......\n.##...\n.##...\n......\n......\n");
  Canvas lines(6, 4);
  // The line from (0,0) to (5,0) sets x 0 to 4, and the line from (0,1) to (3,3) stops before
  // (3,3), as the mask rows show.
  MoveToEx(lines.dc(), 0, 0, nullptr);
  LineTo(lines.dc(), 5, 0);
  MoveToEx(lines.dc(), 0, 1, nullptr);
  LineTo(lines.dc(), 3, 3);
  EXPECT_EQ(lines.Mask(kBlack), "#####.\n#.....\n.##...\n......\n");
  Canvas box(5, 4);
  // A null brush leaves only the pen's outline. Rectangle(0,0,4,4) draws it on columns and rows 0
  // to 3, so column 4 stays white.
  SelectObject(box.dc(), GetStockObject(NULL_BRUSH));
  Rectangle(box.dc(), 0, 0, 4, 4);
  EXPECT_EQ(box.Mask(kBlack), "####.\n#..#.\n#..#.\n####.\n");
  // With the pen null, the red brush fills the rectangle, which covers only 1 to 2 each way.
  SelectObject(box.dc(), GetStockObject(NULL_PEN));
  SelectObject(box.dc(), ToObject(red));
  Rectangle(box.dc(), 1, 1, 3, 3);  // without a pen the inside is all
  EXPECT_EQ(box.Mask(RGB(255, 0, 0)), ".....\n.##..\n.##..\n.....\n");
  DeleteObject(ToObject(red));
}

TEST(UiGdiTest, RaisedAndSunkenEdgesUseTheClassicColours) {
  Canvas canvas(4, 4);
  RECT rect{0, 0, 4, 4};
  // EDGE_RAISED draws two one-pixel bands, and BF_ADJUST moves the rectangle inside both. A 4 wide
  // rectangle therefore becomes left 2, right 2: an empty interior.
  DrawEdge(canvas.dc(), &rect, EDGE_RAISED, BF_RECT | BF_ADJUST);
  EXPECT_EQ(rect.left, 2);
  EXPECT_EQ(rect.right, 2);
  // The outer band is light at the top-left and dark shadow at the bottom-right. The inner band,
  // one pixel in, uses highlight and shadow.
  EXPECT_EQ(canvas.At(0, 0), GetSysColor(COLOR_3DLIGHT));
  EXPECT_EQ(canvas.At(3, 3), GetSysColor(COLOR_3DDKSHADOW));
  EXPECT_EQ(canvas.At(1, 1), GetSysColor(COLOR_BTNHIGHLIGHT));
  EXPECT_EQ(canvas.At(2, 2), GetSysColor(COLOR_BTNSHADOW));
  RECT sunken{0, 0, 4, 4};
  // This is drawn over the raised edge on the same canvas, so the corners now read the sunken
  // colours: shadow outside at the top-left and highlight at the bottom-right.
  DrawEdge(canvas.dc(), &sunken, EDGE_SUNKEN, BF_RECT);
  EXPECT_EQ(canvas.At(0, 0), GetSysColor(COLOR_BTNSHADOW));
  EXPECT_EQ(canvas.At(3, 3), GetSysColor(COLOR_BTNHIGHLIGHT));
}

TEST(UiGdiTest, MulDivRoundsHalfAwayFromZero) {
  // 5 x 3 / 2 is 7.5, which rounds to 8, and -7.5 rounds to -8. A zero divisor and a result too
  // large for 32 bits both give -1.
  EXPECT_EQ(MulDiv(5, 3, 2), 8);
  EXPECT_EQ(MulDiv(-5, 3, 2), -8);
  EXPECT_EQ(MulDiv(2540, 96, 2540), 96);
  EXPECT_EQ(MulDiv(1, 1, 0), -1);
  EXPECT_EQ(MulDiv(0x7FFFFFFF, 4, 1), -1);
}

// One font request and the metrics expected of it: cell is tmHeight and average is tmAveCharWidth.
struct FontCase {
  const char* face;
  int height;
  int weight;
  LONG cell;
  LONG average;
};

class UiFontTest : public ::testing::TestWithParam<FontCase> {};

// The pinned font files of fonts-wine give the metrics the Windows rules give them.
TEST_P(UiFontTest, MetricsFollowTheWindowsRules) {
  const FontCase& c = GetParam();
  Canvas canvas(1, 1);
  // Only height, weight and face are given, and weight 0 asks for the default weight.
  HFONT font = CreateFontA(c.height, 0, 0, 0, c.weight, 0, 0, 0, 0, 0, 0, 0, 0, c.face);
  SelectObject(canvas.dc(), ToObject(font));
  TEXTMETRICA metrics{};
  ASSERT_TRUE(GetTextMetricsA(canvas.dc(), &metrics));
  EXPECT_EQ(metrics.tmHeight, c.cell);
  EXPECT_EQ(metrics.tmAveCharWidth, c.average);
  EXPECT_EQ(metrics.tmAscent + metrics.tmDescent, metrics.tmHeight);
  // The stock font is selected back before the created font is deleted, so the created font is not
  // selected when it goes.
  SelectObject(canvas.dc(), GetStockObject(SYSTEM_FONT));
  DeleteObject(ToObject(font));
}

// A positive height asks for the cell height and a negative one for the character height, so -11
// still yields a 13 pixel cell. Face names match in either case, and an unknown face still gives a
// font, with a width of its own.
INSTANTIATE_TEST_SUITE_P(Pinned, UiFontTest,
                         ::testing::Values(FontCase{"Tahoma", 13, 0, 13, 6},
                                           FontCase{"Tahoma", 13, FW_BOLD, 13, 7},
                                           FontCase{"tahoma", -11, 0, 13, 7},
                                           FontCase{"No Such Face", 13, 0, 13, 4}));

TEST(UiGdiTest, DrawTextBreaksAtWordsAndMeasures) {
  Canvas canvas(200, 100);
  HFONT font = CreateFontA(13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "Tahoma");
  SelectObject(canvas.dc(), ToObject(font));
  SIZE one{};
  ASSERT_TRUE(GetTextExtentPoint32A(canvas.dc(), "restart", 7, &one));
  EXPECT_GT(one.cx, 20);
  // The extent's height equals the 13 pixel cell, the same height that one line of DrawText
  // reports.
  EXPECT_EQ(one.cy, 13);
  RECT single{0, 0, 1000, 0};
  // With DT_CALCRECT nothing is drawn. The return is the text's height, and the rectangle grows to
  // fit, so single.right becomes the width of the whole line.
  EXPECT_EQ(DrawTextA(canvas.dc(), "restart now", -1, &single, DT_CALCRECT | DT_SINGLELINE), 13);
  // One pixel narrower than the whole line cannot hold it, so word breaking splits at the space
  // into two lines, 2 x 13 = 26.
  RECT narrow{0, 0, single.right - 1, 0};
  EXPECT_EQ(DrawTextA(canvas.dc(), "restart now", -1, &narrow, DT_CALCRECT | DT_WORDBREAK), 26);
  EXPECT_EQ(narrow.right, one.cx);  // the widest line is the first word
  RECT lines{0, 0, 1000, 0};
  // Both a carriage return with line feed and a lone line feed end a line, which gives three
  // lines, 39 pixels.
  EXPECT_EQ(DrawTextA(canvas.dc(), "a\r\nb\nc", -1, &lines, DT_CALCRECT), 39);
  // '&' marks the next letter and takes no room; "&&" is one '&'.
  RECT prefixed{0, 0, 1000, 0};
  RECT plain{0, 0, 1000, 0};
  // No DT_NOPREFIX is given, so the '&' is read as a prefix.
  DrawTextA(canvas.dc(), "&Later", -1, &prefixed, DT_CALCRECT | DT_SINGLELINE);
  DrawTextA(canvas.dc(), "Later", -1, &plain, DT_CALCRECT | DT_SINGLELINE);
  EXPECT_EQ(prefixed.right, plain.right);
  // Drawn text is in the text colour and only inside the rectangle.
  SetTextColor(canvas.dc(), RGB(0, 0, 255));
  SetBkMode(canvas.dc(), TRANSPARENT);
  // Twenty W's are far wider than the 50 pixel box, so any text drawn past the box would show as
  // blue pixels outside it.
  RECT box{10, 10, 60, 30};
  DrawTextA(canvas.dc(), "WWWWWWWWWWWWWWWWWWWW", -1, &box, DT_SINGLELINE);
  int inside = 0;
  int outside = 0;
  // Counts blue pixels over the whole canvas, split by whether they lie inside the box.
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 200; ++x) {
      if (canvas.At(x, y) != RGB(0, 0, 255)) continue;
      (x >= 10 && x < 60 && y >= 10 && y < 30 ? inside : outside)++;
    }
  }
  EXPECT_GT(inside, 20);
  EXPECT_EQ(outside, 0);
  SelectObject(canvas.dc(), GetStockObject(SYSTEM_FONT));
  DeleteObject(ToObject(font));
}

// A GIF made with libgif's encoder: 3 x 2, four colours, index 3 transparent.
std::vector<unsigned char> MakeGif(bool interlaced) {
  struct Sink {
    // The encoder writes through this callback. EGifOpen stores its first argument as UserData, so
    // the bytes are appended to out.
    static int Write(GifFileType* file, const GifByteType* bytes, int count) {
      auto* out = static_cast<std::vector<unsigned char>*>(file->UserData);
      out->insert(out->end(), bytes, bytes + count);
      // Returning the full count tells the encoder that the write succeeded.
      return count;
    }
  };
  std::vector<unsigned char> out;
  int error = 0;
  GifFileType* file = EGifOpen(&out, &Sink::Write, &error);
  GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  // A 3 x 2 screen, colour resolution 2 and background index 0, with the four-entry global map, so
  // each index takes two bits.
  EGifPutScreenDesc(file, 3, 2, 2, 0, map);
  GraphicsControlBlock block{};
  // Index 3 is marked transparent through a graphics control block. The block is turned into its 4
  // byte extension form and written before the image.
  block.TransparentColor = 3;
  GifByteType extension[4];
  const size_t length = EGifGCBToExtension(&block, extension);
  EGifPutExtension(file, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
  // The image covers the whole screen and uses the global map. With two rows, the interlaced order
  // is row 0 then row 1, so both forms carry the same rows.
  EGifPutImageDesc(file, 0, 0, 3, 2, interlaced, nullptr);
  // Colour indexes: red, green, blue on top, then transparent, blue, green.
  GifPixelType rows[2][3] = {{0, 1, 2}, {3, 2, 1}};
  EGifPutLine(file, rows[0], 3);
  EGifPutLine(file, rows[1], 3);
  EGifCloseFile(file, &error);
  GifFreeMapObject(map);
  return out;
}

// Reads a bitmap back as 0xRRGGBB values, rows from top to bottom. It selects the bitmap into a DC
// of its own and leaves the bitmap to the caller.
std::vector<std::uint32_t> PixelsOf(HBITMAP bitmap) {
  BITMAP info{};
  // Only the width and height of the BITMAP are used.
  GetObjectA(ToObject(bitmap), sizeof info, &info);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, ToObject(bitmap));
  std::vector<std::uint32_t> out;
  for (int y = 0; y < info.bmHeight; ++y) {
    for (int x = 0; x < info.bmWidth; ++x) {
      const COLORREF c = GetPixel(dc, x, y);
      out.push_back(static_cast<std::uint32_t>(GetRValue(c) << 16 | GetGValue(c) << 8 | GetBValue(c)));
    }
  }
  DeleteDC(dc);
  return out;
}

TEST(UiImageTest, GifFramesDecodeWithTransparentPixelsBlack) {
  const std::vector<unsigned char> gif = MakeGif(false);
  HBITMAP bitmap = LoadBitmapFromMemory(gif.data(), gif.size());
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(GetObjectType(ToObject(bitmap)), OBJ_BITMAP);
  // The transparent index 3 decodes to black, 0x000000, not to its map colour.
  EXPECT_EQ(PixelsOf(bitmap),
            (std::vector<std::uint32_t>{0xFF0000, 0x00FF00, 0x0000FF, 0x000000, 0x0000FF, 0x00FF00}));
  DeleteObject(ToObject(bitmap));
}

TEST(UiImageTest, WhatIsNotAWholePictureIsRefused) {
  const std::vector<unsigned char> gif = MakeGif(false);
  // The cuts are at 5 bytes (inside the 6 byte signature), at 13 (right after the signature and
  // the 7 byte logical screen descriptor), at half the file, and without the last 3 bytes. Each
  // one must be refused as invalid data.
  for (std::size_t cut : {std::size_t{5}, std::size_t{13}, gif.size() / 2, gif.size() - 3}) {
    SetLastError(0);
    EXPECT_EQ(LoadBitmapFromMemory(gif.data(), cut), nullptr) << cut;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA) << cut;
  }
  // A few bytes that claim a logical screen of 7685 x 1793 pixels.
  const unsigned char huge[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x05, 0x1e, 0x01, 0x07, 0x80,
                                0x00, 0x00, 0x32, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04,
                                0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0xfd, 0x00, 0x01,
                                0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
  // A picture too large is told apart from bad data by its own error.
  EXPECT_EQ(LoadBitmapFromMemory(huge, sizeof huge), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  // Text that is neither a GIF nor a BMP is refused as invalid data.
  const char text[] = "not a picture at all";
  EXPECT_EQ(LoadBitmapFromMemory(text, sizeof text), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  // A bitmap file header whose pixels lie beyond the file.
  std::vector<unsigned char> bmp(54, 0);
  // BMP offsets: 10 holds the pixel data offset, 14 the info header size, 18 the width, 22 the
  // height and 28 the bits per pixel. 100 x 100 at 24 bits needs 100 rows of 300 bytes, but no
  // byte follows the 54 byte header.
  bmp[0] = 'B';
  bmp[1] = 'M';
  bmp[10] = 54;
  bmp[14] = 40;
  bmp[18] = 100;   // 100 x 100
  bmp[22] = 100;
  bmp[28] = 24;
  EXPECT_EQ(LoadBitmapFromMemory(bmp.data(), bmp.size()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
}

TEST(UiImageTest, BitmapFilesDecodeBottomUp) {
  // 2 x 2, 24 bits: the bottom row first in the file, rows padded to 4 bytes.
  std::vector<unsigned char> bmp(54, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  bmp[10] = 54;
  bmp[14] = 40;
  // Width and height are 2, with one plane and 24 bits. Each row is 2 x 3 = 6 bytes of blue,
  // green, red, padded to 8.
  bmp[18] = 2;
  bmp[22] = 2;
  bmp[26] = 1;
  bmp[28] = 24;
  const unsigned char rows[] = {0, 0, 255, 0, 255, 0, 0, 0,      // bottom: red, green
                                255, 0, 0, 255, 255, 255, 0, 0};  // top: blue, white
  bmp.insert(bmp.end(), rows, rows + sizeof rows);
  HBITMAP bitmap = LoadBitmapFromMemory(bmp.data(), bmp.size());
  ASSERT_NE(bitmap, nullptr);
  // Read top down, the file's second row (blue, white) comes first, then red, green.
  EXPECT_EQ(PixelsOf(bitmap), (std::vector<std::uint32_t>{0x0000FF, 0xFFFFFF, 0xFF0000, 0x00FF00}));
  DeleteObject(ToObject(bitmap));
}

TEST(UiImageTest, FilesLoadThroughTheirWindowsPaths) {
  // The temporary machine root maps C: to a host directory, and WindowsPathToLinux gives the host
  // file that the GIF is written to.
  testing::TempMachineRoot root;
  // Interlaced this time, yet it decodes to the same six pixels as the plain GIF.
  const std::vector<unsigned char> gif = MakeGif(true);
  std::string linux_path;
  ASSERT_TRUE(WindowsPathToLinux(u"C:\\reboot.gif", &linux_path));
  std::ofstream(linux_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(gif.data()), static_cast<std::streamsize>(gif.size()));
  HBITMAP bitmap = static_cast<HBITMAP>(
      LoadImageA(nullptr, "C:\\reboot.gif", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
  ASSERT_NE(bitmap, nullptr) << GetLastError();
  EXPECT_EQ(PixelsOf(bitmap),
            (std::vector<std::uint32_t>{0xFF0000, 0x00FF00, 0x0000FF, 0x000000, 0x0000FF, 0x00FF00}));
  DeleteObject(ToObject(bitmap));
  EXPECT_EQ(LoadImageA(nullptr, "C:\\missing.gif", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Without LR_LOADFROMFILE the name is a resource name of the null module, and no resource by
  // that name exists.
  EXPECT_EQ(LoadImageA(nullptr, "BACKGROUND", IMAGE_BITMAP, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

TEST(UiImageTest, MaskedImageListsLeaveTheMaskColourAlone) {
  const std::vector<unsigned char> gif = MakeGif(false);
  HBITMAP bitmap = LoadBitmapFromMemory(gif.data(), gif.size());
  // The image size, 3 x 2, matches the bitmap, so adding the bitmap makes one image at index 0.
  HIMAGELIST list = ImageList_Create(3, 2, ILC_MASK | ILC_COLOR32, 2, 2);
  // Pixels of the mask colour, green, become clear. The GIF's black pixel is not the mask colour
  // and stays drawn.
  ASSERT_EQ(ImageList_AddMasked(list, bitmap, RGB(0, 255, 0)), 0);
  EXPECT_EQ(ImageList_GetImageCount(list), 1);
  Canvas canvas(3, 2);
  // Drawn on a white canvas: red at (0,0), while the green pixels at (1,0) and (2,1) show the
  // white beneath.
  EXPECT_TRUE(ImageList_Draw(list, 0, canvas.dc(), 0, 0, ILD_TRANSPARENT));
  EXPECT_EQ(canvas.At(0, 0), RGB(255, 0, 0));
  EXPECT_EQ(canvas.At(1, 0), RGB(255, 255, 255));  // green was the mask: the canvas shows
  EXPECT_EQ(canvas.At(2, 1), RGB(255, 255, 255));
  IMAGEINFO info{};
  EXPECT_TRUE(ImageList_GetImageInfo(list, 0, &info));
  EXPECT_EQ(info.rcImage.right, 3);
  // Index 1 does not exist, so drawing it fails.
  EXPECT_FALSE(ImageList_Draw(list, 1, canvas.dc(), 0, 0, 0));
  ImageList_Destroy(list);
  DeleteObject(ToObject(bitmap));
}

// A 2 x 1 BMP of 24 bits: red, then the transparent magenta.
constexpr unsigned char kTwoPixels[] = {
    'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
    40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 8, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // information header
    0, 0, 255, 255, 0, 255, 0, 0};                   // blue, green, red; the row padded

TEST(UiImageTest, TheProgramsOwnPicturesLoadByNameAndIconsKeepTheirClearPixels) {
  HMODULE module = GetModuleHandleW(nullptr);
  // Two entries whose names differ only in case, one an icon and one a bitmap, both made from the
  // same 2 x 1 pixels.
  const IMAGE_RESOURCE table[] = {{"Dot", IMAGE_ICON, kTwoPixels, sizeof kTwoPixels},
                                  {"dot", IMAGE_BITMAP, kTwoPixels, sizeof kTwoPixels}};
  ASSERT_TRUE(AddModuleImages(module, table, 2));
  EXPECT_TRUE(AddModuleImages(module, table, 2));  // again: nothing more
  // A null module is refused.
  EXPECT_FALSE(AddModuleImages(nullptr, table, 2));
  // The name is looked up in either case, and a shared load of the same name and size returns the
  // same handle.
  HICON shared = static_cast<HICON>(LoadImageA(module, "DOT", IMAGE_ICON, 16, 16, LR_SHARED));
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(LoadImageA(module, "dot", IMAGE_ICON, 16, 16, LR_SHARED), shared);
  // Without LR_SHARED, each load gives a new handle of its own.
  HICON own = static_cast<HICON>(LoadImageA(module, "dot", IMAGE_ICON, 0, 0, 0));
  EXPECT_NE(own, shared);
  SetLastError(0);
  EXPECT_EQ(LoadImageA(module, "cross", IMAGE_ICON, 16, 16, LR_SHARED), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  // Images are found only through the module they were added to.
  EXPECT_EQ(LoadImageA(nullptr, "dot", IMAGE_ICON, 16, 16, LR_SHARED), nullptr);
  Canvas canvas(4, 2);
  EXPECT_TRUE(DrawIconEx(canvas.dc(), 1, 1, shared, 16, 16, 0, nullptr, DI_NORMAL));
  // The icon's red pixel lands at (1,1), and the magenta pixel beside it is the clear one.
  EXPECT_EQ(canvas.At(1, 1), RGB(255, 0, 0));
  EXPECT_EQ(canvas.At(2, 1), RGB(255, 255, 255));  // clear: the canvas shows
  EXPECT_TRUE(DrawIcon(canvas.dc(), 0, 0, own));
  // The own icon drawn at (0,0) adds red there, and (1,0) is its clear pixel. (1,1) keeps the red
  // of the shared draw.
  EXPECT_EQ(canvas.Mask(RGB(255, 0, 0)), "#...\n.#..\n");
  // A null icon draws nothing and the call fails.
  EXPECT_FALSE(DrawIconEx(canvas.dc(), 0, 0, nullptr, 0, 0, 0, nullptr, DI_NORMAL));
  EXPECT_TRUE(DestroyIcon(own));
  EXPECT_TRUE(DestroyIcon(shared));  // shared: kept
  // The shared handle still draws after DestroyIcon.
  EXPECT_TRUE(DrawIcon(canvas.dc(), 0, 0, shared));
  // The same name loaded as a bitmap finds the bitmap entry.
  HBITMAP bitmap = static_cast<HBITMAP>(LoadImageA(module, "dot", IMAGE_BITMAP, 0, 0, 0));
  EXPECT_NE(bitmap, nullptr);
  DeleteObject(ToObject(bitmap));
}

// Only WM_PAINT is handled here, drawing an etched frame 8 pixels inside. Every other message,
// background erasing included, goes to DefWindowProcA.
LRESULT PanelProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT frame{8, 8, 232, 60};
    DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
    EndPaint(window, &paint);
    return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

TEST(UiGoldenTest, ControlsDrawInTheClassicLook) {
  uitest::UseMemoryDesktop();
  WNDCLASSA panel{};
  panel.lpfnWndProc = PanelProc;
  panel.lpszClassName = "UiGoldenPanel";
  // COLOR_BTNFACE + 1 is the Win32 way to name a system colour as a class brush.
  panel.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  RegisterClassA(&panel);
  HWND window = CreateWindowExA(0, "UiGoldenPanel", "Golden", WS_POPUP | WS_BORDER | WS_VISIBLE,
                                0, 0, 240, 110, nullptr, nullptr, nullptr, nullptr);
  HFONT font = reinterpret_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  HWND text = CreateWindowExA(0, "static", "A static text that wraps at its words.",
                              WS_CHILD | WS_VISIBLE, 14, 14, 150, 40, window, nullptr, nullptr,
                              nullptr);
  // The '&' marks R as the mnemonic. The default style and the focus set below both show in the
  // picture, and Later is drawn disabled.
  HWND ok = CreateWindowExA(0, "button", "&Restart", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 20,
                            70, 85, 23, window, reinterpret_cast<HMENU>(IDOK), nullptr, nullptr);
  HWND later = CreateWindowExA(0, "button", "Later", WS_CHILD | WS_VISIBLE | WS_DISABLED, 120, 70,
                               85, 23, window, reinterpret_cast<HMENU>(IDCANCEL), nullptr, nullptr);
  // The GUI font is set on each child, so the picture does not depend on the default system font.
  for (HWND each : {text, ok, later}) SendMessageA(each, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
  SetFocus(ok);
  const testing::Picture picture = testing::CaptureWindow(window);
  // 240 is the width given at creation, border included, which shows that the capture covers the
  // whole window.
  EXPECT_EQ(picture.width, 240);
  EXPECT_TRUE(testing::MatchesGolden(UI_GOLDEN_DIR, "controls", picture));
  DestroyWindow(window);
  uitest::EndMemoryDesktop();
}

}  // namespace
}  // namespace plat
