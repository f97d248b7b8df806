// The application stores: for each package category a store of its package caches, one per
// install profile, searched and changed as one; and the process-wide set of those stores.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "agent/install/pkgcache/pkg_cache.h"
#include "agent/install/records/launch_request.h"
#include "common/runtime/com_string.h"

class ngi_InformInteractionI;
class ngi_StringManagerI;

// The caches of one category, in the order they were added. No two have the same profile (exact
// comparison) or the same directory (letter case ignored).
class lod_MultiAppInfoStoreC {
 public:
  lod_MultiAppInfoStoreC() = default;
  virtual ~lod_MultiAppInfoStoreC() = default;
  lod_MultiAppInfoStoreC(const lod_MultiAppInfoStoreC&) = delete;
  lod_MultiAppInfoStoreC& operator=(const lod_MultiAppInfoStoreC&) = delete;

  // False when a cache of that profile or directory exists.
  virtual bool AddCache(const QVTStringC& profile, const QVTStringC& directory,
                        ngi_InformInteractionI* inform, ngi_StringManagerI* string_manager);
  virtual bool RemoveCache(const QVTStringC& profile);
  virtual bool HasProfile(const QVTStringC& profile) const;
  virtual bool HasDirectory(const QVTStringC& directory) const;
  virtual QVTStringC GetProfileOfDirectory(const QVTStringC& directory) const;
  virtual QVTStringC GetDirectoryOfProfile(const QVTStringC& profile) const;
  virtual QVTStringC JoinProfiles(const QVTStringC& separator) const;
  // The package removed from the cache of that profile; false when no cache has the profile.
  virtual bool RemovePackageByName(const QVTStringC& name, const QVTStringC& profile);
  // The first entry of that name (letter case ignored) in the caches of the profile (all caches
  // for an empty profile) is assigned to *request; false, and *request unchanged, when none.
  virtual bool Find(LaunchRequestC* request, const QVTStringC& name, const QVTStringC& profile);
  // The same, comparing with each entry's alias when it has one.
  virtual bool FindByAliasOrName(LaunchRequestC* request, const QVTStringC& name,
                                 const QVTStringC& profile);
  // Iteration over every entry of every cache, between OpenAll and CloseAll.
  virtual bool OpenAll();
  virtual void CloseAll();
  virtual void Rewind();
  virtual void Next();
  virtual bool AtEnd() const;
  virtual void Current(LaunchRequestC* request) const;

 private:
  lod_PkgCacheC* CacheOfProfile(const QVTStringC& profile) const;
  lod_PkgCacheC* CacheOfDirectory(const QVTStringC& directory) const;
  bool Search(LaunchRequestC* request, const QVTStringC& name, const QVTStringC& profile,
              bool by_alias);
  // Stops at the first cache from the cursor on that has an entry.
  void SkipExhausted();

  std::vector<std::unique_ptr<lod_PkgCacheC>> caches_;
  std::size_t cursor_ = 0;
};

// The categories, in index order.
inline constexpr const char* kPackageCategories[] = {"Application", "Policy", "ClientSettings",
                                                     "Profile", "Schedule"};

// The index of the category of that name: the five category names (letter case ignored), else
// the aliases "Package", "PolicyProfile" and "UploadSettings", else 0 ("Application").
std::int32_t GetPackageCategoryIndex(const QVTStringC& category);

// The stores of the categories, each made on first use.
class AppStoreSetC {
 public:
  static constexpr std::int32_t kSlotCount = 5;

  AppStoreSetC() = default;
  ~AppStoreSetC() = default;
  AppStoreSetC(const AppStoreSetC&) = delete;
  AppStoreSetC& operator=(const AppStoreSetC&) = delete;

  // The store of the current category, made when its slot is empty; null when the index is out
  // of range.
  lod_MultiAppInfoStoreC* GetCurrentStore();
  void CreateCurrentStore();
  void DeleteCurrentStore();
  bool IsIndexOutOfRange() const { return index_ < 0 || index_ >= kSlotCount; }
  void SetIndex(std::int32_t index) { index_ = index; }
  std::int32_t GetIndex() const { return index_; }

 private:
  std::int32_t index_ = 0;
  std::array<std::unique_ptr<lod_MultiAppInfoStoreC>, kSlotCount> stores_;
};

// The process-wide set, made on first use, with the category selected by name
// (GetPackageCategoryIndex).
AppStoreSetC* GetAppStoreSet(const QVTStringC& category);
// Deletes the process-wide set; true.
bool DestroyAppStoreSet();
