#include "agent/security/secapi/variant_text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

using plat::CIMTYPE;
using plat::VARIANT;
using plat::VARTYPE;
using plat::WCHAR;

// The text in a new buffer of the given bytes (at least enough for the text and its NUL).
WCHAR* NewText(std::u16string_view text, std::size_t bytes) {
  const std::size_t needed = (text.size() + 1) * sizeof(WCHAR);
  if (bytes < needed) bytes = needed;
  auto* buffer = static_cast<WCHAR*>(std::malloc(bytes));
  if (buffer == nullptr) return nullptr;
  std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
  buffer[text.size()] = u'\0';
  return buffer;
}

std::u16string Widen(const char* ascii) {
  std::u16string wide;
  for (const char* c = ascii; *c != '\0'; ++c) wide += static_cast<char16_t>(*c);
  return wide;
}

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// The leading decimal number of a text as the C run time's _wtoi64 reads it (blanks, a sign,
// digits; no digits is 0), clamped to the signed range.
std::int64_t ReadSigned(std::u16string_view text) {
  std::size_t at = 0;
  while (at < text.size() && IsSpace(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == u'-' || text[at] == u'+')) negative = text[at++] == u'-';
  // Accumulated as a negative number, whose range holds the smallest value.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  bool clamped = false;
  for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
    const int digit = text[at] - u'0';
    if (clamped || value < (kMin + digit) / 10) {
      clamped = true;
      continue;
    }
    value = value * 10 - digit;
  }
  if (negative) return clamped ? kMin : value;
  if (clamped || value == kMin) return std::numeric_limits<std::int64_t>::max();
  return -value;
}

// The same for the unsigned range: a negative number is 0, a larger one the largest.
std::uint64_t ReadUnsigned(std::u16string_view text) {
  std::size_t at = 0;
  while (at < text.size() && IsSpace(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == u'-' || text[at] == u'+')) negative = text[at++] == u'-';
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
    const unsigned digit = static_cast<unsigned>(text[at] - u'0');
    if (value > (kMax - digit) / 10) {
      value = kMax;
      break;
    }
    value = value * 10 + digit;
  }
  return negative ? 0 : value;
}

std::u16string_view ViewOf(const WCHAR* bstr) {
  return bstr == nullptr ? std::u16string_view()
                         : std::u16string_view(bstr, plat::SysStringLen(const_cast<WCHAR*>(bstr)));
}

// A string value's text by its CIM type (scalar, or with CIM_FLAG_ARRAY for an element).
std::u16string StringText(CIMTYPE type, const WCHAR* bstr) {
  const CIMTYPE scalar = type & ~plat::CIM_FLAG_ARRAY;
  char number[32];
  if (scalar == plat::CIM_SINT64) {
    std::snprintf(number, sizeof number, "%lld", static_cast<long long>(ReadSigned(ViewOf(bstr))));
    return Widen(number);
  }
  if (scalar == plat::CIM_UINT64) {
    std::snprintf(number, sizeof number, "%llu",
                  static_cast<unsigned long long>(ReadUnsigned(ViewOf(bstr))));
    return Widen(number);
  }
  return std::u16string(ViewOf(bstr));
}

// The text of a scalar of the variant type held in the variant's member of that type; false for
// a type the table does not list.
bool ScalarText(CIMTYPE type, VARTYPE vt, const VARIANT& value, std::u16string* text) {
  char buffer[kWmiRealTextBytes / sizeof(WCHAR)];
  switch (vt) {
    case plat::VT_I2:
      std::snprintf(buffer, sizeof buffer, "%hd", value.iVal);
      break;
    case plat::VT_I4:
      if ((type & ~plat::CIM_FLAG_ARRAY) == plat::CIM_UINT32) {
        std::snprintf(buffer, sizeof buffer, "%u", static_cast<std::uint32_t>(value.lVal));
      } else {
        std::snprintf(buffer, sizeof buffer, "%d", value.lVal);
      }
      break;
    case plat::VT_R4:
      std::snprintf(buffer, sizeof buffer, "%10.4f", static_cast<double>(value.fltVal));
      break;
    case plat::VT_R8:
      std::snprintf(buffer, sizeof buffer, "%10.4f", value.dblVal);
      break;
    case plat::VT_BSTR:
      *text = StringText(type, value.bstrVal);
      return true;
    case plat::VT_BOOL:
      std::snprintf(buffer, sizeof buffer, "%s", value.boolVal != 0 ? "TRUE" : "FALSE");
      break;
    case plat::VT_I1:
      std::snprintf(buffer, sizeof buffer, "%hd", static_cast<short>(value.cVal));
      break;
    case plat::VT_UI1:
      std::snprintf(buffer, sizeof buffer, "%hu", static_cast<unsigned short>(value.bVal));
      break;
    case plat::VT_UI2:
      std::snprintf(buffer, sizeof buffer, "%hu", value.uiVal);
      break;
    case plat::VT_UI4:
      std::snprintf(buffer, sizeof buffer, "%u", value.ulVal);
      break;
    default:
      return false;
  }
  *text = Widen(buffer);
  return true;
}

// The buffer size of one value of the scalar type.
std::size_t ScalarBytes(VARTYPE vt, const std::u16string& text) {
  if (vt == plat::VT_R4 || vt == plat::VT_R8) return kWmiRealTextBytes;
  if (vt == plat::VT_BSTR) return text.size() * sizeof(WCHAR) + 6;
  return kWmiIntegerTextBytes;
}

// The address of the variant's member that holds a scalar of the type, for SafeArrayGetElement.
void* ElementSlot(VARTYPE vt, VARIANT* scalar) {
  switch (vt) {
    case plat::VT_I1:
      return &scalar->cVal;
    case plat::VT_UI1:
      return &scalar->bVal;
    case plat::VT_I2:
      return &scalar->iVal;
    case plat::VT_UI2:
      return &scalar->uiVal;
    case plat::VT_BOOL:
      return &scalar->boolVal;
    case plat::VT_I4:
      return &scalar->lVal;
    case plat::VT_UI4:
      return &scalar->ulVal;
    case plat::VT_R4:
      return &scalar->fltVal;
    case plat::VT_R8:
      return &scalar->dblVal;
    case plat::VT_BSTR:
      return &scalar->bstrVal;
    default:
      return nullptr;
  }
}

// The text of an array's elements joined by ",", with the size its buffer gets; false for an
// element type the table does not list.
bool ArrayText(CIMTYPE type, VARTYPE element_type, plat::SAFEARRAY* array, std::u16string* text,
               std::size_t* bytes) {
  VARIANT probe;
  plat::VariantInit(&probe);
  if (array == nullptr || element_type == plat::VT_EMPTY || element_type == plat::VT_NULL ||
      ElementSlot(element_type, &probe) == nullptr) {
    return false;
  }
  plat::LONG lower = 0;
  plat::LONG upper = -1;
  if (plat::FAILED(plat::SafeArrayGetLBound(array, 1, &lower)) ||
      plat::FAILED(plat::SafeArrayGetUBound(array, 1, &upper))) {
    lower = 0;
    upper = -1;
  }
  text->clear();
  std::size_t count = 0;
  for (std::int64_t index = lower; index <= upper; ++index) {
    plat::LONG at = static_cast<plat::LONG>(index);
    VARIANT element;
    plat::VariantInit(&element);
    if (plat::FAILED(plat::SafeArrayGetElement(array, &at, ElementSlot(element_type, &element)))) {
      continue;
    }
    std::u16string piece;
    ScalarText(type, element_type, element, &piece);
    // Strings read from the array are copies.
    if (element_type == plat::VT_BSTR) plat::SysFreeString(element.bstrVal);
    if (count++ > 0) *text += u',';
    *text += piece;
  }
  if (element_type == plat::VT_BSTR) {
    *bytes = text->size() * sizeof(WCHAR) + 6;
  } else {
    *bytes = ScalarBytes(element_type, *text) * (count > 0 ? count : 1);
  }
  return true;
}

}  // namespace

WCHAR* VariantToText(CIMTYPE type, const VARIANT* value, WCHAR** result,
                     VariantFallbackF fallback) {
  WCHAR* out = nullptr;
  std::u16string text;
  std::size_t bytes = kWmiIntegerTextBytes;
  const VARTYPE vt = value != nullptr ? value->vt : plat::VT_EMPTY;
  bool listed = true;
  if (vt == plat::VT_EMPTY || vt == plat::VT_NULL) {
    text.clear();
  } else if ((vt & plat::VT_ARRAY) != 0) {
    listed = (vt & ~(plat::VT_ARRAY | plat::VT_TYPEMASK)) == 0 &&
             ArrayText(type, vt & plat::VT_TYPEMASK, value->parray, &text, &bytes);
  } else if (ScalarText(type, vt, *value, &text)) {
    bytes = ScalarBytes(vt, text);
  } else {
    listed = false;
  }
  if (listed) {
    out = NewText(text, bytes);
  } else if (fallback != nullptr) {
    out = fallback(type, value);
  } else {
    out = NewText(Widen(kWmiConversionErrorText), kWmiIntegerTextBytes);
  }
  if (result != nullptr) *result = out;
  return out;
}
