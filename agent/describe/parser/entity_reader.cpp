#include "agent/describe/parser/entity_reader.h"

#include <algorithm>
#include <cstring>

#include "agent/describe/parser/parser_registry.h"

namespace descparser {
namespace {
// Small enough for a block of the registry's arena.
constexpr std::uint32_t kReadBlock = 8 * 1024;
}  // namespace

std::int32_t MemoryInputStreamC::Read(void* buffer, std::uint32_t count) {
  const std::size_t n =
      std::min<std::size_t>(std::min<std::uint32_t>(count, 0x7FFFFFFF), length_ - position_);
  if (n != 0) std::memcpy(buffer, bytes_ + position_, n);
  position_ += n;
  return static_cast<std::int32_t>(n);
}

EntityReader::EntityReader(InputStreamC* input)
    : input_(input),
      buffer_(input != nullptr ? static_cast<unsigned char*>(ParserAlloc(kReadBlock, kTextCode))
                               : nullptr) {
  position_ = end_ = buffer_;
  if (input == nullptr) return;
  // The mark needs two bytes; a first block of one byte is followed by another read.
  while (end_ - position_ < 2 && Refill()) {
  }
  if (end_ - position_ >= 2) {
    if (position_[0] == 0xFE && position_[1] == 0xFF) {
      wide_ = true;
      position_ += 2;
    } else if (position_[0] == 0xFF && position_[1] == 0xFE) {
      wide_ = true;
      little_endian_ = true;
      position_ += 2;
    }
  }
}

void EntityReader::StartText(const char* text, std::size_t length, std::int32_t line,
                             std::int32_t column, EntityReader* parent, const Entity* owner) {
  input_ = nullptr;
  position_ = reinterpret_cast<const unsigned char*>(text);
  end_ = position_ + length;
  line_ = line;
  column_ = column;
  parent_ = parent;
  owner_ = owner;
  wide_ = false;
  little_endian_ = false;
  pushed_ = 0;
}

bool EntityReader::Refill() {
  if (input_ == nullptr) return false;
  // Keep what is left (at most one byte of a 16-bit character) in front of the new bytes.
  const std::size_t left = static_cast<std::size_t>(end_ - position_);
  if (left != 0) std::memmove(buffer_, position_, left);
  const std::int32_t n =
      input_->Read(buffer_ + left, kReadBlock - static_cast<std::uint32_t>(left));
  position_ = buffer_;
  end_ = position_ + left + (n > 0 ? n : 0);
  if (n <= 0) input_ = nullptr;  // a failed read ends the input like its end
  return n > 0;
}

std::int32_t EntityReader::ReadWide() {
  while (end_ - position_ < 2) {
    if (!Refill()) return -1;  // a last odd byte is no character
  }
  const std::int32_t first = position_[0];
  const std::int32_t second = position_[1];
  position_ += 2;
  return little_endian_ ? first | second << 8 : first << 8 | second;
}

}  // namespace descparser
