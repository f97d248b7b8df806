/*
 * Creates and removes program groups (folders below the desktop, Start menu, Startup or
 * program-menu folder of the user or of all users) and saves, loads or deletes shortcut files in
 * them through the shell's COM link objects. The constructor makes one shell link object and its
 * IPersistFile, which each shell-link operation reuses; the internet-shortcut objects are made on
 * first use. Fail keeps only the first error, and each create, remove or load call checks Failed()
 * first, so after any failure, the constructor's included, those calls return false at once.
 */
#include "agent/desktop/group_icon.h"

#include <cstring>
#include <vector>

#include "common/foundation/string_hash.h"
#include "common/foundation/text_conversions.h"
#include "common/runtime/os_version.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/ui.h"

namespace {

// Read below HKEY_CURRENT_USER for the user's folders and below HKEY_LOCAL_MACHINE for the common
// ones.
constexpr char kShellFoldersKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
// The COM result of a target that does not read back as it was set.
constexpr plat::HRESULT kTargetChanged = plat::MakeHResult(0x80080004);

// For one folder kind: the "Shell Folders" value names and the CSIDL fallbacks, for the user and
// for all users.
struct FolderKindC {
  const char* user_value;
  const char* common_value;
  int user_csidl;
  int common_csidl;
};

// Kinds 0 to 2 index directly, and every other value, negatives included, takes the program-menu
// entry at index 3; GetFolderPath returns before this for kGroupFolderNone.
const FolderKindC& FolderKind(int kind) {
  static constexpr FolderKindC kKinds[] = {
      {"Desktop", "Common Desktop", plat::CSIDL_DESKTOPDIRECTORY,
       plat::CSIDL_COMMON_DESKTOPDIRECTORY},
      {"Start Menu", "Common Start Menu", plat::CSIDL_STARTMENU, plat::CSIDL_COMMON_STARTMENU},
      {"Startup", "Common Startup", plat::CSIDL_STARTUP, plat::CSIDL_COMMON_STARTUP},
      {"Programs", "Common Programs", plat::CSIDL_PROGRAMS, plat::CSIDL_COMMON_PROGRAMS},
  };
  return kKinds[kind >= 0 && kind <= 2 ? kind : 3];
}

// Common (all-users) folders are used only on the NT platform; elsewhere all_users falls back to
// the user's folders.
bool IsNt() { return GetOsVersion().PlatformCode() == OsVersionC::kWin32Nt; }

bool IsEmptyText(const char* text) { return text == nullptr || *text == '\0'; }

// A component of a group or item name that keeps the path inside its folder.
bool IsSafeComponent(const std::string& component) {
  return !component.empty() && component != "." && component != ".." &&
         component.find_first_of(":/") == std::string::npos;
}

// Empty pieces are kept so that callers can reject them: "A\B" gives {"A","B"}, "A\" gives
// {"A",""} and "" gives {""}.
std::vector<std::string> SplitAtBackslash(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\\', start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// Paths are built in the system 8-bit code page and converted to UTF-16 for the wide file and COM
// calls.
std::u16string Wide(const std::string& text) { return System8ToUtf16(text); }

// The "Shell Folders" value: false when the key or the value is missing; *empty when it is there
// but empty.
bool ReadShellFolderValue(bool all_users, const char* value, std::string* path) {
  plat::HKEY key = nullptr;
  if (plat::RegOpenKeyExA(all_users ? plat::HKEY_LOCAL_MACHINE : plat::HKEY_CURRENT_USER,
                          kShellFoldersKey, 0, plat::KEY_READ, &key) != 0) {
    return false;
  }
  // The first query passes no buffer and only learns the size. The buffer gets one extra zero
  // byte, so the string is terminated even if the stored value is not.
  plat::DWORD size = 0;
  plat::DWORD type = 0;
  bool found = plat::RegQueryValueExA(key, value, nullptr, &type, nullptr, &size) == 0;
  if (found) {
    std::vector<char> buffer(size + 1, '\0');
    found = plat::RegQueryValueExA(key, value, nullptr, &type,
                                   reinterpret_cast<std::uint8_t*>(buffer.data()), &size) == 0;
    if (found) path->assign(buffer.data());
  }
  plat::RegCloseKey(key);
  return found;
}

}  // namespace

// On any failure the code is recorded and construction stops, so the object stays usable only for
// Error() and ComResult().
GroupIconC::GroupIconC() {
  if (plat::FAILED(plat::CoInitialize(nullptr))) {
    Fail(kGroupErrComInit);
    return;
  }
  // Set only after CoInitialize succeeds, so that the destructor's CoUninitialize is paired with
  // it.
  com_initialised_ = true;
  com_result_ = plat::CoCreateInstance(plat::CLSID_ShellLink, nullptr, plat::CLSCTX_INPROC_SERVER,
                                       plat::IID_IShellLinkA, reinterpret_cast<void**>(&link_));
  if (plat::FAILED(com_result_)) {
    link_ = nullptr;
    Fail(kGroupErrCreateLink);
    return;
  }
  com_result_ = link_->QueryInterface(plat::IID_IPersistFile, reinterpret_cast<void**>(&persist_));
  if (plat::FAILED(com_result_)) {
    persist_ = nullptr;
    // The link is released and cleared, so Link() returns null and the destructor does not release
    // it again.
    link_->Release();
    link_ = nullptr;
    Fail(kGroupErrPersistFile);
  }
}

// Every interface is released before CoUninitialize, because COM objects must go before the
// apartment they live in.
GroupIconC::~GroupIconC() {
  if (url_persist_) url_persist_->Release();
  if (url_link_) url_link_->Release();
  if (url_) url_->Release();
  if (persist_) persist_->Release();
  if (link_) link_->Release();
  if (com_initialised_) plat::CoUninitialize();
}

bool GroupIconC::Fail(std::uint32_t code) {
  // A later code never overwrites the first, and nothing resets error_.
  if (error_ == 0) error_ = code;
  return false;
}

std::string GroupIconC::Unquote(const char* text) {
  if (text == nullptr) return std::string();
  std::string result(text);
  // Both ends must be quotes and the text at least two long: "\"C:\\Program Files\"" becomes
  // C:\Program Files, while a lone "\"" stays as it is.
  if (result.size() >= 2 && result.front() == '"' && result.back() == '"') {
    result = result.substr(1, result.size() - 2);
  }
  return result;
}

bool GroupIconC::CreateFolders(const std::string& base, const std::string& relative) {
  std::string path = base;
  bool made = false;
  std::size_t skipped = 0;
  const std::vector<std::string> parts = SplitAtBackslash(relative);
  for (const std::string& part : parts) {
    // Leading backslashes of a relative path under an empty base stay at its start.
    if (base.empty() && part.empty() && skipped + 1 < parts.size() && path.size() == skipped) {
      path += '\\';
      ++skipped;
      continue;
    }
    // Any other empty part fails here, such as a doubled or trailing backslash, or an empty
    // relative path. Levels already created stay.
    if (!IsSafeComponent(part)) return false;
    if (!path.empty() && path.back() != '\\') path += '\\';
    path += part;
    const std::u16string wide = Wide(path);
    // A level that already exists counts as made. Only the last level's outcome is returned, and a
    // failing middle level does not stop the loop.
    made = plat::CreateDirectoryW(wide.c_str(), nullptr) != 0 ||
           plat::GetLastError() == plat::ERROR_ALREADY_EXISTS;
  }
  return made;
}

bool GroupIconC::BuildItemPath(std::string* out, const std::string& base, const char* group,
                               const char* name, bool with_extension, bool shell_link) {
  // Builds the path only and creates nothing. Unlike CreateFolders it allows no leading
  // backslashes. Base "C:\P", group "A\B" and name "N" with the extension for a shell link give
  // "C:\P\A\B\N.lnk".
  std::string path = base;
  if (!IsEmptyText(group)) {
    for (const std::string& part : SplitAtBackslash(group)) {
      if (!IsSafeComponent(part)) return false;
      path += '\\';
      path += part;
    }
  }
  if (!IsEmptyText(name)) {
    // The name must be a single component, so a backslash in it is refused as well.
    if (!IsSafeComponent(name) || std::strchr(name, '\\') != nullptr) return false;
    path += '\\';
    path += name;
    if (with_extension) path += shell_link ? ".lnk" : ".url";
  }
  *out = std::move(path);
  return true;
}

int GroupIconC::GetFolderPath(std::string* path, int kind, bool all_users) {
  path->clear();
  // No folder kind: an empty path and length 0, with no error.
  if (kind == kGroupFolderNone) return 0;
  const bool common = all_users && IsNt();
  const FolderKindC& folder = FolderKind(kind);
  // A value that exists but is empty returns true with an empty path, so it skips the fallback and
  // ends in kGroupErrFolder below.
  if (!ReadShellFolderValue(common, common ? folder.common_value : folder.user_value, path)) {
    // The shell writes these values at a user's first logon; where it has not, the machine's
    // own folders stand.
    char buffer[plat::MAX_PATH];
    // CSIDL_FLAG_CREATE asks the shell to create the folder if it is missing.
    const int csidl = (common ? folder.common_csidl : folder.user_csidl) | plat::CSIDL_FLAG_CREATE;
    if (plat::SHGetFolderPathA(nullptr, csidl, nullptr, 0, buffer) == plat::S_OK) {
      path->assign(buffer);
    }
  }
  if (path->empty()) {
    Fail(kGroupErrFolder);
    return -1;
  }
  return static_cast<int>(path->size());
}

bool GroupIconC::CreateGroup(const char* group, int kind, bool all_users) {
  // Checked first, so a failed object touches nothing.
  if (Failed()) return false;
  if (IsEmptyText(group)) return Fail(kGroupErrNoGroup);
  std::string base;
  if (GetFolderPath(&base, kind, all_users) < 0) return false;
  if (!CreateFolders(base, group)) return Fail(kGroupErrCreateFolder);
  return true;
}

bool GroupIconC::SetShellLink(const std::string& target, const char* icon_path, int icon_index,
                              const char* working_directory, const char* arguments,
                              const char* description, int show_mode) {
  // Order: set the path, add the expandable-target block, then read the path back, and only then
  // set the other properties.
  com_result_ = link_->SetPath(target.c_str());
  if (plat::FAILED(com_result_)) return Fail(kGroupErrTarget);
  plat::IShellLinkDataList* data = nullptr;
  if (plat::SUCCEEDED(
          link_->QueryInterface(plat::IID_IShellLinkDataList, reinterpret_cast<void**>(&data)))) {
    // The block starts zeroed, and each copy stops one character short, so both targets stay
    // terminated when truncated.
    plat::EXP_SZ_LINK block{};
    block.cbSize = sizeof block;
    block.dwSignature = plat::EXP_SZ_LINK_SIG;
    std::strncpy(block.szTarget, target.c_str(), sizeof block.szTarget - 1);
    const std::u16string wide = Wide(target);
    std::memcpy(block.swzTarget, wide.c_str(),
                std::min(wide.size(), std::size(block.swzTarget) - 1) * sizeof(char16_t));
    // Any earlier block with this signature is removed, so the link object, which is reused across
    // calls, holds one such block.
    data->RemoveDataBlock(plat::EXP_SZ_LINK_SIG);
    com_result_ = data->AddDataBlock(&block);
    plat::DWORD flags = 0;
    if (plat::SUCCEEDED(com_result_)) com_result_ = data->GetFlags(&flags);
    if (plat::SUCCEEDED(com_result_)) com_result_ = data->SetFlags(flags | plat::SLDF_HAS_EXP_SZ);
    data->Release();
    if (plat::FAILED(com_result_)) return Fail(kGroupErrTarget);
  }
  char read_back[plat::MAX_PATH] = {};
  // The raw path is the unexpanded target. It is compared with the requested one ignoring case;
  // any difference fails with kTargetChanged as the COM result.
  link_->GetPath(read_back, plat::MAX_PATH, nullptr, plat::SLGP_RAWPATH);
  if (!KeyEqualsNoCase(FromSystem8(read_back), FromSystem8(target))) {
    com_result_ = kTargetChanged;
    return Fail(kGroupErrTarget);
  }
  // A failure below is recorded; the other settings and the save still run.
  auto set = [this](plat::HRESULT result, std::uint32_t code) {
    if (plat::FAILED(result)) {
      com_result_ = result;
      Fail(code);
    }
  };
  if (!IsEmptyText(description)) set(link_->SetDescription(description), kGroupErrDescription);
  if (!IsEmptyText(icon_path)) {
    set(link_->SetIconLocation(Unquote(icon_path).c_str(), icon_index), kGroupErrIcon);
  }
  if (!IsEmptyText(working_directory)) {
    set(link_->SetWorkingDirectory(Unquote(working_directory).c_str()), kGroupErrWorkingDirectory);
  }
  if (!IsEmptyText(arguments)) set(link_->SetArguments(arguments), kGroupErrArguments);
  // kShowModeMinimised gives minimised without activation, kShowModeMaximised gives maximised, and
  // any other value gives normal.
  const int show = show_mode == kShowModeMinimised   ? plat::SW_SHOWMINNOACTIVE
                   : show_mode == kShowModeMaximised ? plat::SW_SHOWMAXIMIZED
                                                     : plat::SW_SHOWNORMAL;
  set(link_->SetShowCmd(show), kGroupErrShowCommand);
  // True even when a setting above failed; CreateShortcut reports such a failure through its final
  // !Failed(), after the save has run.
  return true;
}

bool GroupIconC::MakeInternetShortcut() {
  // The objects are made once per GroupIconC and kept until destruction.
  if (url_ != nullptr) return true;
  com_result_ =
      plat::CoCreateInstance(plat::CLSID_InternetShortcut, nullptr, plat::CLSCTX_INPROC_SERVER,
                             plat::IID_IUniformResourceLocatorA, reinterpret_cast<void**>(&url_));
  if (plat::FAILED(com_result_)) {
    url_ = nullptr;
    return Fail(kGroupErrCreateUrl);
  }
  com_result_ =
      url_->QueryInterface(plat::IID_IPersistFile, reinterpret_cast<void**>(&url_persist_));
  // Records which step failed: kGroupErrPersistFile for the first query, kGroupErrUrlLink for the
  // second.
  std::uint32_t code = kGroupErrPersistFile;
  if (plat::SUCCEEDED(com_result_)) {
    com_result_ = url_->QueryInterface(plat::IID_IShellLinkA, reinterpret_cast<void**>(&url_link_));
    code = kGroupErrUrlLink;
  }
  if (plat::FAILED(com_result_)) {
    // Whatever was obtained is released and every pointer is cleared, so the destructor does not
    // release any of them twice.
    if (url_link_) url_link_->Release();
    if (url_persist_) url_persist_->Release();
    url_->Release();
    url_ = nullptr;
    url_link_ = nullptr;
    url_persist_ = nullptr;
    return Fail(code);
  }
  return true;
}

bool GroupIconC::SetInternetShortcut(const std::string& target, const char* icon_path,
                                     int icon_index, const char* description) {
  if (!MakeInternetShortcut()) return false;
  // No class of this system serves the internet shortcut (platform/shell_link.h); were there
  // one, its URL would be set through IUniformResourceLocatorA here.
  (void)target;
  // Failures here are recorded, yet the function still returns true; CreateShortcut's !Failed()
  // reports them.
  if (!IsEmptyText(description)) {
    com_result_ = url_link_->SetDescription(description);
    if (plat::FAILED(com_result_)) Fail(kGroupErrDescription);
  }
  if (!IsEmptyText(icon_path)) {
    com_result_ = url_link_->SetIconLocation(Unquote(icon_path).c_str(), icon_index);
    if (plat::FAILED(com_result_)) Fail(kGroupErrIcon);
  }
  return true;
}

bool GroupIconC::CreateShortcut(const char* group, const char* target, const char* name,
                                const char* icon_path, int icon_index,
                                const char* working_directory, const char* arguments,
                                const char* description, int kind, bool all_users, bool /*unused*/,
                                int show_mode, bool shell_link) {
  // Order: check the inputs, set the link object's properties, then find the folder, create the
  // group, build the path, save and notify. A property failure returns before anything is written
  // to disk.
  if (Failed()) return false;
  if (IsEmptyText(target)) return Fail(kGroupErrNoTarget);
  if (IsEmptyText(name)) return Fail(kGroupErrNoName);
  const std::string unquoted = Unquote(target);
  const bool set = shell_link ? SetShellLink(unquoted, icon_path, icon_index, working_directory,
                                             arguments, description, show_mode)
                              : SetInternetShortcut(unquoted, icon_path, icon_index, description);
  if (!set) return false;
  std::string base;
  if (GetFolderPath(&base, kind, all_users) < 0) return false;
  // With no group, no folder is created and the item goes straight into the kind's folder.
  if (!IsEmptyText(group) && !CreateFolders(base, group)) return Fail(kGroupErrCreateFolder);
  std::string path;
  if (!BuildItemPath(&path, base, group, name, true, shell_link)) return Fail(kGroupErrBuildPath);
  const std::u16string wide = Wide(path);
  plat::IPersistFile* persist = shell_link ? persist_ : url_persist_;
  com_result_ = persist->Save(wide.c_str(), 0);
  // Only exactly S_OK counts. A failed save is recorded, but the change notification still runs.
  if (com_result_ != plat::S_OK) Fail(kGroupErrSave);
  // Notifies for the icon file when one is given, otherwise for the unquoted target.
  const std::string notified = IsEmptyText(icon_path) ? unquoted : std::string(icon_path);
  plat::SHChangeNotify(plat::SHCNE_UPDATEITEM, plat::SHCNF_PATHA, notified.c_str(), nullptr);
  return !Failed();
}

bool GroupIconC::RemoveGroup(const char* group, bool delete_files, int kind, bool all_users) {
  if (Failed()) return false;
  if (IsEmptyText(group)) return Fail(kGroupErrNoGroup);
  std::string base;
  if (GetFolderPath(&base, kind, all_users) < 0) return false;
  std::string folder;
  // A null name makes the group's folder itself the path.
  if (!BuildItemPath(&folder, base, group, nullptr, false, true)) return Fail(kGroupErrBuildPath);
  const std::u16string pattern = Wide(folder + "\\*.*");
  plat::WIN32_FIND_DATAW entry;
  plat::HANDLE search = plat::FindFirstFileW(pattern.c_str(), &entry);
  if (search != plat::INVALID_HANDLE_VALUE) {
    do {
      const std::u16string entry_name(entry.cFileName);
      // In a do-while, continue jumps to the FindNextFileW condition, so the search still
      // advances.
      if (entry_name == u"." || entry_name == u"..") continue;
      if (!delete_files) {
        plat::FindClose(search);
        // The search handle is closed before returning.
        return Fail(kGroupErrNotEmpty);
      }
      const std::u16string file = Wide(folder) + u"\\" + entry_name;
      // The result is not checked. A subfolder is not a file and is not deleted this way, and then
      // the folder stays too.
      plat::DeleteFileW(file.c_str());
    } while (plat::FindNextFileW(search, &entry));
    plat::FindClose(search);
  }
  const std::u16string wide = Wide(folder);
  // The result is not checked, so true is returned whether or not the folder went.
  plat::RemoveDirectoryW(wide.c_str());
  return true;
}

bool GroupIconC::RemoveItem(const char* group, const char* name, int kind, bool all_users,
                            bool /*unused*/, bool shell_link) {
  if (Failed()) return false;
  if (IsEmptyText(name)) return Fail(kGroupErrNoName);
  std::string base;
  if (GetFolderPath(&base, kind, all_users) < 0) return false;
  std::string path;
  if (!BuildItemPath(&path, base, group, name, true, shell_link)) return Fail(kGroupErrBuildPath);
  const std::u16string wide = Wide(path);
  // The result is not checked; a missing file still returns true.
  plat::DeleteFileW(wide.c_str());
  return !Failed();
}

bool GroupIconC::LoadShortcut(const char* group, const char* name, int kind, bool all_users) {
  if (Failed()) return false;
  if (IsEmptyText(name)) return Fail(kGroupErrNoName);
  std::string base;
  if (GetFolderPath(&base, kind, all_users) < 0) return false;
  std::string path;
  if (!BuildItemPath(&path, base, group, name, true, true)) return Fail(kGroupErrBuildPath);
  const std::u16string wide = Wide(path);
  // Loads into the shared link object; a failure is reported with the kGroupErrSave code.
  com_result_ = persist_->Load(wide.c_str(), plat::STGM_WRITE);
  if (com_result_ != plat::S_OK) return Fail(kGroupErrSave);
  return true;
}
