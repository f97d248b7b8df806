// Handles, hives, rights and names of the registry.
#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/linux/fs_internal.h"
#include "platform/linux/registry_internal.h"
#include "platform/machine.h"
#include "platform/security.h"

namespace plat::registry_internal {
namespace {

constexpr REGSAM kSynchronize = 0x00100000;
constexpr REGSAM kAccessSystemSecurity = 0x01000000;
constexpr REGSAM kGenericAll = 0x10000000;
constexpr REGSAM kGenericExecute = 0x20000000;
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericRead = 0x80000000;

// Handle values: multiples of 4 from here on, never reused, far below the predefined roots.
constexpr std::uintptr_t kFirstHandle = 0x1000;

struct HandleTable {
  std::mutex lock;
  std::unordered_map<std::uintptr_t, KeyObject> open;
  std::uintptr_t next = kFirstHandle;
};

HandleTable& Handles() {
  static HandleTable* table = new HandleTable;  // used from destructors of static objects
  return *table;
}

// Open hive databases by path. Dropped when the machine root changes (tests point it elsewhere);
// handles keep theirs alive.
struct HiveCache {
  std::mutex lock;
  std::string root;
  std::map<std::string, std::shared_ptr<HiveStore>> hives;
};

HiveCache& Hives() {
  static HiveCache* cache = new HiveCache;
  return *cache;
}

struct CurrentUserMapping {
  std::mutex lock;
  std::string sid;  // empty: the token's own
};

CurrentUserMapping& Mapping() {
  static CurrentUserMapping* mapping = new CurrentUserMapping;
  return *mapping;
}

const std::vector<std::u16string>& MachineInitialKeys() {
  static const std::vector<std::u16string> keys = {
      u"SOFTWARE\\Classes",
      u"SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current",
  };
  return keys;
}

const std::vector<std::u16string>& UserInitialKeys() {
  static const std::vector<std::u16string> keys = {u"Software"};
  return keys;
}

DWORD OpenHive(const std::string& relative, bool create, std::int64_t owner,
               const std::vector<std::u16string>& initial, std::shared_ptr<HiveStore>* out) {
  const std::string root = MachineRoot();
  HiveCache& cache = Hives();
  std::lock_guard guard(cache.lock);
  if (cache.root != root) {
    cache.hives.clear();
    cache.root = root;
  }
  const std::string path = root + "/" + relative;
  auto it = cache.hives.find(path);
  if (it != cache.hives.end()) {
    *out = it->second;
    return ERROR_SUCCESS;
  }
  DWORD rc = HiveStore::Open(path, create, owner, initial, out);
  if (rc == ERROR_SUCCESS) cache.hives.emplace(path, *out);
  return rc;
}

DWORD OpenMachineHive(std::shared_ptr<HiveStore>* out) {
  return OpenHive("registry/HKLM.db", true, -1, MachineInitialKeys(), out);
}

// "S-" followed by digits and dashes; upper-cased, as the hive's file is named.
bool CanonicalSid(std::string_view text, std::string* out) {
  if (text.size() < 3 || (text[0] != 'S' && text[0] != 's') || text[1] != '-') return false;
  std::string sid = "S";
  for (char c : text.substr(1)) {
    if (c != '-' && (c < '0' || c > '9')) return false;
    sid += c;
  }
  *out = std::move(sid);
  return true;
}

std::string CanonicalSidOrSelf(const std::string& sid) {
  std::string canonical;
  return CanonicalSid(sid, &canonical) ? canonical : sid;
}

// A user's hive: made when it is the token's own or that of a user of this machine (LocalSystem
// included).
DWORD OpenUserHive(const std::string& text, std::shared_ptr<HiveStore>* out) {
  std::string sid;
  if (!CanonicalSid(text, &sid)) return ERROR_FILE_NOT_FOUND;
  std::optional<UserId> uid = UidOfSidText(sid);
  const bool may_create = sid == CurrentTokenSidText() || (uid && UserExists(*uid));
  return OpenHive("registry/users/" + sid + ".db", may_create, uid ? std::int64_t{*uid} : -1,
                  UserInitialKeys(), out);
}

// An administrator may use every hive, a user only its own.
REGSAM UserHiveAccess(const std::string& sid) {
  if (IsCurrentTokenAdministrator() || sid == CurrentTokenSidText()) return KEY_ALL_ACCESS;
  return 0;
}

// The user hive named by a component below HKEY_USERS, as a key object at its top.
DWORD EnterUserHive(std::u16string_view component, KeyObject* out) {
  std::string name;
  for (char16_t c : component) {
    if (c > 0x7F) return ERROR_FILE_NOT_FOUND;
    name += static_cast<char>(c);
  }
  std::string sid;
  if (!CanonicalSid(name, &sid)) return ERROR_FILE_NOT_FOUND;
  if (UserHiveAccess(sid) == 0) return ERROR_ACCESS_DENIED;
  KeyObject key;
  key.kind = KeyKind::kHive;
  key.sid = sid;
  key.id = kTopKeyId;
  DWORD rc = OpenUserHive(sid, &key.hive);
  if (rc != ERROR_SUCCESS) return rc;
  *out = std::move(key);
  return ERROR_SUCCESS;
}

DWORD MachineSubKey(const KeyPath& path, KeyObject* out) {
  KeyObject key;
  DWORD rc = OpenMachineHive(&key.hive);
  if (rc == ERROR_SUCCESS) rc = key.hive->FindKey(kTopKeyId, path, &key.id);
  if (rc != ERROR_SUCCESS) return rc;
  *out = std::move(key);
  return ERROR_SUCCESS;
}

DWORD ResolvePredefined(std::uint32_t value, KeyObject* out) {
  KeyObject key;
  DWORD rc = ERROR_SUCCESS;
  switch (value) {
    case 0x80000000:  // HKEY_CLASSES_ROOT
      rc = MachineSubKey({u"SOFTWARE", u"Classes"}, &key);
      break;
    case 0x80000001:  // HKEY_CURRENT_USER
      key.sid = CurrentUserHiveSid();
      rc = UserHiveAccess(key.sid) == 0 ? ERROR_ACCESS_DENIED : OpenUserHive(key.sid, &key.hive);
      break;
    case 0x80000002:  // HKEY_LOCAL_MACHINE
      rc = OpenMachineHive(&key.hive);
      break;
    case 0x80000003:  // HKEY_USERS
      key.kind = KeyKind::kUsersRoot;
      break;
    case 0x80000005:  // HKEY_CURRENT_CONFIG
      rc = MachineSubKey({u"SYSTEM", u"CurrentControlSet", u"Hardware Profiles", u"Current"}, &key);
      break;
    default:
      return ERROR_INVALID_HANDLE;
  }
  if (rc != ERROR_SUCCESS) return rc;
  key.predefined = true;
  key.granted = MaxAccess(key);
  *out = std::move(key);
  return ERROR_SUCCESS;
}

}  // namespace

std::uint32_t PredefinedValue(HKEY key) {
  const auto value = reinterpret_cast<std::uintptr_t>(key);
  const std::uintptr_t high = static_cast<std::uintptr_t>(static_cast<std::uint64_t>(value) >> 32);
  if (high != 0 && high != 0xFFFFFFFFu) return 0;
  const auto low = static_cast<std::uint32_t>(value);
  const bool root =
      (low >= 0x80000000u && low <= 0x80000006u) || low == 0x80000050u || low == 0x80000060u;
  return root ? low : 0;
}

DWORD ResolveHandle(HKEY key, KeyObject* out) {
  if (std::uint32_t value = PredefinedValue(key)) return ResolvePredefined(value, out);
  HandleTable& table = Handles();
  std::lock_guard guard(table.lock);
  auto it = table.open.find(reinterpret_cast<std::uintptr_t>(key));
  if (it == table.open.end()) return ERROR_INVALID_HANDLE;
  *out = it->second;
  return ERROR_SUCCESS;
}

DWORD ResolveWithRights(HKEY key, REGSAM needed, KeyObject* out) {
  DWORD rc = ResolveHandle(key, out);
  if (rc != ERROR_SUCCESS) return rc;
  return (out->granted & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

HKEY AddHandle(KeyObject key) {
  key.predefined = false;
  HandleTable& table = Handles();
  std::lock_guard guard(table.lock);
  const std::uintptr_t value = table.next;
  table.next += 4;
  table.open.emplace(value, std::move(key));
  return reinterpret_cast<HKEY>(value);
}

DWORD CloseHandle(HKEY key) {
  if (PredefinedValue(key)) return ERROR_SUCCESS;
  KeyObject closing;  // released outside the lock: it may close a hive's database
  HandleTable& table = Handles();
  std::lock_guard guard(table.lock);
  auto it = table.open.find(reinterpret_cast<std::uintptr_t>(key));
  if (it == table.open.end()) return ERROR_INVALID_HANDLE;
  closing = std::move(it->second);
  table.open.erase(it);
  return ERROR_SUCCESS;
}

REGSAM MaxAccess(const KeyObject& key) {
  if (key.kind == KeyKind::kUsersRoot) return KEY_READ;
  if (key.sid.empty()) return IsCurrentTokenAdministrator() ? KEY_ALL_ACCESS : KEY_READ;
  return UserHiveAccess(key.sid);
}

REGSAM NormalizeAccess(REGSAM requested, REGSAM max) {
  REGSAM access = requested & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
  if (access & kGenericRead) access |= KEY_READ;
  if (access & kGenericWrite) access |= KEY_WRITE;
  if (access & kGenericExecute) access |= KEY_EXECUTE;
  if (access & kGenericAll) access |= KEY_ALL_ACCESS;
  if (access & MAXIMUM_ALLOWED) access |= max;
  return access & ~(kGenericRead | kGenericWrite | kGenericExecute | kGenericAll | MAXIMUM_ALLOWED |
                    kSynchronize | kAccessSystemSecurity);
}

DWORD ParseSubKey(std::u16string_view text, KeyPath* out) {
  out->clear();
  if (text.empty()) return ERROR_SUCCESS;
  if (text.front() == u'\\') return ERROR_BAD_PATHNAME;
  if (text.back() == u'\\') text.remove_suffix(1);
  while (true) {
    std::size_t slash = text.find(u'\\');
    std::u16string_view component = text.substr(0, slash);
    if (component.empty() || component.size() > kMaxKeyNameLength) return ERROR_BADKEY;
    out->push_back(component);
    if (slash == std::u16string_view::npos) return ERROR_SUCCESS;
    text.remove_prefix(slash + 1);
  }
}

DWORD OpenTarget(const KeyObject& base, const KeyPath& path, KeyObject* out) {
  if (base.kind == KeyKind::kUsersRoot) {
    if (path.empty()) {
      *out = base;
      return ERROR_SUCCESS;
    }
    KeyObject hive_top;
    DWORD rc = EnterUserHive(path.front(), &hive_top);
    if (rc != ERROR_SUCCESS) return rc;
    return OpenTarget(hive_top, KeyPath(path.begin() + 1, path.end()), out);
  }
  KeyObject key = base;
  DWORD rc = base.hive->FindKey(base.id, path, &key.id);
  if (rc != ERROR_SUCCESS) return rc;
  key.predefined = false;
  *out = std::move(key);
  return ERROR_SUCCESS;
}

DWORD CreateTarget(const KeyObject& base, const KeyPath& path, std::u16string_view class_text,
                   REGSAM requested, KeyObject* out, bool* created) {
  KeyObject start = base;
  KeyPath rest = path;
  bool under_base_allowed = (base.granted & KEY_CREATE_SUB_KEY) != 0;
  if (base.kind == KeyKind::kUsersRoot) {
    if (path.empty()) {
      REGSAM max = MaxAccess(base);
      if (NormalizeAccess(requested, max) & ~max) return ERROR_ACCESS_DENIED;
      *out = base;
      *created = false;
      return ERROR_SUCCESS;
    }
    DWORD rc = EnterUserHive(path.front(), &start);
    if (rc != ERROR_SUCCESS) return rc;
    rest.erase(rest.begin());
    under_base_allowed = true;  // the hive's top key is below the handle's key
  }
  const REGSAM max = MaxAccess(start);
  if (max == 0 || (NormalizeAccess(requested, max) & ~max)) return ERROR_ACCESS_DENIED;
  const bool below_allowed = (max & KEY_CREATE_SUB_KEY) != 0;
  KeyObject key = start;
  DWORD rc = start.hive->CreateKey(start.id, rest, class_text, under_base_allowed && below_allowed,
                                   below_allowed, &key.id, created);
  if (rc != ERROR_SUCCESS) return rc;
  key.predefined = false;
  *out = std::move(key);
  return ERROR_SUCCESS;
}

std::vector<std::u16string> ListUserHives() {
  std::vector<std::u16string> sids;
  const std::string directory = MachinePath("registry/users");
  DIR* dir = ::opendir(directory.c_str());
  if (!dir) return sids;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.size() <= 3 || name.substr(name.size() - 3) != ".db") continue;
    std::string sid;
    if (!CanonicalSid(name.substr(0, name.size() - 3), &sid)) continue;
    sids.emplace_back(sid.begin(), sid.end());
  }
  ::closedir(dir);
  std::sort(sids.begin(), sids.end(), [](const std::u16string& a, const std::u16string& b) {
    return FoldName(a) < FoldName(b);
  });
  return sids;
}

std::u16string_view WideView(const WCHAR* text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

std::u16string AnsiBytesToWide(const std::uint8_t* bytes, std::size_t size) {
  if (!bytes || size == 0) return std::u16string();
  const char* source = reinterpret_cast<const char*>(bytes);
  const int length = static_cast<int>(std::min<std::size_t>(size, 0x7FFFFFFF));
  int units = MultiByteToWideChar(CP_ACP, 0, source, length, nullptr, 0);
  if (units <= 0) return std::u16string();
  std::u16string wide(static_cast<std::size_t>(units), u'\0');
  MultiByteToWideChar(CP_ACP, 0, source, length, wide.data(), units);
  return wide;
}

std::u16string AnsiToWide(const char* text) {
  if (!text) return std::u16string();
  return AnsiBytesToWide(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
}

bool IsStringType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

std::vector<std::uint8_t> DataForAnsi(DWORD type, const std::vector<std::uint8_t>& data) {
  if (!IsStringType(type)) return data;
  std::u16string wide(data.size() / 2, u'\0');
  if (!wide.empty()) std::memcpy(wide.data(), data.data(), wide.size() * 2);
  std::string ansi = fs::WideToAnsi(wide);
  return std::vector<std::uint8_t>(ansi.begin(), ansi.end());
}

}  // namespace plat::registry_internal

namespace plat {

void SetCurrentUserHiveSid(std::string_view sid) {
  registry_internal::CurrentUserMapping& mapping = registry_internal::Mapping();
  std::lock_guard guard(mapping.lock);
  mapping.sid = registry_internal::CanonicalSidOrSelf(std::string(sid));
}

std::string CurrentUserHiveSid() {
  {
    registry_internal::CurrentUserMapping& mapping = registry_internal::Mapping();
    std::lock_guard guard(mapping.lock);
    if (!mapping.sid.empty()) return mapping.sid;
  }
  return CurrentTokenSidText();
}

}  // namespace plat
