// The input readers of the description parser: one over the description's bytes, and one over
// the replacement text of each entity being expanded, stacked through their parents. A reader
// counts lines and columns for error positions and reads 8-bit or 16-bit text as the byte-order
// mark at its start says.
#pragma once

#include <cstdint>
#include <memory>

#include "common/files/file_stream.h"

namespace descparser {

class Entity;

// An input stream over bytes in memory (not copied; they must outlive the stream).
class MemoryInputStreamC : public InputStreamC {
 public:
  MemoryInputStreamC(const void* bytes, std::size_t length)
      : bytes_(static_cast<const unsigned char*>(bytes)), length_(length) {}
  std::int32_t Read(void* buffer, std::uint32_t count) override;
  std::int64_t GetLength() override { return static_cast<std::int64_t>(length_); }

 private:
  const unsigned char* bytes_;
  std::size_t length_;
  std::size_t position_ = 0;
};

class EntityReader {
 public:
  // Over a byte stream (the description): a byte-order mark FE FF or FF FE at its start selects
  // 16-bit big- or little-endian text and is consumed. Line 1, column 1.
  explicit EntityReader(InputStreamC* input);
  static constexpr bool kReleasesNothing = true;  // the buffer is registry memory
  EntityReader(const EntityReader&) = delete;
  EntityReader& operator=(const EntityReader&) = delete;
  ~EntityReader() = default;

  // Over the replacement text of an entity, 8-bit, starting at the position where its value
  // began; the text is not copied.
  void StartText(const char* text, std::size_t length, std::int32_t line, std::int32_t column,
                 EntityReader* parent, const Entity* owner);

  // The next character (a 16-bit value in 16-bit mode), or -1 at the end. A line feed moves to
  // the next line's column 1, anything else one column on.
  std::int32_t Read() {
    std::int32_t c;
    if (pushed_ != 0) {
      c = pushback_[--pushed_];
    } else if (!wide_) {
      if (position_ == end_ && !Refill()) return -1;
      c = *position_++;
    } else {
      c = ReadWide();
      if (c < 0) return -1;
    }
    if (c == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    return c;
  }
  // Keeps the character for the next Read (at most two are kept).
  void PushBack(std::int32_t c) {
    if (pushed_ < 2) pushback_[pushed_++] = c;
  }

  std::int32_t GetLine() const { return line_; }
  std::int32_t GetColumn() const { return column_; }
  EntityReader* GetParent() const { return parent_; }
  const Entity* GetOwner() const { return owner_; }
  bool IsWide() const { return wide_; }
  bool IsLittleEndian() const { return little_endian_; }

 private:
  // Fills the window from the stream; false at its end.
  bool Refill();
  std::int32_t ReadWide();

  InputStreamC* input_ = nullptr;
  unsigned char* buffer_ = nullptr;
  const unsigned char* position_ = nullptr;
  const unsigned char* end_ = nullptr;
  std::int32_t line_ = 1;
  std::int32_t column_ = 1;
  EntityReader* parent_ = nullptr;
  const Entity* owner_ = nullptr;
  bool wide_ = false;
  bool little_endian_ = false;
  std::int32_t pushback_[2] = {0, 0};
  std::int32_t pushed_ = 0;
};

}  // namespace descparser
