#include "agent/install/pkgcache/launcher_app_cache.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "agent/describe/lines/web_app.h"
#include "agent/driver_base/access_rights.h"
#include "agent/install/records/install_text.h"
#include "common/files/md5_file.h"
#include "common/files/system_path.h"
#include "common/foundation/text_conversions.h"
#include "common/kit/dir_iterator.h"
#include "common/kit/file_helpers.h"
#include "common/kit/kit_list.h"
#include "common/kit/kit_path_text.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/paths.h"
#include "platform/sync.h"

namespace {

constexpr char kNoAccess[] = "NoAccess";
constexpr char kContentsFile[] = "contents.krc";

// The value of the preference, references expanded.
std::string ExpandedPreference(EnvPreferencesC* preferences, const char* name) {
  return Sys8StringBufC(preferences->GetValueByName(FromSystem8(name), true)).Text();
}

// The list order: by name, then by cache name, both without regard to letter case.
int CompareApps(const zud_LauncherAppC& a, const zud_LauncherAppC& b) {
  const int by_name = krk_CompareTextNoCase(a.GetName(), b.GetName());
  if (by_name != 0) return by_name;
  return krk_CompareTextNoCase(a.GetCacheName().CStr(), b.GetCacheName().CStr());
}

// The cache directory without one trailing '\', then one '/', then one ':'; a drive's root such
// as "C:\" stays whole.
std::string TrimCacheDirectory(const char* directory) {
  std::string text = directory != nullptr ? directory : "";
  for (const char separator : {'\\', '/', ':'}) {
    const bool drive = text.size() > 1 && text[1] == ':';
    const std::size_t shortest = drive ? 4 : 2;
    if (text.size() >= shortest && text.back() == separator) text.pop_back();
  }
  return text;
}

// The last component of the path, whole.
std::string LastComponent(const char* path) {
  std::string copy = path != nullptr ? path : "";
  std::string name(copy.size() + 1, '\0');
  if (GetBaseNameWithoutSuffix(copy.data(), name.data(), name.size(), nullptr) == nullptr) {
    return "";
  }
  name.resize(std::strlen(name.c_str()));
  return name;
}

// The changes of a cache's tree that may change what a scan finds: applications' folders made,
// renamed or removed, descriptions written, replaced or removed.
constexpr plat::DWORD kCacheChanges =
    plat::FILE_NOTIFY_CHANGE_FILE_NAME | plat::FILE_NOTIFY_CHANGE_DIR_NAME |
    plat::FILE_NOTIFY_CHANGE_SIZE | plat::FILE_NOTIFY_CHANGE_LAST_WRITE;

// Whether the directory text names one folder wherever the process's current directories are
// ("C:\..." or "C:/..."): only such a directory can be watched between scans.
bool IsFullDrivePath(const std::string& directory) {
  return directory.size() >= 3 && std::isalpha(static_cast<unsigned char>(directory[0])) &&
         directory[1] == ':' && (directory[2] == '\\' || directory[2] == '/');
}

// A file whose last change lies this long before it is read keeps its stamp until it changes
// again, however coarse the file system's clock: what it said may be kept.
constexpr std::chrono::seconds kSettled{2};

// The directory, a '\' unless it is empty or ends in a separator, then the name: the path
// WebAppC::OpenFile opens.
std::string JoinedPath(const std::string& directory, const char* name) {
  std::vector<char> buffer(directory.size() + std::strlen(name) + 2);
  std::vector<char> base(directory.begin(), directory.end());
  base.push_back('\0');
  JoinPath(base.data(), name, buffer.data(), buffer.size());
  return buffer.data();
}

// Whether the name is one folder's name that a path spells as it stands: no separator, drive
// colon or wildcard, no control character, not "." or "..", no trailing dot or space (which a
// path drops).
bool IsPlainName(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  const std::string text = name;
  if (text == "." || text == "..") return false;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || std::strchr("\\/:*?\"<>|", c) != nullptr) {
      return false;
    }
  }
  return text.back() != '.' && text.back() != ' ';
}

// The last component of the path as it is spelt on disk.
bool OnDiskLastComponent(const char* path, std::string* spelt) {
  const std::u16string wide = GetSystemPathWide(kit_internal::PathOfText(path));
  std::vector<char16_t> buffer(wide.size() + 1);
  for (;;) {
    const plat::DWORD size = plat::GetLongPathNameW(wide.c_str(), buffer.data(),
                                                    static_cast<plat::DWORD>(buffer.size()));
    if (size == 0) return false;
    if (size < buffer.size()) break;
    buffer.resize(size + 1);
  }
  const std::u16string full(buffer.data());
  const std::size_t separator = full.find_last_of(u"\\/");
  const std::u16string last = separator == std::u16string::npos ? full : full.substr(separator + 1);
  *spelt = ToSystem8(StringC::FromWideText(last.c_str()));
  return true;
}

// The value of the header, or null when it is missing or empty.
const char* NonEmptyHeader(const WebAppC& description, const char* key) {
  const char* value = description.FindHeaderValue(key);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

zud_LauncherAppCacheC::zud_LauncherAppCacheC()
    : zud_LauncherAppCacheC([] { return std::chrono::system_clock::now(); }) {}

zud_LauncherAppCacheC::zud_LauncherAppCacheC(ReadClock now) : now_(std::move(now)) {}

zud_LauncherAppCacheC::~zud_LauncherAppCacheC() { ForgetWatchedCaches(); }

void zud_LauncherAppCacheC::Rewind() {
  ScanIfPending();
  position_ = 0;
}

void zud_LauncherAppCacheC::Next() {
  if (!AtEnd()) ++position_;
}

bool zud_LauncherAppCacheC::AtEnd() const {
  ScanIfPending();
  return position_ >= apps_.size();
}

zud_LauncherAppC* zud_LauncherAppCacheC::Current() const {
  return AtEnd() ? nullptr : apps_[position_].get();
}

void zud_LauncherAppCacheC::ScanIfPending() const {
  if (!scan_pending_) return;
  // The pending scan is what the list already stands for, so reading the list may run it: the
  // instance is never made const.
  const_cast<zud_LauncherAppCacheC*>(this)->Scan();
}

zud_LauncherAppC* zud_LauncherAppCacheC::Find(const char* name, const QVTStringC& profile) const {
  if (scan_pending_) {
    std::vector<zud_LauncherAppC*> found;
    if (const_cast<zud_LauncherAppCacheC*>(this)->LookUp(name, profile.CStr(), &found)) {
      return found.empty() ? nullptr : found.front();
    }
    ScanIfPending();
  }
  // The list is sorted by name and cache name: the first equal to both is where they would go.
  const KeyT key(name != nullptr ? name : "", profile.CStr());
  const auto place = std::lower_bound(
      apps_.begin(), apps_.end(), key,
      [](const std::unique_ptr<zud_LauncherAppC>& element, const KeyT& wanted) {
        return KeyLessC()(KeyT(element->GetName(), element->GetCacheName().CStr()), wanted);
      });
  if (place == apps_.end() || krk_CompareTextNoCase((*place)->GetName(), key.first.c_str()) != 0 ||
      krk_CompareTextNoCase((*place)->GetCacheName().CStr(), key.second.c_str()) != 0) {
    return nullptr;
  }
  return place->get();
}

std::vector<zud_LauncherAppC*> zud_LauncherAppCacheC::FindNamed(const char* name) const {
  std::vector<zud_LauncherAppC*> found;
  if (scan_pending_) {
    if (const_cast<zud_LauncherAppCacheC*>(this)->LookUp(name, nullptr, &found)) return found;
    found.clear();
    ScanIfPending();
  }
  for (const std::unique_ptr<zud_LauncherAppC>& app : apps_) {
    if (krk_CompareTextNoCase(app->GetName(), name) == 0) found.push_back(app.get());
  }
  return found;
}

bool zud_LauncherAppCacheC::LookUp(const char* name, const char* profile,
                                   std::vector<zud_LauncherAppC*>* found) {
  if (!IsPlainName(name)) return false;
  for (const PlannedCacheC& planned : Plan()) {
    if (profile != nullptr && krk_CompareTextNoCase(planned.cache_name.c_str(), profile) != 0) {
      continue;
    }
    zud_LauncherAppC* app = nullptr;
    if (!LookUpIn(TrimCacheDirectory(planned.directory.c_str()), name, planned.cache_name, &app)) {
      return false;
    }
    if (app == nullptr) continue;
    // One per cache name, in list order; the same cache named twice lists its application once.
    const auto place =
        std::lower_bound(found->begin(), found->end(), app,
                         [](const zud_LauncherAppC* element, const zud_LauncherAppC* value) {
                           return CompareApps(*element, *value) < 0;
                         });
    if (place == found->end() || CompareApps(**place, *app) != 0) found->insert(place, app);
  }
  return true;
}

bool zud_LauncherAppCacheC::LookUpIn(const std::string& cache, const char* name,
                                     const std::string& cache_name, zud_LauncherAppC** found) {
  *found = nullptr;
  const std::string folder = JoinedPath(cache, name);
  // A scan lists only the subdirectories of a directory, as they are spelt on disk.
  if (!IsDirectoryName(cache.c_str()) || !IsDirectoryName(folder.c_str())) return true;
  std::string spelt;
  if (!OnDiskLastComponent(folder.c_str(), &spelt)) return false;
  // A folder found without regard to letter case, or one of several names that differ only in
  // case, is listed as the scan's walk meets it.
  if (spelt != name) return false;
  std::unique_ptr<zud_LauncherAppC> app =
      MakeKnownApp(cache.c_str(), name, QVTStringC::FromText(cache_name.c_str()));
  if (app->GetDirectory() == nullptr) return true;
  // Kept as a scan's application set aside, so that a later scan lists this same object.
  app = Reuse(std::move(app));
  *found = app.get();
  KeyT key(app->GetName(), app->GetCacheName().CStr());
  retired_.insert_or_assign(std::move(key), std::move(app));
  return true;
}

bool zud_LauncherAppCacheC::KeyLessC::operator()(const KeyT& a, const KeyT& b) const {
  const int by_name = krk_CompareTextNoCase(a.first.c_str(), b.first.c_str());
  if (by_name != 0) return by_name < 0;
  return krk_CompareTextNoCase(a.second.c_str(), b.second.c_str()) < 0;
}

void zud_LauncherAppCacheC::Clear() {
  // Callers keep application pointers across a rescan (the dispatcher's entry, the result of a
  // search): the applications are set aside, not deleted, and one found again is brought up to
  // date in place.
  for (std::unique_ptr<zud_LauncherAppC>& app : apps_) {
    KeyT key(app->GetName(), app->GetCacheName().CStr());
    retired_.emplace(std::move(key), std::move(app));
  }
  apps_.clear();
  position_ = 0;
  listed_by_scan_ = false;
  scan_pending_ = false;
}

void zud_LauncherAppCacheC::Rescan() {
  // The list as the last scan left it is what a new one would give when it holds that scan's
  // result alone and no cache it would scan has changed since.
  if (listed_by_scan_ && !scan_pending_) {
    const std::vector<PlannedCacheC> plan = Plan();
    bool unchanged = plan.size() == watched_.size();
    for (std::size_t i = 0; unchanged && i < plan.size(); ++i) {
      const WatchedCacheC& watched = watched_[i];
      unchanged = watched.directory == TrimCacheDirectory(plan[i].directory.c_str()) &&
                  watched.cache_name == plan[i].cache_name &&
                  (watched.notification != plat::INVALID_HANDLE_VALUE
                       ? plat::WaitForSingleObject(watched.notification, 0) == plat::WAIT_TIMEOUT
                       // No watch: a cache that was missing and still is.
                       : watched.apps.empty() && !IsDirectoryName(watched.directory.c_str()));
    }
    if (unchanged) {
      // Where a scan of the emptied list leaves the read position.
      position_ = apps_.size();
      return;
    }
  }
  Clear();
  scan_pending_ = true;
}

std::vector<zud_LauncherAppCacheC::PlannedCacheC> zud_LauncherAppCacheC::Plan() const {
  std::vector<PlannedCacheC> plan;
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  if (ExpandedPreference(&preferences, "PublicAppAccess") != kNoAccess) {
    plan.push_back({ExpandedPreference(&preferences, "PublicAppCache"), "Public"});
  }
  if (IsMultiUserSupport() && ExpandedPreference(&preferences, "PrivateAppAccess") != kNoAccess) {
    plan.push_back({ExpandedPreference(&preferences, "PrivateAppCache"), "Private"});
  }
  plan.push_back({ExpandedPreference(&preferences, "LauncherAppCache"), "Launcher"});
  plan.push_back({ExpandedPreference(&preferences, "CalloutAppCache"), "Callout"});
  return plan;
}

void zud_LauncherAppCacheC::Scan() {
  // A pending scan stands for the list it would make; this one makes it.
  scan_pending_ = false;
  const bool from_empty = apps_.empty();
  for (auto& [path, header] : known_) header.seen = false;
  for (WatchedCacheC& watched : watched_) watched.used = false;
  for (const PlannedCacheC& planned : Plan()) {
    ScanWatchedCache(planned.directory.c_str(), QVTStringC::FromText(planned.cache_name.c_str()));
  }
  // The watches of caches that the preferences no longer name are let go.
  for (auto it = watched_.begin(); it != watched_.end();) {
    if (it->used) {
      ++it;
      continue;
    }
    if (it->notification != plat::INVALID_HANDLE_VALUE) {
      plat::FindCloseChangeNotification(it->notification);
    }
    it = watched_.erase(it);
  }
  // What no longer belongs to an application found is let go.
  for (auto it = known_.begin(); it != known_.end();) {
    it = it->second.seen ? std::next(it) : known_.erase(it);
  }
  listed_by_scan_ = from_empty;
}

void zud_LauncherAppCacheC::ForgetWatchedCaches() {
  for (WatchedCacheC& watched : watched_) {
    if (watched.notification != plat::INVALID_HANDLE_VALUE) {
      plat::FindCloseChangeNotification(watched.notification);
    }
  }
  watched_.clear();
}

// A rescan of a cache whose tree has not changed since its last scan lists what that scan listed
// (the same objects, which Clear set aside unchanged) and touches no file. The watch is set up
// before the directory is listed, so that a change made while it is listed, or right after,
// fires it; and anything the watch cannot vouch for (a directory it could not watch, a fired or
// failed watch, another directory or cache name) is scanned anew.
void zud_LauncherAppCacheC::ScanWatchedCache(const char* directory, const QVTStringC& cache_name) {
  const std::string cache = TrimCacheDirectory(directory);
  const std::string name = cache_name.CStr();
  auto watched = std::find_if(watched_.begin(), watched_.end(), [&](const WatchedCacheC& entry) {
    return !entry.used && entry.directory == cache && entry.cache_name == name;
  });
  if (watched != watched_.end() && watched->notification != plat::INVALID_HANDLE_VALUE &&
      plat::WaitForSingleObject(watched->notification, 0) == plat::WAIT_TIMEOUT &&
      ListAgain(*watched)) {
    watched->used = true;
    for (auto& [path, header] : known_) {
      if (header.directory == cache) header.seen = true;
    }
    return;
  }
  if (watched == watched_.end()) {
    WatchedCacheC entry;
    entry.directory = cache;
    entry.cache_name = name;
    watched = watched_.insert(watched_.end(), std::move(entry));
  } else if (watched->notification != plat::INVALID_HANDLE_VALUE) {
    plat::FindCloseChangeNotification(watched->notification);
  }
  watched->used = true;
  watched->notification = IsFullDrivePath(cache)
                              ? plat::FindFirstChangeNotificationA(cache.c_str(), 1, kCacheChanges)
                              : plat::INVALID_HANDLE_VALUE;
  watched->apps.clear();
  ScanDirectory(cache.c_str(), cache_name, &watched->apps);
}

bool zud_LauncherAppCacheC::ListAgain(const WatchedCacheC& watched) {
  for (const KeyT& key : watched.apps) {
    if (retired_.count(key) == 0 &&
        Find(key.first.c_str(), QVTStringC::FromText(key.second.c_str())) == nullptr) {
      return false;
    }
  }
  for (const KeyT& key : watched.apps) {
    const auto retired = retired_.find(key);
    if (retired == retired_.end()) continue;  // listed already
    std::unique_ptr<zud_LauncherAppC> app = std::move(retired->second);
    retired_.erase(retired);
    Insert(std::move(app));
  }
  return true;
}

void zud_LauncherAppCacheC::ScanCacheDirectory(const char* directory,
                                               const QVTStringC& cache_name) {
  ScanIfPending();
  // The applications it brings up to date may be ones a watched cache lists again.
  ForgetWatchedCaches();
  listed_by_scan_ = false;
  std::vector<KeyT> listed;
  ScanDirectory(directory, cache_name, &listed);
}

void zud_LauncherAppCacheC::ScanDirectory(const char* directory, const QVTStringC& cache_name,
                                          std::vector<KeyT>* listed) {
  const std::string cache = TrimCacheDirectory(directory);
  if (!IsDirectoryName(cache.c_str())) return;
  krk_DirIteratorC entries(cache.c_str(), false, false);
  for (entries.Rewind(); !entries.AtEnd(); entries.Fetch()) {
    if (entries.GetState() != krk_DirIteratorC::kDirectory) continue;
    const std::string name = LastComponent(entries.GetPath());
    // The walk also hands out the parent (".."), which is no application of this cache: its
    // contents.krc would be the one beside the cache directory.
    if (name.empty() || name == "." || name == "..") continue;
    // A subdirectory is an application when its contents.krc opens (or opened before and has
    // not changed since), which MakeKnownApp tells by recording the cache directory (the file
    // is opened once at most).
    std::unique_ptr<zud_LauncherAppC> app = MakeKnownApp(cache.c_str(), name.c_str(), cache_name);
    if (app->GetDirectory() == nullptr) continue;
    listed->push_back(Insert(Reuse(std::move(app))));
  }
}

zud_LauncherAppCacheC::KeyT zud_LauncherAppCacheC::Insert(std::unique_ptr<zud_LauncherAppC> app) {
  KeyT key(app->GetName(), app->GetCacheName().CStr());
  const auto place = std::lower_bound(apps_.begin(), apps_.end(), app,
                                      [](const std::unique_ptr<zud_LauncherAppC>& element,
                                         const std::unique_ptr<zud_LauncherAppC>& value) {
                                        return CompareApps(*element, *value) < 0;
                                      });
  if (place != apps_.end() && CompareApps(**place, *app) == 0) return key;
  // The read position stays on the application it was on, or at the end.
  const bool at_end = AtEnd();
  const auto index = static_cast<std::size_t>(place - apps_.begin());
  apps_.insert(place, std::move(app));
  if (at_end) {
    position_ = apps_.size();
  } else if (index <= position_) {
    ++position_;
  }
  return key;
}

std::unique_ptr<zud_LauncherAppC> zud_LauncherAppCacheC::Reuse(
    std::unique_ptr<zud_LauncherAppC> app) {
  const auto retired = retired_.find(KeyT(app->GetName(), app->GetCacheName().CStr()));
  if (retired == retired_.end()) return app;
  auto* fresh = dynamic_cast<zud_LauncherAppImpC*>(app.get());
  auto* kept = dynamic_cast<zud_LauncherAppImpC*>(retired->second.get());
  if (fresh == nullptr || kept == nullptr) return app;
  *kept = *fresh;
  std::unique_ptr<zud_LauncherAppC> reused = std::move(retired->second);
  retired_.erase(retired);
  return reused;
}

std::unique_ptr<zud_LauncherAppC> zud_LauncherAppCacheC::MakeApp(const char* directory,
                                                                 const char* name,
                                                                 const QVTStringC& cache_name) {
  auto app = std::make_unique<zud_LauncherAppImpC>();
  app->SetName(name);
  app->SetCacheName(cache_name);
  app->SetFirstWord(0);
  app->SetSecondWord(0);
  app->SetTitle("");
  WebAppC description;
  std::FILE* file = description.OpenFile(directory, name, kContentsFile);
  if (file == nullptr) return app;
  description.ReadHeaders(file);
  std::fclose(file);
  if (const char* title = NonEmptyHeader(description, "Title")) app->SetTitle(title);
  if (const char* version = NonEmptyHeader(description, "Version")) app->SetVersion(version);
  if (const char* copyright = NonEmptyHeader(description, "Copyright")) {
    app->SetCopyright(copyright);
  }
  app->SetDirectory(directory);
  return app;
}

// A rescan reads again only the contents.krc files that changed: a file with the stamp it had when
// it was read last says what it said then. Only what was read from a file that had been left
// alone for a while, and that kept its stamp while it was read, is kept; anything else (a file
// that cannot be stamped, a new one, one changed just before or while it was read) is opened
// as MakeApp opens it.
std::unique_ptr<zud_LauncherAppC> zud_LauncherAppCacheC::MakeKnownApp(
    const char* directory, const char* name, const QVTStringC& cache_name) {
  const std::string path =
      CollapseBackslashes(JoinedPath(JoinedPath(directory, name), kContentsFile));
  const auto read_at = now_();
  plat::FileStamp before;
  const bool stamped = plat::GetFileStampA(path.c_str(), &before) != 0;
  const auto known = stamped ? known_.find(path) : known_.end();
  if (known != known_.end() && known->second.stamp == before) {
    KnownHeaderC& header = known->second;
    header.seen = true;
    auto app = std::make_unique<zud_LauncherAppImpC>();
    app->SetName(name);
    app->SetCacheName(cache_name);
    app->SetFirstWord(0);
    app->SetSecondWord(0);
    app->SetTitle(header.title.c_str());
    if (header.version) app->SetVersion(header.version->c_str());
    if (header.copyright) app->SetCopyright(header.copyright->c_str());
    app->SetDirectory(directory);
    return app;
  }
  std::unique_ptr<zud_LauncherAppC> app = MakeApp(directory, name, cache_name);
  const std::int64_t settled =
      std::chrono::duration_cast<std::chrono::nanoseconds>((read_at - kSettled).time_since_epoch())
          .count();
  plat::FileStamp after;
  if (stamped && app->GetDirectory() != nullptr && before.changed < settled &&
      plat::GetFileStampA(path.c_str(), &after) != 0 && after == before) {
    KnownHeaderC& header = known_[path];
    header.stamp = before;
    header.directory = directory;
    header.title = app->GetTitle() != nullptr ? app->GetTitle() : "";
    header.version =
        app->GetVersion() != nullptr ? std::optional<std::string>(app->GetVersion()) : std::nullopt;
    header.copyright = app->GetCopyright() != nullptr
                           ? std::optional<std::string>(app->GetCopyright())
                           : std::nullopt;
    header.seen = true;
  } else {
    known_.erase(path);
  }
  return app;
}

zud_LauncherAppCacheC* GetLauncherAppCache() {
  // Made on first use and kept to the end of the process.
  static zud_LauncherAppCacheC* const cache = new zud_LauncherAppCacheC();
  return cache;
}
