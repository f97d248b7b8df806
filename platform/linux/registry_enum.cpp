// Enumerating sub-keys and values, and describing a key.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/linux/fs_internal.h"
#include "platform/linux/registry_internal.h"

namespace plat {

using registry_internal::KeyInfoRecord;
using registry_internal::KeyKind;
using registry_internal::KeyObject;
using registry_internal::SubKeyRecord;
using registry_internal::ValueRecord;

namespace {

// A name in the form a W or an A call gives it: UTF-16 units or system code page bytes.
template <typename Char>
std::basic_string<Char> AsCallerText(const std::u16string& text);

// W calls get the record's UTF-16 text unchanged, so their counts are in UTF-16 units.
template <>
std::u16string AsCallerText<char16_t>(const std::u16string& text) {
  return text;
}

// A calls convert with fs::WideToAnsi before StoreName measures the text, so their counts are
// measured on the converted string.
template <>
std::string AsCallerText<char>(const std::u16string& text) {
  return fs::WideToAnsi(text);
}

// Copies a name with its NUL when *count (in characters, NUL included) allows; else
// ERROR_MORE_DATA and the count is left alone. On success *count is the length without NUL.
template <typename Char>
bool StoreName(const std::basic_string<Char>& name, Char* buffer, DWORD* count) {
  // Example: the name "Run" with *count 3 fails, because 3 + 1 > 3, so the caller must pass 4. On
  // success *count becomes 3.
  if (name.size() + 1 > *count) return false;
  // An empty name copies no bytes but still gets its NUL, so *count must be at least 1.
  std::memcpy(buffer, name.data(), name.size() * sizeof(Char));
  buffer[name.size()] = Char{};
  *count = static_cast<DWORD>(name.size());
  return true;
}

// A null time pointer is skipped, so every caller may leave the last write time out.
void StoreFileTime(std::uint64_t written, FILETIME* time) {
  if (time) *time = UInt64ToFileTime(written);
}

// The user hives of the last enumeration of HKEY_USERS: an enumeration lists the folder once (at
// index 0, or when the list is older than a second), not once per index, which would cost the
// square of a folder that any user can fill.
struct UserHiveList {
  // Serializes every thread enumerating HKEY_USERS, since all handles share this one list.
  std::mutex lock;
  std::vector<std::u16string> hives;
  // When hives was last filled, compared against the one-second limit in EnumSubKey.
  std::chrono::steady_clock::time_point listed;
};

// Keys other than the HKEY_USERS root go straight to their hive. The root's entries carry only a
// name, with no class text and a zero write time.
DWORD EnumSubKey(const KeyObject& key, DWORD index, SubKeyRecord* out) {
  if (key.kind != KeyKind::kUsersRoot) return key.hive->EnumSubKey(key.id, index, out);
  // Allocated once and never deleted, so the list and its mutex stay valid until the process ends.
  static UserHiveList* list = new UserHiveList;
  std::lock_guard guard(list->lock);
  const auto now = std::chrono::steady_clock::now();
  // An enumeration that pauses for over a second between indices lists the folder again, so later
  // indices refer to the new list.
  if (index == 0 || now - list->listed > std::chrono::seconds(1)) {
    list->hives = registry_internal::ListUserHives();
    list->listed = now;
  }
  const std::vector<std::u16string>& hives = list->hives;
  if (index >= hives.size()) return ERROR_NO_MORE_ITEMS;
  // The name is copied out while the lock is held, because another thread may replace hives as
  // soon as it is released.
  out->name = hives[index];
  out->class_text.clear();
  out->written = 0;
  return ERROR_SUCCESS;
}

// The name and its count are required, reserved must be null, and a class buffer needs a class
// count. The name is stored before the class, so if only the class does not fit, ERROR_MORE_DATA
// returns with the name and *name_count already written.
template <typename Char>
LONG EnumKey(HKEY handle, DWORD index, Char* name, DWORD* name_count, DWORD* reserved,
             Char* class_buffer, DWORD* class_count, FILETIME* written) {
  if (!name || !name_count || reserved || (class_buffer && !class_count)) {
    return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  }
  KeyObject key;
  DWORD rc = registry_internal::ResolveWithRights(handle, KEY_ENUMERATE_SUB_KEYS, &key);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  SubKeyRecord record;
  rc = EnumSubKey(key, index, &record);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  const std::basic_string<Char> key_name = AsCallerText<Char>(record.name);
  const std::basic_string<Char> class_text = AsCallerText<Char>(record.class_text);
  if (!StoreName(key_name, name, name_count)) return static_cast<LONG>(ERROR_MORE_DATA);
  if (class_buffer) {
    if (!StoreName(class_text, class_buffer, class_count)) {
      return static_cast<LONG>(ERROR_MORE_DATA);
    }
  } else if (class_count) {
    *class_count = static_cast<DWORD>(class_text.size());
  }
  StoreFileTime(record.written, written);
  return ERROR_SUCCESS;
}

// Needs KEY_QUERY_VALUE. The HKEY_USERS root holds no values, so every index there reports
// ERROR_NO_MORE_ITEMS.
template <typename Char>
LONG EnumValue(HKEY handle, DWORD index, Char* name, DWORD* name_count, DWORD* reserved,
               DWORD* type, std::uint8_t* data, DWORD* size) {
  if (!name || !name_count || reserved || (data && !size)) {
    return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  }
  KeyObject key;
  DWORD rc = registry_internal::ResolveWithRights(handle, KEY_QUERY_VALUE, &key);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  if (key.kind == KeyKind::kUsersRoot) return static_cast<LONG>(ERROR_NO_MORE_ITEMS);
  ValueRecord record;
  rc = key.hive->EnumValue(key.id, index, &record);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  const std::basic_string<Char> value_name = AsCallerText<Char>(record.name);
  // A calls get the data as DataForAnsi renders it for the value's type, so the sizes below are
  // those of the converted bytes. W calls get the stored bytes.
  const std::vector<std::uint8_t> bytes =
      std::is_same_v<Char, char> ? registry_internal::DataForAnsi(record.type, record.data)
                                 : record.data;
  const auto needed = static_cast<DWORD>(bytes.size());
  // The type is reported even when ERROR_MORE_DATA follows.
  if (type) *type = record.type;
  // When the name does not fit, the needed data size is still reported and no data is copied.
  if (!StoreName(value_name, name, name_count)) {
    if (size) *size = needed;
    return static_cast<LONG>(ERROR_MORE_DATA);
  }
  if (data) {
    // Example: a needed size of 10 against *size 8 sets *size to 10 and fails, with the name
    // already stored.
    if (*size < needed) {
      *size = needed;
      return static_cast<LONG>(ERROR_MORE_DATA);
    }
    // Zero-length data skips the copy.
    if (needed) std::memcpy(data, bytes.data(), needed);
  }
  // With data null, a non-null size alone learns the needed byte count.
  if (size) *size = needed;
  return ERROR_SUCCESS;
}

// Unlike enumeration, this lists the user hives afresh on each call. Only the sub-key count and
// the longest name (in UTF-16 units) are set; the other fields keep KeyInfoRecord's defaults.
DWORD QueryInfo(const KeyObject& key, KeyInfoRecord* info) {
  if (key.kind != KeyKind::kUsersRoot) return key.hive->QueryInfo(key.id, info);
  std::vector<std::u16string> hives = registry_internal::ListUserHives();
  info->sub_keys = static_cast<DWORD>(hives.size());
  for (const std::u16string& sid : hives) {
    info->max_sub_key_name = std::max(info->max_sub_key_name, static_cast<DWORD>(sid.size()));
  }
  return ERROR_SUCCESS;
}

// Every output pointer is optional; reserved must be null. Resolving needs KEY_QUERY_VALUE.
template <typename Char>
LONG QueryInfoKey(HKEY handle, Char* class_buffer, DWORD* class_count, DWORD* reserved,
                  DWORD* sub_keys, DWORD* max_sub_key, DWORD* max_class, DWORD* values,
                  DWORD* max_value_name, DWORD* max_value, DWORD* security_size,
                  FILETIME* written) {
  if (reserved || (class_buffer && !class_count)) {
    return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  }
  KeyObject key;
  DWORD rc = registry_internal::ResolveWithRights(handle, KEY_QUERY_VALUE, &key);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  KeyInfoRecord info;
  rc = QueryInfo(key, &info);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  const std::basic_string<Char> class_text = AsCallerText<Char>(info.class_text);
  if (class_buffer) {
    // Unlike in EnumKey, a class that does not fit reports its length without NUL. Example: the
    // class "abc" with a count of 3 fails and sets the count to 3, so the caller must pass 4.
    if (!StoreName(class_text, class_buffer, class_count)) {
      *class_count = static_cast<DWORD>(class_text.size());
      return static_cast<LONG>(ERROR_MORE_DATA);
    }
  } else if (class_count) {
    *class_count = static_cast<DWORD>(class_text.size());
  }
  if (sub_keys) *sub_keys = info.sub_keys;
  if (max_sub_key) *max_sub_key = info.max_sub_key_name;
  if (max_class) *max_class = info.max_class;
  if (values) *values = info.values;
  if (max_value_name) *max_value_name = info.max_value_name;
  if (max_value) *max_value = info.max_value_data;
  // A security descriptor size of zero is always reported.
  if (security_size) *security_size = 0;
  StoreFileTime(info.written, written);
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, WCHAR* lpName, DWORD* lpcchName, DWORD* lpReserved,
                   WCHAR* lpClass, DWORD* lpcchClass, FILETIME* lpftLastWriteTime) {
  return EnumKey<char16_t>(hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass,
                           lpftLastWriteTime);
}

LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, char* lpName, DWORD* lpcchName, DWORD* lpReserved,
                   char* lpClass, DWORD* lpcchClass, FILETIME* lpftLastWriteTime) {
  return EnumKey<char>(hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass,
                       lpftLastWriteTime);
}

// The count is taken by value, and its address is passed on, so the stored name length is not
// returned. No class or write time is requested.
LONG RegEnumKeyW(HKEY hKey, DWORD dwIndex, WCHAR* lpName, DWORD cchName) {
  return EnumKey<char16_t>(hKey, dwIndex, lpName, &cchName, nullptr, nullptr, nullptr, nullptr);
}

// Same as RegEnumKeyW, in system code page bytes.
LONG RegEnumKeyA(HKEY hKey, DWORD dwIndex, char* lpName, DWORD cchName) {
  return EnumKey<char>(hKey, dwIndex, lpName, &cchName, nullptr, nullptr, nullptr, nullptr);
}

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, WCHAR* lpValueName, DWORD* lpcchValueName,
                   DWORD* lpReserved, DWORD* lpType, std::uint8_t* lpData, DWORD* lpcbData) {
  return EnumValue<char16_t>(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData,
                             lpcbData);
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, char* lpValueName, DWORD* lpcchValueName,
                   DWORD* lpReserved, DWORD* lpType, std::uint8_t* lpData, DWORD* lpcbData) {
  return EnumValue<char>(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData,
                         lpcbData);
}

// Wrappers pass every argument through to the shared template, chosen by character type.
LONG RegQueryInfoKeyW(HKEY hKey, WCHAR* lpClass, DWORD* lpcchClass, DWORD* lpReserved,
                      DWORD* lpcSubKeys, DWORD* lpcbMaxSubKeyLen, DWORD* lpcbMaxClassLen,
                      DWORD* lpcValues, DWORD* lpcbMaxValueNameLen, DWORD* lpcbMaxValueLen,
                      DWORD* lpcbSecurityDescriptor, FILETIME* lpftLastWriteTime) {
  return QueryInfoKey<char16_t>(hKey, lpClass, lpcchClass, lpReserved, lpcSubKeys, lpcbMaxSubKeyLen,
                                lpcbMaxClassLen, lpcValues, lpcbMaxValueNameLen, lpcbMaxValueLen,
                                lpcbSecurityDescriptor, lpftLastWriteTime);
}

LONG RegQueryInfoKeyA(HKEY hKey, char* lpClass, DWORD* lpcchClass, DWORD* lpReserved,
                      DWORD* lpcSubKeys, DWORD* lpcbMaxSubKeyLen, DWORD* lpcbMaxClassLen,
                      DWORD* lpcValues, DWORD* lpcbMaxValueNameLen, DWORD* lpcbMaxValueLen,
                      DWORD* lpcbSecurityDescriptor, FILETIME* lpftLastWriteTime) {
  return QueryInfoKey<char>(hKey, lpClass, lpcchClass, lpReserved, lpcSubKeys, lpcbMaxSubKeyLen,
                            lpcbMaxClassLen, lpcValues, lpcbMaxValueNameLen, lpcbMaxValueLen,
                            lpcbSecurityDescriptor, lpftLastWriteTime);
}

}  // namespace plat
