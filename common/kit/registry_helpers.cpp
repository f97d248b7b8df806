/*
 * Wraps the Win32 registry calls behind root names and text paths. Once a worker stores the
 * requester's SID, HKCU is redirected to that user's hive under HKEY_USERS. Reads resolve and open
 * a key, then query the value, re-querying while it grows. They format the bytes as text into a
 * per-thread buffer kept by the process object. The stored SID sits in a process-object slot, and
 * its setter, getter and resolver share one mutex. A separate walker opens a key path one
 * component at a time, creating the missing parts when write access is asked.
 */
#include "common/kit/registry_helpers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/appprefs/app_settings.h"
#include "common/foundation/arg_list.h"
#include "common/kit/fatal_error.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/log/log_manager.h"
#include "common/prefs/registry_locations.h"
#include "common/runtime/c_text.h"
#include "common/runtime/error_report.h"
#include "common/runtime/process_services.h"

namespace {

// %1$s receives the path and %2$s the system's error text, in the order ListRegistrySubkeys passes
// them.
constexpr char kCannotOpenKeyText[] = "\1\1e\1Cannot open registry key \"%1$s\":\n%2$s";
// The text of a Windows error that has none of its own.
constexpr char kValueFailedText[] =
    "\1\1i\1FAILED to get registry item \u201c%1$s\\%2$s\\%3$s\u201d";

// Room for a sub-key name of 255 characters in the system code page, up to four bytes each.
constexpr plat::DWORD kKeyNameBytes = 4 * plat::kMaxKeyNameLength + 1;
// Reads of a value that keeps growing are not retried for ever.
constexpr int kReadAttempts = 4;

struct RootNameT {
  const char* name;
  plat::HKEY root;
};

// Matched without regard to case. Long forms such as HKEY_LOCAL_MACHINE are not listed, so they
// name no root.
const RootNameT kRootNames[] = {
    {"HKCR", plat::HKEY_CLASSES_ROOT},
    {"HKCU", plat::HKEY_CURRENT_USER},
    {"HKLM", plat::HKEY_LOCAL_MACHINE},
    {"HKU", plat::HKEY_USERS},
};

struct TypeNameT {
  const char* name;
  plat::DWORD type;
};

// TypeOfName matches these names case-sensitively, unlike root names. A type not listed here, such
// as REG_MULTI_SZ or REG_QWORD, has no name of its own.
const TypeNameT kTypeNames[] = {
    {"SZ", plat::REG_SZ},
    {"EXPAND_SZ", plat::REG_EXPAND_SZ},
    {"BINARY", plat::REG_BINARY},
    {"DWORD", plat::REG_DWORD},
};

bool EqualsNoCase(const char* a, const char* b) { return krk_CompareTextNoCase(a, b) == 0; }

plat::HKEY RootOfName(const char* root_name) {
  if (root_name == nullptr) return nullptr;
  for (const RootNameT& entry : kRootNames) {
    if (EqualsNoCase(root_name, entry.name)) return entry.root;
  }
  return nullptr;
}

const char* NameOfType(plat::DWORD type) {
  for (const TypeNameT& entry : kTypeNames) {
    if (entry.type == type) return entry.name;
  }
  // Any unlisted type reports as "SZ", so a REG_MULTI_SZ value and a REG_SZ value share one name.
  return "SZ";
}

plat::DWORD TypeOfName(const char* type_name) {
  if (type_name == nullptr) return plat::REG_SZ;
  for (const TypeNameT& entry : kTypeNames) {
    if (std::strcmp(type_name, entry.name) == 0) return entry.type;
  }
  // An unknown name asks for REG_SZ, so ReadRegistryValueText then gives text only for a REG_SZ
  // value.
  return plat::REG_SZ;
}

// The requester's SID: set once by the worker's entry, read by every lookup under HKCU. Kept by
// the process object; unset (null) until then.
std::mutex g_requester_lock;
constinit ProcessServiceKeyT kRequesterSidKey{"requester SID"};

// Every use in this file holds g_requester_lock while it touches the returned optional.
std::optional<std::string>& RequesterSid() {
  return ProcessServicesC::Get<std::optional<std::string>>(kRequesterSidKey);
}

// The value texts handed out until the same thread's next call: a buffer of each thread's own,
// in a slot of the process object.
constinit ProcessServiceKeyT kValueTextSlotKey{"registry value texts"};

// A key closed at the end of the scope.
class ScopedKeyC {
 public:
  ScopedKeyC() = default;
  ~ScopedKeyC() {
    // Closes only a handle that was stored through Out.
    if (key_ != nullptr) plat::RegCloseKey(key_);
  }
  ScopedKeyC(const ScopedKeyC&) = delete;
  ScopedKeyC& operator=(const ScopedKeyC&) = delete;
  plat::HKEY* Out() { return &key_; }
  plat::HKEY Get() const { return key_; }

 private:
  plat::HKEY key_ = nullptr;
};

// Opens the resolved root name and path for reading.
plat::LONG OpenForReading(const char* root_name, const char* path, plat::HKEY* key) {
  plat::HKEY root = nullptr;
  const std::string resolved = ResolveRegistryPath(path, root_name, &root);
  // An unknown root name fails as ERROR_INVALID_HANDLE before any registry call.
  if (root == nullptr) return static_cast<plat::LONG>(plat::ERROR_INVALID_HANDLE);
  return plat::RegOpenKeyExA(root, resolved.c_str(), 0, plat::KEY_READ, key);
}

// The value's type and bytes; grows the buffer while the value grows.
plat::LONG ReadValue(plat::HKEY key, const char* value_name, plat::DWORD* type,
                     std::vector<std::uint8_t>* data) {
  // Starts as ERROR_MORE_DATA, so if all four attempts see the value grow, that error is returned.
  plat::LONG result = static_cast<plat::LONG>(plat::ERROR_MORE_DATA);
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    plat::DWORD size = 0;
    result = plat::RegQueryValueExA(key, value_name, nullptr, type, nullptr, &size);
    if (result != 0) return result;
    // The buffer is sized to the length just reported. If the value grows before the second query,
    // that query fails with ERROR_MORE_DATA and the loop asks for the size again.
    data->assign(size, 0);
    result = plat::RegQueryValueExA(key, value_name, nullptr, type, data->data(), &size);
    if (result == 0) {
      // Trims to the byte count the second query wrote.
      data->resize(size);
      return 0;
    }
    if (result != static_cast<plat::LONG>(plat::ERROR_MORE_DATA)) return result;
  }
  return result;
}

}  // namespace

void SetRequesterSid(const char* sid) {
  // Null and empty are ignored, so a stored SID can only be replaced by another non-empty one.
  if (sid == nullptr || sid[0] == '\0') return;
  std::lock_guard<std::mutex> lock(g_requester_lock);
  RequesterSid() = sid;
}

const char* GetRequesterSid() {
  std::lock_guard<std::mutex> lock(g_requester_lock);
  const std::optional<std::string>& sid = RequesterSid();
  // The pointer points into the stored string, which a later SetRequesterSid reassigns.
  return sid ? sid->c_str() : nullptr;
}

std::string ResolveRegistryPath(const char* path, const char* root_name, plat::HKEY* root) {
  plat::HKEY named = RootOfName(root_name);
  const std::string given = path != nullptr ? path : "";
  std::string sid;
  {
    std::lock_guard<std::mutex> lock(g_requester_lock);
    // The SID is copied while the lock is held, so the result is built without the lock.
    if (const std::optional<std::string>& requester = RequesterSid()) sid = *requester;
  }
  // Example: for "HKCU", "Software\X" and a stored SID s, the result is HKEY_USERS and
  // "s\Software\X". For "HKLM" it is HKEY_LOCAL_MACHINE and "Software\X". An unknown name gives a
  // null root and the path unchanged. A null root pointer still gets the path resolved.
  if (root != nullptr) {
    *root = named == plat::HKEY_CURRENT_USER && !sid.empty() ? plat::HKEY_USERS : named;
  }
  if (named == plat::HKEY_CURRENT_USER && !sid.empty()) return sid + "\\" + given;
  return given;
}

plat::LONG OpenRegistryKeyPath(plat::HKEY root, const char* path, plat::REGSAM access,
                               plat::HKEY* key, StringC* created_path) {
  // Emptied first, so every return, failures included, leaves no text from an earlier call.
  if (created_path != nullptr) *created_path = StringC();
  if (key == nullptr) return static_cast<plat::LONG>(plat::ERROR_INVALID_PARAMETER);
  *key = nullptr;
  // Write access selects creation; KEY_WRITE and KEY_ALL_ACCESS both contain KEY_SET_VALUE.
  const bool create = (access & plat::KEY_SET_VALUE) != 0;
  std::vector<std::string> components;
  // Example: "\Software\\A\B\" splits into Software, A and B. The leading, doubled and trailing
  // separators give empty pieces that are dropped.
  for (const char* at = path != nullptr ? path : ""; *at != '\0';) {
    const char* end = std::strchr(at, '\\');
    if (end == nullptr) end = at + std::strlen(at);
    if (end > at) components.emplace_back(at, end);
    // Steps past a separator but stays on the terminator, so the loop condition ends the walk.
    at = *end == '\0' ? end : end + 1;
  }
  // An empty path opens root with "" to get a separate handle, which the caller then closes.
  if (components.empty()) return plat::RegOpenKeyExA(root, "", 0, access, key);

  std::string walked;
  bool created_one = false;
  plat::HKEY current = root;
  for (const std::string& component : components) {
    plat::HKEY next = nullptr;
    plat::DWORD disposition = 0;
    const plat::LONG result =
        create ? plat::RegCreateKeyExA(current, component.c_str(), 0, "",
                                       plat::REG_OPTION_NON_VOLATILE, access, nullptr, &next,
                                       &disposition)
               : plat::RegOpenKeyExA(current, component.c_str(), 0, access, &next);
    // Each intermediate handle is closed once the next step has been tried, whether or not that
    // step succeeded; the caller's root is never closed here.
    if (current != root) plat::RegCloseKey(current);
    if (result != 0) return result;
    current = next;
    if (!walked.empty()) walked += '\\';
    walked += component;
    // disposition stays 0 on the open branch, so only creation sets created_path. Later created
    // components do not extend it. Example: with Software\A present, the walk to Software\A\B\C
    // records "Software\A\B".
    if (!created_one && disposition == plat::REG_CREATED_NEW_KEY) {
      created_one = true;
      if (created_path != nullptr) *created_path = StringC::FromText(walked.c_str(), kEncSystem8);
    }
  }
  *key = current;
  return 0;
}

bool RegistryKeyExists(const char* root_name, const char* path) {
  plat::HKEY root = nullptr;
  const std::string resolved = ResolveRegistryPath(path, root_name, &root);
  // An empty resolved path would open the root itself, so it counts as not existing.
  if (root == nullptr || resolved.empty()) return false;
  ScopedKeyC key;
  return plat::RegOpenKeyExA(root, resolved.c_str(), 0, plat::KEY_READ, key.Out()) == 0;
}

bool GetRegistryValueType(const char* root_name, const char* path, const char* value_name,
                          const char** type_name) {
  ScopedKeyC key;
  if (OpenForReading(root_name, path, key.Out()) != 0) return false;
  // The query passes null data and size pointers, so it asks only for the type.
  plat::DWORD type = 0;
  const bool exists =
      plat::RegQueryValueExA(key.Get(), value_name, nullptr, &type, nullptr, nullptr) == 0;
  // A missing value still writes "SZ"; only a key that fails to open leaves *type_name untouched.
  if (type_name != nullptr) *type_name = exists ? NameOfType(type) : "SZ";
  return exists;
}

const char* ReadRegistryValueText(const char* root_name, const char* path, const char* value_name,
                                  const char* type_name, std::uint32_t* value) {
  ScopedKeyC key;
  plat::DWORD type = 0;
  std::vector<std::uint8_t> data;
  if (OpenForReading(root_name, path, key.Out()) != 0 ||
      ReadValue(key.Get(), value_name, &type, &data) != 0) {
    // A missing key and a missing value are both logged with the root name, path and value name; a
    // type mismatch below is not logged.
    GetLogManager()->LogMessage(kRegistryLogCategory, 1, kRegistryValueFailed, kValueFailedText,
                                root_name != nullptr ? root_name : "", path != nullptr ? path : "",
                                value_name != nullptr ? value_name : "");
    return nullptr;
  }
  // *value is written before the type check, so the caller gets the leading bytes even when the
  // text is refused. Example: bytes 01 AB give 0xAB01, and "hello" gives 0x6C6C6568.
  if (value != nullptr) {
    // Stored data may be empty, and an empty vector may have no storage at all.
    std::uint8_t first[4] = {};
    if (!data.empty())
      std::memcpy(first, data.data(), std::min<std::size_t>(data.size(), sizeof first));
    *value = static_cast<std::uint32_t>(first[0]) | static_cast<std::uint32_t>(first[1]) << 8 |
             static_cast<std::uint32_t>(first[2]) << 16 |
             static_cast<std::uint32_t>(first[3]) << 24;
  }
  // The comparison is exact: an SZ value asked for as EXPAND_SZ gives null, and a REG_MULTI_SZ or
  // REG_QWORD value matches no name.
  if (type != TypeOfName(type_name)) return nullptr;
  std::string text;
  // Nine bytes hold eight hexadecimal digits and the terminator, which is enough for one %08X or
  // for each %02X.
  char digits[9];
  switch (type) {
    case plat::REG_BINARY:
      for (std::uint8_t byte : data) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += digits;
      }
      break;
    case plat::REG_DWORD: {
      std::uint32_t number = 0;
      // Fewer than four bytes are read little-endian with zero high bytes: CD AB gives "0000ABCD",
      // and no data gives "00000000".
      for (std::size_t i = 0; i < data.size() && i < 4; ++i) {
        number |= static_cast<std::uint32_t>(data[i]) << (8 * i);
      }
      std::snprintf(digits, sizeof digits, "%08X", number);
      text = digits;
      break;
    }
    default:
      // Text as stored, up to its terminator; data stored without one ends with the value.
      text.assign(data.begin(), std::find(data.begin(), data.end(), 0));
      break;
  }
  PerThreadTextC* buffer = PerThreadTextC::ForThisThread(kValueTextSlotKey);
  // The local string ends with this function, so only the per-thread copy can be handed out.
  return buffer != nullptr ? buffer->Assign(text) : nullptr;
}

std::unique_ptr<krk_StringListC> ListRegistrySubkeys(const char* root_name, const char* path) {
  auto names = std::make_unique<krk_StringListC>(false, true, true);
  ScopedKeyC key;
  const plat::LONG result = OpenForReading(root_name, path, key.Out());
  // The report names only the path, not the root name; the list handed back is empty but never
  // null.
  if (result != 0) {
    ReportFatalError(kRegistryCannotOpenKey, kCannotOpenKeyText, path != nullptr ? path : "",
                     GetSystemErrorText(static_cast<std::uint32_t>(result)).c_str());
    return names;
  }
  char name[kKeyNameBytes];
  // Enumeration stops at the first index for which RegEnumKeyA returns nonzero.
  for (plat::DWORD index = 0; plat::RegEnumKeyA(key.Get(), index, name, sizeof name) == 0;
       ++index) {
    std::unique_ptr<char[]> copy = DuplicateText(name);
    // A unique list refuses a name it holds already; the copy is then not taken.
    krk_ListNodeC* node = names->Add(copy.get());
    // Ownership passes to the list only when the node holds this very copy; otherwise the
    // unique_ptr frees the refused duplicate.
    if (node != nullptr && node->Value() == copy.get()) copy.release();
  }
  return names;
}

void GetAgentRegistryLocation(const char** root_name, const char** path) {
  // Built on the first call and never freed, so the path pointer handed out stays valid for the
  // rest of the process.
  static const std::string* key = new std::string(
      Sys8StringBufC(GetComponentRegistryKey(Components::InstallationAgent)).Text());
  if (root_name != nullptr) *root_name = "HKLM";
  if (path != nullptr) *path = key->c_str();
}
