// The named conversions between StringC and the byte and wide texts of the rest of the system.
// Each name says the encoding of the outside text:
//   ASCII      7-bit text (names, keys and literals of the program itself);
//   System8    the system's ANSI code page ("system-8": what narrow-character interfaces and
//              files written for them hold); a character it lacks becomes its default character;
//   Utf8       UTF-8, checked as it is read;
//   Utf16      UTF-16 in machine order (the platform's wide interfaces).
// A null pointer reads as the empty text; lengths are those of the texts, so a counted view may
// hold NUL bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"

// ---- Into StringC

inline StringC FromAscii(const char* text) { return StringC::FromText(text, kEncAscii); }

inline StringC FromSystem8(const char* text) { return StringC::FromText(text, kEncSystem8); }
inline StringC FromSystem8(const std::string& text) { return FromSystem8(text.c_str()); }

inline StringC FromUtf8(const char* text) { return StringC::FromText(text, kEncUtf8); }
inline StringC FromUtf8(std::string_view bytes) {
  return StringC::FromBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()), kEncUtf8);
}

inline StringC FromUtf16(std::u16string_view text) {
  return StringC::FromBytes(text.data(), static_cast<std::uint32_t>(text.size() * 2), kEncWchar);
}

// ---- Out of StringC

inline std::string ToSystem8(const StringC& text) {
  const Sys8StringBufC buffer(text);
  return buffer.Text() != nullptr ? std::string(buffer.Text(), buffer.Length()) : std::string();
}

inline std::string ToUtf8(const StringC& text) {
  const UTF8StringBufC buffer(text);
  return buffer.Text() != nullptr ? std::string(buffer.Text(), buffer.Length()) : std::string();
}

inline std::u16string ToUtf16(const StringC& text) {
  const WideStringBufC buffer(text);
  if (buffer.Text() == nullptr) return std::u16string();
  return std::u16string(buffer.Text(), buffer.Length() / sizeof(char16_t));
}

// ---- Between outside texts

inline std::u16string System8ToUtf16(const std::string& text) { return ToUtf16(FromSystem8(text)); }
inline std::string System8ToUtf8(const std::string& text) { return ToUtf8(FromSystem8(text)); }
inline std::string Utf8ToSystem8(const std::string& text) { return ToSystem8(FromUtf8(text)); }
