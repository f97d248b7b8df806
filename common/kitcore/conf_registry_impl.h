// The registry object of the library (ConfRegistryC) behind the ConfRegistryI of
// common/kitcore_api/conf_registry.h, and the mapping of Win32 results onto its status codes.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>

#include "common/foundation/arrays.h"
#include "common/foundation/hash_table.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/string_hash.h"
#include "common/kitcore_api/conf_registry.h"
#include "platform/registry.h"

// The status of a Win32 result of a registry call: 0 for 0, the table's status for a listed
// error, kConfRegOperationFailed for any other.
std::uint32_t ConfRegistryStatus(plat::LONG win32_result);
// The default message text of a status of the table above (severity letter e), or null for a
// status that is not one of them.
const char* ConfRegistryDefaultText(std::uint32_t status);

// Hash policy of the root map: the key's value.
struct HKeyHashOf {
  std::uint32_t operator()(plat::HKEY key) const;
};
struct HKeyEqualOf {
  bool operator()(plat::HKEY a, plat::HKEY b) const { return a == b; }
};

class ConfRegistryC : public ConfRegistryI {
 public:
  // Root value to the open key that stands in for it.
  using HKeyMapC = HashMapM<plat::HKEY, plat::HKEY, HKeyHashOf, HKeyEqualOf>;

  // The platform code and versions of the operating system, as OsVersionC gives them: they decide
  // the WOW64 view asked for and how recursive deletion works.
  ConfRegistryC(std::uint32_t platform_code, std::uint32_t major_version,
                std::uint32_t minor_version, std::uint32_t service_pack_major);
  // Closes the keys of the root map.
  ~ConfRegistryC() override;
  ConfRegistryC(const ConfRegistryC&) = delete;
  ConfRegistryC& operator=(const ConfRegistryC&) = delete;

  std::uint32_t TestKey(plat::HKEY root, const StringC& path, const StringC& value_name,
                        plat::HKEY* key, plat::REGSAM extra_access) override;
  std::uint32_t QueryValue(plat::HKEY root, const StringC& path, const StringC& value_name,
                           void* data, std::uint32_t* size, std::uint32_t* type) override;
  std::uint32_t ReadString(plat::HKEY root, const StringC& path, const StringC& value_name,
                           StringC* text) override;
  std::uint32_t ReadStringArray(plat::HKEY root, const StringC& path, const StringC& value_name,
                                std::unique_ptr<StringArrayC>* array) override;
  std::uint32_t ReadDWord(plat::HKEY root, const StringC& path, const StringC& value_name,
                          std::int32_t* value) override;
  std::uint32_t OpenKey(plat::HKEY root, const StringC& path, plat::HKEY* key) override;
  std::uint32_t EnumValue(plat::HKEY key, std::uint32_t index, StringC* name, std::uint32_t* type,
                          void* data, std::uint32_t* size) override;
  std::uint32_t EnumKey(plat::HKEY key, std::uint32_t index, StringC* name) override;
  std::uint32_t CloseKey(plat::HKEY key) override;
  std::uint32_t CreateKey(plat::HKEY root, const StringC& path, plat::HKEY* key) override;
  std::uint32_t WriteValue(plat::HKEY root, const StringC& path, const StringC& value_name,
                           std::uint32_t type, const void* data, std::uint32_t size) override;
  std::uint32_t WriteString(plat::HKEY root, const StringC& path, const StringC& value_name,
                            const StringC& text) override;
  std::uint32_t WriteStringArray(plat::HKEY root, const StringC& path, const StringC& value_name,
                                 const StringArrayC& array) override;
  std::uint32_t WriteDWord(plat::HKEY root, const StringC& path, const StringC& value_name,
                           std::uint32_t value) override;
  std::uint32_t DeleteValue(plat::HKEY root, const StringC& path,
                            const StringC& value_name) override;
  std::uint32_t DeleteKey(plat::HKEY root, const StringC& path, bool recursive) override;
  std::uint32_t SplitPath(const StringC& text, plat::HKEY* root, StringC* path,
                          StringC* value_name) const override;
  plat::HKEY ParseRoot(const StringC& name) const override;
  StringC RootLongName(plat::HKEY root) const override;
  StringC RootShortName(plat::HKEY root) const override;
  std::uint32_t MapCurrentUser(const StringC& sid) override;
  std::uint32_t ConnectRemote(const StringC& machine, plat::HKEY root, plat::HKEY* key) override;
  std::uint32_t OpenKeyWithAccess(plat::HKEY root, const StringC& path, plat::REGSAM access,
                                  plat::HKEY* key) override;
  std::uint32_t CloseKeyAlias(plat::HKEY key) override { return CloseKey(key); }

  // The key that stands in for the root in this object's operations: the mapped key, else the
  // root itself.
  plat::HKEY MappedRoot(plat::HKEY root) const;
  // The access asked for an open or create: on version 5.1, and 5.2 without a service pack,
  // KEY_WOW64_32KEY is added unless the 64-bit view is asked for.
  plat::REGSAM ViewAccess(plat::REGSAM access) const;
  // Bytes of the buffer that the typed reads use for a value of the size: room for the value and
  // two 16-bit zeros after it at an even offset, ((size + 3) | 1) + 1. Computed in 64 bits, so a
  // size near 4 GiB cannot wrap to a small buffer.
  static std::uint64_t ReadBufferBytes(std::uint32_t value_size);

 private:
  // Opens (or creates) root\path through the root map; adjust_view applies ViewAccess.
  std::uint32_t OpenMapped(plat::HKEY root, const StringC& path, plat::REGSAM access,
                           bool adjust_view, bool create, plat::HKEY* key);
  // The read loop of ReadString, ReadStringArray and ReadDWord: the value's bytes in *buffer,
  // which holds at least four bytes more than *size, so terminators can be placed after them.
  std::uint32_t ReadRaw(plat::HKEY root, const StringC& path, const StringC& value_name,
                        std::unique_ptr<char16_t[]>* buffer, std::uint32_t* size,
                        std::uint32_t* type);
  std::uint32_t DeleteTree(plat::HKEY root, const StringC& path);
  std::uint32_t DeleteIfEmpty(plat::HKEY root, const StringC& path);
  // RegDeleteKeyW on root\path through the root map.
  std::uint32_t DeleteKeyOnly(plat::HKEY root, const StringC& path);

  // MapCurrentUser changes the map while other threads may be opening keys through it: lookups
  // and the use of a mapped key hold the lock shared, a change holds it exclusively.
  mutable std::shared_mutex map_lock_;
  HKeyMapC root_map_;
  std::uint32_t platform_code_;
  std::uint32_t major_version_;
  std::uint32_t minor_version_;
  std::uint32_t service_pack_major_;
};
