/*
 * Turns windows and files into Picture values and compares them with golden PNGs. CaptureWindow
 * and ReadXwd produce pictures, while WritePng and ReadPng convert between 0x00RRGGBB pixels and
 * libpng's packed RGB bytes. MatchesGolden relies on both PNG helpers: it either rewrites the
 * golden file or reads it, compares exactly, and on mismatch leaves an actual picture and, for
 * equal sizes, a diff picture beside it.
 */
#include "platform/testing/ui_pictures.h"

#include <png.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace plat::testing {

Picture CaptureWindow(HWND top_level) {
  Picture picture;
  // A failed capture returns a default Picture (0x0, no pixels), not a partly filled one.
  if (!uitest::Capture(top_level, &picture.width, &picture.height, &picture.pixels)) return {};
  return picture;
}

bool WritePng(const std::string& path, const Picture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> rgb;
  rgb.reserve(picture.pixels.size() * 3);
  // Each pixel becomes three bytes, high to low: 0x123456 gives 0x12, 0x34, 0x56; the unused top
  // byte is dropped.
  for (std::uint32_t pixel : picture.pixels) {
    rgb.push_back(static_cast<unsigned char>(pixel >> 16));
    rgb.push_back(static_cast<unsigned char>(pixel >> 8));
    rgb.push_back(static_cast<unsigned char>(pixel));
  }
  // Row stride 0 lets libpng take width × 3 as the row length.
  return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

bool ReadPng(const std::string& path, Picture* picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // The format is set after the header is read, so libpng converts whatever the file holds (grey,
  // palette, alpha) to 8-bit RGB.
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    // The image is freed only on this path; png_image_finish_read releases it itself once it
    // completes.
    png_image_free(&image);
    return false;
  }
  picture->width = static_cast<int>(image.width);
  picture->height = static_cast<int>(image.height);
  picture->pixels.resize(static_cast<std::size_t>(picture->width) * picture->height);
  for (std::size_t i = 0; i < picture->pixels.size(); ++i) {
    picture->pixels[i] = (static_cast<std::uint32_t>(rgb[3 * i]) << 16) |
                         (static_cast<std::uint32_t>(rgb[3 * i + 1]) << 8) | rgb[3 * i + 2];
  }
  return true;
}

::testing::AssertionResult MatchesGolden(const std::string& folder, const std::string& name,
                                         const Picture& picture) {
  const std::string golden = folder + "/" + name + ".png";
  const char* update = std::getenv("VELDRANE_UPDATE_GOLDENS");
  // Only the exact value "1" updates goldens; any other value compares as usual.
  if (update != nullptr && std::strcmp(update, "1") == 0) {
    if (!WritePng(golden, picture)) return ::testing::AssertionFailure() << "cannot write " << golden;
    return ::testing::AssertionSuccess();
  }
  Picture expected;
  const bool have = ReadPng(golden, &expected);
  // The defaulted == compares width, height and every pixel, so any single differing pixel fails.
  if (have && expected == picture) return ::testing::AssertionSuccess();
  const std::string actual_path = folder + "/" + name + ".actual.png";
  const std::string diff_path = folder + "/" + name + ".diff.png";
  WritePng(actual_path, picture);
  std::size_t differing = 0;
  // A pixel-by-pixel diff only makes sense for equal sizes; otherwise only the actual picture is
  // written.
  if (have && expected.width == picture.width && expected.height == picture.height) {
    Picture diff = picture;
    for (std::size_t i = 0; i < diff.pixels.size(); ++i) {
      if (picture.pixels[i] != expected.pixels[i]) {
        diff.pixels[i] = 0xFF0000;
        ++differing;
      } else {
        const std::uint32_t p = picture.pixels[i];
        // Matching pixels are dimmed to a grey between 128 and 255: white gives 765/6 + 128 = 255,
        // and black gives 128.
        const std::uint32_t grey = (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)) / 6 + 128;
        diff.pixels[i] = (grey << 16) | (grey << 8) | grey;
      }
    }
    WritePng(diff_path, diff);
  }
  auto failure = ::testing::AssertionFailure();
  if (!have) {
    failure << "no golden picture " << golden;
  } else if (expected.width != picture.width || expected.height != picture.height) {
    failure << "size " << picture.width << "x" << picture.height << ", golden " << expected.width
            << "x" << expected.height;
  } else {
    failure << differing << " pixels differ from " << golden << " (see " << diff_path << ")";
  }
  return failure << "; actual picture: " << actual_path
                 << " (VELDRANE_UPDATE_GOLDENS=1 makes it the golden one)";
}

namespace {

std::uint32_t Big32(const unsigned char* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

}  // namespace

bool ReadXwd(const std::string& path, Picture* picture) {
  std::ifstream file(path, std::ios::binary);
  std::vector<unsigned char> data((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
  // Fewer than 100 bytes cannot hold the 25 four-byte header fields read below.
  if (data.size() < 100) return false;
  // The header: 25 big-endian 32-bit fields, then the window name; colour map entries of 12
  // bytes follow, then the pixels.
  const std::uint32_t header_size = Big32(&data[0]);
  const std::uint32_t format = Big32(&data[8]);
  const std::uint32_t width = Big32(&data[16]);
  const std::uint32_t height = Big32(&data[20]);
  const std::uint32_t byte_order = Big32(&data[28]);
  const std::uint32_t bits_per_pixel = Big32(&data[44]);
  const std::uint32_t bytes_per_line = Big32(&data[48]);
  const std::uint32_t red_mask = Big32(&data[56]);
  const std::uint32_t colours = Big32(&data[76]);
  constexpr std::uint32_t kZPixmap = 2;
  if (format != kZPixmap || (bits_per_pixel != 32 && bits_per_pixel != 24) || width == 0 ||
      height == 0 || width > 16384 || height > 16384) {
    return false;
  }
  // Computed in 64 bits so that large header values cannot wrap around before being checked
  // against the file size.
  const std::uint64_t start = static_cast<std::uint64_t>(header_size) + 12ull * colours;
  if (start + static_cast<std::uint64_t>(bytes_per_line) * height > data.size()) return false;
  picture->width = static_cast<int>(width);
  picture->height = static_cast<int>(height);
  picture->pixels.assign(static_cast<std::size_t>(width) * height, 0);
  // 3 bytes for 24-bit pixels, 4 for 32-bit ones.
  const std::uint32_t step = bits_per_pixel / 8;
  for (std::uint32_t y = 0; y < height; ++y) {
    const unsigned char* row = data.data() + start + static_cast<std::uint64_t>(y) * bytes_per_line;
    for (std::uint32_t x = 0; x < width; ++x) {
      const unsigned char* p = row + x * step;
      std::uint32_t value = 0;
      if (byte_order == 0) {  // least significant byte first
        for (std::uint32_t b = 0; b < step; ++b) value |= static_cast<std::uint32_t>(p[b]) << (8 * b);
      } else {
        for (std::uint32_t b = 0; b < step; ++b) value = (value << 8) | p[b];
      }
      // The top byte of a 32-bit pixel is dropped; with red in the low byte, value 0x00332211
      // becomes 0x112233.
      std::uint32_t rgb = value & 0xFFFFFF;
      if (red_mask == 0x0000FF) {  // BGR order
        rgb = ((value & 0xFF) << 16) | (value & 0xFF00) | ((value >> 16) & 0xFF);
      }
      picture->pixels[static_cast<std::size_t>(y) * width + x] = rgb;
    }
  }
  return true;
}

}  // namespace plat::testing
