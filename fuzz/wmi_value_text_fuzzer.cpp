// The text of WMI values: the input is a variant type, a CIM type and the value's bytes (a
// string, or an array of strings or numbers).
//
// Checks: a text comes back, NUL-terminated within the C heap block it was given in; a 64-bit
// number in a string reads as the C run time's _wtoi64 and _wcstoui64 would read it, clamped to
// its range, unsigned ones above 2^63 included.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "agent/security/secapi/variant_text.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"
#include "platform/com.h"
#include "platform/text.h"

namespace {

constexpr plat::VARTYPE kScalarTypes[] = {
    plat::VT_EMPTY, plat::VT_NULL, plat::VT_I2,   plat::VT_I4,  plat::VT_R4,
    plat::VT_R8,    plat::VT_BSTR, plat::VT_BOOL, plat::VT_I1,  plat::VT_UI1,
    plat::VT_UI2,   plat::VT_UI4,  plat::VT_I8,   plat::VT_UI8, plat::VT_DATE};
constexpr plat::CIMTYPE kCimTypes[] = {plat::CIM_STRING, plat::CIM_SINT64, plat::CIM_UINT64,
                                       plat::CIM_UINT32, plat::CIM_SINT32, plat::CIM_DATETIME};

// Pairs bytes little-endian into 16-bit units and drops an odd last byte, so "A\0B" gives u"A".
std::u16string Utf16(const std::string& bytes) {
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    wide += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                  static_cast<unsigned char>(bytes[i + 1]) << 8);
  }
  return wide;
}

// The number a decimal text stands for as the C run time reads it: blanks, a sign, digits.
std::string ExpectedNumber(const std::u16string& text, bool is_unsigned) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == u' ' || (text[at] >= u'\t' && text[at] <= u'\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == u'-' || text[at] == u'+')) negative = text[at++] == u'-';
  std::string digits;
  while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
    digits += static_cast<char>(text[at++]);
  }
  // A text with no digits after the blanks and sign reads as 0, so "x12" gives "0".
  if (digits.empty()) digits = "0";
  if (is_unsigned) {
    // An unsigned read of any negative text gives 0 here, whatever its digits.
    if (negative) return "0";
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Too many digits clamp to the top, so "99999999999999999999" gives "18446744073709551615".
    if (error == std::errc::result_out_of_range) value = std::numeric_limits<std::uint64_t>::max();
    return std::to_string(value);
  }
  // The sign goes back in front so from_chars sees the negative number and clamps an overflow to
  // the minimum, as in "-9223372036854775809" giving "-9223372036854775808".
  if (negative) digits.insert(0, "-");
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error == std::errc::result_out_of_range) {
    value = negative ? std::numeric_limits<std::int64_t>::min()
                     : std::numeric_limits<std::int64_t>::max();
  }
  return std::to_string(value);
}

// Keeps only the low byte of each unit, which is enough to compare decimal digits and a sign.
std::string Narrow(const plat::WCHAR* text) {
  std::string narrow;
  for (const plat::WCHAR* c = text; *c != 0; ++c) narrow += static_cast<char>(*c);
  return narrow;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInputC input(data, size);
  // The number below the table's count picks one of its types.
  const plat::VARTYPE scalar = kScalarTypes[input.Below(sizeof kScalarTypes / sizeof *kScalarTypes)];
  // Arrays are built only of types other than VT_EMPTY and VT_NULL, which cannot be array
  // elements.
  const bool array = input.Bool() && scalar != plat::VT_EMPTY && scalar != plat::VT_NULL;
  plat::CIMTYPE cim = kCimTypes[input.Below(sizeof kCimTypes / sizeof *kCimTypes)];
  if (array) cim |= plat::CIM_FLAG_ARRAY;

  plat::VARIANT value;
  plat::VariantInit(&value);
  std::u16string single;
  if (!array) {
    value.vt = scalar;
    if (scalar == plat::VT_BSTR) {
      single = Utf16(input.Rest());
      value.bstrVal =
          plat::SysAllocStringLen(single.data(), static_cast<std::uint32_t>(single.size()));
    } else {
      const std::string bytes = input.Rest();
      // Non-string scalars take up to eight input bytes into ullVal, the widest integer member of
      // the union.
      std::memcpy(&value.ullVal, bytes.data(), std::min(bytes.size(), sizeof value.ullVal));
    }
  } else {
    // The count is 0 to 5 and the lower bound -1 to 2, so element indices may be negative.
    const std::uint32_t count = input.Below(6);
    const plat::LONG lower = static_cast<plat::LONG>(input.Below(4)) - 1;
    plat::SAFEARRAY* elements = plat::SafeArrayCreateVector(scalar, lower, count);
    if (elements == nullptr) return 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      plat::LONG index = lower + static_cast<plat::LONG>(i);
      if (scalar == plat::VT_BSTR) {
        // Each string element runs to the next two-byte NUL pair in the input.
        const std::u16string text = Utf16(input.TextUntil(std::string_view("\0\0", 2)));
        plat::BSTR element =
            plat::SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size()));
        FUZZ_CHECK(plat::SafeArrayPutElement(elements, &index, element) == 0);
        // SafeArrayPutElement stores its own copy of a BSTR, so the local one is freed here.
        plat::SysFreeString(element);
      } else {
        std::uint64_t number = 0;
        // Eight little-endian input bytes make each number, whatever the element's width.
        for (int b = 0; b < 8; ++b) number |= static_cast<std::uint64_t>(input.Byte()) << (8 * b);
        FUZZ_CHECK(plat::SafeArrayPutElement(elements, &index, &number) == 0);
      }
    }
    value.vt = static_cast<plat::VARTYPE>(plat::VT_ARRAY | scalar);
    value.parray = elements;
  }

  plat::WCHAR* stored = nullptr;
  // The text comes back both as the result and through the out parameter, and the two must be the
  // same block.
  plat::WCHAR* text = VariantToText(cim, &value, &stored);
  FUZZ_CHECK(text != nullptr);
  FUZZ_CHECK(stored == text);
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  // Touches every unit up to and including the terminator, so the address sanitizer reports a read
  // past the heap block.
  fuzz::ReadAll(text, (length + 1) * sizeof(plat::WCHAR));
  if (!array && scalar == plat::VT_BSTR &&
      (cim == plat::CIM_UINT64 || cim == plat::CIM_SINT64)) {
    // A string's own NUL ends what the C run time reads.
    const std::u16string until_nul = single.substr(0, single.find(u'\0'));
    FUZZ_CHECK(Narrow(text) == ExpectedNumber(until_nul, cim == plat::CIM_UINT64));
  }
  // The text is a C heap block, so it goes back through free.
  std::free(text);
  // Frees the BSTR or the array with its elements.
  plat::VariantClear(&value);
  return 0;
}
