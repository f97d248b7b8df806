// The applications of the application caches: directories below the preference CacheDirectory
// in which every installed application has a subdirectory holding its "contents.krc". There is
// one application cache per install profile (the preferences PublicAppCache, PrivateAppCache,
// LauncherAppCache and CalloutAppCache).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "agent/install/pkgcache/launcher_app.h"
#include "common/runtime/com_string.h"
#include "platform/fs.h"

// The list of the applications found in the caches, sorted by name and then by cache name (both
// without regard to letter case), without duplicates, with a read position.
//
// The list is read when it is first walked: a scan opens the description of every application,
// which a lookup of one name need not pay for. Until then (after construction or a rescan) Find
// and FindNamed look the name up in each cache directly and answer what the scan would list.
class zud_LauncherAppCacheC {
 public:
  // The time a description is read at, which says whether it has stood unchanged long enough to
  // be kept.
  using ReadClock = std::function<std::chrono::system_clock::time_point()>;

  // The list as a scan of every cache gives it (read when it is first walked). The clock is the
  // system's unless one is given.
  zud_LauncherAppCacheC();
  explicit zud_LauncherAppCacheC(ReadClock now);
  ~zud_LauncherAppCacheC();
  zud_LauncherAppCacheC(const zud_LauncherAppCacheC&) = delete;
  zud_LauncherAppCacheC& operator=(const zud_LauncherAppCacheC&) = delete;

  // The read position: the first application, the next one, whether it is past the last, and
  // the application at it (null at the end).
  void Rewind();
  void Next();
  bool AtEnd() const;
  zud_LauncherAppC* Current() const;

  // The first application in list order whose name and cache name equal the name and the
  // profile, both compared without regard to letter case; null when none does. The read
  // position does not move.
  zud_LauncherAppC* Find(const char* name, const QVTStringC& profile) const;
  // Every application whose name equals the name (letter case ignored), in list order.
  std::vector<zud_LauncherAppC*> FindNamed(const char* name) const;

  // Empties the list; the position is reset. The applications stay alive to the end of the
  // process (a pointer handed out stays valid); one listed again by a later scan is the same
  // object, brought up to date.
  void Clear();
  // Clear, then Scan: callers rescan before they rely on the list. When the list is what the
  // last scan found and the change notifications on the caches' trees say that nothing in them
  // changed since (nor which caches the preferences name), the list is kept as it is, with the
  // read position at the end, where a scan leaves it. The scan itself waits for the first walk
  // of the list.
  void Rescan();
  // Scans the public cache (unless PublicAppAccess is "NoAccess"), the private cache (with
  // MultiUserSupport, unless PrivateAppAccess is "NoAccess"), then the launcher and the callout
  // cache.
  void Scan();
  // Adds the applications of one cache directory under the cache name. Called from outside a
  // scan, it also forgets what the caches' watches kept.
  void ScanCacheDirectory(const char* directory, const QVTStringC& cache_name);
  // The application named by the subdirectory of the cache directory, with what the header
  // lines of its contents.krc say.
  static std::unique_ptr<zud_LauncherAppC> MakeApp(const char* directory, const char* name,
                                                   const QVTStringC& cache_name);

 private:
  // Name and cache name; compared without regard to letter case.
  using KeyT = std::pair<std::string, std::string>;
  struct KeyLessC {
    bool operator()(const KeyT& a, const KeyT& b) const;
  };

  // The retired application of the same name and cache, brought up to date from app, or app.
  std::unique_ptr<zud_LauncherAppC> Reuse(std::unique_ptr<zud_LauncherAppC> app);
  // Puts the application in its place in the list unless an equal one is there; the read
  // position stays on the application it was on, or at the end. The key of the application
  // listed.
  KeyT Insert(std::unique_ptr<zud_LauncherAppC> app);

  // A cache directory as a scan found it, with a change notification on its tree set up before
  // it was listed: while the notification has not fired, the directory holds what it held then.
  struct WatchedCacheC {
    std::string directory;  // trimmed
    std::string cache_name;
    plat::HANDLE notification = plat::INVALID_HANDLE_VALUE;
    std::vector<KeyT> apps;  // the applications the scan listed
    bool used = false;       // by the scan that runs
  };
  // A cache directory that Scan scans, as the preferences name it, and its cache name.
  struct PlannedCacheC {
    std::string directory;
    std::string cache_name;
  };
  // The caches Scan scans, in order.
  std::vector<PlannedCacheC> Plan() const;
  // Runs the scan that a construction or a rescan left pending.
  void ScanIfPending() const;
  // What a scan would list under one name, in list order, of the caches the preferences name
  // (those of the profile, letter case ignored; every one for a null profile), without listing
  // the caches: false when the name cannot be looked up that way (a name a path would not spell
  // as it stands, or a folder whose spelling differs in letter case), and the caller then scans.
  bool LookUp(const char* name, const char* profile, std::vector<zud_LauncherAppC*>* found);
  // The application of that name in the cache directory (trimmed) as a scan would list it, or
  // null; false as LookUp.
  bool LookUpIn(const std::string& cache, const char* name, const std::string& cache_name,
                zud_LauncherAppC** found);
  // Scans one cache directory as part of Scan: the applications of the last scan again, when
  // its watch says nothing changed, else a new scan under a new watch.
  void ScanWatchedCache(const char* directory, const QVTStringC& cache_name);
  // Lists again the applications of the last scan of the cache, set aside by Clear; false (and
  // nothing listed) when one of them is neither set aside nor listed.
  bool ListAgain(const WatchedCacheC& watched);
  // ScanCacheDirectory's work; the keys of the applications listed are added to listed.
  void ScanDirectory(const char* directory, const QVTStringC& cache_name,
                     std::vector<KeyT>* listed);
  void ForgetWatchedCaches();

  // What a contents.krc said, with the stamp of the file it was read from.
  struct KnownHeaderC {
    plat::FileStamp stamp;
    std::string title;
    std::optional<std::string> version;
    std::optional<std::string> copyright;
    std::string directory;  // the cache directory (trimmed) it was found in
    bool seen = false;      // by the scan that runs
  };
  // MakeApp, with what the file said the last time when it is still the same file, unchanged.
  std::unique_ptr<zud_LauncherAppC> MakeKnownApp(const char* directory, const char* name,
                                                 const QVTStringC& cache_name);

  std::vector<std::unique_ptr<zud_LauncherAppC>> apps_;
  std::size_t position_ = 0;
  // Applications no longer listed, kept alive for the pointers callers hold.
  std::map<KeyT, std::unique_ptr<zud_LauncherAppC>, KeyLessC> retired_;
  // By the path of the contents.krc: what the files found by the last scan said, for those
  // that had not changed for a while when they were read.
  std::unordered_map<std::string, KnownHeaderC> known_;
  // In the order Scan scanned them.
  std::vector<WatchedCacheC> watched_;
  // The list is what the last Scan found, starting from an empty list, and nothing since.
  bool listed_by_scan_ = false;
  // The list is empty and stands for what a scan would list: the scan is still to run.
  bool scan_pending_ = true;
  ReadClock now_;
};

// The process-wide list, made by the first call (read when first walked) and kept to the end of
// the process.
zud_LauncherAppCacheC* GetLauncherAppCache();
