// The registry object's status table, root-key names and the splitting of full text paths.
#include <cstdint>
#include <cstring>

#include "common/kitcore/conf_registry_impl.h"

namespace {

struct StatusEntry {
  std::uint32_t win32;
  std::uint32_t status;
  const char* text;  // default message text; "{e}" gives it the severity error
};

// Both lookups scan this table linearly: ConfRegistryStatus goes from Win32 result to status and
// ConfRegistryDefaultText goes from status to text. In each, the first matching row wins, so a
// second row for a status already listed would never give its text.
constexpr StatusEntry kStatusTable[] = {
    {31, kConfRegOperationFailed, "{e}Operation failed"},
    {259, kConfRegNoMoreItems, "{e}No more subkeys"},
    {234, kConfRegMoreData, "{e}lpName buffer is too small to receive the name of the key"},
    {1450, kConfRegNoSystemResources, "{e}No system resources"},
    {2, kConfRegFileNotFound, "{e}File not found"},
    {5, kConfRegAccessDenied, "{e}Access denied"},
    {6, kConfRegInvalidHandle, "{e}Invalid handle"},
    {12, kConfRegInvalidAccess, "{e}Invalid access"},
    {13, kConfRegInvalidData, "{e}Invalid data"},
    {87, kConfRegInvalidParameter, "{e}Invalid parameter"},
    {29, kConfRegWriteFault, "{e}Write fault"},
    {30, kConfRegReadFault, "{e}Read fault"},
    {8, kConfRegNotEnoughMemory, "{e}Not enough memory"},
    {14, kConfRegOutOfMemory, "{e}Out of memory"},
    {1630, kConfRegUnsupportedType, "{e}Unsupported type"},
    {80, kConfRegFileExists, "{e}File exists"},
    {53, kConfRegBadNetPath, "{e}Bad nework path"},
    {1010, kConfRegBadKey, "{e}Bad key"},
    {3, kConfRegPathNotFound, "{e}Path not found"},
};

// A predefined root with its two accepted names; value is compared with the bits of the HKEY
// pointer.
struct RootEntry {
  const char* long_name;
  const char* short_name;
  std::uintptr_t value;
};

constexpr RootEntry kRootTable[] = {
    {"HKEY_LOCAL_MACHINE", "HKLM", 0x80000002},    {"HKEY_USERS", "HKU", 0x80000003},
    {"HKEY_CURRENT_CONFIG", "HKCC", 0x80000005},   {"HKEY_CURRENT_USER", "HKCU", 0x80000001},
    {"HKEY_CLASSES_ROOT", "HKCR", 0x80000000},     {"HKEY_DYN_DATA", "HKDD", 0x80000006},
    {"HKEY_PERFORMANCE_DATA", "HKPD", 0x80000004}, {"HKEY_PERFORMANCE_NLSTEXT", "HKPN", 0x80000060},
    {"HKEY_PERFORMANCE_TEXT", "HKPT", 0x80000050},
};

// Each value appears once in the table, so the row found is the only one for that handle.
const RootEntry* FindRoot(plat::HKEY root) {
  for (const RootEntry& entry : kRootTable) {
    if (reinterpret_cast<std::uintptr_t>(root) == entry.value) return &entry;
  }
  return nullptr;
}

}  // namespace

// Zero passes through as success. For example, 5 gives kConfRegAccessDenied, and a result absent
// from the table, such as 999, falls to kConfRegOperationFailed.
std::uint32_t ConfRegistryStatus(plat::LONG win32_result) {
  if (win32_result == 0) return 0;
  for (const StatusEntry& entry : kStatusTable) {
    if (static_cast<plat::LONG>(entry.win32) == win32_result) return entry.status;
  }
  return kConfRegOperationFailed;
}

const char* ConfRegistryDefaultText(std::uint32_t status) {
  for (const StatusEntry& entry : kStatusTable) {
    if (entry.status == status) return entry.text;
  }
  return nullptr;
}

// The comparison is exact and case-sensitive against both columns, so "HKLM" and
// "HKEY_LOCAL_MACHINE" give the same root while "hklm" gives null.
plat::HKEY ConfRegistryC::ParseRoot(const StringC& name) const {
  UTF8StringBufC text(name);
  // A name with an embedded NUL matches nothing.
  if (std::strlen(text.Text()) != text.Length()) return nullptr;
  for (const RootEntry& entry : kRootTable) {
    if (std::strcmp(text.Text(), entry.long_name) == 0 ||
        std::strcmp(text.Text(), entry.short_name) == 0) {
      return reinterpret_cast<plat::HKEY>(entry.value);
    }
  }
  return nullptr;
}

// A handle absent from the table, such as a key opened by this object, gives an empty string.
StringC ConfRegistryC::RootLongName(plat::HKEY root) const {
  const RootEntry* entry = FindRoot(root);
  return entry ? StringC::FromText(entry->long_name, kEncAscii) : StringC();
}

StringC ConfRegistryC::RootShortName(plat::HKEY root) const {
  const RootEntry* entry = FindRoot(root);
  return entry ? StringC::FromText(entry->short_name, kEncAscii) : StringC();
}

// For example, "HKLM\Software\App\Level" with a value_name gives first 4 and last 17. That yields
// root HKLM, path Substring(5, 13) = "Software\App\" with its trailing backslash kept, and value
// "Level". Without a value_name, the path is everything after the first backslash.
std::uint32_t ConfRegistryC::SplitPath(const StringC& text, plat::HKEY* root, StringC* path,
                                       StringC* value_name) const {
  const std::int32_t first = text.FindChar('\\');
  const std::int32_t last = text.FindLastChar('\\');
  if (root) {
    *root = ParseRoot(first < 0 ? text : text.Left(first));
    // An unknown root fails before path or value_name is written.
    if (!*root) return kConfRegPathNotFound;
  }
  if (path) {
    if (first < 0) {
      *path = StringC();
    } else if (value_name) {
      // Up to and including the last backslash: HKLM\Value gives an empty path.
      *path = text.Substring(first + 1, last - first);
    } else {
      *path = text.Substring(first + 1);
    }
  }
  if (value_name) {
    // Text with no backslash has no value name, so "HKLM" alone fails here after root and path
    // were already set.
    if (last < 0) return kConfRegPathNotFound;
    *value_name = text.Substring(last + 1);
  }
  return 0;
}
