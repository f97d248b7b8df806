// The tool's child windows: ButtonWindowC (a system push button) and TextWindowC (a text drawn
// with a font, a colour and DrawText's format).
#pragma once

#include <cstdint>

#include "programs/reboot/window.h"

class ButtonWindowC : public WindowC {
 public:
  ButtonWindowC();

  plat::HFONT GetFont() const { return font_; }
  std::int32_t SetFont(plat::HFONT font);

 protected:
  void Init(plat::HWND window) override;
  plat::HWND CreateHandle(plat::HWND parent) override;

 private:
  plat::HFONT font_ = nullptr;
};

class TextWindowC : public WindowC {
 public:
  TextWindowC();

  plat::HFONT GetFont() const { return font_; }
  std::int32_t SetFont(plat::HFONT font);
  plat::UINT GetFormat() const { return format_; }
  std::int32_t SetFormat(plat::UINT format);
  plat::COLORREF GetTextColor() const { return colour_; }
  std::int32_t SetTextColor(plat::COLORREF colour);

 protected:
  void Init(plat::HWND window) override;
  std::int32_t OnPaint() override;

 private:
  plat::HFONT font_ = nullptr;
  plat::UINT format_ = 0;
  plat::COLORREF colour_ = 0;
};
