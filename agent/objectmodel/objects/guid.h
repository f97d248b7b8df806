// GuidC: a GUID value (the standard 16-byte layout: Data1, Data2, Data3, eight bytes Data4) with
// the system's brace text form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once

#include <cstdint>

#include "common/foundation/string_handle.h"
#include "platform/com.h"

class GuidC {
 public:
  GuidC() = default;
  explicit GuidC(const plat::GUID& value) : value_(value) {}

  static GuidC MakeGuid(std::uint32_t data1, std::uint16_t data2, std::uint16_t data3,
                        const std::uint8_t (&data4)[8]);
  // A new random GUID (CoCreateGuid); its result.
  plat::HRESULT Generate();
  // Reads "{%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}" from the text in the system code page,
  // digits of either case. S_OK, or E_INVALIDARG with the value cleared when fewer than the 11
  // fields read (what follows the last field is not looked at).
  plat::HRESULT FromText(const StringC& text);
  // Upper-case hexadecimal in braces.
  StringC ToText() const;
  bool Equals(const GuidC& other) const { return value_ == other.value_; }
  void Clear() { value_ = plat::GUID_NULL; }
  const plat::GUID& Value() const { return value_; }

 private:
  plat::GUID value_ = plat::GUID_NULL;
};
