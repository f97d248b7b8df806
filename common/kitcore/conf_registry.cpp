// The registry object: opening and creating keys through the root map, values, enumeration,
// deletion, the current-user mapping and remote connections.
#include <mutex>
#include <string>
#include <vector>

#include "common/foundation/text_conversions.h"
#include "common/kitcore/conf_registry_impl.h"

namespace {

using plat::HKEY;
using plat::REGSAM;

constexpr REGSAM kReadWriteAccess = plat::KEY_READ | plat::KEY_WRITE;  // 0x2001F
// The extra access of DeleteValue's existence test: the key must allow setting values.
constexpr REGSAM kDeleteValueAccess = 0x20006;
// Buffer sizes of the enumerations, in UTF-16 units: the longest value name and key name the
// registry allows, with their NUL.
constexpr std::uint32_t kValueNameUnits = 16384;
constexpr std::uint32_t kKeyNameUnits = 256;

// A predefined root value, also in its sign-extended 64-bit form.
bool IsPredefinedRoot(HKEY key) {
  const auto value = reinterpret_cast<std::uintptr_t>(key);
  const std::uintptr_t high = value >> 32;
  const std::uintptr_t low = value & 0xFFFFFFFFu;
  return (high == 0 || high == 0xFFFFFFFFu) && low >= 0x80000000u && low <= 0x800000FFu;
}

// Deletes every value of an open key, through a handle of its own that may set values (opened
// only for a key that has values): always the first one, since each deletion moves the next one
// to index 0. Only the names are asked for, so a value of any size is found.
std::uint32_t DeleteValuesOf(HKEY key) {
  HKEY writable = nullptr;
  std::uint32_t status = 0;
  char16_t name[kValueNameUnits];
  while (status == 0) {
    plat::DWORD length = kValueNameUnits;
    status = ConfRegistryStatus(
        plat::RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
    if (status == kConfRegNoMoreItems) {
      status = 0;
      break;
    }
    if (status == 0 && !writable) {
      status = ConfRegistryStatus(
          plat::RegOpenKeyExW(key, u"", 0, plat::KEY_READ | kDeleteValueAccess, &writable));
    }
    if (status == 0) {
      const std::u16string value(name, length);
      status = ConfRegistryStatus(plat::RegDeleteValueW(writable, value.c_str()));
    }
  }
  if (writable) plat::RegCloseKey(writable);
  return status;
}

}  // namespace

std::uint32_t HKeyHashOf::operator()(HKEY key) const {
  const auto value = reinterpret_cast<std::uintptr_t>(key);
  return HashBytes(&value, sizeof(value));
}

ConfRegistryC::ConfRegistryC(std::uint32_t platform_code, std::uint32_t major_version,
                             std::uint32_t minor_version, std::uint32_t service_pack_major)
    : platform_code_(platform_code),
      major_version_(major_version),
      minor_version_(minor_version),
      service_pack_major_(service_pack_major) {}

ConfRegistryC::~ConfRegistryC() {
  // The mapped keys were opened by this object and are closed with it.
  HKeyMapC::IteratorT iterator(&root_map_);
  for (auto entry = iterator.Next(); entry; entry = iterator.Next()) {
    plat::RegCloseKey(*entry.Value());
  }
  root_map_.DeleteAll();
}

HKEY ConfRegistryC::MappedRoot(HKEY root) const {
  std::shared_lock guard(map_lock_);
  HKEY* mapped = const_cast<HKeyMapC&>(root_map_).FindValue(root);
  return mapped ? *mapped : root;
}

REGSAM ConfRegistryC::ViewAccess(REGSAM access) const {
  const bool wow64_default =
      major_version_ == 5 &&
      (minor_version_ == 1 || (minor_version_ == 2 && service_pack_major_ == 0));
  if (wow64_default && !(access & plat::KEY_WOW64_64KEY)) access |= plat::KEY_WOW64_32KEY;
  return access;
}

std::uint32_t ConfRegistryC::OpenMapped(HKEY root, const StringC& path, REGSAM access,
                                        bool adjust_view, bool create, HKEY* key) {
  *key = nullptr;
  if (adjust_view) access = ViewAccess(access);
  WideStringBufC wide_path(path);
  // The mapped key is used while the lock is held, so MapCurrentUser cannot close it meanwhile.
  std::shared_lock guard(map_lock_);
  HKEY* mapped = root_map_.FindValue(root);
  if (mapped) root = *mapped;
  plat::LONG result;
  if (create) {
    result = plat::RegCreateKeyExW(root, wide_path.Text(), 0, u"", plat::REG_OPTION_NON_VOLATILE,
                                   access, nullptr, key, nullptr);
  } else {
    result = plat::RegOpenKeyExW(root, wide_path.Text(), 0, access, key);
  }
  if (result != 0) *key = nullptr;
  return ConfRegistryStatus(result);
}

std::uint32_t ConfRegistryC::TestKey(HKEY root, const StringC& path, const StringC& value_name,
                                     HKEY* key, REGSAM extra_access) {
  if (key) *key = nullptr;
  HKEY opened = nullptr;
  std::uint32_t status =
      OpenMapped(root, path, plat::KEY_READ | extra_access, true, false, &opened);
  if (status != 0) return status;
  if (!value_name.IsEmpty()) {
    WideStringBufC name(value_name);
    status = ConfRegistryStatus(
        plat::RegQueryValueExW(opened, name.Text(), nullptr, nullptr, nullptr, nullptr));
  }
  if (key) {
    *key = opened;
  } else {
    plat::RegCloseKey(opened);
  }
  return status;
}

std::uint32_t ConfRegistryC::QueryValue(HKEY root, const StringC& path, const StringC& value_name,
                                        void* data, std::uint32_t* size, std::uint32_t* type) {
  HKEY key = nullptr;
  std::uint32_t status = OpenMapped(root, path, plat::KEY_READ, true, false, &key);
  if (status != 0) return status;
  WideStringBufC name(value_name);
  plat::DWORD value_type = 0;
  plat::DWORD value_size = 0;
  plat::LONG result;
  if (data && size) {
    value_size = *size;
    result = plat::RegQueryValueExW(key, name.Text(), nullptr, &value_type,
                                    static_cast<std::uint8_t*>(data), &value_size);
  } else {
    result = plat::RegQueryValueExW(key, name.Text(), nullptr, &value_type, nullptr, &value_size);
  }
  status = ConfRegistryStatus(result);
  if (status == 0) {
    if (size) *size = value_size;
    if (type) *type = value_type;
  }
  plat::RegCloseKey(key);
  return status;
}

std::uint32_t ConfRegistryC::OpenKey(HKEY root, const StringC& path, HKEY* key) {
  if (!key) return kConfRegInvalidParameter;
  return OpenMapped(root, path, plat::KEY_READ, true, false, key);
}

std::uint32_t ConfRegistryC::OpenKeyWithAccess(HKEY root, const StringC& path, REGSAM access,
                                               HKEY* key) {
  if (!key) return kConfRegInvalidParameter;
  return OpenMapped(root, path, access, true, false, key);
}

std::uint32_t ConfRegistryC::EnumValue(HKEY key, std::uint32_t index, StringC* name,
                                       std::uint32_t* type, void* data, std::uint32_t* size) {
  char16_t name_buffer[kValueNameUnits];
  plat::DWORD name_units = kValueNameUnits;
  const std::uint32_t status = ConfRegistryStatus(plat::RegEnumValueW(
      key, index, name_buffer, &name_units, nullptr, type, static_cast<std::uint8_t*>(data), size));
  if (status == 0 && name) *name = FromUtf16(std::u16string_view(name_buffer, name_units));
  return status;
}

std::uint32_t ConfRegistryC::EnumKey(HKEY key, std::uint32_t index, StringC* name) {
  char16_t name_buffer[kKeyNameUnits];
  plat::DWORD name_units = kKeyNameUnits;
  const std::uint32_t status = ConfRegistryStatus(plat::RegEnumKeyExW(
      key, index, name_buffer, &name_units, nullptr, nullptr, nullptr, nullptr));
  if (status == 0 && name) *name = FromUtf16(std::u16string_view(name_buffer, name_units));
  return status;
}

std::uint32_t ConfRegistryC::CloseKey(HKEY key) {
  return ConfRegistryStatus(plat::RegCloseKey(key));
}

std::uint32_t ConfRegistryC::CreateKey(HKEY root, const StringC& path, HKEY* key) {
  HKEY created = nullptr;
  const std::uint32_t status = OpenMapped(root, path, kReadWriteAccess, true, true, &created);
  if (key) {
    *key = created;
  } else if (created) {
    plat::RegCloseKey(created);
  }
  return status;
}

std::uint32_t ConfRegistryC::WriteValue(HKEY root, const StringC& path, const StringC& value_name,
                                        std::uint32_t type, const void* data, std::uint32_t size) {
  HKEY key = nullptr;
  std::uint32_t status = CreateKey(root, path, &key);
  if (status != 0) return status;
  WideStringBufC name(value_name);
  status = ConfRegistryStatus(plat::RegSetValueExW(key, name.Text(), 0, type,
                                                   static_cast<const std::uint8_t*>(data), size));
  plat::RegCloseKey(key);
  return status;
}

std::uint32_t ConfRegistryC::WriteString(HKEY root, const StringC& path, const StringC& value_name,
                                         const StringC& text) {
  WideStringBufC wide(text);
  // The buffer is NUL-terminated; its length is in bytes.
  return WriteValue(root, path, value_name, plat::REG_SZ, wide.Text(), wide.Length() + 2);
}

std::uint32_t ConfRegistryC::WriteStringArray(HKEY root, const StringC& path,
                                              const StringC& value_name,
                                              const StringArrayC& array) {
  std::vector<char16_t> data;
  for (std::uint32_t i = 0; i < array.Count(); ++i) {
    const StringC& element = *array.At(i);
    if (element.IsEmpty()) continue;  // an empty string would end the list
    WideStringBufC wide(element);
    data.insert(data.end(), wide.Text(), wide.Text() + wide.Length() / 2);
    data.push_back(0);
  }
  data.push_back(0);
  return WriteValue(root, path, value_name, plat::REG_MULTI_SZ, data.data(),
                    static_cast<std::uint32_t>(data.size() * 2));
}

std::uint32_t ConfRegistryC::WriteDWord(HKEY root, const StringC& path, const StringC& value_name,
                                        std::uint32_t value) {
  const std::uint8_t bytes[4] = {
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return WriteValue(root, path, value_name, plat::REG_DWORD, bytes, sizeof(bytes));
}

std::uint32_t ConfRegistryC::DeleteValue(HKEY root, const StringC& path,
                                         const StringC& value_name) {
  HKEY key = nullptr;
  std::uint32_t status = TestKey(root, path, value_name, &key, kDeleteValueAccess);
  if (status == 0) {
    WideStringBufC name(value_name);
    status = ConfRegistryStatus(plat::RegDeleteValueW(key, name.Text()));
  }
  if (key) plat::RegCloseKey(key);
  return status;
}

std::uint32_t ConfRegistryC::DeleteKeyOnly(HKEY root, const StringC& path) {
  WideStringBufC wide_path(path);
  std::shared_lock guard(map_lock_);
  HKEY* mapped = root_map_.FindValue(root);
  if (mapped) root = *mapped;
  return ConfRegistryStatus(plat::RegDeleteKeyW(root, wide_path.Text()));
}

std::uint32_t ConfRegistryC::DeleteKey(HKEY root, const StringC& path, bool recursive) {
  if (recursive && platform_code_ == 4) return DeleteTree(root, path);
  if (recursive) return DeleteKeyOnly(root, path);
  return DeleteIfEmpty(root, path);
}

// Each key is opened through its parent's handle; its values go, then its first sub-key until it
// has none, then the key itself. Time grows with the keys of the tree and memory with its depth,
// whatever the depth (full paths from the root, or recursion, would cost the square of it).
std::uint32_t ConfRegistryC::DeleteTree(HKEY root, const StringC& path) {
  // A root itself can never be deleted; emptying it first would destroy a whole hive for a
  // deletion that then fails.
  if (path.IsEmpty() && (IsPredefinedRoot(root) || MappedRoot(root) != root)) {
    return kConfRegAccessDenied;
  }
  struct LevelT {
    HKEY key;
    std::u16string name;  // below the level above (unused for the top, deleted by its path)
    bool values_deleted;
  };
  std::vector<LevelT> levels;
  {
    HKEY top = nullptr;
    const std::uint32_t status = OpenMapped(root, path, plat::KEY_READ, false, false, &top);
    if (status != 0) return status;
    levels.push_back({top, std::u16string(), false});
  }
  std::uint32_t status = 0;
  char16_t name[kKeyNameUnits];
  while (!levels.empty() && status == 0) {
    LevelT& level = levels.back();
    if (!level.values_deleted) {
      status = DeleteValuesOf(level.key);
      level.values_deleted = true;
      continue;
    }
    plat::DWORD length = kKeyNameUnits;
    status = ConfRegistryStatus(
        plat::RegEnumKeyExW(level.key, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
    if (status == 0) {
      HKEY child = nullptr;
      const std::u16string child_name(name, length);
      status = ConfRegistryStatus(
          plat::RegOpenKeyExW(level.key, child_name.c_str(), 0, plat::KEY_READ, &child));
      if (status == 0) levels.push_back({child, child_name, false});
      continue;
    }
    if (status != kConfRegNoMoreItems) break;
    status = levels.size() > 1 ? ConfRegistryStatus(plat::RegDeleteKeyW(
                                     levels[levels.size() - 2].key, level.name.c_str()))
                               : 0;
    plat::RegCloseKey(level.key);
    levels.pop_back();
  }
  for (const LevelT& level : levels) plat::RegCloseKey(level.key);
  return status != 0 ? status : DeleteKeyOnly(root, path);
}

std::uint32_t ConfRegistryC::DeleteIfEmpty(HKEY root, const StringC& path) {
  HKEY key = nullptr;
  const std::uint32_t status = OpenMapped(root, path, plat::KEY_READ, false, false, &key);
  if (status != 0) return status;
  bool empty = EnumKey(key, 0, nullptr) == kConfRegNoMoreItems;
  if (empty) empty = EnumValue(key, 0, nullptr, nullptr, nullptr, nullptr) == kConfRegNoMoreItems;
  plat::RegCloseKey(key);
  // A key with a sub-key or a value, or one that cannot be looked into, stays.
  return empty ? DeleteKeyOnly(root, path) : kConfRegAccessDenied;
}

std::uint32_t ConfRegistryC::MapCurrentUser(const StringC& sid) {
  HKEY key = nullptr;
  if (!sid.IsEmpty()) {
    WideStringBufC wide_sid(sid);
    const std::uint32_t status = ConfRegistryStatus(
        plat::RegOpenKeyExW(plat::HKEY_USERS, wide_sid.Text(), 0, plat::KEY_ALL_ACCESS, &key));
    if (status != 0) return status;
  }
  HKEY old_key = nullptr;
  {
    std::unique_lock guard(map_lock_);
    HKeyMapC::ElementT* old_entry =
        static_cast<HKeyMapC::ElementT*>(root_map_.Remove(&plat::HKEY_CURRENT_USER));
    if (old_entry) {
      old_key = old_entry->GetValue();
      delete old_entry;
    }
    if (key) {
      // Nothing with this key is left in the map, so the result holds no element to delete.
      (void)root_map_.Set(plat::HKEY_CURRENT_USER, key);
    }
  }
  if (old_key) plat::RegCloseKey(old_key);
  return 0;
}

std::uint32_t ConfRegistryC::ConnectRemote(const StringC& machine, HKEY root, HKEY* key) {
  if (!key) return kConfRegInvalidParameter;
  *key = nullptr;
  WideStringBufC name(StringC::FromText("\\\\", kEncAscii) + machine);
  const std::uint32_t status =
      ConfRegistryStatus(plat::RegConnectRegistryW(name.Text(), root, key));
  if (status != 0) *key = nullptr;
  return status;
}
