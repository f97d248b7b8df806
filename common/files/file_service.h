// FileServiceI: every file-system operation of the agent goes through this interface, reached
// through GetFileService. Decorators (the worker's impersonating service) forward each operation
// one to one, so the order of the operations is part of the interface; the six reserved
// operations carry no meaning and every implementation answers them with the values noted.
//
// Conventions: a path argument stays the caller's (null is accepted only where noted; elsewhere
// it gives the failure answer). A status is 0 for success or a code; Win32 errors are folded
// (FoldWin32Error). Times are 64-bit seconds since 1 January 1970 UTC, 0 meaning unknown; sizes
// are 64-bit byte counts, -1 meaning failure. The system is handed GetSystemPathText of a path.
#pragma once

#include <cstdint>
#include <memory>

#include "common/files/file_name.h"
#include "common/files/file_stream.h"

class FileListerI;
class FileNameArrayC;

// Status codes of the file service.
inline constexpr std::uint32_t kFileListEnd = 0xE0CB0001;
inline constexpr std::uint32_t kFileCannotCreateDirectory = 0xE0CB0002;
inline constexpr std::uint32_t kFileCannotCopy = 0xE0CB0003;
inline constexpr std::uint32_t kFileBadModifiedTime = 0xE0CB000C;
inline constexpr std::uint32_t kFileBadCreatedTime = 0xE0CB000D;
inline constexpr std::uint32_t kFileCannotChangeDirectory = 0xE0CB0011;
inline constexpr std::uint32_t kFileCannotGetHidden = 0xE0CB0012;
inline constexpr std::uint32_t kFileCannotSetHidden = 0xE0CB0013;
inline constexpr std::uint32_t kFileCannotGetSystem = 0xE0CB0014;
inline constexpr std::uint32_t kTextEnd = 0xE0CB001A;

// The information GetFileInfo gives.
class FileInfoC {
 public:
  static constexpr std::uint32_t kKindFile = 0;
  static constexpr std::uint32_t kKindDirectory = 1;
  static constexpr std::uint32_t kKindUnknown = 7;  // not filled in

  virtual ~FileInfoC() = default;

  std::uint32_t kind = kKindUnknown;
  std::uint32_t reserved = 0;
  std::int64_t size = 0;  // 0 for a directory
  std::int64_t created = 0;
  std::int64_t modified = 0;
  std::int64_t accessed = 0;
};

// Progress of Copy: source, target, the byte total and file count of the whole copy, the size of
// the file being copied and its bytes copied so far, and the caller's context. False cancels.
using FileCopyProgressF = bool (*)(const FileNameC* source, const FileNameC* target,
                                   std::uint64_t total_bytes, std::uint32_t total_files,
                                   std::uint64_t file_size, std::uint64_t file_copied,
                                   void* context);

class FileServiceI {
 public:
  virtual ~FileServiceI() = default;
  // A new array with one root path per drive (owned by the caller), or null.
  virtual FileNameArrayC* GetLogicalDrives() = 0;
  virtual std::unique_ptr<FileNameC> GetCurrentDirectory(std::uint32_t unused) = 0;
  virtual std::uint32_t Reserved3(std::uint32_t unused) = 0;  // 0
  virtual std::unique_ptr<FileNameC> GetShortPath(const FileNameC* path) = 0;
  virtual std::unique_ptr<FileNameC> GetLongPath(const FileNameC* path) = 0;
  virtual std::uint32_t Reserved6(std::uint32_t unused) = 0;  // 0
  virtual bool CanOpenForReading(const FileNameC* path) = 0;
  virtual bool CanOpenForWriting(const FileNameC* path) = 0;
  virtual bool IsReadOnly(const FileNameC* path) = 0;
  virtual bool Exists(const FileNameC* path) = 0;
  virtual bool IsDirectory(const FileNameC* path) = 0;
  virtual bool Reserved12(std::uint32_t unused) = 0;           // false
  virtual std::uint32_t Reserved13(std::uint32_t unused) = 0;  // 0
  virtual bool IsRegularFile(const FileNameC* path) = 0;
  virtual bool IsHidden(const FileNameC* path) = 0;
  virtual bool Reserved16(std::uint32_t unused) = 0;  // false
  // The size of a file (*file_count, when not null, -1), or of every file below a directory
  // (*file_count the number of files); -1 on failure.
  virtual std::int64_t GetSize(const FileNameC* path, std::int32_t* file_count) = 0;
  virtual std::int64_t GetModifiedTime(const FileNameC* path) = 0;
  // Null path: accepted (kFileBadModifiedTime, as for a negative time).
  virtual std::uint32_t SetModifiedTime(const FileNameC* path, std::int64_t time) = 0;
  virtual std::int64_t GetCreatedTime(const FileNameC* path) = 0;
  // Null path: accepted (kFileBadCreatedTime, as for a negative time).
  virtual std::uint32_t SetCreatedTime(const FileNameC* path, std::int64_t time) = 0;
  virtual bool SetReadOnly(const FileNameC* path, bool read_only) = 0;
  virtual std::uint32_t Reserved23(std::uint32_t unused1, std::uint32_t unused2) = 0;  // 120
  // Free bytes for the caller on the volume of the nearest existing directory; null path: 0.
  virtual std::int64_t GetFreeSpace(const FileNameC* path) = 0;
  // A path in the directory named prefix + a random number from 0 to 32767 + suffix that names
  // no existing file; with create set, the file is made (empty) so that no one else can take the
  // name. Null when no such name could be made.
  virtual std::unique_ptr<FileNameC> CreateUniqueFile(const FileNameC* directory,
                                                      const StringC& prefix, const StringC& suffix,
                                                      bool create) = 0;
  virtual std::unique_ptr<FileNameC> GetFullPath(const StringC& text, void* unused) = 0;
  // Null path: accepted (false). A path that is already gone counts as deleted.
  virtual bool Delete(const FileNameC* path, bool clear_read_only, bool recursive) = 0;
  // Null path: accepted (nothing happens). The path is deleted when the service is destroyed.
  virtual void RegisterTempFile(const FileNameC* path) = 0;
  virtual std::uint32_t DeleteOnReboot(const FileNameC* path) = 0;
  // An existing directory counts as success.
  virtual bool CreateDirectory(const FileNameC* path, bool create_parents) = 0;
  // Deletes the target first when both are files and differ.
  virtual std::uint32_t Rename(const FileNameC* source, const FileNameC* target) = 0;
  // Rename, for a file written to replace its target whole: the target's open handles, whatever
  // sharing they deny, keep the old file and do not stop the rename (its other refusals stay).
  // A service that cannot do so renames as Rename does.
  virtual std::uint32_t ReplaceByRename(const FileNameC* source, const FileNameC* target) {
    return Rename(source, target);
  }
  virtual std::uint32_t MoveOnReboot(const FileNameC* source, const FileNameC* target) = 0;
  // Progress function: null for none.
  virtual std::uint32_t Copy(const FileNameC* source, const FileNameC* target,
                             FileCopyProgressF progress, void* context) = 0;
  // A new lister of the directory, or null. A lister deletes itself when its walk ends.
  virtual FileListerI* CreateLister(const FileNameC* directory, std::uint32_t flags) = 0;
  virtual bool IsSystem(const FileNameC* path) = 0;
  virtual std::uint32_t SetHidden(const FileNameC* path, bool hidden) = 0;
  virtual bool IsLocked(const FileNameC* path) = 0;
  // Modes, access and share bits of file_stream.h. The flag is not used by the local service.
  virtual std::unique_ptr<IOStreamC> OpenStream(const FileNameC* path, std::uint32_t mode,
                                                std::uint32_t access, std::uint32_t share,
                                                bool flag) = 0;
  virtual std::uint32_t SetCurrentDirectory(const FileNameC* path) = 0;
  virtual std::unique_ptr<FileInfoC> GetFileInfo(const FileNameC* path, bool flag) = 0;
  // Nonzero on success.
  virtual std::uint32_t DisableFsRedirection() = 0;
  virtual std::uint32_t RevertFsRedirection() = 0;
};

// The installed service, else the process-wide local service (made on first use, destroyed at
// process exit). Never null.
FileServiceI* GetFileService();
// Installs the service for all later calls (null: back to the local service) and returns the
// one installed before (null when none was). The caller keeps ownership and installs null (or
// the previous service) before destroying it.
FileServiceI* SetFileService(FileServiceI* service);
