// Drawing: device contexts over a 32-bit pixel buffer, brushes, pens, fonts, bitmaps, icons,
// image lists and the classic system colours.
//
// Every top-level window has a pixel buffer of its own size (0x00RRGGBB words, row by row from
// the top); a window's device context (GetDC, BeginPaint in platform/ui.h) draws into the part of
// it that the window covers, clipped to the window's client area. A memory device context
// (CreateCompatibleDC) draws into the bitmap selected into it. Lines and rectangles are exact:
// pens of width 0 or 1 draw one pixel wide, and a rectangle's right and bottom edges are
// exclusive. Text is drawn with FreeType from the layer's own font set (fonts-wine's "Tahoma" and
// "MS Sans Serif" substitutes and Debian's DejaVu faces), never from the user's font
// configuration, so that a picture of a window is the same on every machine. Text in the "A"
// calls is in the system code page (platform/text.h).
#pragma once

#include <cstdint>

#include "platform/error.h"
#include "platform/module.h"
#include "platform/sync.h"

namespace plat {

using WORD = std::uint16_t;
using BYTE = std::uint8_t;

struct HWND__;
using HWND = HWND__*;

using COLORREF = DWORD;
// RGB: 0x00BBGGRR, as GDI keeps a colour.
constexpr COLORREF RGB(int r, int g, int b) {
  return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int GetRValue(COLORREF c) { return static_cast<int>(c & 0xFF); }
constexpr int GetGValue(COLORREF c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int GetBValue(COLORREF c) { return static_cast<int>((c >> 16) & 0xFF); }
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
struct SIZE {
  LONG cx;
  LONG cy;
};

struct HGDIOBJ__;
using HGDIOBJ = HGDIOBJ__*;
// The kinds of drawing object, all handles of one table (GetObjectType tells them apart).
struct HBRUSH__;
struct HPEN__;
struct HFONT__;
struct HBITMAP__;
struct HDC__;
struct HICON__;
struct HIMAGELIST__;
using HBRUSH = HBRUSH__*;
using HPEN = HPEN__*;
using HFONT = HFONT__*;
using HBITMAP = HBITMAP__*;
using HDC = HDC__*;
using HICON = HICON__*;
using HIMAGELIST = HIMAGELIST__*;

inline HGDIOBJ ToObject(const void* handle) {
  return reinterpret_cast<HGDIOBJ>(const_cast<void*>(handle));
}

// ---- System colours and metrics -------------------------------------------------------------

inline constexpr int COLOR_SCROLLBAR = 0;
inline constexpr int COLOR_BACKGROUND = 1;
inline constexpr int COLOR_ACTIVECAPTION = 2;
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWFRAME = 6;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_CAPTIONTEXT = 9;
inline constexpr int COLOR_HIGHLIGHT = 13;
inline constexpr int COLOR_HIGHLIGHTTEXT = 14;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_BTNSHADOW = 16;
inline constexpr int COLOR_GRAYTEXT = 17;
inline constexpr int COLOR_BTNTEXT = 18;
inline constexpr int COLOR_BTNHIGHLIGHT = 20;
inline constexpr int COLOR_3DDKSHADOW = 21;
inline constexpr int COLOR_3DLIGHT = 22;
inline constexpr int COLOR_INFOTEXT = 23;
inline constexpr int COLOR_INFOBK = 24;

// GetSysColor: the classic scheme's colour (0 for an index above 30). GetSysColorBrush: a stock
// brush of that colour, which DeleteObject leaves alone.
COLORREF GetSysColor(int index);
HBRUSH GetSysColorBrush(int index);

inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CYCAPTION = 4;
inline constexpr int SM_CXBORDER = 5;
inline constexpr int SM_CYBORDER = 6;
inline constexpr int SM_CXDLGFRAME = 7;
inline constexpr int SM_CYDLGFRAME = 8;
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr int SM_CXEDGE = 45;
inline constexpr int SM_CYEDGE = 46;
inline constexpr int SM_CXSMICON = 49;
inline constexpr int SM_CYSMICON = 50;
// GetSystemMetrics: the screen's size (the display's, or 1024 x 768 without one) and the classic
// scheme's frame sizes; 0 for anything else.
int GetSystemMetrics(int index);

// MulDiv: a * b / c rounded to the nearest, half away from zero; -1 when c is 0 or the result
// does not fit.
int MulDiv(int a, int b, int c);

// ---- Objects --------------------------------------------------------------------------------

inline constexpr int WHITE_BRUSH = 0;
inline constexpr int LTGRAY_BRUSH = 1;
inline constexpr int GRAY_BRUSH = 2;
inline constexpr int DKGRAY_BRUSH = 3;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int HOLLOW_BRUSH = NULL_BRUSH;
inline constexpr int WHITE_PEN = 6;
inline constexpr int BLACK_PEN = 7;
inline constexpr int NULL_PEN = 8;
inline constexpr int ANSI_VAR_FONT = 12;
inline constexpr int SYSTEM_FONT = 13;
inline constexpr int DEFAULT_GUI_FONT = 17;

inline constexpr DWORD OBJ_PEN = 1;
inline constexpr DWORD OBJ_BRUSH = 2;
inline constexpr DWORD OBJ_DC = 3;
inline constexpr DWORD OBJ_FONT = 6;
inline constexpr DWORD OBJ_BITMAP = 7;
inline constexpr DWORD OBJ_MEMDC = 10;

inline constexpr int PS_SOLID = 0;
inline constexpr int PS_NULL = 5;

// GetStockObject: a stock object (DeleteObject leaves it alone); null for another index.
HGDIOBJ GetStockObject(int index);
HBRUSH CreateSolidBrush(COLORREF colour);
// CreatePen: PS_SOLID or PS_NULL; a width of 0 or 1 is one pixel, more is a square pen.
HPEN CreatePen(int style, int width, COLORREF colour);

inline constexpr int FW_DONTCARE = 0;
inline constexpr int FW_NORMAL = 400;
inline constexpr int FW_BOLD = 700;
// CreateFontA: a font of the layer's set by face name (letter case ignored; an unknown face is
// "MS Sans Serif"'s substitute). A negative height is the character height in pixels, a positive
// one the cell height, 0 the default (13 pixels cell). Weights from 600 are bold. The other
// arguments are kept for the call's shape only.
HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight,
                  DWORD italic, DWORD underline, DWORD strike_out, DWORD char_set,
                  DWORD out_precision, DWORD clip_precision, DWORD quality,
                  DWORD pitch_and_family, const char* face);
// DeleteObject: frees an object made by a Create call (not a stock one, nor one selected into
// a device context: FALSE then, as for what is not an object).
BOOL DeleteObject(HGDIOBJ object);
DWORD GetObjectType(HGDIOBJ object);

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  void* bmBits;
};
// GetObjectA: a BITMAP for a bitmap (32 bits a pixel, bits null); the size needed when buffer is
// null; 0 for other kinds and what is not an object.
int GetObjectA(HGDIOBJ object, int size, void* buffer);

// ---- Device contexts ------------------------------------------------------------------------

// CreateCompatibleDC: a memory device context with a 1 x 1 bitmap of its own selected.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
// CreateCompatibleBitmap: a width x height bitmap, black.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// SelectObject: selects a brush, pen, font or (into a memory device context) a bitmap; returns
// the object that was selected before, null on failure.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);

inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;
COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF SetBkColor(HDC dc, COLORREF colour);
int SetBkMode(HDC dc, int mode);

inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;
inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr int BITSPIXEL = 12;
// GetDeviceCaps: 96 dots per inch (the layer does no HiDPI scaling), the screen size, 32 bits.
int GetDeviceCaps(HDC dc, int index);

// ---- Drawing --------------------------------------------------------------------------------

int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush);
// Rectangle: outline with the pen, inside with the brush.
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
// LineTo: from the current position to (x, y), the end point not drawn.
BOOL LineTo(HDC dc, int x, int y);
BOOL SetPixelV(HDC dc, int x, int y, COLORREF colour);
COLORREF GetPixel(HDC dc, int x, int y);

inline constexpr UINT BDR_RAISEDOUTER = 0x0001;
inline constexpr UINT BDR_SUNKENOUTER = 0x0002;
inline constexpr UINT BDR_RAISEDINNER = 0x0004;
inline constexpr UINT BDR_SUNKENINNER = 0x0008;
inline constexpr UINT EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER;
inline constexpr UINT EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER;
inline constexpr UINT EDGE_ETCHED = BDR_SUNKENOUTER | BDR_RAISEDINNER;
inline constexpr UINT BF_LEFT = 0x0001;
inline constexpr UINT BF_TOP = 0x0002;
inline constexpr UINT BF_RIGHT = 0x0004;
inline constexpr UINT BF_BOTTOM = 0x0008;
inline constexpr UINT BF_RECT = 0x000F;
inline constexpr UINT BF_ADJUST = 0x2000;
// DrawEdge: the classic scheme's 3-D border: raised outer 3DLIGHT top-left / 3DDKSHADOW
// bottom-right, raised inner BTNHIGHLIGHT / BTNSHADOW, sunken the other way round; BF_ADJUST
// shrinks the rectangle by what was drawn.
BOOL DrawEdge(HDC dc, RECT* rect, UINT edge, UINT flags);

inline constexpr DWORD SRCCOPY = 0x00CC0020;
// BitBlt: SRCCOPY only (FALSE with ERROR_INVALID_PARAMETER for another operation).
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int source_x,
            int source_y, DWORD operation);

// ---- Text -----------------------------------------------------------------------------------

struct TEXTMETRICA {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
};
BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* metrics);
BOOL GetTextExtentPoint32A(HDC dc, const char* text, int length, SIZE* size);

// Font enumeration: one call of the procedure for each style (regular, bold) of the family in the
// layer's font set (letter case ignored; null: one call for each family), with the face's name
// and its metrics at the default height, until the procedure returns 0. Returns the procedure's
// last answer, 1 when it was never called.
struct LOGFONTA {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  char lfFaceName[32];
};
inline constexpr DWORD TRUETYPE_FONTTYPE = 0x0004;
using FONTENUMPROCA = int (*)(const LOGFONTA* font, const TEXTMETRICA* metrics, DWORD font_type,
                              LPARAM param);
int EnumFontFamiliesA(HDC dc, const char* family, FONTENUMPROCA procedure, LPARAM param);

inline constexpr UINT DT_TOP = 0x0000;
inline constexpr UINT DT_LEFT = 0x0000;
inline constexpr UINT DT_CENTER = 0x0001;
inline constexpr UINT DT_RIGHT = 0x0002;
inline constexpr UINT DT_VCENTER = 0x0004;
inline constexpr UINT DT_BOTTOM = 0x0008;
inline constexpr UINT DT_WORDBREAK = 0x0010;
inline constexpr UINT DT_SINGLELINE = 0x0020;
inline constexpr UINT DT_EXPANDTABS = 0x0040;
inline constexpr UINT DT_NOCLIP = 0x0100;
inline constexpr UINT DT_CALCRECT = 0x0400;
inline constexpr UINT DT_NOPREFIX = 0x0800;
// DrawTextA: length -1 for a terminated text. Lines end at "\r\n" or "\n" (not with
// DT_SINGLELINE); DT_WORDBREAK breaks lines between words where a word would cross the right
// edge; '&' marks the next letter (underlined) unless DT_NOPREFIX, "&&" is one '&'. DT_VCENTER
// and DT_BOTTOM apply to single lines. DT_CALCRECT draws nothing and sets the rectangle's right
// (widest line) and bottom. Returns the height of the text, 0 on failure.
int DrawTextA(HDC dc, const char* text, int length, RECT* rect, UINT format);
inline constexpr UINT ETO_OPAQUE = 0x0002;
inline constexpr UINT ETO_CLIPPED = 0x0004;
BOOL ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT* rect, const char* text,
                 UINT length, const int* dx);
BOOL TextOutA(HDC dc, int x, int y, const char* text, int length);

// ---- Images ---------------------------------------------------------------------------------

inline constexpr UINT IMAGE_BITMAP = 0;
inline constexpr UINT IMAGE_ICON = 1;
inline constexpr UINT IMAGE_CURSOR = 2;
inline constexpr UINT LR_DEFAULTCOLOR = 0x0000;
inline constexpr UINT LR_LOADFROMFILE = 0x0010;
inline constexpr UINT LR_LOADTRANSPARENT = 0x0020;
inline constexpr UINT LR_DEFAULTSIZE = 0x0040;
inline constexpr UINT LR_LOADMAP3DCOLORS = 0x1000;
inline constexpr UINT LR_CREATEDIBSECTION = 0x2000;
inline constexpr UINT LR_SHARED = 0x8000;

// LoadImageA with LR_LOADFROMFILE: a bitmap (IMAGE_BITMAP) decoded from a BMP (1, 4, 8, 24 or
// 32 bits, uncompressed) or GIF file (the first frame on its logical screen; transparent and
// uncovered pixels black, as a picture rendered into a new bitmap leaves them). Icons do not load
// from files (ERROR_INVALID_DATA). Null with ERROR_FILE_NOT_FOUND for a missing file,
// ERROR_INVALID_DATA for one that does not decode (a truncated or foreign file), ERROR_NOT_ENOUGH_MEMORY
// for a picture with a side above 8192 pixels or above 4194304 pixels in all. Without LR_LOADFROMFILE: the module's resources are not there
// (ERROR_RESOURCE_NAME_NOT_FOUND) unless added with AddModuleImages (below); an icon loaded with
// LR_SHARED is the same handle each time, never freed, while a bitmap is a new copy each time.
void* LoadImageA(HINSTANCE instance, const char* name, UINT type, int width, int height,
                 UINT flags);
// The same from bytes in memory (the decoder the file form uses): a bitmap or null with
// ERROR_INVALID_DATA.
HBITMAP LoadBitmapFromMemory(const void* bytes, std::size_t size);

// The program's own pictures as resources of its module: a table of named BMP pictures in memory
// (the table and bytes are kept, not copied), which LoadImageA without LR_LOADFROMFILE finds by
// module, name (letter case ignored) and type. An icon is such a picture whose magenta pixels
// (RGB(255, 0, 255)) are transparent. AddModuleImages: FALSE with ERROR_INVALID_PARAMETER for a
// null module or table.
struct IMAGE_RESOURCE {
  const char* name;
  UINT type;  // IMAGE_BITMAP or IMAGE_ICON
  const void* bytes;
  std::size_t size;
};
BOOL AddModuleImages(HMODULE module, const IMAGE_RESOURCE* table, std::size_t count);

// The system icons: LoadImageA(null, MAKEINTRESOURCE(OIC_x), IMAGE_ICON, ...) and
// LoadIconA(null, IDI_x) answer the layer's own 32 x 32 pictures (the same shared handle each
// time); another number without a module is ERROR_RESOURCE_NAME_NOT_FOUND. LoadIconA with a
// module: its icon resource by name, as LoadImageA with LR_SHARED.
inline constexpr std::uint16_t OIC_HAND = 32513;
inline constexpr std::uint16_t OIC_QUES = 32514;
inline constexpr std::uint16_t OIC_BANG = 32515;
inline constexpr std::uint16_t OIC_NOTE = 32516;
inline constexpr std::uint16_t OIC_ERROR = OIC_HAND;
inline constexpr std::uint16_t OIC_WARNING = OIC_BANG;
inline constexpr std::uint16_t OIC_INFORMATION = OIC_NOTE;
inline constexpr std::uint16_t IDI_ERROR = 32513;
inline constexpr std::uint16_t IDI_QUESTION = 32514;
inline constexpr std::uint16_t IDI_WARNING = 32515;
inline constexpr std::uint16_t IDI_INFORMATION = 32516;
HICON LoadIconA(HINSTANCE instance, const char* name);
HICON LoadIconA(HINSTANCE instance, std::uint16_t id);

// DrawIcon / DrawIconEx: the icon at the point, its transparent pixels left as they are; DrawIconEx
// with a width and height (0: the icon's own) draws no more than that. FALSE for what is not an
// icon. DestroyIcon: frees an icon that was not loaded with LR_SHARED.
inline constexpr UINT DI_NORMAL = 0x0003;
BOOL DrawIcon(HDC dc, int x, int y, HICON icon);
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT step,
                HBRUSH flicker_brush, UINT flags);
BOOL DestroyIcon(HICON icon);

inline constexpr UINT ILC_MASK = 0x0001;
inline constexpr UINT ILC_COLOR32 = 0x0020;
inline constexpr UINT ILD_NORMAL = 0x0000;
inline constexpr UINT ILD_TRANSPARENT = 0x0001;
struct IMAGEINFO {
  HBITMAP hbmImage;
  HBITMAP hbmMask;
  int Unused1;
  int Unused2;
  RECT rcImage;
};
// Image lists: images of one size in one strip. ImageList_Add copies the bitmap (a wider bitmap
// gives several images); ImageList_AddMasked makes the mask colour's pixels transparent. Both
// return the index of the first image added, -1 on failure.
HIMAGELIST ImageList_Create(int width, int height, UINT flags, int initial, int grow);
int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);
int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF mask_colour);
BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style);
BOOL ImageList_GetImageInfo(HIMAGELIST list, int index, IMAGEINFO* info);
int ImageList_GetImageCount(HIMAGELIST list);
BOOL ImageList_Destroy(HIMAGELIST list);

}  // namespace plat
