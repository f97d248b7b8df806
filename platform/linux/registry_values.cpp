// Reading, writing and deleting values.
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/registry_internal.h"

namespace plat {

using registry_internal::KeyKind;
using registry_internal::KeyObject;

namespace {

// Gives stored data to a caller's buffer with the size rules of RegQueryValueEx.
LONG DeliverData(const std::vector<std::uint8_t>& data, std::uint8_t* buffer, DWORD* size) {
  // The size rules in order: with no buffer, only the needed byte count is reported. A buffer that
  // is too small gets ERROR_MORE_DATA and the needed count, and the buffer is left untouched.
  // Example: 10 stored bytes and *size 8 give ERROR_MORE_DATA with *size 10.
  const auto needed = static_cast<DWORD>(data.size());
  if (!buffer) {
    // size may be null here too; the call still succeeds and reports nothing.
    if (size) *size = needed;
    return ERROR_SUCCESS;
  }
  if (*size < needed) {
    *size = needed;
    return static_cast<LONG>(ERROR_MORE_DATA);
  }
  // Empty data skips the copy but still sets *size to 0.
  if (needed) std::memcpy(buffer, data.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

LONG QueryValue(HKEY handle, std::u16string_view name, DWORD* reserved, DWORD* type,
                std::uint8_t* data, DWORD* size, bool ansi) {
  // A data buffer without size is refused here because DeliverData reads *size whenever a buffer
  // is given.
  if (reserved || (data && !size)) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  KeyObject key;
  DWORD rc = registry_internal::ResolveWithRights(handle, KEY_QUERY_VALUE, &key);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  // A kUsersRoot key never reaches a hive: queries find no value, and sets and deletes (below) are
  // denied.
  if (key.kind == KeyKind::kUsersRoot) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  DWORD stored_type = 0;
  std::vector<std::uint8_t> stored;
  rc = key.hive->QueryValue(key.id, name, &stored_type, &stored);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  // The type is written before the size check, so a caller still learns it when ERROR_MORE_DATA
  // follows.
  if (type) *type = stored_type;
  // For ANSI callers, DataForAnsi converts the data first, so the size rules count the converted
  // bytes rather than the stored ones.
  return DeliverData(ansi ? registry_internal::DataForAnsi(stored_type, stored) : stored, data,
                     size);
}

LONG SetValue(HKEY handle, std::u16string_view name, DWORD type, const std::uint8_t* data,
              DWORD size) {
  KeyObject key;
  DWORD rc = registry_internal::ResolveWithRights(handle, KEY_SET_VALUE, &key);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  if (key.kind == KeyKind::kUsersRoot) return static_cast<LONG>(ERROR_ACCESS_DENIED);
  // Null data is allowed only with size 0, which stores an empty value.
  if (name.size() > kMaxValueNameLength || (!data && size)) {
    return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  }
  return static_cast<LONG>(key.hive->SetValue(key.id, name, type, data, size));
}

LONG DeleteValue(HKEY handle, std::u16string_view name) {
  KeyObject key;
  DWORD rc = registry_internal::ResolveWithRights(handle, KEY_SET_VALUE, &key);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  if (key.kind == KeyKind::kUsersRoot) return static_cast<LONG>(ERROR_ACCESS_DENIED);
  return static_cast<LONG>(key.hive->DeleteValue(key.id, name));
}

}  // namespace

LONG RegQueryValueExW(HKEY hKey, const WCHAR* lpValueName, DWORD* lpReserved, DWORD* lpType,
                      std::uint8_t* lpData, DWORD* lpcbData) {
  return QueryValue(hKey, registry_internal::WideView(lpValueName), lpReserved, lpType, lpData,
                    lpcbData, false);
}

LONG RegQueryValueExA(HKEY hKey, const char* lpValueName, DWORD* lpReserved, DWORD* lpType,
                      std::uint8_t* lpData, DWORD* lpcbData) {
  return QueryValue(hKey, registry_internal::AnsiToWide(lpValueName), lpReserved, lpType, lpData,
                    lpcbData, true);
}

// The reserved parameter is ignored, unlike the query's, which must be null.
LONG RegSetValueExW(HKEY hKey, const WCHAR* lpValueName, DWORD, DWORD dwType,
                    const std::uint8_t* lpData, DWORD cbData) {
  return SetValue(hKey, registry_internal::WideView(lpValueName), dwType, lpData, cbData);
}

LONG RegSetValueExA(HKEY hKey, const char* lpValueName, DWORD, DWORD dwType,
                    const std::uint8_t* lpData, DWORD cbData) {
  const std::u16string name = registry_internal::AnsiToWide(lpValueName);
  // Only string types that come with data are converted from ANSI. Other types and null data pass
  // through byte for byte.
  if (!registry_internal::IsStringType(dwType) || !lpData) {
    return SetValue(hKey, name, dwType, lpData, cbData);
  }
  const std::u16string wide = registry_internal::AnsiBytesToWide(lpData, cbData);
  // The size is counted in UTF-16 units times two. Example: a conversion that yields 6 units
  // stores 12 bytes, whatever cbData was.
  return SetValue(hKey, name, dwType, reinterpret_cast<const std::uint8_t*>(wide.data()),
                  static_cast<DWORD>(wide.size() * 2));
}

LONG RegDeleteValueW(HKEY hKey, const WCHAR* lpValueName) {
  return DeleteValue(hKey, registry_internal::WideView(lpValueName));
}

LONG RegDeleteValueA(HKEY hKey, const char* lpValueName) {
  return DeleteValue(hKey, registry_internal::AnsiToWide(lpValueName));
}

}  // namespace plat
