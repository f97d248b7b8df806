// RegKeyC: the agent's handle on one registry key, named by a root and a sub-key path.
//
// The root is opened (KEY_READ) at construction, the key on the first operation that needs it.
// Each operation asks for the access it needs; when a handle lacks some of it, the handle is
// opened again with the union of what it had and what is asked, so the rights of a key only
// grow. Every operation returns a RegStatusC (reg_status.h) and never throws.
//
// The user SID: once SetUserSidForCurrentUser has named the user the process acts for, every key
// made on HKEY_CURRENT_USER resolves, when its root is opened, to HKEY_USERS\<SID>. Keys whose
// root was opened before keep what they opened.
//
// A RegKeyC is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "common/foundation/arrays.h"
#include "common/foundation/string_handle.h"
#include "common/prefs/reg_status.h"
#include "common/prefs/reg_value.h"
#include "platform/registry.h"

// Registry views of RegKeyC's constructor: the 64-bit view, the 32-bit view; any other number
// is the default view.
inline constexpr int kRegView64 = 1;
inline constexpr int kRegView32 = 2;

class RegKeyC {
 public:
  // The key below root at path (system code page; null is empty); leading backslashes are
  // dropped. The view adds KEY_WOW64_64KEY or KEY_WOW64_32KEY to the key's access. The root is
  // opened for KEY_READ at once; a failure there shows in the first operation.
  RegKeyC(plat::HKEY root, const char* path, int view = 0);
  RegKeyC(plat::HKEY root, const StringC& path, int view = 0);
  // Closes the key, then the root.
  ~RegKeyC();
  RegKeyC(const RegKeyC&) = delete;
  RegKeyC& operator=(const RegKeyC&) = delete;

  // Whether the key exists: a missing key is success with *exists false, and *missing (both
  // optional) is then the part of the path below the deepest ancestor that exists (the whole path
  // when none does). kRegInvalidKey without a root.
  RegStatusC ExistsKey(bool* exists = nullptr, StringC* missing = nullptr);
  // Creates the key and any missing parent, and keeps it open. A key already open: success.
  [[nodiscard]] RegStatusC CreateKey();
  // Deletes the key and every key below it, the deepest first. The key must exist. A key with an
  // empty path (the root itself) is not deleted, nor anything below it.
  [[nodiscard]] RegStatusC DestroyKey();
  // Opens the key with at least the access (and what it had).
  [[nodiscard]] RegStatusC OpenKey(plat::REGSAM access);
  // Opens the root with at least the access (and what it had); maps HKEY_CURRENT_USER to
  // HKEY_USERS\<SID> when a user SID is set.
  [[nodiscard]] RegStatusC OpenRoot(plat::REGSAM access);
  // Closes the key handle; the handle is cleared whatever the outcome. kRegCloseKeyFailed when
  // no key is open.
  RegStatusC CloseKey();
  // Reads the value of the name (system code page; null: the unnamed value) into the value
  // object. The status is the object's message id, with an empty text.
  [[nodiscard]] RegStatusC GetValue(const char* name, QVTRegValueI* value);
  // Writes the value object's data as the value of the name; opens the key for writing first.
  [[nodiscard]] RegStatusC SetValue(const char* name, QVTRegValueI* value);
  // The names of the key's direct sub-keys. *names is a new array as soon as the key is open and
  // described (the names read so far, on a failure of the enumeration).
  [[nodiscard]] RegStatusC EnumerateSubKeys(std::unique_ptr<StringArrayC>* names);

  // RegCloseKey; kRegCloseKeyFailed for a null handle or a failed close.
  static RegStatusC CloseRoot(plat::HKEY key);
  // parent\path opened with access | KEY_READ; null when that fails (after a trace line). The
  // caller closes the handle.
  static plat::HKEY OpenKeyWithAccess(plat::HKEY parent, const StringC& path, plat::REGSAM access);

  plat::HKEY RootHandle() const { return root_; }
  plat::REGSAM RootAccess() const { return root_access_; }
  plat::HKEY KeyHandle() const { return key_; }
  plat::REGSAM KeyAccess() const { return key_access_; }
  const StringC& Path() const { return path_; }

 private:
  // Deletes parent\path and its sub-keys, depth first.
  RegStatusC DestroyKeyTree(plat::HKEY parent, const StringC& path);
  // The long name of the root given to the constructor, for trace lines.
  const char* RootName() const;

  plat::HKEY root_;
  plat::REGSAM root_access_ = 0;  // 0 while root_ is the predefined key
  plat::HKEY key_ = nullptr;
  plat::REGSAM key_access_;
  StringC path_;
  plat::HKEY given_root_;  // the root as given, which names it in trace lines
};

// The root of a name ("HKLM" or "HKEY_LOCAL_MACHINE", "HKU", "HKCC", "HKCU", "HKCR" and their
// long forms, letter case ignored); null for null or any other text.
plat::HKEY ParseRegistryRoot(const char* text);
// The long name of a predefined root, else "".
const char* GetRegistryRootName(plat::HKEY root);

// Makes HKEY_CURRENT_USER of every RegKeyC opened from now on stand for HKEY_USERS\<sid>. Only a
// SID text is taken ("S-1-" + the authority + up to 15 sub-authorities, decimal); null, empty or
// any other text leaves the SID as it was. Returns whether the SID was taken.
bool SetUserSidForCurrentUser(const char* sid);
// The SID set, or empty.
StringC GetUserSidForCurrentUser();
// For tests: forgets the SID.
void ClearUserSidForTesting();
