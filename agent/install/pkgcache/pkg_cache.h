// lod_PkgCacheC: one package cache, a directory in which every cached package has a numbered
// application directory ("pkg00001", ...), with the index "dir2pkg.xml" of its packages.
//
// Several processes may use one cache: the cache keeps its index only between OpenIndex and
// CloseIndex, under a named lock derived from the index path, and saves it (when changed) at
// CloseIndex. An iteration runs Open, GetCurrent and Next while not AtEnd, then Close; Open,
// RemovePackage and the other entry operations fail at once on an open cache.
//
// Opening never loses what an index holds:
// - an index that exists but cannot be read (held by another process without read sharing, no
//   access) fails the open, reported, and stays as it is;
// - an index that reads but does not parse is repaired: the damaged file is first copied to
//   "dir2pkg.xml.damaged", the complete entries it still holds are kept with all their attributes
//   where their application directory exists, and the application directories that no entry
//   names are added from their descriptions; the repaired index replaces the file at the close;
// - a legacy "dir2pkg.txt" is deleted only once the index converted from it has been saved;
// - an entry whose Directory is not "pkg" and digits is set aside (logged), never used as a path,
//   and written back as it was, so that its number stays taken.
// The rebuild reads only direct sub-directories named "pkg" and five or more digits and never
// goes through a symbolic link.
//
// A new entry names the process that made it until that run commits it (or keeps it without a
// commit). The first open of the index in a process removes what killed runs left: entries
// without InstallDate whose run has ended, and the application directories that no entry names
// and that hold no committed description (a directory is made and removed only under the lock,
// so one that the saved index does not name belongs to no run; a removal deletes the
// descriptions before the entry, and one that still holds a committed description is a package
// that a rebuild would find again). An entry whose run still goes on, or that names no run,
// stays.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/install/pkgcache/pkg_index.h"
#include "agent/install/records/launch_request.h"
#include "common/files/file_name.h"
#include "common/runtime/com_string.h"
#include "common/runtime/named_sync.h"

class ngi_InformInteractionI;
class ngi_StringManagerI;
class osd_DocumentI;

inline constexpr std::uint32_t kPkgCacheEntryDirectoryNotCreated = 0xE0750001;
inline constexpr char kPkgCacheEntryDirectoryNotCreatedText[] =
    "\1\1e\1Cannot create the software package cache directory \"%1$S\"";
inline constexpr std::uint32_t kPkgCacheNoWritePermission = 0xE0750002;
inline constexpr char kPkgCacheNoWritePermissionText[] = "\1\1e\1No permission to write \"%1$S\"";
inline constexpr std::uint32_t kPkgCacheNoName = 0xE0750003;
inline constexpr char kPkgCacheNoNameText[] =
    "\1\1e\1The application does not have a name. Possibly the catalog is corrupted";

inline constexpr std::uint32_t kPkgCacheMapNotUpdated = 0xE0750004;
inline constexpr char kPkgCacheMapNotUpdatedText[] =
    "\1\1e\1Cannot update the map file for the software package cache";
inline constexpr std::uint32_t kPkgCacheDirectoryNotCreated = 0xE0750005;
inline constexpr char kPkgCacheDirectoryNotCreatedText[] =
    "\1\1e\1The software package cache directory \"%1$S\" cannot be created";
inline constexpr std::uint32_t kPkgCacheLockDenied = 0xE0750006;
inline constexpr char kPkgCacheLockDeniedText[] =
    "\1\1e\1Access denied locking the map file for the software package cache";
inline constexpr std::uint32_t kPkgCacheCannotRename = 0xE0750007;
inline constexpr char kPkgCacheCannotRenameText[] = "\1\1e\1Cannot rename \"%1$S\" to \"%2$S\"";
inline constexpr std::uint32_t kPkgCacheCannotCopy = 0xE0750008;
inline constexpr char kPkgCacheCannotCopyText[] = "\1\1e\1Cannot copy \"%1$S\" to \"%2$S\"";
inline constexpr std::uint32_t kPkgCacheMapUnreadable = 0xE0750009;
inline constexpr char kPkgCacheMapUnreadableText[] =
    "\1\1e\1Cannot read the map file \"%1$S\" of the software package cache";
inline constexpr std::uint32_t kPkgCacheEntrySkipped = 0xE075000A;
inline constexpr char kPkgCacheEntrySkippedText[] =
    "\1\1e\1Package '%1$S' of the software package cache '%2$S' is skipped: '%3$S' is not a "
    "directory of the cache";
inline constexpr std::uint32_t kPkgCacheSelfHealing = 0xE075000B;
inline constexpr char kPkgCacheSelfHealingText[] =
    "\1\1i\1Software package cache '%1$S' is corrupted. Begin self-healing.";
inline constexpr std::uint32_t kPkgCacheConverting = 0xE075000C;
inline constexpr char kPkgCacheConvertingText[] = "\1\1i\1Converting '%1$S' to '%2$S'.";
inline constexpr std::uint32_t kPkgCacheRemoveNotFound = 0xE075000E;
inline constexpr char kPkgCacheRemoveNotFoundText[] =
    "\1\1e\1Cannot find package '%1$S' when removing package";
inline constexpr std::uint32_t kPkgCacheFinalizeNotFound = 0xE075000F;
inline constexpr char kPkgCacheFinalizeNotFoundText[] =
    "\1\1e\1Cannot find package '%1$S' when finalizing package installation";
inline constexpr std::uint32_t kPkgCacheAbandonedEntry = 0xE0750010;
inline constexpr char kPkgCacheAbandonedEntryText[] =
    "\1\1i\1Package '%1$S' of the software package cache was left by an install that ended "
    "without finishing; it is removed";

inline constexpr char kPkgIndexFile[] = "dir2pkg.xml";
inline constexpr char kPkgLegacyIndexFile[] = "dir2pkg.txt";
// Where a damaged index is kept when it is repaired.
inline constexpr char kPkgDamagedIndexFile[] = "dir2pkg.xml.damaged";

class lod_PkgCacheC {
 public:
  // Nothing on disk is touched.
  lod_PkgCacheC(const char* directory, ngi_InformInteractionI* inform,
                ngi_StringManagerI* string_manager, const QVTStringC& profile);
  // Closes (and so saves) the index when it is open.
  virtual ~lod_PkgCacheC();
  lod_PkgCacheC(const lod_PkgCacheC&) = delete;
  lod_PkgCacheC& operator=(const lod_PkgCacheC&) = delete;

  // The operations on one entry. Each fails at once on an open cache (CopyCommittedToTemporary
  // excepted, which never opens the index) and closes the index again before it returns.
  //
  // File names in an application directory begin with a prefix: "tmp." while a copy is being
  // prepared, "pkg." once committed, "stg." once committed by a staging run (run flag 0x01 set,
  // 0x02 clear); in base mode (run flag 0x10) "basetmp." and "base.".
  //
  // Gives the description's package an entry and an application directory (reused when it has
  // one), deletes the temporary files there and writes the description as the temporary "osd".
  // On success *request is the package's request in this cache (alias: the catalog name, the
  // description's source path).
  virtual bool PrepareDescription(osd_DocumentI* description, LaunchRequestC* request);
  // Copies the committed files of the request's application directory to temporary names and
  // writes the new description beside them. A request without a directory fails untouched.
  virtual bool CopyCommittedToTemporary(osd_DocumentI* description, LaunchRequestC* request);
  // Renames every temporary file over its committed name, each in one step. Committed files
  // that got no new copy are deleted only when every rename succeeded, so a failed commit
  // (reported) leaves the old committed copy of every file it could not replace. Outside base
  // mode the entry then takes its policy attributes; an ordinary commit that succeeded deletes
  // the staged copy.
  virtual bool Commit(LaunchRequestC* request);
  // The entry of the request's name stays when this run ends without committing it (a postponed
  // install): it no longer names the run. False when the cache is already open, the index does
  // not open or the name has no entry.
  virtual bool KeepPreparedEntry(LaunchRequestC* request);
  // Deletes the temporary files of the request's application directory, which an install that
  // ends without a commit leaves: the committed copy stays as it was. False when the cache is
  // already open, the request has no directory or the index does not open.
  virtual bool DiscardTemporary(LaunchRequestC* request);
  // Removes the package's entry and then its application directory (only ever "pkg" and digits
  // directly below the cache directory): false when the cache is already open, the index does
  // not open (reported), the package has no entry or the index cannot be saved (the directory
  // then stays).
  virtual bool RemovePackage(const char* name);
  // RemovePackage of the description's NAME; a description without one is reported.
  virtual bool RemoveDescribedPackage(osd_DocumentI* description);
  // Writes the request's policy attributes into its entry.
  virtual bool FinalizeEntry(LaunchRequestC* request);
  // OpenIndex and First; false (nothing done) when the cache is open already.
  virtual bool Open();
  virtual void Close();
  virtual void First();
  virtual void Next();
  virtual bool AtEnd() const;
  // The current entry as a request of this cache's profile (without a package type); a default
  // request when there is none. Returns the request.
  virtual LaunchRequestC* GetCurrent(LaunchRequestC* request) const;

  // Takes the lock (waiting as long as another process holds it) and reads the index: creates a
  // missing cache directory, converts a legacy index, repairs a damaged one (see the top). False,
  // with the cache closed again, when the lock cannot be had or the index cannot be read or
  // kept (reported).
  bool OpenIndex();
  // Saves a changed index (failure reported), releases the lock and drops the index.
  void CloseIndex();
  bool IsOpen() const { return open_; }
  // Index operations, valid while open. FindDirectory: true when open (directory empty when the
  // name has no entry). RemoveEntry logs a name without entry.
  bool FindDirectory(const char* name, std::string* directory) const;
  // A new entry at the first free number after the last one in use before the first gap. A
  // number is never given twice: numbers held by set-aside entries, by entries out of order and
  // by application directories that exist without an entry are passed over. CatalogName is set
  // when it differs from the name (letter case ignored).
  bool CreateEntry(const char* name, const char* catalog_name, std::string* directory);
  // The entry's Directory (created when the name has none) once its application directory
  // exists; empty otherwise. A new entry stays even when its directory cannot be made.
  std::string GetOrCreateDirectory(const char* name, const char* catalog_name);
  bool RemoveEntry(const char* name);
  // The request's install date, policy texts and flags into the entry of its name (an empty text
  // removes the attribute); a name without entry is logged.
  bool UpdateEntryFromRequest(LaunchRequestC* request);
  // As UpdateEntryFromRequest; while a policy is applied (preference "PolicyGuid" not empty) the
  // policy texts and flags come from the preferences of the same names ("Install" for the
  // install type).
  bool UpdateEntryWithPolicy(LaunchRequestC* request);
  // Deletes the files (not the directories) of the directory whose names begin with the prefix
  // (letter case counts).
  static void DeleteFilesWithPrefix(const FileNameC& directory, const char* prefix);

  const QVTStringC& GetProfile() const { return profile_; }
  // Kept for the caller; the cache itself formats nothing.
  ngi_StringManagerI* GetStringManager() const { return string_manager_; }
  // The cache directory's path text; empty without a directory.
  QVTStringC GetDirectoryText() const;

 private:
  // The entry of the name (letter case ignored, the first in document order), or its index.
  std::int64_t FindEntry(const char* name) const;
  void ShowReportedErrors() const;
  // Writes a changed index now, keeping the lock (failure reported).
  bool SaveIndex();
  // Back to closed: the lock released and deleted, the index dropped unsaved.
  void Abandon();
  // The index is missing or damaged (index_exists): keeps a copy of the damaged file and the
  // complete entries it holds, then rebuilds. False when the copy cannot be made (reported).
  bool Repair(bool index_exists);
  // Sets aside the entries whose Directory is no application directory of the cache (logged).
  void WithholdStrayEntries();
  // Removes what killed runs left (see the top); the index is saved before any directory goes.
  void RemoveAbandonedEntries();
  // Clears the run mark of the entry of the name; false without an entry.
  bool ClearInstallingProcess(const char* name);
  // Appends an entry for every application directory that has none yet and holds a description
  // with a NAME; whether one was added.
  bool RebuildEntries();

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
  // The cache directory's path and the separator that an entry's Directory follows.
  std::string application_prefix_;
  // The index was converted from the legacy file in this open: the file goes once it is saved.
  bool converted_ = false;
  // RemoveAbandonedEntries has run.
  bool swept_ = false;
};

// The committed descriptions that an application directory holds ("pkg.osd", "base.osd",
// "stg.osd"; plain files, not links).
std::vector<FileNameC> CommittedDescriptions(const FileNameC& directory);

// The names of the plain files (not directories, not links) of a directory that begin with the
// prefix (letter case counts; "" takes every file).
std::vector<std::string> FileNamesWithPrefix(const FileNameC& directory, const char* prefix);
