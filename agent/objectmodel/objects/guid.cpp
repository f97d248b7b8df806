/*
 * Wraps a platform GUID that can be built from its parts, generated by the platform, or parsed
 * from and printed to the braced hex text form. FromText and ToText use the same layout, so text
 * from ToText parses back to the same value.
 */
#include "agent/objectmodel/objects/guid.h"

#include <cstdio>

#include "common/foundation/encoding_names.h"

GuidC GuidC::MakeGuid(std::uint32_t data1, std::uint16_t data2, std::uint16_t data3,
                      const std::uint8_t (&data4)[8]) {
  plat::GUID value{data1, data2, data3, {}};
  // The eight trailing bytes are copied one at a time because a C array cannot be assigned.
  for (int i = 0; i < 8; ++i) value.Data4[i] = data4[i];
  return GuidC(value);
}

plat::HRESULT GuidC::Generate() { return plat::CoCreateGuid(&value_); }

plat::HRESULT GuidC::FromText(const StringC& text) {
  Sys8StringBufC buffer(text);
  unsigned long data1 = 0;
  // Data2, Data3, then the eight Data4 bytes, each read as a separate field.
  unsigned int fields[10] = {};
  const int read = std::sscanf(buffer.Text(), "{%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &data1,
                               &fields[0], &fields[1], &fields[2], &fields[3], &fields[4],
                               &fields[5], &fields[6], &fields[7], &fields[8], &fields[9]);
  // Fewer than 11 conversions means the text did not match the whole layout; the value is cleared
  // rather than left partly filled.
  if (read < 11) {
    Clear();
    return plat::E_INVALIDARG;
  }
  value_.Data1 = static_cast<std::uint32_t>(data1);
  value_.Data2 = static_cast<std::uint16_t>(fields[0]);
  value_.Data3 = static_cast<std::uint16_t>(fields[1]);
  for (int i = 0; i < 8; ++i) value_.Data4[i] = static_cast<std::uint8_t>(fields[2 + i]);
  return plat::S_OK;
}

StringC GuidC::ToText() const {
  // The braced form is 38 characters, so 40 holds it with the terminating null.
  char text[40];
  // Uppercase and zero-padded, so every value prints at the same fixed width.
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(value_.Data1), value_.Data2, value_.Data3, value_.Data4[0],
                value_.Data4[1], value_.Data4[2], value_.Data4[3], value_.Data4[4], value_.Data4[5],
                value_.Data4[6], value_.Data4[7]);
  return StringC::FromText(text, kEncAscii);
}
