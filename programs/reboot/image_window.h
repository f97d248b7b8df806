// ImageWindowC: a window that shows a picture (a bitmap, or an image file) in its top-left
// corner, fills the rest with its brush and, optionally double buffered, lets a derived class
// draw over it. MainWindowC: a top-level frame of that kind.
#pragma once

#include <cstdint>

#include "programs/reboot/window.h"

class ImageWindowC : public WindowC {
 public:
  ImageWindowC();
  ~ImageWindowC() override;

  // Sizes the window so that its client area takes the picture's size; kWindowFailed without a
  // picture or a window.
  std::int32_t FitToImage();
  // A copy of the bitmap becomes the picture. Mask colour -1: opaque, and the window gets the
  // button-face brush when it has none; another colour is transparent and the window too.
  std::int32_t SetBitmap(plat::HBITMAP bitmap, std::int32_t mask_colour);
  // The picture of an image file (BMP or GIF), by its path.
  std::int32_t LoadPictureFile(const char* path, std::int32_t mask_colour);
  // The bitmap resource of the module (empty name: the program's).
  std::int32_t LoadBitmapResource(const char* name, std::int32_t mask_colour,
                                  const char* module_name);
  bool IsDoubleBuffered() const { return double_buffered_; }
  void SetDoubleBuffered(bool on) { double_buffered_ = on; }
  bool HasImage() const { return images_ != nullptr; }

 protected:
  void Init(plat::HWND window) override;
  void FreeResources() override;
  std::int32_t OnPaint() override;
  // Draws over the picture, on the device context the picture went to.
  virtual std::int32_t PaintOverlay(plat::HDC /*dc*/) { return 0; }

 private:
  // Draws the picture and the brush's fill into the device context.
  std::int32_t PaintPicture(plat::HDC dc, const plat::RECT& client);

  plat::HIMAGELIST images_ = nullptr;
  bool double_buffered_ = false;
};

class MainWindowC : public ImageWindowC {
 public:
  MainWindowC();

 protected:
  void Init(plat::HWND window) override;
};
