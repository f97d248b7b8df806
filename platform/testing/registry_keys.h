// Small helpers shared by the registry tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace registry_test {

inline constexpr plat::LONG kOk = 0;

// An error code as the registry functions return it.
inline plat::LONG Code(plat::DWORD error) { return static_cast<plat::LONG>(error); }

// Creates (or opens) root\path with full access; fails the test when that fails.
inline plat::HKEY CreateKey(plat::HKEY root, const char16_t* path) {
  // The test is marked failed when the create fails, but the function still returns, so the caller
  // gets whatever key holds at that point.
  plat::HKEY key = nullptr;
  const plat::LONG rc = plat::RegCreateKeyExW(root, path, 0, nullptr, 0, plat::KEY_ALL_ACCESS,
                                              nullptr, &key, nullptr);
  EXPECT_EQ(rc, 0) << "creating a key";
  return key;
}

inline plat::LONG SetString(plat::HKEY key, const char16_t* name, std::u16string text) {
  // The size in bytes counts the terminating NUL at two bytes per UTF-16 unit, so u"abc" gives (3
  // + 1) * 2 = 8.
  return plat::RegSetValueExW(key, name, 0, plat::REG_SZ,
                              reinterpret_cast<const std::uint8_t*>(text.c_str()),
                              static_cast<plat::DWORD>((text.size() + 1) * 2));
}

inline plat::LONG SetDword(plat::HKEY key, const char16_t* name, plat::DWORD value) {
  return plat::RegSetValueExW(key, name, 0, plat::REG_DWORD,
                              reinterpret_cast<const std::uint8_t*>(&value), sizeof(value));
}

// The REG_SZ text of a value (without its NUL), or the error code as text.
inline std::u16string GetString(plat::HKEY key, const char16_t* name) {
  std::vector<std::uint8_t> buffer(4096);
  // size goes in as the buffer's room in bytes and comes back as the number of bytes the value
  // filled.
  plat::DWORD size = static_cast<plat::DWORD>(buffer.size());
  plat::DWORD type = 0;
  const plat::LONG rc = plat::RegQueryValueExW(key, name, nullptr, &type, buffer.data(), &size);
  if (rc != 0) {
    const std::string error = "<error " + std::to_string(rc) + ">";
    return std::u16string(error.begin(), error.end());
  }
  // The byte count halves into UTF-16 units, so an odd last byte is dropped, and the type is not
  // checked. The 8 bytes of u"abc" with its NUL give four units, and the loop below strips the NUL
  // to leave "abc".
  std::u16string text(size / 2, u'\0');
  std::memcpy(text.data(), buffer.data(), text.size() * 2);
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

inline std::vector<std::u16string> SubKeyNames(plat::HKEY key) {
  std::vector<std::u16string> names;
  for (plat::DWORD index = 0;; ++index) {
    char16_t name[256];
    // length goes in as the room in name, in characters, and comes back as the name's length,
    // which emplace_back uses.
    plat::DWORD length = 256;
    plat::LONG rc =
        plat::RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc != 0) {
      // Enumeration counts up from index 0 until the first non-zero code, which must be
      // ERROR_NO_MORE_ITEMS; any other code fails the test and ends the list early.
      EXPECT_EQ(rc, static_cast<plat::LONG>(plat::ERROR_NO_MORE_ITEMS));
      break;
    }
    names.emplace_back(name, length);
  }
  return names;
}

inline std::vector<std::u16string> ValueNames(plat::HKEY key) {
  std::vector<std::u16string> names;
  for (plat::DWORD index = 0;; ++index) {
    char16_t name[16384];
    // Same scheme as SubKeyNames, with room for 16384 characters in each value name.
    plat::DWORD length = 16384;
    plat::LONG rc =
        plat::RegEnumValueW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc != 0) {
      EXPECT_EQ(rc, static_cast<plat::LONG>(plat::ERROR_NO_MORE_ITEMS));
      break;
    }
    names.emplace_back(name, length);
  }
  return names;
}

}  // namespace registry_test
