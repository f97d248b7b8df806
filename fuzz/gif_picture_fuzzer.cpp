// Pictures a program shows from beside itself or from a user ("reboot.gif"): the window layer's
// image loader, with GIF and BMP files of any bytes.
//
// Checks: a picture either fails with ERROR_INVALID_DATA or ERROR_NOT_ENOUGH_MEMORY, or is a
// bitmap of a size inside the decoder's limits, whose every pixel can be read and drawn into an
// image list and onto another bitmap.
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_target.h"
#include "platform/gdi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plat;
  HBITMAP bitmap = LoadBitmapFromMemory(data, size);
  if (bitmap == nullptr) {
    const DWORD error = GetLastError();
    FUZZ_CHECK(error == ERROR_INVALID_DATA || error == ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  BITMAP info{};
  FUZZ_CHECK(GetObjectA(ToObject(bitmap), sizeof info, &info) == sizeof info);
  FUZZ_CHECK(info.bmWidth > 0 && info.bmHeight > 0 && info.bmWidth <= 8192 && info.bmHeight <= 8192);
  HDC source = CreateCompatibleDC(nullptr);
  FUZZ_CHECK(SelectObject(source, ToObject(bitmap)) != nullptr);
  FUZZ_CHECK(GetPixel(source, info.bmWidth - 1, info.bmHeight - 1) != CLR_INVALID);
  // Drawn through an image list, masked with the first pixel's colour, onto a small bitmap.
  HIMAGELIST list = ImageList_Create(info.bmWidth, info.bmHeight, ILC_MASK | ILC_COLOR32, 1, 1);
  FUZZ_CHECK(ImageList_AddMasked(list, bitmap, GetPixel(source, 0, 0)) == 0);
  HDC target = CreateCompatibleDC(nullptr);
  HBITMAP canvas = CreateCompatibleBitmap(target, 16, 16);
  SelectObject(target, ToObject(canvas));
  FUZZ_CHECK(ImageList_Draw(list, 0, target, -3, -3, ILD_TRANSPARENT));
  FUZZ_CHECK(BitBlt(target, 0, 0, 16, 16, source, 0, 0, SRCCOPY));
  ImageList_Destroy(list);
  DeleteDC(target);
  DeleteDC(source);
  FUZZ_CHECK(DeleteObject(ToObject(canvas)));
  FUZZ_CHECK(DeleteObject(ToObject(bitmap)));
  return 0;
}
