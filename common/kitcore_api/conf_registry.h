// The registry object: one way for every program of the suite to read and write the registry by a
// root key, a key path and a value name given as text. Reads always give text, numbers or text
// arrays; every result is a status of module 0x137 instead of a Win32 error. The object also
// parses and prints root-key names, splits full text paths (HKLM\Software\Key\Value), connects to
// another machine's registry, and can make HKEY_CURRENT_USER stand for another user's hive.
//
// The configuration object (configuration.h) owns the process's instance. Keys handed out belong
// to the caller, who closes them with CloseKey.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/registry.h"

class StringArrayC;
class StringC;

// Status codes of the registry object. Win32 results of the registry calls map onto them through
// ConfRegistryStatus; 0 stays 0.
inline constexpr std::uint32_t kConfRegOperationFailed = 0xE1370065;    // 31 and any unlisted error
inline constexpr std::uint32_t kConfRegNoMoreItems = 0xE1370066;        // 259
inline constexpr std::uint32_t kConfRegMoreData = 0xE1370067;           // 234
inline constexpr std::uint32_t kConfRegNoSystemResources = 0xE1370068;  // 1450
inline constexpr std::uint32_t kConfRegFileNotFound = 0xE1370069;       // 2
inline constexpr std::uint32_t kConfRegAccessDenied = 0xE137006A;       // 5
inline constexpr std::uint32_t kConfRegInvalidHandle = 0xE137006B;      // 6
inline constexpr std::uint32_t kConfRegInvalidAccess = 0xE137006C;      // 12
inline constexpr std::uint32_t kConfRegInvalidData = 0xE137006D;        // 13
inline constexpr std::uint32_t kConfRegInvalidParameter = 0xE137006E;   // 87
inline constexpr std::uint32_t kConfRegWriteFault = 0xE137006F;         // 29
inline constexpr std::uint32_t kConfRegReadFault = 0xE1370070;          // 30
inline constexpr std::uint32_t kConfRegNotEnoughMemory = 0xE1370071;    // 8
inline constexpr std::uint32_t kConfRegOutOfMemory = 0xE1370072;        // 14
inline constexpr std::uint32_t kConfRegUnsupportedType = 0xE1370073;    // 1630
inline constexpr std::uint32_t kConfRegFileExists = 0xE1370074;         // 80
inline constexpr std::uint32_t kConfRegBadNetPath = 0xE1370075;         // 53
inline constexpr std::uint32_t kConfRegBadKey = 0xE1370076;             // 1010
inline constexpr std::uint32_t kConfRegPathNotFound = 0xE1370077;       // 3

// The registry interface. A root is a predefined root value (HKEY_LOCAL_MACHINE ...) or any open
// key; path and value name are texts, the path relative to the root. Opening "for reading" asks
// for KEY_READ.
class ConfRegistryI {
 public:
  // Opens root\path with KEY_READ plus the extra access bits. When the value name is not empty,
  // the result is whether that value exists. *key (when key is not null) receives the open key
  // whatever the value check said (null when the open failed); otherwise the key is closed.
  [[nodiscard]] virtual std::uint32_t TestKey(plat::HKEY root, const StringC& path,
                                              const StringC& value_name, plat::HKEY* key,
                                              plat::REGSAM extra_access) = 0;
  // With data and size, reads the value into data (*size bytes at most); with either of them
  // null, asks only for the size and the type. On success *size and *type (where given) receive
  // the value's size in bytes and its type.
  [[nodiscard]] virtual std::uint32_t QueryValue(plat::HKEY root, const StringC& path,
                                                 const StringC& value_name, void* data,
                                                 std::uint32_t* size, std::uint32_t* type) = 0;
  // The value as text: string types up to their first NUL (a multi-string gives its first
  // string, environment references stay unexpanded), REG_DWORD as a signed decimal ("0" below 4
  // bytes), any other type as system code page bytes up to the first zero byte.
  [[nodiscard]] virtual std::uint32_t ReadString(plat::HKEY root, const StringC& path,
                                                 const StringC& value_name, StringC* text) = 0;
  // The value as a new array: the strings of a string type up to the first empty one; of any
  // other type the pieces of its bytes between zero bytes, up to the first empty one.
  [[nodiscard]] virtual std::uint32_t ReadStringArray(plat::HKEY root, const StringC& path,
                                                      const StringC& value_name,
                                                      std::unique_ptr<StringArrayC>* array) = 0;
  // The value as a number: REG_SZ parsed as an integer with automatic radix (0x10 is 16); any
  // other type its first (at most four) bytes, little-endian, the rest zero.
  [[nodiscard]] virtual std::uint32_t ReadDWord(plat::HKEY root, const StringC& path,
                                                const StringC& value_name, std::int32_t* value) = 0;
  // Opens root\path for reading; the caller closes *key with CloseKey.
  [[nodiscard]] virtual std::uint32_t OpenKey(plat::HKEY root, const StringC& path,
                                              plat::HKEY* key) = 0;
  // The value at the index of an open key: its name (when name is not null), type and data, as
  // RegEnumValueW gives them; past the last value kConfRegNoMoreItems.
  [[nodiscard]] virtual std::uint32_t EnumValue(plat::HKEY key, std::uint32_t index, StringC* name,
                                                std::uint32_t* type, void* data,
                                                std::uint32_t* size) = 0;
  // The name of the sub-key at the index of an open key; past the last kConfRegNoMoreItems.
  [[nodiscard]] virtual std::uint32_t EnumKey(plat::HKEY key, std::uint32_t index,
                                              StringC* name) = 0;
  // Closes a key handed out by the other operations.
  virtual std::uint32_t CloseKey(plat::HKEY key) = 0;
  // Creates or opens root\path with KEY_READ | KEY_WRITE; *key receives it when key is not null,
  // else it is closed.
  [[nodiscard]] virtual std::uint32_t CreateKey(plat::HKEY root, const StringC& path,
                                                plat::HKEY* key) = 0;
  // Creates the key when needed and sets the value.
  [[nodiscard]] virtual std::uint32_t WriteValue(plat::HKEY root, const StringC& path,
                                                 const StringC& value_name, std::uint32_t type,
                                                 const void* data, std::uint32_t size) = 0;
  // REG_SZ: the text as UTF-16 with its terminating zero.
  [[nodiscard]] virtual std::uint32_t WriteString(plat::HKEY root, const StringC& path,
                                                  const StringC& value_name,
                                                  const StringC& text) = 0;
  // REG_MULTI_SZ: each non-empty element with its zero, then one more zero; empty elements are
  // skipped, so an empty array writes one 16-bit zero.
  [[nodiscard]] virtual std::uint32_t WriteStringArray(plat::HKEY root, const StringC& path,
                                                       const StringC& value_name,
                                                       const StringArrayC& array) = 0;
  // REG_DWORD, 4 bytes.
  [[nodiscard]] virtual std::uint32_t WriteDWord(plat::HKEY root, const StringC& path,
                                                 const StringC& value_name,
                                                 std::uint32_t value) = 0;
  // Deletes a value that exists; the status of the existence test or of the deletion.
  [[nodiscard]] virtual std::uint32_t DeleteValue(plat::HKEY root, const StringC& path,
                                                  const StringC& value_name) = 0;
  // Deletes root\path; recursive also deletes its values and sub-keys first. Not recursive, a
  // key that has sub-keys or values is kept: kConfRegAccessDenied.
  [[nodiscard]] virtual std::uint32_t DeleteKey(plat::HKEY root, const StringC& path,
                                                bool recursive) = 0;
  // Splits a text such as HKLM\Software\Key\Value. *root: the root named before the first
  // backslash (kConfRegPathNotFound when it names none). *path: with a value name asked for,
  // the text between the first and the last backslash with its closing backslash (Software\Key\);
  // else everything after the first backslash; empty without a backslash. *value_name: the text
  // after the last backslash (kConfRegPathNotFound without a backslash). Each may be null.
  [[nodiscard]] virtual std::uint32_t SplitPath(const StringC& text, plat::HKEY* root,
                                                StringC* path, StringC* value_name) const = 0;
  // The root of a long or short root name (letter case counts); null when none matches.
  virtual plat::HKEY ParseRoot(const StringC& name) const = 0;
  // The long and short names of a root value; empty for any other key.
  virtual StringC RootLongName(plat::HKEY root) const = 0;
  virtual StringC RootShortName(plat::HKEY root) const = 0;
  // Makes HKEY_CURRENT_USER stand for HKEY_USERS\<sid> in every operation of this object; an
  // empty SID text makes it the real HKEY_CURRENT_USER again. A SID whose hive cannot be opened
  // leaves the mapping as it was and gives the open's status.
  [[nodiscard]] virtual std::uint32_t MapCurrentUser(const StringC& sid) = 0;
  // The root of a machine's registry (the name without leading backslashes); the caller closes
  // *key with CloseKey.
  [[nodiscard]] virtual std::uint32_t ConnectRemote(const StringC& machine, plat::HKEY root,
                                                    plat::HKEY* key) = 0;
  // Opens root\path with exactly the access given.
  [[nodiscard]] virtual std::uint32_t OpenKeyWithAccess(plat::HKEY root, const StringC& path,
                                                        plat::REGSAM access, plat::HKEY* key) = 0;
  // The same as CloseKey, at a slot of its own.
  virtual std::uint32_t CloseKeyAlias(plat::HKEY key) = 0;

 protected:
  // The configuration object owns the instance; callers never delete it.
  virtual ~ConfRegistryI() = default;
};
