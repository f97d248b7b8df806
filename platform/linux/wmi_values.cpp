// WMI's typed values and object paths: values checked against their CIM types and handed out as
// variants, relative paths written and read.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/linux/wmi_internal.h"
#include "platform/text.h"

namespace plat::wmi_internal {
namespace {

// Folds only A to Z, so every other byte, including the bytes of multibyte UTF-8, must match
// exactly.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Strips only spaces and tabs.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A whole decimal integer with an optional sign; false for anything else or out of range.
bool ParseSigned(std::string_view text, std::int64_t* number) {
  // Only an optional sign followed by digits gets through. That keeps out strtoll's leading
  // whitespace, hex prefixes and trailing text. errno is cleared first so that ERANGE from strtoll
  // marks an out-of-range value such as -9223372036854775809.
  if (text.empty() || text.size() > 24) return false;
  std::size_t at = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (at == text.size()) return false;
  for (std::size_t i = at; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return false;
  }
  const std::string copy(text);
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(copy.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *number = value;
  return true;
}

bool ParseUnsigned(std::string_view text, std::uint64_t* number) {
  // A leading '+' is dropped, but '-' fails the digit check, so "-1" is refused instead of being
  // wrapped by strtoull into the largest value.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 24) return false;
  for (char c : text) {
    if (!IsDigit(c)) return false;
  }
  const std::string copy(text);
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(copy.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *number = value;
  return true;
}

// low is signed and high is unsigned, so both ends of every type, from sint64's minimum to
// uint64's maximum, fit exactly.
struct IntegerRange {
  CIMTYPE type;
  bool is_signed;
  std::int64_t low;
  std::uint64_t high;
};

constexpr IntegerRange kIntegerRanges[] = {
    {CIM_SINT8, true, -128, 127},
    {CIM_UINT8, false, 0, 255},
    {CIM_SINT16, true, -32768, 32767},
    {CIM_UINT16, false, 0, 65535},
    {CIM_SINT32, true, std::numeric_limits<std::int32_t>::min(),
     std::numeric_limits<std::int32_t>::max()},
    {CIM_UINT32, false, 0, std::numeric_limits<std::uint32_t>::max()},
    {CIM_SINT64, true, std::numeric_limits<std::int64_t>::min(),
     std::numeric_limits<std::int64_t>::max()},
    {CIM_UINT64, false, 0, std::numeric_limits<std::uint64_t>::max()},
};

const IntegerRange* IntegerRangeOf(CIMTYPE type) {
  for (const IntegerRange& range : kIntegerRanges) {
    if (range.type == type) return &range;
  }
  return nullptr;
}

// The element's text in its normal form for the scalar type, or nothing when it does not read.
std::optional<std::string> NormalElement(CIMTYPE type, std::string_view text) {
  // The result is canonical decimal, so "+007" becomes "7" and "-0005" becomes "-5". For sint8,
  // "200" fails because 200 is above 127.
  if (const IntegerRange* range = IntegerRangeOf(type)) {
    if (range->is_signed) {
      std::int64_t number = 0;
      // A negative number is compared only against low, and only a positive one is cast to compare
      // against the unsigned high. This keeps a negative value from wrapping into a huge unsigned
      // one.
      if (!ParseSigned(text, &number) || number < range->low ||
          (number > 0 && static_cast<std::uint64_t>(number) > range->high)) {
        return std::nullopt;
      }
      return std::to_string(number);
    }
    std::uint64_t number = 0;
    if (!ParseUnsigned(text, &number) || number > range->high) return std::nullopt;
    return std::to_string(number);
  }
  if (type == CIM_REAL32 || type == CIM_REAL64) {
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const double number = std::strtod(copy.c_str(), &end);
    // Empty text, trailing characters, overflow, infinity and NaN are all refused.
    if (copy.empty() || *end != '\0' || errno != 0 || !std::isfinite(number)) return std::nullopt;
    if (type == CIM_REAL32 && std::fabs(number) > std::numeric_limits<float>::max()) {
      return std::nullopt;
    }
    char buffer[64];
    // %.17g keeps enough digits to read back the same double, so "1e3" becomes "1000".
    std::snprintf(buffer, sizeof buffer, "%.17g", number);
    return std::string(buffer);
  }
  if (type == CIM_BOOLEAN) {
    // Booleans are stored in lower case because StoreElement later compares against "true"
    // exactly.
    if (EqualsIgnoringAsciiCase(text, "true")) return std::string("true");
    if (EqualsIgnoringAsciiCase(text, "false")) return std::string("false");
    return std::nullopt;
  }
  // Strings and datetimes are kept as given. Any other CIM type is refused.
  if (type == CIM_STRING || type == CIM_DATETIME) return std::string(text);
  return std::nullopt;
}

struct TypeName {
  const char* name;
  CIMTYPE type;
};

// Names are matched without regard to ASCII case. A trailing "[]" on the name is handled by
// ParseConfValue.
constexpr TypeName kTypeNames[] = {
    {"sint8", CIM_SINT8},       {"uint8", CIM_UINT8},     {"sint16", CIM_SINT16},
    {"uint16", CIM_UINT16},     {"sint32", CIM_SINT32},   {"uint32", CIM_UINT32},
    {"sint64", CIM_SINT64},     {"uint64", CIM_UINT64},   {"real32", CIM_REAL32},
    {"real64", CIM_REAL64},     {"boolean", CIM_BOOLEAN}, {"string", CIM_STRING},
    {"datetime", CIM_DATETIME},
};

// A quoted text ("..." with \" and \\) or a bare one; nothing for a quote that does not close at
// the end.
std::optional<std::string> Unquote(std::string_view text, bool* quoted) {
  *quoted = !text.empty() && text.front() == '"';
  // Bare text is returned unchanged, including any quotes inside it.
  if (!*quoted) return std::string(text);
  std::string out;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
      out += text[++i];
    } else if (c == '"') {
      // Text after the closing quote makes the whole piece fail, so "a"b fails as well.
      if (i + 1 != text.size()) return std::nullopt;
      return out;
    } else {
      out += c;
    }
  }
  return std::nullopt;
}

// The pieces of the text between separators outside quotes.
std::vector<std::string_view> SplitOutsideQuotes(std::string_view text, char separator) {
  // A backslash inside quotes skips the next character, so \" does not close the quote. There is
  // always at least one piece: "a,b," gives "a", "b" and "", and empty text gives one empty piece.
  std::vector<std::string_view> pieces;
  bool in_quotes = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_quotes && c == '\\' && i + 1 < text.size()) {
      ++i;
    } else if (c == '"') {
      in_quotes = !in_quotes;
    } else if (c == separator && !in_quotes) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

// sint8 is widened to VT_I2, and uint16 and uint32 are held in VT_I4. 64-bit integers, strings,
// datetimes and every unlisted type are given as BSTR text.
VARTYPE ScalarVariantType(CIMTYPE type) {
  switch (type) {
    case CIM_SINT8:
    case CIM_SINT16:
    case CIM_CHAR16:
      return VT_I2;
    case CIM_UINT8:
      return VT_UI1;
    case CIM_UINT16:
    case CIM_SINT32:
    case CIM_UINT32:
      return VT_I4;
    case CIM_REAL32:
      return VT_R4;
    case CIM_REAL64:
      return VT_R8;
    case CIM_BOOLEAN:
      return VT_BOOL;
    default:
      return VT_BSTR;
  }
}

// One element in the variant's representation: the variant's member of the variant type is set
// (a BSTR the caller owns afterwards); false when memory is short.
bool StoreElement(VARTYPE vt, const std::string& text, VARIANT* out) {
  switch (vt) {
    case VT_I2:
      // Elements come from NormalElement and are already in range, so this parse cannot overflow
      // the member.
      out->iVal = static_cast<std::int16_t>(std::strtol(text.c_str(), nullptr, 10));
      return true;
    case VT_UI1:
      out->bVal = static_cast<std::uint8_t>(std::strtoul(text.c_str(), nullptr, 10));
      return true;
    case VT_I4:
      // CIM_UINT32 as WMI gives it: the same 32 bits in a signed variant.
      out->lVal = static_cast<std::int32_t>(
          static_cast<std::uint32_t>(std::strtoll(text.c_str(), nullptr, 10)));
      return true;
    case VT_R4:
      out->fltVal = std::strtof(text.c_str(), nullptr);
      return true;
    case VT_R8:
      out->dblVal = std::strtod(text.c_str(), nullptr);
      return true;
    case VT_BOOL:
      out->boolVal = text == "true" ? VARIANT_TRUE : VARIANT_FALSE;
      return true;
    default: {
      const std::u16string wide = WideOfUtf8(text);
      // The BSTR is freshly allocated from the UTF-16 form of the text.
      out->bstrVal = SysAllocStringLen(wide.data(), static_cast<std::uint32_t>(wide.size()));
      return out->bstrVal != nullptr;
    }
  }
}

// The address of the variant's member of the variant type, as SafeArrayPutElement takes it.
void* ElementArgument(VARTYPE vt, VARIANT* scalar) {
  // SafeArrayPutElement takes a BSTR itself but takes every other type by address, which is why
  // the default case returns the pointer rather than its address.
  switch (vt) {
    case VT_I2:
      return &scalar->iVal;
    case VT_UI1:
      return &scalar->bVal;
    case VT_I4:
      return &scalar->lVal;
    case VT_R4:
      return &scalar->fltVal;
    case VT_R8:
      return &scalar->dblVal;
    case VT_BOOL:
      return &scalar->boolVal;
    default:
      return scalar->bstrVal;
  }
}

// Two key values of a path and an instance: texts without regard to case, numbers by value.
bool KeyValuesEqual(const PathKey& key, const WmiValue& value) {
  // Null values, arrays and values without exactly one element never match.
  if (value.null || value.elements.size() != 1 || (value.type & CIM_FLAG_ARRAY) != 0) return false;
  const std::string& stored = value.elements.front();
  // A quoted path key compares as text without regard to ASCII case. A bare key compares by
  // number, so 007 matches a stored "7". The signed comparison is tried first, and the unsigned
  // one covers values above the sint64 maximum.
  if (key.quoted) return EqualsIgnoringAsciiCase(key.value, stored);
  std::int64_t a = 0;
  std::int64_t b = 0;
  if (ParseSigned(key.value, &a) && ParseSigned(stored, &b)) return a == b;
  std::uint64_t ua = 0;
  std::uint64_t ub = 0;
  return ParseUnsigned(key.value, &ua) && ParseUnsigned(stored, &ub) && ua == ub;
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_';
}

// A key value of a path at the position: a quoted text or a bare integer; advances past it.
std::optional<PathKey> ReadPathValue(std::string_view text, std::size_t* at) {
  PathKey key;
  // A quoted value runs to the first unescaped quote, and *at lands just after that quote. A quote
  // that never closes fails.
  if (*at < text.size() && text[*at] == '"') {
    key.quoted = true;
    for (std::size_t i = *at + 1; i < text.size(); ++i) {
      if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
        key.value += text[++i];
      } else if (text[i] == '"') {
        *at = i + 1;
        return key;
      } else {
        key.value += text[i];
      }
    }
    return std::nullopt;
  }
  const std::size_t start = *at;
  while (*at < text.size() && text[*at] != ',') ++*at;
  key.value = std::string(text.substr(start, *at - start));
  std::int64_t ignored = 0;
  std::uint64_t unsigned_ignored = 0;
  if (!ParseSigned(key.value, &ignored) && !ParseUnsigned(key.value, &unsigned_ignored)) {
    return std::nullopt;
  }
  return key;
}

}  // namespace

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // Texts of different lengths never match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

std::u16string WideOfUtf8(std::string_view text) {
  if (text.empty()) return std::u16string();
  const int length = static_cast<int>(text.size());
  // The call is made twice: once to measure and once to convert into a buffer of that size. A
  // failed measurement, such as for malformed input, yields an empty string.
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (units <= 0) return std::u16string();
  std::u16string wide(static_cast<std::size_t>(units), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), units);
  return wide;
}

std::string Utf8OfWide(std::u16string_view text) {
  if (text.empty()) return std::string();
  const int length = static_cast<int>(text.size());
  // Uses the same measure-then-convert pattern as WideOfUtf8.
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string narrow(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, narrow.data(), bytes, nullptr, nullptr);
  return narrow;
}

// A non-null value with exactly one element holding the text as given.
WmiValue TextValue(std::string_view text, CIMTYPE type) {
  WmiValue value;
  value.type = type;
  value.elements.emplace_back(text);
  return value;
}

WmiValue UnsignedValue(std::uint64_t number, CIMTYPE type) {
  return TextValue(std::to_string(number), type);
}

// Uses the same lower-case spellings that NormalElement produces, so the results compare and
// convert the same way.
WmiValue BooleanValue(bool flag) { return TextValue(flag ? "true" : "false", CIM_BOOLEAN); }

// A null value has no elements. ValueToVariant turns it into VT_NULL whatever its type.
WmiValue NullValue(CIMTYPE type) {
  WmiValue value;
  value.type = type;
  value.null = true;
  return value;
}

// Reads one machine.conf property of the form type=text. A type name ending in "[]" adds
// CIM_FLAG_ARRAY. With uint8[] and `1, "2", 3` the elements are "1", "2" and "3". An unknown type,
// a bad quote or any element that does not read rejects the whole value.
std::optional<WmiValue> ParseConfValue(std::string_view type_name, std::string_view text) {
  type_name = Trim(type_name);
  text = Trim(text);
  bool array = false;
  // The size check means that "[]" alone is not treated as an array with an empty type name.
  if (type_name.size() > 2 && type_name.substr(type_name.size() - 2) == "[]") {
    array = true;
    type_name.remove_suffix(2);
  }
  const TypeName* found = nullptr;
  for (const TypeName& entry : kTypeNames) {
    if (EqualsIgnoringAsciiCase(type_name, entry.name)) found = &entry;
  }
  if (found == nullptr) return std::nullopt;
  WmiValue value;
  value.type = found->type | (array ? CIM_FLAG_ARRAY : 0);
  // Only the bare word null, compared after trimming, gives a null value, so the quoted "null" is
  // the four-letter string.
  if (text == "null") {
    value.null = true;
    return value;
  }
  std::vector<std::string_view> pieces;
  // Empty text is one empty element for a scalar, which reads only as a string or datetime. For an
  // array it means zero elements.
  if (!array) {
    pieces.push_back(text);
  } else if (!text.empty()) {
    pieces = SplitOutsideQuotes(text, ',');
  }
  for (std::string_view piece : pieces) {
    bool quoted = false;
    const std::optional<std::string> raw = Unquote(Trim(piece), &quoted);
    if (!raw) return std::nullopt;
    const std::optional<std::string> element = NormalElement(found->type, *raw);
    if (!element) return std::nullopt;
    value.elements.push_back(*element);
  }
  return value;
}

bool ValueToVariant(const WmiValue& value, VARIANT* variant) {
  // The variant is initialized first and its vt is set only on success. A failure therefore leaves
  // it VT_EMPTY, and on success the caller owns the BSTR or the array.
  VariantInit(variant);
  if (value.null) {
    variant->vt = VT_NULL;
    return true;
  }
  const VARTYPE vt = ScalarVariantType(value.type & ~CIM_FLAG_ARRAY);
  if ((value.type & CIM_FLAG_ARRAY) == 0) {
    // A scalar needs exactly one element.
    if (value.elements.size() != 1 || !StoreElement(vt, value.elements.front(), variant)) {
      VariantInit(variant);
      return false;
    }
    variant->vt = vt;
    return true;
  }
  // A zero-based vector with one slot per element. Each element is built in a scratch variant and
  // then copied in.
  SAFEARRAY* array = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(value.elements.size()));
  if (array == nullptr) return false;
  for (std::size_t i = 0; i < value.elements.size(); ++i) {
    LONG index = static_cast<LONG>(i);
    VARIANT scalar;
    VariantInit(&scalar);
    bool stored = StoreElement(vt, value.elements[i], &scalar);
    if (stored)
      stored = SUCCEEDED(SafeArrayPutElement(array, &index, ElementArgument(vt, &scalar)));
    // SafeArrayPutElement copies a BSTR, so the scratch string is freed whether or not the copy
    // worked.
    if (vt == VT_BSTR) SysFreeString(scalar.bstrVal);
    if (!stored) {
      SafeArrayDestroy(array);
      return false;
    }
  }
  variant->vt = VT_ARRAY | vt;
  variant->parray = array;
  return true;
}

// Returns the first property whose name matches without regard to ASCII case, or null.
const WmiProperty* WmiInstance::Find(std::string_view name) const {
  for (const WmiProperty& property : properties) {
    if (EqualsIgnoringAsciiCase(property.name, name)) return &property;
  }
  return nullptr;
}

// An existing property keeps its position and its original spelling and has only its value
// replaced. Otherwise the property is appended.
void WmiInstance::Set(std::string_view name, WmiValue value) {
  for (WmiProperty& property : properties) {
    if (EqualsIgnoringAsciiCase(property.name, name)) {
      property.value = std::move(value);
      return;
    }
  }
  properties.push_back(WmiProperty{std::string(name), std::move(value)});
}

// Writes the form that ParseObjectPath reads back. With keys Index as uint32 3 and Name as a"b,
// the result is Disk.Index=3,Name="a\"b".
std::string WmiInstance::RelativePath() const {
  if (singleton) return class_name + "=@";
  std::string path = class_name;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    path += i == 0 ? '.' : ',';
    path += keys[i];
    path += '=';
    const WmiProperty* property = Find(keys[i]);
    // Only a scalar integer type is written bare. IntegerRangeOf refuses types that carry
    // CIM_FLAG_ARRAY, so arrays fall through to the quoted form.
    const bool number = property && !property->value.null &&
                        IntegerRangeOf(property->value.type) != nullptr &&
                        property->value.elements.size() == 1;
    if (number) {
      path += property->value.elements.front();
      continue;
    }
    path += '"';
    // A key that is missing, null or not single-valued is written as "".
    if (property && !property->value.null && property->value.elements.size() == 1) {
      for (char c : property->value.elements.front()) {
        if (c == '"' || c == '\\') path += '\\';
        path += c;
      }
    }
    path += '"';
  }
  return path;
}

// Accepts Class, Class=@, Class=value with one unnamed key, and Class.k=v,k2=v2. Spaces are not
// allowed anywhere in a path.
std::optional<ObjectPath> ParseObjectPath(std::string_view text) {
  ObjectPath path;
  std::size_t at = 0;
  while (at < text.size() && IsNameChar(text[at])) ++at;
  if (at == 0) return std::nullopt;
  path.class_name = std::string(text.substr(0, at));
  // A bare class name gives no keys and no singleton flag, and ReadClassInstances takes it to
  // declare the class only.
  if (at == text.size()) return path;
  if (text[at] == '=') {
    ++at;
    if (text.substr(at) == "@") {
      path.singleton = true;
      return path;
    }
    std::optional<PathKey> key = ReadPathValue(text, &at);
    if (!key || at != text.size()) return std::nullopt;
    path.keys.push_back(*key);
    return path;
  }
  if (text[at] != '.') return std::nullopt;
  while (true) {
    // The first pass steps over the '.' and each later pass steps over a ','.
    const std::size_t start = ++at;
    while (at < text.size() && IsNameChar(text[at])) ++at;
    // An empty name, or a name that is not followed by '=', fails, as in C.k.
    if (at == start || at == text.size() || text[at] != '=') return std::nullopt;
    const std::string name(text.substr(start, at - start));
    ++at;
    std::optional<PathKey> key = ReadPathValue(text, &at);
    if (!key) return std::nullopt;
    key->name = name;
    for (const PathKey& other : path.keys) {
      // Duplicate key names are refused, which PathNamesInstance relies on when it compares key
      // counts.
      if (EqualsIgnoringAsciiCase(other.name, name)) return std::nullopt;
    }
    path.keys.push_back(*key);
    if (at == text.size()) return path;
    if (text[at] != ',') return std::nullopt;
  }
}

std::optional<ConfLine> ParseConfLine(std::string_view text) {
  // SplitOutsideQuotes always returns at least one piece, so front() exists even for empty text.
  const std::vector<std::string_view> pieces = SplitOutsideQuotes(text, ';');
  std::optional<ObjectPath> path = ParseObjectPath(Trim(pieces.front()));
  if (!path) return std::nullopt;
  ConfLine line{*path, {}};
  // Each later piece has the form name:type=value, as in "Size: uint64 = 42". Pieces where no
  // colon comes before '=' are skipped.
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const std::string_view piece = Trim(pieces[i]);
    const std::size_t colon = piece.find(':');
    const std::size_t equals = piece.find('=');
    if (colon == std::string_view::npos || equals == std::string_view::npos || equals < colon) {
      continue;
    }
    const std::string_view name = Trim(piece.substr(0, colon));
    // Names starting with "__" are refused because ClassObject::Get computes __CLASS and __RELPATH
    // itself.
    bool name_reads = !name.empty() && name.substr(0, 2) != "__";
    for (char c : name) name_reads = name_reads && IsNameChar(c);
    if (!name_reads) continue;
    std::optional<WmiValue> value =
        ParseConfValue(piece.substr(colon + 1, equals - colon - 1), piece.substr(equals + 1));
    // A property whose value does not read is dropped, but the rest of the line still applies.
    if (value) line.properties.push_back(WmiProperty{std::string(name), std::move(*value)});
  }
  return line;
}

bool PathNamesInstance(const ObjectPath& path, const WmiInstance& instance) {
  if (!EqualsIgnoringAsciiCase(path.class_name, instance.class_name)) return false;
  // Singleton paths match only singleton instances, and the reverse also holds.
  if (path.singleton || instance.singleton) return path.singleton && instance.singleton;
  // A keyed path must give exactly as many keys as the instance has. Since ParseObjectPath refuses
  // duplicate names, this together with finding each name means the sets are equal in any order.
  if (path.keys.empty() || path.keys.size() != instance.keys.size()) return false;
  for (const PathKey& key : path.keys) {
    std::string_view name = key.name;
    // An unnamed key, as in Class="x", stands for the instance's sole key.
    if (name.empty()) {
      if (instance.keys.size() != 1) return false;
      name = instance.keys.front();
    }
    bool is_key = false;
    for (const std::string& instance_key : instance.keys) {
      is_key = is_key || EqualsIgnoringAsciiCase(instance_key, name);
    }
    const WmiProperty* property = instance.Find(name);
    if (!is_key || property == nullptr || !KeyValuesEqual(key, property->value)) return false;
  }
  return true;
}

}  // namespace plat::wmi_internal
