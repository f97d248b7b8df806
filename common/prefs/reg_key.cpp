#include "common/prefs/reg_key.h"

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/kitcore_api/tracer.h"
#include "common/prefs/reg_trace.h"
#include "common/runtime/com_string.h"

namespace {

TraceChannelC g_keys_channel("Configuring/Registry/Keys");
TraceChannelC g_open_channel("Configuring/Registry/Keys/Open");
TraceChannelC g_create_channel("Configuring/Registry/Keys/CreateSubKey");
TraceChannelC g_delete_channel("Configuring/Registry/Keys/Delete");

// KEY_READ with KEY_SET_VALUE and KEY_CREATE_SUB_KEY: what creating and deleting keys need.
constexpr plat::REGSAM kKeyReadWrite = plat::KEY_READ | plat::KEY_WRITE;

// The process-wide user SID (empty: none). Set during start-up; read whenever a root is opened.
// A fixed buffer, so that it needs no code before main or after it: a valid SID text ("S-1-", an
// authority of at most 15 digits, at most 15 sub-authorities of at most 10 digits) is at most 184
// characters.
std::mutex g_sid_lock;
char g_user_sid[192] = {};

std::string UserSid() {
  std::lock_guard<std::mutex> hold(g_sid_lock);
  return g_user_sid;
}

// "S-1-<authority>[-<sub-authority>]..." with decimal numbers: the authority below 2^48, at most
// 15 sub-authorities each below 2^32. Anything else could carry a path into HKEY_USERS.
bool IsSidText(std::string_view text) {
  if (text.size() < 4 || (text[0] != 'S' && text[0] != 's') || text[1] != '-') return false;
  std::size_t pos = 2;
  int group = 0;
  for (;;) {
    const std::size_t start = pos;
    std::uint64_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (pos - start == 15) return false;
      value = value * 10 + static_cast<std::uint64_t>(text[pos] - '0');
      ++pos;
    }
    if (pos == start) return false;
    if (group == 0 && value != 1) return false;
    if (group == 1 && value >= (std::uint64_t{1} << 48)) return false;
    if (group >= 2 && value > 0xFFFFFFFFu) return false;
    if (++group > 17) return false;
    if (pos == text.size()) return group >= 2;
    if (text[pos] != '-') return false;
    ++pos;
  }
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

struct RootNameT {
  const char* short_name;
  const char* long_name;
  plat::HKEY root;
};

// In the order in which names are tried.
const RootNameT kRootNames[] = {
    {"HKLM", "HKEY_LOCAL_MACHINE", plat::HKEY_LOCAL_MACHINE},
    {"HKU", "HKEY_USERS", plat::HKEY_USERS},
    {"HKCC", "HKEY_CURRENT_CONFIG", plat::HKEY_CURRENT_CONFIG},
    {"HKCU", "HKEY_CURRENT_USER", plat::HKEY_CURRENT_USER},
    {"HKCR", "HKEY_CLASSES_ROOT", plat::HKEY_CLASSES_ROOT},
};

StringC WithoutLeadingBackslashes(const StringC& path) {
  std::int32_t count = 0;
  while (path.CharAt(count) == '\\') ++count;
  return count == 0 ? path : path.Substring(count);
}

plat::LONG OpenWithAccess(plat::HKEY parent, const StringC& path, plat::REGSAM access,
                          plat::HKEY* result) {
  const WideStringBufC wide(path);
  return plat::RegOpenKeyExW(parent, wide.Text(), 0, access | plat::KEY_READ, result);
}

// A trace line whose arguments are the root's name and a path.
void TraceKeyLine(TraceChannelC& channel, const char* format, const char* root_name,
                  const StringC& path) {
  if (!channel.IsEnabled()) return;
  ArgListC arguments;
  arguments.AddTextArg(root_name).AddStringArg(path);
  channel.Write(format, arguments);
}

// A trace line whose one argument is the system's text of an error.
void TraceErrorLine(TraceChannelC& channel, const char* format, plat::LONG error) {
  if (!channel.IsEnabled()) return;
  channel.Write(format, MakeStringArgList(RegErrorText(error)));
}

}  // namespace

// ---- Construction -------------------------------------------------------------------------------

RegKeyC::RegKeyC(plat::HKEY root, const char* path, int view)
    : RegKeyC(root, StringC::FromText(path != nullptr ? path : "", kEncSystem8), view) {}

RegKeyC::RegKeyC(plat::HKEY root, const StringC& path, int view)
    : root_(root),
      key_access_(plat::KEY_READ | (view == kRegView64   ? plat::KEY_WOW64_64KEY
                                    : view == kRegView32 ? plat::KEY_WOW64_32KEY
                                                         : 0)),
      path_(WithoutLeadingBackslashes(path)),
      given_root_(root) {
  if (g_keys_channel.IsEnabled()) {
    ArgListC arguments;
    arguments.AddTextArg(RootName()).AddStringArg(path_);
    reg_trace::AddPointerArg(arguments, this);
    g_keys_channel.Write("RegKeyC::RegKeyC(%s, \"%S\") @ %p", arguments);
  }
  // A root that does not open shows as kRegInvalidKey in the first operation.
  (void)OpenRoot(plat::KEY_READ);
}

RegKeyC::~RegKeyC() {
  if (g_keys_channel.IsEnabled()) {
    ArgListC arguments;
    reg_trace::AddPointerArg(arguments, this);
    g_keys_channel.Write("RegKeyC::~RegKeyC() @ %p", arguments);
  }
  if (key_ != nullptr) CloseKey();
  if (root_ != nullptr) CloseRoot(root_);
}

const char* RegKeyC::RootName() const { return GetRegistryRootName(given_root_); }

// ---- Opening ------------------------------------------------------------------------------------

RegStatusC RegKeyC::OpenRoot(plat::REGSAM access) {
  if (root_ == nullptr) return MakeRegStatus(kRegInvalidKey);
  if (root_ == plat::HKEY_CURRENT_USER) {
    const std::string sid = UserSid();
    if (!sid.empty()) {
      g_open_channel.Write("RegKeyC::OpenRoot(): re-mapping HKCU!", NoArgs);
      root_access_ |= access;
      root_ = OpenKeyWithAccess(plat::HKEY_USERS, StringC::FromText(sid.c_str(), kEncAscii),
                                root_access_);
      if (root_ == nullptr) return MakeRegStatus(kRegOpenKeyFailed);
      return RegStatusC();
    }
  }
  if ((access & ~root_access_) != 0) {
    g_open_channel.Write("RegKeyC::OpenRoot(): different access mode required.", NoArgs);
    plat::HKEY reopened = OpenKeyWithAccess(root_, StringC(), access | root_access_);
    if (reopened == nullptr) {
      // A predefined root that does not open leaves the key without a root; an opened one stays.
      if (root_access_ == 0) root_ = nullptr;
      return MakeRegStatus(kRegOpenKeyFailed);
    }
    if (root_access_ != 0) plat::RegCloseKey(root_);
    root_ = reopened;
    root_access_ |= access;
  }
  return RegStatusC();
}

RegStatusC RegKeyC::OpenKey(plat::REGSAM access) {
  if (key_ != nullptr && (access & ~key_access_) != 0) {
    g_open_channel.Write("RegKeyC::OpenKey(): different access mode required.", NoArgs);
  } else if (key_ != nullptr) {
    return RegStatusC();
  }
  if (root_ == nullptr) return MakeRegStatus(kRegInvalidKey);
  // The wider handle is opened before the open one is given up, and the access is recorded only
  // once granted: a refused widening leaves the key as it was, so what could be read before can
  // still be read.
  const plat::REGSAM wanted = key_access_ | access;
  plat::HKEY opened = nullptr;
  const plat::LONG rc = OpenWithAccess(root_, path_, wanted, &opened);
  if (rc != 0) {
    if (g_open_channel.IsEnabled()) {
      ArgListC arguments;
      arguments.AddStringArg(RegErrorText(rc)).AddTextArg(RootName()).AddStringArg(path_);
      g_open_channel.Write("RegKeyC::OpenKey(): RegOpenKeyEx failed (%S) for key \"%s\\%S\".",
                           arguments);
    }
    return MakeRegStatus(kRegOpenKeyFailed);
  }
  if (key_ != nullptr) plat::RegCloseKey(key_);
  key_ = opened;
  key_access_ = wanted;
  return RegStatusC();
}

plat::HKEY RegKeyC::OpenKeyWithAccess(plat::HKEY parent, const StringC& path, plat::REGSAM access) {
  plat::HKEY key = nullptr;
  const plat::LONG rc = OpenWithAccess(parent, path, access, &key);
  if (rc != 0) {
    if (g_open_channel.IsEnabled()) {
      ArgListC arguments;
      arguments.AddStringArg(RegErrorText(rc)).AddStringArg(path);
      g_open_channel.Write("RegKeyC::OpenKeyWithAccess(): RegOpenKeyEx failed (%S) for \"%S\".",
                           arguments);
    }
    return nullptr;
  }
  return key;
}

RegStatusC RegKeyC::ExistsKey(bool* exists, StringC* missing) {
  if (exists != nullptr) *exists = false;
  if (missing != nullptr) *missing = StringC();
  if (root_ == nullptr) {
    g_open_channel.Write("RegKeyC::ExistsKey(): Invalid Key!", NoArgs);
    return MakeRegStatus(kRegInvalidKey);
  }
  (void)OpenKey(key_access_);
  if (key_ != nullptr) {
    TraceKeyLine(g_open_channel, "RegKeyC::ExistsKey(): \"%s\\%S\" exists.", RootName(), path_);
    if (exists != nullptr) *exists = true;
    return RegStatusC();
  }
  g_open_channel.Write("RegKeyC::ExistsKey(): OpenKey failed -> key does not exist.", NoArgs);
  if (missing != nullptr) {
    // The deepest ancestor that opens; what lies below it is missing.
    *missing = path_;
    StringC ancestor = path_;
    for (std::int32_t cut = ancestor.FindLastChar('\\'); cut >= 0;
         cut = ancestor.FindLastChar('\\')) {
      ancestor = ancestor.Left(cut);
      plat::HKEY opened = nullptr;
      if (OpenWithAccess(root_, ancestor, key_access_, &opened) == 0) {
        plat::RegCloseKey(opened);
        *missing = path_.Substring(cut + 1);
        break;
      }
    }
  }
  return RegStatusC();
}

// ---- Closing ------------------------------------------------------------------------------------

RegStatusC RegKeyC::CloseRoot(plat::HKEY key) {
  if (key == nullptr) return MakeRegStatus(kRegCloseKeyFailed);
  const plat::LONG rc = plat::RegCloseKey(key);
  if (rc != 0) return MakeRegStatus(kRegCloseKeyFailed, rc);
  return RegStatusC();
}

RegStatusC RegKeyC::CloseKey() {
  const RegStatusC status = CloseRoot(key_);
  key_ = nullptr;
  return status;
}

// ---- Creating and deleting ----------------------------------------------------------------------

RegStatusC RegKeyC::CreateKey() {
  TraceKeyLine(g_create_channel, "RegKeyC::CreateKey(): Creating: \"%s\\%S\"", RootName(), path_);
  if (key_ != nullptr) return RegStatusC();
  RegStatusC status = OpenRoot(kKeyReadWrite);
  if (status.Failed()) {
    g_open_channel.Write("RegKeyC::CreateKey(): Invalid Key!", NoArgs);
    return status;
  }
  const plat::REGSAM wanted = key_access_ | kKeyReadWrite;
  const WideStringBufC path(path_);
  plat::HKEY created = nullptr;
  const plat::LONG rc =
      plat::RegCreateKeyExW(root_, path.Text(), 0, u"", plat::REG_OPTION_NON_VOLATILE, wanted,
                            nullptr, &created, nullptr);
  if (rc != 0) return MakeRegStatus(kRegOpenKeyFailed, rc);
  key_ = created;
  key_access_ = wanted;
  return RegStatusC();
}

RegStatusC RegKeyC::DestroyKey() {
  RegStatusC status;
  if (key_ == nullptr) {
    status = OpenKey(plat::KEY_WRITE);
    if (status.Failed()) {
      g_delete_channel.Write("RegKeyC::DestroyKey(): failed to open key!", NoArgs);
      return status;
    }
  }
  status = CloseKey();
  if (status.Failed()) {
    g_delete_channel.Write("RegKeyC::DestroyKey(): failed to close key!", NoArgs);
    return status;
  }
  status = OpenRoot(kKeyReadWrite);
  if (status.Failed()) {
    g_open_channel.Write("RegKeyC::DestroyKey(): Invalid Key!", NoArgs);
    return status;
  }
  // An empty path names the root (or a user's whole hive): nothing below it is deleted.
  if (path_.IsEmpty()) {
    TraceErrorLine(g_delete_channel, "RegKeyC::DestroyKey(): RegDeleteKey() failed! (%S)",
                   static_cast<plat::LONG>(plat::ERROR_ACCESS_DENIED));
    return MakeRegStatus(kRegDeleteKeyFailed, static_cast<plat::LONG>(plat::ERROR_ACCESS_DENIED));
  }
  return DestroyKeyTree(root_, path_);
}

// Each key is opened through its parent's handle and loses its first sub-key until it has none;
// then it goes. So the walk costs time in proportion to the keys of the tree and memory in
// proportion to its depth (a path from the root per key, or recursion, would cost the square of
// the depth), and the order is the one of deleting each key's sorted sub-keys, deepest first.
RegStatusC RegKeyC::DestroyKeyTree(plat::HKEY parent, const StringC& path) {
  struct LevelT {
    plat::HKEY key;
    std::u16string name;      // below the level above; the top's: the path below parent
    std::size_t path_length;  // of the path from parent to this key, in units
  };
  const WideStringBufC wide_path(path);
  // The path from parent to the key of the deepest level, for trace lines.
  std::u16string walked(wide_path.Text(), wide_path.Length() / 2);
  std::vector<LevelT> levels;
  {
    plat::HKEY top = nullptr;
    const plat::LONG rc = plat::RegOpenKeyExW(parent, walked.c_str(), 0, key_access_, &top);
    if (rc != 0) {
      TraceErrorLine(g_delete_channel, "RegKeyC::DestroyKey(): Failed to open key! (%S)", rc);
      return MakeRegStatus(kRegOpenKeyFailed, rc);
    }
    levels.push_back({top, walked, walked.size()});
  }

  RegStatusC status;
  std::vector<plat::WCHAR> name(plat::kMaxKeyNameLength + 1);
  while (!levels.empty()) {
    LevelT& level = levels.back();
    plat::DWORD length = static_cast<plat::DWORD>(name.size());
    if (status.Succeeded() && plat::RegEnumKeyExW(level.key, 0, name.data(), &length, nullptr,
                                                  nullptr, nullptr, nullptr) == 0) {
      const std::u16string child_name(name.data(), length);
      plat::HKEY child = nullptr;
      const plat::LONG rc =
          plat::RegOpenKeyExW(level.key, child_name.c_str(), 0, key_access_, &child);
      if (rc != 0) {
        TraceErrorLine(g_delete_channel, "RegKeyC::DestroyKey(): Failed to open key! (%S)", rc);
        status = MakeRegStatus(kRegOpenKeyFailed, rc);
        continue;  // the levels are closed below, none deleted
      }
      walked.resize(level.path_length);
      walked += u'\\';
      walked += child_name;
      levels.push_back({child, child_name, walked.size()});
      continue;
    }
    // No sub-key left (or one that could not be listed, which the deletion then reports).
    if (status.Succeeded()) {
      walked.resize(level.path_length);
      if (g_delete_channel.IsEnabled()) {
        TraceKeyLine(g_delete_channel, "RegKeyC::DestroyKey(\"%s\\%S\")", RootName(),
                     StringC::FromWideText(walked.c_str()));
      }
      const plat::HKEY above = levels.size() > 1 ? levels[levels.size() - 2].key : parent;
      const plat::LONG rc = plat::RegDeleteKeyW(above, level.name.c_str());
      if (rc != 0) {
        TraceErrorLine(g_delete_channel, "RegKeyC::DestroyKey(): RegDeleteKey() failed! (%S)", rc);
        status = MakeRegStatus(kRegDeleteKeyFailed, rc);
      }
    }
    const plat::LONG rc = plat::RegCloseKey(level.key);
    if (rc != 0 && status.Succeeded()) {
      TraceErrorLine(g_delete_channel, "RegKeyC::DestroyKey(): Failed to close key! (%S)", rc);
      status = MakeRegStatus(kRegCloseKeyFailed, rc);
    }
    levels.pop_back();
  }
  return status;
}

// ---- Values and sub-keys ------------------------------------------------------------------------

RegStatusC RegKeyC::GetValue(const char* name, QVTRegValueI* value) {
  RegStatusC status = OpenKey(key_access_);
  if (status.Failed()) return status;
  if (value == nullptr) return MakeRegStatus(kRegReadValueFailed);
  const BSTRHolderC value_name(StringC::FromText(name != nullptr ? name : "", kEncSystem8), false);
  return RegStatusC(value->GetValue(key_, value_name.Get()), "");
}

RegStatusC RegKeyC::SetValue(const char* name, QVTRegValueI* value) {
  RegStatusC status = OpenKey(plat::KEY_WRITE);
  if (status.Failed()) return status;
  if (value == nullptr) return MakeRegStatus(kRegWriteValueFailed);
  const BSTRHolderC value_name(StringC::FromText(name != nullptr ? name : "", kEncSystem8), false);
  return RegStatusC(value->SetValue(key_, value_name.Get()), "");
}

RegStatusC RegKeyC::EnumerateSubKeys(std::unique_ptr<StringArrayC>* names) {
  RegStatusC status = OpenKey(key_access_);
  if (status.Failed()) return status;
  plat::DWORD longest = 0;
  plat::LONG rc = plat::RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, nullptr, &longest,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (rc != 0) return MakeRegStatus(kRegQuerySubKeyFailed, rc);
  std::unique_ptr<StringArrayC> discarded;
  if (names == nullptr) names = &discarded;
  *names = std::make_unique<StringArrayC>();
  std::vector<plat::WCHAR> buffer(static_cast<std::size_t>(longest) + 1);
  for (plat::DWORD index = 0;; ++index) {
    rc = plat::RegEnumKeyW(key_, index, buffer.data(), longest + 1);
    if (rc != 0) break;
    (*names)->Add(StringC::FromWideText(buffer.data()));
  }
  if (RegErrorCode(rc) == RegErrorCode(static_cast<plat::LONG>(plat::ERROR_NO_MORE_ITEMS))) {
    return RegStatusC();
  }
  return MakeRegStatus(kRegEnumerateKeyFailed, rc);
}

// ---- Roots and the user SID ---------------------------------------------------------------------

plat::HKEY ParseRegistryRoot(const char* text) {
  if (text == nullptr) return nullptr;
  for (const RootNameT& root : kRootNames) {
    if (EqualsIgnoreAsciiCase(text, root.short_name) || EqualsIgnoreAsciiCase(text, root.long_name))
      return root.root;
  }
  return nullptr;
}

const char* GetRegistryRootName(plat::HKEY root) {
  for (const RootNameT& entry : kRootNames) {
    if (entry.root == root) return entry.long_name;
  }
  return "";
}

bool SetUserSidForCurrentUser(const char* sid) {
  if (sid == nullptr || !IsSidText(sid)) return false;
  const std::size_t length = std::strlen(sid);
  if (length >= sizeof g_user_sid) return false;
  std::lock_guard<std::mutex> hold(g_sid_lock);
  std::memcpy(g_user_sid, sid, length + 1);
  return true;
}

StringC GetUserSidForCurrentUser() { return StringC::FromText(UserSid().c_str(), kEncAscii); }

void ClearUserSidForTesting() {
  std::lock_guard<std::mutex> hold(g_sid_lock);
  g_user_sid[0] = '\0';
}
