/*
 * Implements ImageWindowC, which keeps one picture in an image list and paints it at its top-left
 * corner, and MainWindowC, a top-level frame of that kind. SetBitmap, LoadPictureFile and
 * LoadBitmapResource all replace the list through FreeResources. OnPaint draws either straight to
 * the window or into an off-screen BufferC that one BitBlt copies out, and PaintOverlay draws on
 * whichever device context took the picture.
 */
#include "programs/reboot/image_window.h"

namespace {

// A memory device context with a bitmap of the size selected, both deleted with the object.
class BufferC {
 public:
  BufferC(plat::HDC dc, int width, int height)
      : dc_(plat::CreateCompatibleDC(dc)),
        bitmap_(plat::CreateCompatibleBitmap(dc, width, height)) {
    if (dc_ != nullptr && bitmap_ != nullptr) {
      // previous_ stays null unless both objects were made and the selection worked, which is what
      // IsReady reports.
      previous_ = plat::SelectObject(dc_, plat::ToObject(bitmap_));
    }
  }
  ~BufferC() {
    // The original object is selected back before the bitmap is deleted, because GDI does not
    // delete a bitmap that is still selected into a device context.
    if (dc_ != nullptr && previous_ != nullptr) plat::SelectObject(dc_, previous_);
    if (bitmap_ != nullptr) plat::DeleteObject(plat::ToObject(bitmap_));
    if (dc_ != nullptr) plat::DeleteDC(dc_);
  }
  // Copying is refused so that each handle is deleted only once.
  BufferC(const BufferC&) = delete;
  BufferC& operator=(const BufferC&) = delete;

  bool IsReady() const { return previous_ != nullptr; }
  plat::HDC Dc() const { return dc_; }

 private:
  plat::HDC dc_;
  plat::HBITMAP bitmap_;
  plat::HGDIOBJ previous_ = nullptr;
};

}  // namespace

ImageWindowC::ImageWindowC() {
  CenterOnDesktop();
  ImageWindowC::Init(nullptr);
}

ImageWindowC::~ImageWindowC() { ImageWindowC::FreeResources(); }

void ImageWindowC::Init(plat::HWND window) {
  WindowC::Init(window);
  // Any earlier picture is dropped, also when attaching to an existing window.
  FreeResources();
  double_buffered_ = false;
  if (window != nullptr && plat::IsWindow(window)) return;
  SetClassName("ImageWindow");
  ClassDescription().hbrBackground = nullptr;
  KeepStyle(plat::WS_CHILD);
  KeepExStyle(0);
  SetSize(100, 100);
  SetBackgroundBrush(ButtonFaceClassBrush());
}

void ImageWindowC::FreeResources() {
  if (images_ != nullptr) plat::ImageList_Destroy(images_);
  images_ = nullptr;
}

std::int32_t ImageWindowC::FitToImage() {
  plat::IMAGEINFO info = {};
  if (images_ == nullptr || !Exists() || !plat::ImageList_GetImageInfo(images_, 0, &info)) {
    return kWindowFailed;
  }
  const auto image_width = static_cast<std::uint32_t>(info.rcImage.right - info.rcImage.left);
  const auto image_height = static_cast<std::uint32_t>(info.rcImage.bottom - info.rcImage.top);
  // Window size plus picture size minus client size keeps the frame: a 116 by 139 window with a
  // 100 by 100 client and a 64 by 48 picture becomes 80 by 87.
  const std::int32_t status = SetSize(GetWidth() + image_width - GetClientWidth(),
                                      GetHeight() + image_height - GetClientHeight());
  SetSizeAnchor(0, 0);
  return status;
}

std::int32_t ImageWindowC::SetBitmap(plat::HBITMAP bitmap, std::int32_t mask_colour) {
  // The old picture is freed first, so a null or non-bitmap handle leaves the window with no
  // picture, only redrawn.
  FreeResources();
  if (bitmap != nullptr && plat::GetObjectType(plat::ToObject(bitmap)) == plat::OBJ_BITMAP) {
    plat::BITMAP size = {};
    // Only the bitmap's width and height are read, to size the image list.
    plat::GetObjectA(plat::ToObject(bitmap), sizeof size, &size);
    if (mask_colour == -1) {
      images_ = plat::ImageList_Create(size.bmWidth, size.bmHeight, plat::ILC_COLOR32, 1, 1);
      // The image list keeps its own copy of the bitmap, so the loaders below can delete theirs
      // after this call. If the list cannot be created, there is no picture.
      if (images_ != nullptr) plat::ImageList_Add(images_, bitmap, nullptr);
      if (GetBackgroundBrush() == nullptr) SetBackgroundBrush(ButtonFaceClassBrush());
    } else {
      images_ = plat::ImageList_Create(size.bmWidth, size.bmHeight,
                                       plat::ILC_MASK | plat::ILC_COLOR32, 2, 2);
      if (images_ != nullptr) {
        // Pixels of the mask colour become transparent when the picture is drawn with
        // ILD_TRANSPARENT.
        plat::ImageList_AddMasked(images_, bitmap, static_cast<plat::COLORREF>(mask_colour));
      }
      SetBackgroundBrush(nullptr);
    }
  }
  Redraw();
  return 0;
}

std::int32_t ImageWindowC::LoadPictureFile(const char* path, std::int32_t mask_colour) {
  void* image = plat::LoadImageA(nullptr, path, plat::IMAGE_BITMAP, 0, 0, plat::LR_LOADFROMFILE);
  // A failed file load gives the last window error, while a failed resource load gives
  // kWindowFailed.
  if (image == nullptr) return LastWindowError();
  const auto bitmap = static_cast<plat::HBITMAP>(image);
  const std::int32_t status = SetBitmap(bitmap, mask_colour);
  plat::DeleteObject(plat::ToObject(bitmap));
  return status;
}

std::int32_t ImageWindowC::LoadBitmapResource(const char* name, std::int32_t mask_colour,
                                              const char* module_name) {
  const plat::HMODULE module =
      plat::GetModuleHandleA(module_name != nullptr && *module_name ? module_name : nullptr);
  void* image = plat::LoadImageA(module, name, plat::IMAGE_BITMAP, 0, 0, plat::LR_SHARED);
  if (image == nullptr || plat::GetObjectType(plat::ToObject(image)) != plat::OBJ_BITMAP) {
    return kWindowFailed;
  }
  const auto bitmap = static_cast<plat::HBITMAP>(image);
  const std::int32_t status = SetBitmap(bitmap, mask_colour);
  plat::DeleteObject(plat::ToObject(bitmap));
  return status;
}

std::int32_t ImageWindowC::PaintPicture(plat::HDC dc, const plat::RECT& client) {
  const plat::HBRUSH brush = GetBackgroundBrush();
  plat::IMAGEINFO info = {};
  if (images_ != nullptr && plat::ImageList_GetImageInfo(images_, 0, &info)) {
    const plat::LONG width = info.rcImage.right - info.rcImage.left;
    const plat::LONG height = info.rcImage.bottom - info.rcImage.top;
    // The picture is drawn first at 0,0, and then only the strips it leaves uncovered are filled,
    // so no pixel is painted twice.
    if (!plat::ImageList_Draw(images_, 0, dc, 0, 0, plat::ILD_TRANSPARENT)) return kWindowFailed;
    if (brush != nullptr) {
      // For a 200 by 150 client and a 64 by 48 picture, right is {64,0,200,48} and below is
      // {0,48,200,150}. A strip with no width or no height is skipped.
      const plat::RECT right = {width, 0, client.right, height};
      const plat::RECT below = {0, height, client.right, client.bottom};
      if (right.right > right.left) plat::FillRect(dc, &right, brush);
      if (below.bottom > below.top) plat::FillRect(dc, &below, brush);
    }
  } else if (brush != nullptr) {
    // With no picture, the brush fills the whole client area.
    plat::FillRect(dc, &client, brush);
  }
  return PaintOverlay(dc);
}

std::int32_t ImageWindowC::OnPaint() {
  plat::PAINTSTRUCT paint = {};
  const plat::HDC dc = plat::BeginPaint(GetHandle(), &paint);
  if (dc == nullptr) return kWindowFailed;
  plat::RECT client = {};
  plat::GetClientRect(GetHandle(), &client);
  std::int32_t status = 0;
  if (double_buffered_) {
    // The buffer lives only in this block, so its bitmap and device context are released before
    // EndPaint.
    const BufferC buffer(dc, client.right, client.bottom);
    status = buffer.IsReady() ? PaintPicture(buffer.Dc(), client) : kWindowFailed;
    if (status >= 0 &&
        !plat::BitBlt(dc, 0, 0, client.right, client.bottom, buffer.Dc(), 0, 0, plat::SRCCOPY)) {
      status = kWindowFailed;
    }
  } else {
    status = PaintPicture(dc, client);
  }
  plat::EndPaint(GetHandle(), &paint);
  // Any negative status becomes kWindowFailed, and any other becomes 0.
  return status < 0 ? kWindowFailed : 0;
}

MainWindowC::MainWindowC() {
  CenterOnDesktop();
  MainWindowC::Init(nullptr);
}

void MainWindowC::Init(plat::HWND window) {
  ImageWindowC::Init(window);
  if (window != nullptr && plat::IsWindow(window)) return;
  SetClassName("MainWindow");
  // Unlike the child windows, the frame's class erases its background with the button-face brush.
  ClassDescription().hbrBackground = ButtonFaceClassBrush();
  SetText("No Name");
  SetSize(400, 300);
  SetSizeAnchor(0, 0);
  SetPositionAnchor(0, 0);
  CenterOnDesktop();
  Show();
  KeepStyle(plat::WS_OVERLAPPEDWINDOW);
  // WS_EX_CONTROLPARENT lets dialog keyboard navigation reach the child controls.
  KeepExStyle(plat::WS_EX_CONTROLPARENT);
  SetId(0);
}
