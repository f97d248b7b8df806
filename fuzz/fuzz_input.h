// FuzzInputC: a fuzz input taken apart front to back into the choices and texts a target needs.
// Running out of bytes gives zeros and empty texts, so every input is a valid plan, and a byte
// consumed early changes a choice rather than shifting everything after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class FuzzInputC {
 public:
  FuzzInputC(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool Empty() const { return position_ >= size_; }
  std::size_t Remaining() const { return size_ - position_; }

  std::uint8_t Byte() { return Empty() ? 0 : data_[position_++]; }
  bool Bool() { return (Byte() & 1) != 0; }
  // A value in [0, count) (0 when count is 0).
  std::uint32_t Below(std::uint32_t count) { return count == 0 ? 0 : Byte() % count; }
  std::uint16_t Word16() {
    const std::uint32_t low = Byte();
    return static_cast<std::uint16_t>(low | Byte() << 8);
  }

  // The bytes up to the next separator (which is consumed, not returned) or to the end.
  std::string TextUntil(char separator) {
    const std::size_t start = position_;
    while (position_ < size_ && data_[position_] != static_cast<std::uint8_t>(separator)) {
      ++position_;
    }
    std::string text(reinterpret_cast<const char*>(data_) + start, position_ - start);
    if (position_ < size_) ++position_;
    return text;
  }
  // The bytes up to the next occurrence of the separator (consumed, not returned) or to the end.
  std::string TextUntil(std::string_view separator) {
    const std::string_view rest(reinterpret_cast<const char*>(data_) + position_, Remaining());
    const std::size_t at = separator.empty() ? std::string_view::npos : rest.find(separator);
    if (at == std::string_view::npos) return Rest();
    position_ += at + separator.size();
    return std::string(rest.substr(0, at));
  }
  // count pairs of texts (a name and a value, say), each text ended by a NUL or the input's end.
  std::vector<std::pair<std::string, std::string>> TextPairs(std::uint32_t count) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::string first = TextUntil('\0');
      pairs.emplace_back(std::move(first), TextUntil('\0'));
    }
    return pairs;
  }
  // Every byte not consumed yet.
  std::string Rest() {
    std::string text(reinterpret_cast<const char*>(data_) + position_, Remaining());
    position_ = size_;
    return text;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};
