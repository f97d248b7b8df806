/*
 * The registry writer and deleter turn a root name and a key path into a handle through
 * ResolveRegistryPath and OpenRegistryKeyPath, and a KeyCloser holds each handle they open, so
 * every early return closes it. The shared-file count is read directly under HKEY_LOCAL_MACHINE,
 * but its release goes back through the text-based writer and deleter, so a new count travels as
 * hexadecimal text. The program wait makes three polls with one process enumerator: a grace wait,
 * a termination pass and a final check. The catalogue swap hands the new catalogue to the module
 * and deletes the one it displaced.
 */
#include "programs/upgradesvc/upgrade_utilities.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/kit/fatal_error.h"
#include "common/kit/kit_trace.h"
#include "common/kit/registry_helpers.h"
#include "common/kit/run_program.h"
#include "agent/install/records/install_text.h"
#include "common/process/process_enumerator.h"
#include "common/runtime/error_report.h"
#include "common/runtime/message_catalog.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/sysinfo.h"

namespace {

// Read, write and create sub keys (KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY |
// KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | READ_CONTROL).
constexpr plat::REGSAM kWriteAccess = 0x2001F;

// Maps one hexadecimal digit of either case to 0..15, so 'B' gives 11; -1 marks any other
// character, and callers treat it as no digit.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A failed version query counts as the NT family, so only a confirmed non-NT answer selects the
// one-byte probe in ValueExists.
bool IsNtFamily() {
  plat::OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof(info);
  return !plat::GetVersionExA(&info) || info.dwPlatformId == plat::VER_PLATFORM_WIN32_NT;
}

// Whether the value exists as the write without overwrite understands it.
bool ValueExists(plat::HKEY key, const char* value_name, plat::DWORD* type) {
  // A named value exists when its query succeeds; no data buffer is passed, so only the type is
  // fetched.
  if (value_name && *value_name) {
    return plat::RegQueryValueExA(key, value_name, nullptr, type, nullptr, nullptr) ==
           plat::ERROR_SUCCESS;
  }
  if (IsNtFamily()) {
    return plat::RegQueryValueExA(key, nullptr, nullptr, type, nullptr, nullptr) ==
           plat::ERROR_SUCCESS;
  }
  // 9x answers the query of an unnamed value that was never set with an empty text.
  std::uint8_t byte = 0;
  // With a one-byte buffer, ERROR_MORE_DATA means the unnamed value holds more than one byte; an
  // unnamed value holding just the empty text (its NUL) fits, gives success and so counts as
  // absent, and the write then goes ahead even without overwrite.
  plat::DWORD size = 1;
  return plat::RegQueryValueExA(key, nullptr, nullptr, type, &byte, &size) ==
         plat::ERROR_MORE_DATA;
}

// Owns one registry handle and closes it when the scope ends; code that closes the handle early
// sets key back to nullptr, so the destructor does not close it a second time.
struct KeyCloser {
  plat::HKEY key = nullptr;
  ~KeyCloser() {
    if (key) plat::RegCloseKey(key);
  }
};

}  // namespace

// One pass over the text, and a decoded byte is never examined again: "%252" gives "%2", because
// the '%' made from "%25" starts no new escape.
std::unique_ptr<char[]> DecodeArgument(const char* text) {
  const std::size_t length = text ? std::strlen(text) : 0;
  // The output is never longer than the input, since an escape of three characters gives one byte,
  // so length + 1 bytes hold the result and its NUL.
  auto decoded = std::make_unique<char[]>(length + 1);
  std::size_t out = 0;
  for (std::size_t i = 0; i < length; ++i) {
    // An escape needs two characters after the '%': in "x%4" i is 1 and 1 + 2 < 3 fails, so the
    // '%' and the '4' are copied as they stand.
    if (text[i] == '%' && i + 2 < length) {
      const int high = HexDigit(text[i + 1]);
      const int low = HexDigit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded[out++] = static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    decoded[out++] = text[i];
  }
  decoded[out] = '\0';
  return decoded;
}

bool SetRegistryValue(bool overwrite, const char* root_name, const char* key_path,
                      const char* value_name, const char* type_name, const char* value_text) {
  plat::HKEY root = nullptr;
  // ResolveRegistryPath leaves root null for a root name it does not know, and the call then ends
  // with false before any key is opened.
  const std::string path = ResolveRegistryPath(key_path, root_name, &root);
  if (!root) return false;
  KeyCloser key;
  const plat::LONG opened = OpenRegistryKeyPath(root, path.c_str(), kWriteAccess, &key.key, nullptr);
  if (opened != plat::ERROR_SUCCESS) {
    return ReportFatalError(kCannotOpenRegistryKey, "Cannot open registry key \"%1$s\":\n%2$s",
                            path.c_str(),
                            GetSystemErrorText(static_cast<std::uint32_t>(opened)).c_str());
  }

  plat::DWORD type = plat::REG_SZ;
  std::vector<std::uint8_t> data;
  const char* text = value_text;
  if (type_name && ::strcasecmp(type_name, "DWORD") == 0) {
    type = plat::REG_DWORD;
    unsigned long number = 0;
    // "%8lx" reads at most eight hexadecimal digits, so "ff" gives 255 and "00000002" gives 2;
    // text that starts with no hexadecimal digit gives 0, and so does null text.
    if (text && std::sscanf(text, "%8lx", &number) != 1) number = 0;
    const auto value = static_cast<std::uint32_t>(number);
    data.resize(4);
    std::memcpy(data.data(), &value, 4);
  } else if (type_name && ::strcasecmp(type_name, "BINARY") == 0) {
    type = plat::REG_BINARY;
    const std::size_t length = text ? std::strlen(text) : 0;
    // Each byte takes two characters, and a lone last digit is a byte of its own: "0aFf1" has
    // length 5 and gives (5 + 1) / 2 = 3 bytes, 0x0a, 0xff and 0x01. A pair whose first character
    // is no digit gives 0.
    for (std::size_t i = 0; i < (length + 1) / 2; ++i) {
      const int high = HexDigit(text[2 * i]);
      const int low = 2 * i + 1 < length ? HexDigit(text[2 * i + 1]) : -1;
      // "%2x" reads what hexadecimal digits there are: one digit alone is its own value.
      int byte = 0;
      if (high >= 0) byte = low >= 0 ? high * 16 + low : high;
      data.push_back(static_cast<std::uint8_t>(byte));
    }
  } else {
    if (type_name && ::strcasecmp(type_name, "EXPAND_SZ") == 0) type = plat::REG_EXPAND_SZ;
    const char* stored = text ? text : "";
    // The terminating NUL is part of the stored data, so an empty or null text is written as one
    // byte.
    data.assign(stored, stored + std::strlen(stored) + 1);
  }

  plat::DWORD existing_type = 0;
  // Without overwrite the call ends here with true and leaves the stored value as it is, whatever
  // its type.
  if (ValueExists(key.key, value_name, &existing_type)) {
    if (!overwrite) return true;
    if (existing_type != type) plat::RegDeleteValueA(key.key, value_name);
  }
  const plat::LONG set = plat::RegSetValueExA(key.key, value_name, 0, type, data.data(),
                                              static_cast<plat::DWORD>(data.size()));
  if (set != plat::ERROR_SUCCESS) {
    return ReportFatalError(kCannotSetRegistryValue, "Cannot set registry value \"%1$s\":\n%2$s",
                            value_name ? value_name : "",
                            GetSystemErrorText(static_cast<std::uint32_t>(set)).c_str());
  }
  return true;
}

void DeleteRegistryValue(bool delete_key, const char* root_name, const char* key_path,
                         const char* value_name) {
  plat::HKEY root = nullptr;
  const std::string path = ResolveRegistryPath(key_path, root_name, &root);
  if (!root) return;
  KeyCloser key;
  // Opened without creating anything: a key that is not there has nothing to delete.
  if (OpenRegistryKeyPath(root, path.c_str(), plat::KEY_READ, &key.key, nullptr) !=
      plat::ERROR_SUCCESS) {
    return;
  }
  // The read handle only proves that the key exists. It is closed and replaced by a handle with
  // kWriteAccess so that the value can be changed.
  plat::RegCloseKey(key.key);
  key.key = nullptr;
  if (OpenRegistryKeyPath(root, path.c_str(), kWriteAccess, &key.key, nullptr) !=
      plat::ERROR_SUCCESS) {
    return;
  }
  // With a value name, just that value is removed and delete_key has no effect; the delete call's
  // result is ignored.
  if (value_name && *value_name) {
    plat::RegDeleteValueA(key.key, value_name);
    return;
  }
  const char empty = '\0';
  // The unnamed value is overwritten with the empty text rather than removed, so after this step
  // the key holds at least that one value.
  plat::RegSetValueExA(key.key, nullptr, 0, plat::REG_SZ, reinterpret_cast<const std::uint8_t*>(&empty),
                       1);
  plat::DWORD sub_keys = 0;
  plat::DWORD values = 0;
  const bool counted = plat::RegQueryInfoKeyA(key.key, nullptr, nullptr, nullptr, &sub_keys,
                                              nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                                              nullptr) == plat::ERROR_SUCCESS;
  plat::RegCloseKey(key.key);
  key.key = nullptr;
  // values == 1 therefore means the emptied unnamed value is the key's only value. A key whose
  // last named value was deleted earlier gives 0 sub keys and 1 value, and it is removed. If the
  // count failed, the key is kept unless delete_key is set.
  if (delete_key || (counted && sub_keys == 0 && values == 1)) {
    plat::RegDeleteKeyA(root, path.c_str());
  }
}

bool GetSharedDllCount(const char* file_path, std::uint32_t* count) {
  // The count is zeroed first, so every false return leaves 0 behind.
  if (count) *count = 0;
  if (!file_path || !*file_path) return false;
  KeyCloser key;
  if (plat::RegOpenKeyExA(plat::HKEY_LOCAL_MACHINE, kSharedDllsKey, 0, plat::KEY_READ, &key.key) !=
      plat::ERROR_SUCCESS) {
    return false;
  }
  plat::DWORD type = 0;
  // Eight bytes of buffer: a longer value fails the query and counts as no count.
  std::uint8_t data[8] = {};
  plat::DWORD size = sizeof(data);
  if (plat::RegQueryValueExA(key.key, file_path, nullptr, &type, data, &size) !=
      plat::ERROR_SUCCESS) {
    return false;
  }
  // Only REG_SZ is refused. A value of any other type gives its first four bytes (or fewer) as the
  // count, and a shorter value fills just the low-addressed bytes of the zeroed number.
  if (type == plat::REG_SZ) return false;
  std::uint32_t value = 0;
  std::memcpy(&value, data, size < 4 ? size : 4);
  if (count) *count = value;
  return true;
}

std::uint32_t ReleaseSharedDll(const char* file_path) {
  std::uint32_t count = 0;
  if (!GetSharedDllCount(file_path, &count) || count == 0) return 0;
  --count;
  if (count == 0) {
    DeleteRegistryValue(false, "HKLM", kSharedDllsKey, file_path);
    return 0;
  }
  char text[16];
  // The new count goes through SetRegistryValue as hexadecimal text: 2 is formatted as "00000002",
  // and its "%8lx" reads that back as 2. Any 32-bit count fits in eight digits. A count stored
  // with another type is replaced by a REG_DWORD.
  std::snprintf(text, sizeof(text), "%08lX", static_cast<unsigned long>(count));
  SetRegistryValue(true, "HKLM", kSharedDllsKey, file_path, "DWORD", text);
  return count;
}

void UnregisterOldService() {
  const std::string command = PreferenceValue("ProgramPath") + "\\agentsvc.exe -unregister";
  std::uint32_t exit_code = 0;
  (void)RunProgram(command.c_str(), nullptr, &exit_code, true, false, false, nullptr, nullptr,
                   nullptr, false);
}

int WaitForProgramsToEnd(const std::vector<std::string>& programs, std::uint32_t seconds) {
  StringArrayC names;
  for (const std::string& program : programs) names.Add(StringC::FromText(program.c_str(), kEncSystem8));
  ProcessEnumeratorC enumerator;
  // A false result from this poll is taken to mean no program is left running, so the function
  // returns 0 without terminating anything.
  if (!enumerator.PollProcesses(names, seconds, true, true, nullptr)) return 0;
  // One more look, whose callback terminates each matching process it is given; its result is not
  // used, because the last poll decides.
  enumerator.PollProcesses(names, 1, true, true,
                           [](const StringC&, plat::HANDLE process) {
                             plat::TerminateProcess(process, 23);
                           });
  // Up to 10 looks for the terminated processes to vanish; a process still seen gives 1.
  return enumerator.PollProcesses(names, 10, true, true, nullptr) ? 1 : 0;
}

void InstallEmptyCatalog() {
  // The empty catalogue passes to the module. The catalogue it displaces is owned by previous and
  // deleted on return; on a second call that is the empty one from the first call.
  std::unique_ptr<ErrCatalogC> previous(ExchangeModuleCatalog(new ErrCatalogC(StringC())));
  if (previous) {
    if (krk_TraceC* trace = GetKitTrace()) trace->Printf("Replaced previous catalog with empty one\n");
  }
}
