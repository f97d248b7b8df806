// Test helper: the pixels of an X window dump (xwd's format, 24 or 32 bits a pixel, ZPixmap) as
// 0x00RRGGBB words, row by row, to compare with the memory desktop's pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct XwdImageT {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};

// False for a dump that is cut short or of another kind.
bool ReadXwdImage(const std::string& bytes, XwdImageT* image);
