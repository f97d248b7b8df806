// What the registry calls share: open keys and their handles, the hives, rights and names.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/registry_store.h"
#include "platform/registry.h"

namespace plat::registry_internal {

enum class KeyKind {
  kHive,       // a key of a hive's database
  kUsersRoot,  // HKEY_USERS itself: the list of user hives
};

// What a handle stands for.
struct KeyObject {
  KeyKind kind = KeyKind::kHive;
  std::shared_ptr<HiveStore> hive;
  KeyId id = kTopKeyId;
  std::size_t depth = 0;  // levels below the hive's top key
  std::string sid;        // the user hive's SID; empty for HKLM
  REGSAM granted = 0;
  bool predefined = false;
};

// The object of a predefined root or an open handle; ERROR_INVALID_HANDLE for anything else.
DWORD ResolveHandle(HKEY key, KeyObject* out);
// The same, when the handle's rights include needed (else ERROR_ACCESS_DENIED).
DWORD ResolveWithRights(HKEY key, REGSAM needed, KeyObject* out);
HKEY AddHandle(KeyObject key);
// ERROR_INVALID_HANDLE when the handle is not open; predefined roots succeed untouched.
DWORD CloseHandle(HKEY key);
// The predefined root's low 32 bits, or 0 when the handle is no predefined root.
std::uint32_t PredefinedValue(HKEY key);

// The token's full rights on keys of the hive of key (0: none).
REGSAM MaxAccess(const KeyObject& key);
// Requested rights with generic rights mapped, MAXIMUM_ALLOWED resolved against max and the
// rights without meaning here (the WOW64 view bits, SYNCHRONIZE, ACCESS_SYSTEM_SECURITY) removed.
REGSAM NormalizeAccess(REGSAM requested, REGSAM max);

// Splits a sub-key path at backslashes (see registry.h for what is refused). The views point
// into text.
DWORD ParseSubKey(std::u16string_view text, KeyPath* out);

// The existing key base\path.
DWORD OpenTarget(const KeyObject& base, const KeyPath& path, KeyObject* out);
// base\path, made when missing (see RegCreateKeyEx). Rights asked for beyond the token's give
// ERROR_ACCESS_DENIED before anything is made.
DWORD CreateTarget(const KeyObject& base, const KeyPath& path, std::u16string_view class_text,
                   REGSAM requested, KeyObject* out, bool* created);

// The SIDs of the user hives present, sorted without regard to case.
std::vector<std::u16string> ListUserHives();

// Text helpers: a NUL-terminated wide text (null: empty); system code page text as wide text
// (fs::WideToAnsi goes back).
std::u16string_view WideView(const WCHAR* text);
std::u16string AnsiToWide(const char* text);
std::u16string AnsiBytesToWide(const std::uint8_t* bytes, std::size_t size);

// The stored bytes as the "A" calls show them: string types converted to the system code page.
std::vector<std::uint8_t> DataForAnsi(DWORD type, const std::vector<std::uint8_t>& data);

bool IsStringType(DWORD type);

}  // namespace plat::registry_internal
