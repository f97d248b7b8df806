// The application stores: for each package category a store of its package caches, one per
// install profile, searched and changed as one; and the process-wide set of those stores.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/install/pkgcache/pkg_cache.h"
#include "agent/install/records/launch_request.h"
#include "common/runtime/com_string.h"

class ngi_InformInteractionI;
class ngi_StringManagerI;
class osd_DocumentI;

// A store of the package caches of one category, one cache per install profile, searched,
// iterated and changed as one.
class lod_MultiAppInfoStoreI {
 public:
  virtual ~lod_MultiAppInfoStoreI() = default;

  // False when a cache of that profile or directory exists.
  virtual bool AddCache(const QVTStringC& profile, const QVTStringC& directory,
                        ngi_InformInteractionI* inform, ngi_StringManagerI* string_manager) = 0;
  virtual bool RemoveCache(const QVTStringC& profile) = 0;
  virtual bool HasProfile(const QVTStringC& profile) const = 0;
  virtual bool HasDirectory(const QVTStringC& directory) const = 0;
  virtual QVTStringC GetProfileOfDirectory(const QVTStringC& directory) const = 0;
  virtual QVTStringC GetDirectoryOfProfile(const QVTStringC& profile) const = 0;
  virtual QVTStringC JoinProfiles(const QVTStringC& separator) const = 0;
  // The operations on one package go to the first cache whose profile equals the given one
  // exactly (for a request, its install profile) and answer what that cache answers; without
  // such a cache they do nothing and answer false.
  //
  // Places the description in the cache of the profile (the cache's request is dropped).
  virtual bool PreparePackage(osd_DocumentI* description, const QVTStringC& profile) = 0;
  virtual bool RemovePackageByName(const QVTStringC& name, const QVTStringC& profile) = 0;
  virtual bool RemovePackageOfDocument(osd_DocumentI* description, const QVTStringC& profile) = 0;
  // Copies the committed files of the request's package to temporary names, with the new
  // description.
  virtual bool CopyInPackage(osd_DocumentI* description, LaunchRequestC* request) = 0;
  virtual bool CommitPackage(LaunchRequestC* request) = 0;
  // The first entry with the description's NAME (see Find); a description without one (or
  // none) matches nothing.
  virtual bool FindByDocument(LaunchRequestC* request, const osd_DocumentI* description,
                              const QVTStringC& profile) = 0;
  // The first entry of that name (letter case ignored) in the caches of the profile (all caches
  // for an empty profile) is assigned to *request; false, and *request unchanged, when none.
  virtual bool Find(LaunchRequestC* request, const QVTStringC& name, const QVTStringC& profile) = 0;
  // Iteration over every entry of every cache, between OpenAll and CloseAll.
  virtual bool OpenAll() = 0;
  virtual void CloseAll() = 0;
  virtual void Rewind() = 0;
  virtual void Next() = 0;
  virtual bool AtEnd() const = 0;
  // The current entry; a default request at the end.
  virtual void Current(LaunchRequestC* request) const = 0;
};

// The caches of one category, in the order they were added. No two have the same profile (exact
// comparison) or the same directory (letter case ignored).
class lod_MultiAppInfoStoreC : public lod_MultiAppInfoStoreI {
 public:
  lod_MultiAppInfoStoreC() = default;
  ~lod_MultiAppInfoStoreC() override = default;
  lod_MultiAppInfoStoreC(const lod_MultiAppInfoStoreC&) = delete;
  lod_MultiAppInfoStoreC& operator=(const lod_MultiAppInfoStoreC&) = delete;

  bool AddCache(const QVTStringC& profile, const QVTStringC& directory,
                ngi_InformInteractionI* inform, ngi_StringManagerI* string_manager) override;
  bool RemoveCache(const QVTStringC& profile) override;
  bool HasProfile(const QVTStringC& profile) const override;
  bool HasDirectory(const QVTStringC& directory) const override;
  QVTStringC GetProfileOfDirectory(const QVTStringC& directory) const override;
  QVTStringC GetDirectoryOfProfile(const QVTStringC& profile) const override;
  QVTStringC JoinProfiles(const QVTStringC& separator) const override;
  bool PreparePackage(osd_DocumentI* description, const QVTStringC& profile) override;
  bool RemovePackageByName(const QVTStringC& name, const QVTStringC& profile) override;
  bool RemovePackageOfDocument(osd_DocumentI* description, const QVTStringC& profile) override;
  bool CopyInPackage(osd_DocumentI* description, LaunchRequestC* request) override;
  bool CommitPackage(LaunchRequestC* request) override;
  bool FindByDocument(LaunchRequestC* request, const osd_DocumentI* description,
                      const QVTStringC& profile) override;
  bool Find(LaunchRequestC* request, const QVTStringC& name, const QVTStringC& profile) override;
  bool OpenAll() override;
  void CloseAll() override;
  void Rewind() override;
  void Next() override;
  bool AtEnd() const override;
  void Current(LaunchRequestC* request) const override;

  // Find, comparing with each entry's alias when it has one, else its name.
  virtual bool FindByAliasOrName(LaunchRequestC* request, const QVTStringC& name,
                                 const QVTStringC& profile);
  // Writes the request's policy attributes into its entry (see the package operations above).
  virtual bool UpdatePackageEntry(LaunchRequestC* request);
  // Drops what an install prepared for the request's entry and did not commit (its temporary
  // files); the committed copy stays.
  virtual bool DiscardPackage(LaunchRequestC* request);
  // The request's entry stays when the run ends without a commit (lod_PkgCacheC's
  // KeepPreparedEntry).
  virtual bool KeepPackageEntry(LaunchRequestC* request);

 private:
  lod_PkgCacheC* CacheOfProfile(const QVTStringC& profile) const;
  lod_PkgCacheC* CacheOfRequest(const LaunchRequestC* request) const;
  lod_PkgCacheC* CacheOfDirectory(const QVTStringC& directory) const;
  bool Search(LaunchRequestC* request, const char* name, const QVTStringC& profile, bool by_alias);
  // Stops at the first cache from the cursor on that has an entry.
  void SkipExhausted();

  std::vector<std::unique_ptr<lod_PkgCacheC>> caches_;
  std::size_t cursor_ = 0;
};

// The package subtypes that the security-patch steps compare with.
inline constexpr char kPkgSubtypeSecurityPatch[] = "SecurityPatch";
inline constexpr char kPkgSubtypeWindowsPatch[] = "SecurityPatch:MicrosoftWindows";
inline constexpr char kPkgSubtypeOfficePatch[] = "SecurityPatch:MicrosoftOffice";

// Whether an account name names one directory of its own below a category's directory: not
// empty, not "." or "..", without '\\', '/' or ':', and (letter case ignored) none of the names
// the category's directory holds for itself: "Common", "Callout", "pkg" and digits, "dir2pkg.".
// Any other name would put the user's cache elsewhere, or in a directory shared with others.
bool IsPlainAccountName(const std::string& name);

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
  // PreparePackage on the store of the current category; false when the index is out of range.
  bool PrepareInCurrentStore(osd_DocumentI* description, const QVTStringC& profile);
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
