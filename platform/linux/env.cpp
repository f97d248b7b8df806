#include "platform/env.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/fs_internal.h"

namespace plat {
namespace {

// Serialises this layer's own reads and changes of environ.
std::mutex& EnvironmentLock() {
  static std::mutex lock;
  return lock;
}

// UTF-8 of a NUL-terminated wide text (null: empty); false when it cannot be converted.
bool Utf8FromWide(const WCHAR* wide, std::string* out) {
  if (!wide || !*wide) {
    out->clear();
    return true;
  }
  *out = fs::ToUtf8(wide);
  return !out->empty();
}

// The UTF-8 form of a wide name; empty, which no variable has, when it cannot be converted.
std::string Utf8Name(const WCHAR* name) {
  std::string utf8;
  Utf8FromWide(name, &utf8);
  return utf8;
}

// System code page text as wide text; empty for null or text the page cannot convert.
std::u16string WideFromAnsi(const char* text) {
  std::u16string wide;
  fs::AnsiToWide(text, &wide);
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
bool GetWideValue(const std::string& name, std::u16string* wide) {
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
  *wide = fs::FromUtf8(value);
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

// The entries of environ, as they stand, under the lock.
std::vector<std::string> Entries() {
  std::lock_guard<std::mutex> guard(EnvironmentLock());
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
  return entries;
}

template <typename Char>
Char* NewBlock(const std::vector<std::basic_string<Char>>& entries) {
  std::size_t units = 2;
  for (const auto& entry : entries) units += entry.size() + 1;
  Char* block = new Char[units];
  Char* out = block;
  for (const auto& entry : entries) {
    std::copy(entry.begin(), entry.end(), out);
    out += entry.size();
    *out++ = 0;
  }
  *out++ = 0;
  if (entries.empty()) *out = 0;
  return block;
}

}  // namespace

WCHAR* GetEnvironmentStringsW() {
  std::vector<std::u16string> wide;
  for (const std::string& entry : Entries()) {
    std::u16string text = fs::FromUtf8(entry);
    if (!text.empty()) wide.push_back(std::move(text));
  }
  return NewBlock(wide);
}

char* GetEnvironmentStringsA() {
  std::vector<std::string> ansi;
  for (const std::string& entry : Entries()) {
    // As GetEnvironmentVariableA gives a value: a character the page lacks becomes its stand-in.
    std::string text = fs::WideToAnsi(fs::FromUtf8(entry));
    if (!text.empty()) ansi.push_back(std::move(text));
  }
  return NewBlock(ansi);
}

BOOL FreeEnvironmentStringsW(WCHAR* block) {
  if (!block) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  delete[] block;
  return 1;
}

BOOL FreeEnvironmentStringsA(char* block) {
  if (!block) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  delete[] block;
  return 1;
}

DWORD GetEnvironmentVariableW(const WCHAR* name, WCHAR* buffer, DWORD size) {
  std::u16string wide;
  if (!GetWideValue(Utf8Name(name), &wide)) return 0;
  const DWORD copied = fs::CopyOut(wide, buffer, size);
  if (buffer && copied < size) SetLastError(ERROR_SUCCESS);
  return copied;
}

DWORD GetEnvironmentVariableA(const char* name, char* buffer, DWORD size) {
  std::u16string wide;
  if (!GetWideValue(Utf8Name(WideFromAnsi(name).c_str()), &wide)) return 0;
  const DWORD copied = fs::CopyOutAnsi(wide, buffer, size);
  if (buffer && copied < size) SetLastError(ERROR_SUCCESS);
  return copied;
}

BOOL SetEnvironmentVariableW(const WCHAR* name, const WCHAR* value) {
  return SetUtf8(Utf8Name(name), value);
}

BOOL SetEnvironmentVariableA(const char* name, const char* value) {
  const std::string utf8_name = Utf8Name(WideFromAnsi(name).c_str());
  if (!value) return SetUtf8(utf8_name, nullptr);
  return SetUtf8(utf8_name, WideFromAnsi(value).c_str());
}

}  // namespace plat
