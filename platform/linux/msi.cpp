// The Windows Installer's product queries over the product records of the registry store.
#include "platform/msi.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/security.h"

namespace plat {
namespace {

// PackProductCode accepts only codes of exactly this length, and MsiEnumProductsA copies this many
// characters plus a NUL into the caller's buffer, which must therefore hold 39 bytes.
constexpr std::size_t kCodeLength = 38;  // "{" 8 "-" 4 "-" 4 "-" 4 "-" 12 "}"

// Both letter cases are accepted here; Upper then turns the digits into the upper-case form that
// codes and packed names are built from.
bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only a to f are changed, which is enough because every caller runs IsHexDigit first. Any other
// character passes through unchanged.
char Upper(char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c; }

// Packing is its own inverse on the 32 digits: the first three groups reversed, then each pair
// of the last 16 digits swapped.
std::string SwapDigits(std::string_view digits) {
  // Worked example: the digits 0123456789ABCDEF0123456789ABCDEF become 76543210, then BA98, then
  // FEDC, followed by the last 16 digits with each pair swapped, 1032547698BADCFE. Applying the
  // function again gives back the input. The pair loop runs for digits 16 to 31 of the 32.
  std::string out;
  const std::size_t groups[] = {8, 4, 4};
  std::size_t at = 0;
  for (std::size_t size : groups) {
    for (std::size_t i = 0; i < size; ++i) out += digits[at + size - 1 - i];
    at += size;
  }
  for (; at + 1 < digits.size(); at += 2) {
    out += digits[at + 1];
    out += digits[at];
  }
  return out;
}

// The braced code of a packed key name; empty for a name that is not one.
std::string UnpackProductCode(std::string_view packed) {
  // Anything but exactly 32 hex characters yields empty, so ListProducts and MsiEnumPatchesA skip
  // key names that are not packed codes. Lower-case names come out as upper-case codes.
  if (packed.size() != 32) return std::string();
  std::string digits;
  for (char c : packed) {
    if (!IsHexDigit(c)) return std::string();
    digits += Upper(c);
  }
  const std::string swapped = SwapDigits(digits);
  // Cuts the 32 restored digits into groups of 8, 4, 4, 4 and 12: the packed name
  // 76543210BA98FEDC1032547698BADCFE gives {01234567-89AB-CDEF-0123-456789ABCDEF}.
  return "{" + swapped.substr(0, 8) + "-" + swapped.substr(8, 4) + "-" + swapped.substr(12, 4) +
         "-" + swapped.substr(16, 4) + "-" + swapped.substr(20) + "}";
}

// The two places of records: the machine's, then the calling thread's token user's.
struct ProductsKey {
  HKEY root;
  std::string path;
};

// The list is built anew on each call, so the user place follows whatever token the calling thread
// has at that moment.
std::vector<ProductsKey> ProductsKeys() {
  return {{HKEY_LOCAL_MACHINE, kMachineProductsKey},
          {HKEY_USERS, CurrentTokenSidText() + "\\" + kUserProductsKey}};
}

// The codes of the records in order, each once.
std::vector<std::string> ListProducts() {
  // Codes come out machine place first, then user place, and a code found in both places is listed
  // once. Index-based callers depend on this order staying the same from one call to the next.
  std::vector<std::string> codes;
  for (const ProductsKey& place : ProductsKeys()) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(place.root, place.path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
      continue;
    }
    char name[kMaxKeyNameLength + 1];
    for (DWORD index = 0;; ++index) {
      DWORD length = sizeof name;
      const LONG rc = RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
      // A name longer than the buffer skips only that index; enumeration goes on with the next
      // key.
      if (rc == ERROR_MORE_DATA) continue;
      if (rc != ERROR_SUCCESS) break;
      const std::string code = UnpackProductCode(std::string_view(name, length));
      // Names that are not packed codes start out as known, so they are never added.
      bool known = code.empty();
      for (const std::string& listed : codes) known = known || listed == code;
      if (!known) codes.push_back(code);
    }
    RegCloseKey(key);
  }
  return codes;
}

// Opens the InstallProperties of a product's record; false when neither place has one.
bool OpenProductRecord(const std::string& packed, HKEY* record) {
  // When both places hold the product, the machine's record is the one opened.
  for (const ProductsKey& place : ProductsKeys()) {
    const std::string path = place.path + "\\" + packed + "\\InstallProperties";
    if (RegOpenKeyExA(place.root, path.c_str(), 0, KEY_READ, record) == ERROR_SUCCESS) {
      return true;
    }
  }
  return false;
}

// A REG_SZ value of a key as text; empty when it is missing or of another type.
std::string ReadText(HKEY key, const char* name) {
  // The buffer starts at 256 bytes and grows to the size the registry reports, for up to 4
  // attempts. A value that keeps growing between attempts gives empty text.
  std::vector<std::uint8_t> data(256);
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD type = REG_NONE;
    DWORD size = static_cast<DWORD>(data.size());
    const LONG rc = RegQueryValueExA(key, name, nullptr, &type, data.data(), &size);
    if (rc == ERROR_MORE_DATA) {
      data.resize(size);
      continue;
    }
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::string();
    std::string text(reinterpret_cast<const char*>(data.data()), size);
    // The stored size counts the terminating NUL, and the text is cut at the first NUL it
    // contains.
    return text.substr(0, text.find('\0'));
  }
  return std::string();
}

// The value name of a property, or null for a property that is not offered.
const char* ValueOfProperty(const char* property) {
  // Only these four properties are offered, compared exactly and with case. Any other property
  // gets null, and the caller turns that into ERROR_UNKNOWN_PROPERTY.
  static const struct {
    const char* property;
    const char* value;
  } kProperties[] = {
      {INSTALLPROPERTY_INSTALLEDPRODUCTNAME, "DisplayName"},
      {INSTALLPROPERTY_VERSIONSTRING, "DisplayVersion"},
      {INSTALLPROPERTY_PUBLISHER, "Publisher"},
      {INSTALLPROPERTY_INSTALLLOCATION, "InstallLocation"},
  };
  for (const auto& entry : kProperties) {
    if (std::strcmp(entry.property, property) == 0) return entry.value;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> PackProductCode(std::string_view code) {
  if (code.size() != kCodeLength || code.front() != '{' || code.back() != '}') return std::nullopt;
  std::string digits;
  for (std::size_t i = 1; i + 1 < code.size(); ++i) {
    // In the 38-character form, position 0 is the opening brace, digits fill positions 1 to 8, 10
    // to 13, 15 to 18, 20 to 23 and 25 to 36, and dashes must sit at 9, 14, 19 and 24. A dash
    // anywhere else, or a missing one, rejects the code.
    const bool dash_place = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash_place != (code[i] == '-')) return std::nullopt;
    if (dash_place) continue;
    if (!IsHexDigit(code[i])) return std::nullopt;
    digits += Upper(code[i]);
  }
  return SwapDigits(digits);
}

// Products are listed afresh on every call, so an index counts positions in the list as it is at
// that moment.
UINT MsiEnumProductsA(DWORD index, char* product_code) {
  if (!product_code) return ERROR_INVALID_PARAMETER;
  const std::vector<std::string> codes = ListProducts();
  if (index >= codes.size()) return ERROR_NO_MORE_ITEMS;
  // Every listed code comes from UnpackProductCode and so is exactly 38 characters, which makes
  // this fixed-length copy plus NUL match the text.
  std::memcpy(product_code, codes[index].c_str(), kCodeLength + 1);
  return ERROR_SUCCESS;
}

UINT MsiGetProductInfoA(const char* product_code, const char* property, char* value, DWORD* size) {
  // A value buffer without a size is rejected. A null value with a size asks only for the length.
  if (!product_code || !property || (value && !size)) return ERROR_INVALID_PARAMETER;
  const std::optional<std::string> packed = PackProductCode(product_code);
  if (!packed) return ERROR_INVALID_PARAMETER;
  HKEY record = nullptr;
  if (!OpenProductRecord(*packed, &record)) return ERROR_UNKNOWN_PRODUCT;
  const char* value_name = ValueOfProperty(property);
  // The value is read before the key is closed. An unknown property is reported only after
  // closing, so the key is released on that path too.
  const std::string text = value_name ? ReadText(record, value_name) : std::string();
  RegCloseKey(record);
  if (!value_name) return ERROR_UNKNOWN_PROPERTY;
  if (!size) return ERROR_SUCCESS;
  // room counts the NUL, while *size gets the length without it. For "1.2": room 3 copies "1." and
  // returns ERROR_MORE_DATA with *size 3, and room 4 returns ERROR_SUCCESS.
  const DWORD room = *size;
  *size = static_cast<DWORD>(text.size());
  if (!value) return ERROR_SUCCESS;
  if (room == 0) return ERROR_MORE_DATA;
  const std::size_t copied = std::min<std::size_t>(text.size(), room - 1);
  std::memcpy(value, text.data(), copied);
  value[copied] = '\0';
  return text.size() < room ? ERROR_SUCCESS : ERROR_MORE_DATA;
}

// Only the machine place is searched here, unlike MsiGetProductInfoA. The product needs an
// InstallProperties key, and its Patches subkey holds one key per patch.
UINT MsiEnumPatchesA(const char* product_code, DWORD index, char* patch_code, char* transforms,
                     DWORD* transforms_size) {
  if (product_code == nullptr || patch_code == nullptr || transforms == nullptr ||
      transforms_size == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  const std::optional<std::string> packed = PackProductCode(product_code);
  if (!packed) return ERROR_INVALID_PARAMETER;
  const std::string product_key = std::string(kMachineProductsKey) + "\\" + *packed;
  HKEY record = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (product_key + "\\InstallProperties").c_str(), 0, KEY_READ,
                    &record) != ERROR_SUCCESS) {
    return ERROR_UNKNOWN_PRODUCT;
  }
  RegCloseKey(record);
  HKEY patches = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (product_key + "\\Patches").c_str(), 0, KEY_READ,
                    &patches) != ERROR_SUCCESS) {
    // A product with no Patches key has no patches, which is reported the same way as an index
    // past the last patch.
    return ERROR_NO_MORE_ITEMS;
  }
  // Only keys that name a patch code count; the index runs over those.
  char name[kMaxKeyNameLength + 1];
  DWORD found = 0;
  UINT result = ERROR_NO_MORE_ITEMS;
  for (DWORD at = 0;; ++at) {
    DWORD length = sizeof name;
    const LONG rc = RegEnumKeyExA(patches, at, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_MORE_DATA) continue;
    if (rc != ERROR_SUCCESS) break;
    const std::string code = UnpackProductCode(std::string_view(name, length));
    if (code.empty()) continue;
    // The index counts only keys that unpack to a code, so an unrelated key name does not shift
    // the patches that follow it.
    if (found++ != index) continue;
    std::memcpy(patch_code, code.c_str(), code.size() + 1);
    // The transforms list is always empty: an empty string when there is room for its NUL, and
    // ERROR_MORE_DATA when the caller's size is 0.
    const bool room = *transforms_size > 0;
    if (room) transforms[0] = '\0';
    *transforms_size = 0;
    result = room ? ERROR_SUCCESS : ERROR_MORE_DATA;
    break;
  }
  RegCloseKey(patches);
  return result;
}

}  // namespace plat
