// What the secrets tests share: hexadecimal texts and buffers.
#pragma once

#include <cstdint>
#include <string>

#include "agent/download/credentials/sec_byte_buffer.h"

// Two hex digits per byte, e.g. "0aff" gives 0x0a, 0xff; a lone trailing digit is dropped by both
// the halved length and the loop bound, and a pair std::stoi cannot parse throws.
inline sec_ByteBufferC BufferOfHex(const std::string& hex) {
  sec_ByteBufferC buffer(static_cast<std::int32_t>(hex.size() / 2));
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    buffer.Data()[i / 2] = static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return buffer;
}

// Lowercase, high nibble first: byte 0xA5 gives "a5"; an empty buffer gives "".
inline std::string HexOf(const sec_ByteBufferC& buffer) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::int32_t i = 0; i < buffer.Length(); ++i) {
    hex += kDigits[buffer.Data()[i] >> 4];
    hex += kDigits[buffer.Data()[i] & 15];
  }
  return hex;
}

inline sec_ByteBufferC BufferOfText(const std::string& text) {
  return sec_ByteBufferC::FromBytes(text.data(), static_cast<std::int32_t>(text.size()));
}
