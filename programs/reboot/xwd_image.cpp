/*
 * Decodes an X window dump held in a string into 0x00RRGGBB words. It reads the 25 big-endian
 * header words and rejects the dump unless the format is ZPixmap, the depth is 24 or 32 bits, each
 * side is at most 16384 and the buffer holds every row. Each pixel's bytes are then assembled in
 * the dump's byte order, and Channel scales the bits under the red, green and blue masks to 8 bits
 * each. The image is written only after every check has passed.
 */
#include "programs/reboot/xwd_image.h"

namespace {

constexpr std::uint32_t kZPixmap = 2;
constexpr std::size_t kHeaderWords = 25;
constexpr std::size_t kColorEntrySize = 12;

// Reads four bytes starting at `at` as one big-endian word, so bytes 00 00 01 02 give 0x102; the
// caller must keep at + 4 within the string.
std::uint32_t BigEndian(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

// The colour of a pixel value through its mask, as 8 bits.
std::uint32_t Channel(std::uint32_t value, std::uint32_t mask) {
  if (mask == 0) return 0;
  // The zero mask was handled above, so this scan for the mask's lowest set bit always ends.
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  const std::uint32_t bits = mask >> shift;
  const std::uint32_t channel = (value & mask) >> shift;
  // With mask 0xFF00, shift is 8 and bits is 0xFF, so the channel is returned as it is; with a
  // 5-bit mask 0x1F, a value of 31 scales to 255 and 16 to 131.
  return bits >= 0xFF ? channel >> (bits == 0xFF ? 0 : 8) : channel * 0xFF / bits;
}

}  // namespace

bool ReadXwdImage(const std::string& bytes, XwdImageT* image) {
  // The whole 100-byte header must be present before any of its words is read.
  if (bytes.size() < kHeaderWords * 4) return false;
  std::uint32_t header[kHeaderWords];
  for (std::size_t i = 0; i < kHeaderWords; ++i) header[i] = BigEndian(bytes, i * 4);
  const std::uint32_t header_size = header[0];
  const std::uint32_t format = header[2];
  const std::uint32_t width = header[4], height = header[5];
  const std::uint32_t byte_order = header[7];
  const std::uint32_t bits_per_pixel = header[11];
  const std::uint32_t bytes_per_line = header[12];
  const std::uint32_t red = header[14], green = header[15], blue = header[16];
  const std::uint32_t colours = header[19];
  if (format != kZPixmap || (bits_per_pixel != 24 && bits_per_pixel != 32) || width > 16384 ||
      height > 16384 || header_size < kHeaderWords * 4) {
    return false;
  }
  // Pixels follow the header and the 12-byte colour entries, so a 100-byte header with 256 colours
  // puts the first pixel at byte 3172.
  const std::size_t start = header_size + static_cast<std::size_t>(colours) * kColorEntrySize;
  const std::size_t step = bits_per_pixel / 8;
  // Rows may be padded past width * step, but never shorter: width 10 at 32 bits needs at least 40
  // bytes a line, and the buffer must hold every line.
  if (bytes_per_line < width * step ||
      bytes.size() < start + static_cast<std::size_t>(bytes_per_line) * height) {
    return false;
  }
  image->width = static_cast<int>(width);
  image->height = static_cast<int>(height);
  image->pixels.assign(static_cast<std::size_t>(width) * height, 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t at = start + static_cast<std::size_t>(y) * bytes_per_line + x * step;
      std::uint32_t value = 0;
      for (std::size_t i = 0; i < step; ++i) {
        const std::uint32_t byte = static_cast<std::uint8_t>(bytes[at + i]);
        // Byte order 0 makes the first byte the least significant, so bytes 11 22 33 give
        // 0x332211; any other order gives 0x112233.
        value |= byte_order == 0 ? byte << (8 * i) : byte << (8 * (step - 1 - i));
      }
      image->pixels[static_cast<std::size_t>(y) * width + x] =
          Channel(value, red) << 16 | Channel(value, green) << 8 | Channel(value, blue);
    }
  }
  return true;
}
