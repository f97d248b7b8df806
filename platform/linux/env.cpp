#include "platform/env.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace plat {
namespace {

// Serialises this layer's own reads and changes of environ.
std::mutex& EnvironmentLock() {
  static std::mutex lock;
  return lock;
}

bool Utf8FromWide(const WCHAR* wide, std::string* out) {
  out->clear();
  if (!wide || !*wide) return true;
  int needed = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return false;
  out->resize(static_cast<std::size_t>(needed));
  if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, out->data(), needed, nullptr, nullptr) <= 0) {
    return false;
  }
  out->resize(static_cast<std::size_t>(needed - 1));
  return true;
}

std::vector<WCHAR> WideFromBytes(std::uint32_t code_page, const char* text) {
  std::vector<WCHAR> wide(1, 0);
  if (!text || !*text) return wide;
  int needed = MultiByteToWideChar(code_page, 0, text, -1, nullptr, 0);
  if (needed <= 0) return wide;
  wide.assign(static_cast<std::size_t>(needed), 0);
  MultiByteToWideChar(code_page, 0, text, -1, wide.data(), needed);
  return wide;
}

bool NameMatches(const char* entry, const std::string& name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    char a = entry[i];
    char b = name[i];
    if (a == 0) return false;
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
    if (a != b) return false;
  }
  return entry[name.size()] == '=';
}

// The value of the UTF-8 name, exact spelling first; false when not set. Caller holds the lock.
bool FindValue(const std::string& name, std::string* value) {
  if (const char* exact = ::getenv(name.c_str())) {
    *value = exact;
    return true;
  }
  for (char** entry = environ; entry && *entry; ++entry) {
    if (NameMatches(*entry, name)) {
      *value = *entry + name.size() + 1;
      return true;
    }
  }
  return false;
}

bool ValidName(const std::string& name) {
  return !name.empty() && name.find('=') == std::string::npos;
}

// The value as wide text; false (last error set) when not set.
bool GetWideValue(const std::string& name, std::vector<WCHAR>* wide) {
  std::string value;
  bool found = false;
  if (ValidName(name)) {
    std::lock_guard<std::mutex> guard(EnvironmentLock());
    found = FindValue(name, &value);
  }
  if (!found) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return false;
  }
  *wide = WideFromBytes(CP_UTF8, value.c_str());
  return true;
}

BOOL SetUtf8(const std::string& name, const WCHAR* value) {
  if (!ValidName(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string bytes;
  if (value && !Utf8FromWide(value, &bytes)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> guard(EnvironmentLock());
  std::vector<std::string> spellings;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (NameMatches(*entry, name)) spellings.emplace_back(*entry, name.size());
  }
  for (const std::string& spelling : spellings) ::unsetenv(spelling.c_str());
  if (value && ::setenv(name.c_str(), bytes.c_str(), 1) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  SetLastError(ERROR_SUCCESS);
  return 1;
}

}  // namespace

DWORD GetEnvironmentVariableW(const WCHAR* name, WCHAR* buffer, DWORD size) {
  std::string utf8_name;
  if (!Utf8FromWide(name, &utf8_name)) utf8_name.clear();
  std::vector<WCHAR> wide;
  if (!GetWideValue(utf8_name, &wide)) return 0;
  DWORD length = static_cast<DWORD>(wide.size() - 1);
  if (!buffer || size <= length) return length + 1;
  std::memcpy(buffer, wide.data(), wide.size() * sizeof(WCHAR));
  SetLastError(ERROR_SUCCESS);
  return length;
}

DWORD GetEnvironmentVariableA(const char* name, char* buffer, DWORD size) {
  std::vector<WCHAR> wide_name = WideFromBytes(CP_ACP, name);
  std::string utf8_name;
  if (!Utf8FromWide(wide_name.data(), &utf8_name)) utf8_name.clear();
  std::vector<WCHAR> wide;
  if (!GetWideValue(utf8_name, &wide)) return 0;
  std::string bytes;
  if (wide.size() > 1) {
    int needed = WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, nullptr, 0, nullptr, nullptr);
    if (needed > 0) {
      bytes.resize(static_cast<std::size_t>(needed));
      WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, bytes.data(), needed, nullptr, nullptr);
      bytes.resize(static_cast<std::size_t>(needed - 1));
    }
  }
  DWORD length = static_cast<DWORD>(bytes.size());
  if (!buffer || size <= length) return length + 1;
  std::memcpy(buffer, bytes.c_str(), bytes.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return length;
}

BOOL SetEnvironmentVariableW(const WCHAR* name, const WCHAR* value) {
  std::string utf8_name;
  if (!Utf8FromWide(name, &utf8_name)) utf8_name.clear();
  return SetUtf8(utf8_name, value);
}

BOOL SetEnvironmentVariableA(const char* name, const char* value) {
  std::vector<WCHAR> wide_name = WideFromBytes(CP_ACP, name);
  std::string utf8_name;
  if (!Utf8FromWide(wide_name.data(), &utf8_name)) utf8_name.clear();
  if (!value) return SetUtf8(utf8_name, nullptr);
  std::vector<WCHAR> wide_value = WideFromBytes(CP_ACP, value);
  return SetUtf8(utf8_name, wide_value.data());
}

}  // namespace plat
