// lod_PkgCacheC: one package cache, a directory in which every cached package has a numbered
// application directory ("pkg00001", ...), with the index "dir2pkg.xml" of its packages.
//
// Several processes may use one cache: the cache keeps its index only between OpenIndex and
// CloseIndex, under a named lock derived from the index path, and saves it (when changed) at
// CloseIndex. An iteration runs Open, GetCurrent and Next while not AtEnd, then Close; Open,
// RemovePackage and the other entry operations fail at once on an open cache.
//
// An index that exists but cannot be read would be rebuilt from the descriptions in the
// application directories; descriptions are not read here, so such a cache does not open and
// its index stays as it is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/install/launch_request.h"
#include "agent/install/pkg_index.h"
#include "common/files/file_name.h"
#include "common/runtime/com_string.h"
#include "common/runtime/named_sync.h"

class ngi_InformInteractionI;
class ngi_StringManagerI;

inline constexpr std::uint32_t kPkgCacheMapNotUpdated = 0xE0750004;
inline constexpr char kPkgCacheMapNotUpdatedText[] =
    "\1\1e\1Cannot update the map file for the software package cache";
inline constexpr std::uint32_t kPkgCacheDirectoryNotCreated = 0xE0750005;
inline constexpr char kPkgCacheDirectoryNotCreatedText[] =
    "\1\1e\1The software package cache directory \"%1$S\" cannot be created";
inline constexpr std::uint32_t kPkgCacheLockDenied = 0xE0750006;
inline constexpr char kPkgCacheLockDeniedText[] =
    "\1\1e\1Access denied locking the map file for the software package cache";
inline constexpr std::uint32_t kPkgCacheConverting = 0xE075000C;
inline constexpr char kPkgCacheConvertingText[] = "\1\1i\1Converting '%1$S' to '%2$S'.";
inline constexpr std::uint32_t kPkgCacheRemoveNotFound = 0xE075000E;
inline constexpr char kPkgCacheRemoveNotFoundText[] =
    "\1\1e\1Cannot find package '%1$S' when removing package";

inline constexpr char kPkgIndexFile[] = "dir2pkg.xml";
inline constexpr char kPkgLegacyIndexFile[] = "dir2pkg.txt";

class lod_PkgCacheC {
 public:
  // Nothing on disk is touched.
  lod_PkgCacheC(const char* directory, ngi_InformInteractionI* inform,
                ngi_StringManagerI* string_manager, const QVTStringC& profile);
  // Closes (and so saves) the index when it is open.
  virtual ~lod_PkgCacheC();
  lod_PkgCacheC(const lod_PkgCacheC&) = delete;
  lod_PkgCacheC& operator=(const lod_PkgCacheC&) = delete;

  // Removes the package's application directory and its entry: false when the cache is already
  // open, the index does not open (reported) or the package has no entry.
  virtual bool RemovePackage(const char* name);
  virtual bool Open();
  virtual void Close();
  virtual void First();
  virtual void Next();
  virtual bool AtEnd() const;
  // The current entry as a request of this cache's profile (without a package type); a default
  // request when there is none. Returns the request.
  virtual LaunchRequestC* GetCurrent(LaunchRequestC* request) const;

  // Takes the lock and reads the index; a missing cache directory is created (failure reported),
  // a legacy index converted. False when the cache did not open.
  bool OpenIndex();
  // Saves a changed index (failure reported), releases the lock and drops the index.
  void CloseIndex();
  bool IsOpen() const { return open_; }
  // Index operations, valid while open. FindDirectory: true when open (directory empty when the
  // name has no entry). RemoveEntry logs a name without entry.
  bool FindDirectory(const char* name, std::string* directory) const;
  bool RemoveEntry(const char* name);

  const QVTStringC& GetProfile() const { return profile_; }
  // Kept for the caller; the cache itself formats nothing.
  ngi_StringManagerI* GetStringManager() const { return string_manager_; }
  // The cache directory's path text; empty without a directory.
  QVTStringC GetDirectoryText() const;

 private:
  // The entry of the name (letter case ignored, the first in document order), or its index.
  std::int64_t FindEntry(const char* name) const;
  void ShowReportedErrors() const;
  // Back to closed: the lock released, the index dropped unsaved.
  void Abandon();

  ngi_InformInteractionI* inform_;
  ngi_StringManagerI* string_manager_;
  bool open_ = false;
  FileNameC directory_;
  FileNameC index_path_;
  bool has_directory_;
  bool at_end_ = true;
  bool modified_ = false;
  std::uint32_t cursor_ = 0;
  QVTStringC profile_;
  std::unique_ptr<SimpleSemaphoreC> lock_;
  std::unique_ptr<lod_PkgXmlDocC> document_;
  lod_XmlPkgC* current_ = nullptr;
  StringC lock_name_;
};
