// FlnFileServiceC: the local file service, the default FileServiceI, working on the platform's
// Win32 and run-time file calls.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "common/files/file_service.h"
#include "platform/fs.h"

class FlnFileServiceC : public FileServiceI {
 public:
  FlnFileServiceC();
  // Deletes every registered temporary path, in registration order (recursively).
  ~FlnFileServiceC() override;
  FlnFileServiceC(const FlnFileServiceC&) = delete;
  FlnFileServiceC& operator=(const FlnFileServiceC&) = delete;

  FileNameArrayC* GetLogicalDrives() override;
  std::unique_ptr<FileNameC> GetCurrentDirectory(std::uint32_t unused) override;
  std::uint32_t Reserved3(std::uint32_t unused) override;
  std::unique_ptr<FileNameC> GetShortPath(const FileNameC* path) override;
  std::unique_ptr<FileNameC> GetLongPath(const FileNameC* path) override;
  std::uint32_t Reserved6(std::uint32_t unused) override;
  bool CanOpenForReading(const FileNameC* path) override;
  bool CanOpenForWriting(const FileNameC* path) override;
  bool IsReadOnly(const FileNameC* path) override;
  bool Exists(const FileNameC* path) override;
  bool IsDirectory(const FileNameC* path) override;
  bool Reserved12(std::uint32_t unused) override;
  std::uint32_t Reserved13(std::uint32_t unused) override;
  bool IsRegularFile(const FileNameC* path) override;
  bool IsHidden(const FileNameC* path) override;
  bool Reserved16(std::uint32_t unused) override;
  std::int64_t GetSize(const FileNameC* path, std::int32_t* file_count) override;
  std::int64_t GetModifiedTime(const FileNameC* path) override;
  std::uint32_t SetModifiedTime(const FileNameC* path, std::int64_t time) override;
  std::int64_t GetCreatedTime(const FileNameC* path) override;
  std::uint32_t SetCreatedTime(const FileNameC* path, std::int64_t time) override;
  bool SetReadOnly(const FileNameC* path, bool read_only) override;
  std::uint32_t Reserved23(std::uint32_t unused1, std::uint32_t unused2) override;
  std::int64_t GetFreeSpace(const FileNameC* path) override;
  std::unique_ptr<FileNameC> CreateUniqueFile(const FileNameC* directory, const StringC& prefix,
                                              const StringC& suffix, bool create) override;
  std::unique_ptr<FileNameC> GetFullPath(const StringC& text, void* unused) override;
  bool Delete(const FileNameC* path, bool clear_read_only, bool recursive) override;
  void RegisterTempFile(const FileNameC* path) override;
  std::uint32_t DeleteOnReboot(const FileNameC* path) override;
  bool CreateDirectory(const FileNameC* path, bool create_parents) override;
  std::uint32_t Rename(const FileNameC* source, const FileNameC* target) override;
  std::uint32_t ReplaceByRename(const FileNameC* source, const FileNameC* target) override;
  std::uint32_t MoveOnReboot(const FileNameC* source, const FileNameC* target) override;
  std::uint32_t Copy(const FileNameC* source, const FileNameC* target, FileCopyProgressF progress,
                     void* context) override;
  FileListerI* CreateLister(const FileNameC* directory, std::uint32_t flags) override;
  bool IsSystem(const FileNameC* path) override;
  std::uint32_t SetHidden(const FileNameC* path, bool hidden) override;
  bool IsLocked(const FileNameC* path) override;
  std::unique_ptr<IOStreamC> OpenStream(const FileNameC* path, std::uint32_t mode,
                                        std::uint32_t access, std::uint32_t share,
                                        bool flag) override;
  std::uint32_t SetCurrentDirectory(const FileNameC* path) override;
  std::unique_ptr<FileInfoC> GetFileInfo(const FileNameC* path, bool flag) override;
  std::uint32_t DisableFsRedirection() override;
  std::uint32_t RevertFsRedirection() override;

 private:
  // The progress function of a copy with the totals it reports: those of the whole tree during a
  // tree copy; a total of 0 stands for the size of the file being copied.
  struct CopyProgressT {
    FileCopyProgressF function;
    void* context;
    std::uint64_t total;
    std::uint32_t file_count;
  };

  // An entry of a folder being walked, as the platform's calls within open folders take it: the
  // entry a names search handed out last, and the folder handle of where it goes (a null or
  // invalid folder: none, the paths serve).
  struct FoundT {
    std::intptr_t search;
    plat::HANDLE folder;
  };

  // Rename and ReplaceByRename: replace_flags go to the move that replaces an existing file.
  std::uint32_t RenameFile(const FileNameC* source, const FileNameC* target,
                           plat::DWORD replace_flags);
  // Whether this service and the current one are both this very class, so that a tree walk may
  // list folders itself and act within them, as its lister and its own operations would.
  bool WalksItself() const;
  // Removes every entry of the directory, then the directory.
  bool DeleteTree(const FileNameC& path, bool clear_read_only);
  // Delete's last step, for a path that resisted: with clear_read_only, the read-only state is
  // cleared and the path deleted once more without clearing.
  bool DeleteAfterClearing(const FileNameC* path, bool clear_read_only, bool recursive);
  std::uint32_t CopyTree(const FileNameC& source, const FileNameC& target,
                         FileCopyProgressF progress, void* context);
  // The tree copy below one folder, whose target exists (held open at folder where it is
  // valid), in the order of the recursive lister: a directory, then what it holds, then the rest
  // of its folder.
  std::uint32_t CopyFolder(const FileNameC& source, const FileNameC& target, plat::HANDLE folder,
                           const CopyProgressT& progress);
  // One file, once more after clearing the target's read-only attribute when the first try fails;
  // with found, the first try is made within the open folders.
  std::uint32_t CopyFile(const FileNameC& source, const FileNameC& target,
                         const CopyProgressT& progress, const FoundT* found = nullptr);
  std::uint32_t CopyOneFile(const FileNameC& source, const FileNameC& target,
                            const CopyProgressT& progress, const FoundT* found = nullptr);
  // The directory with the attributes of the model directory; an existing directory will do.
  // With opened, the directory is also held open there (invalid where it cannot be), made within
  // the open folders when found names the model's entry.
  std::uint32_t CreateDirectoryFromTemplate(const FileNameC& model, const FileNameC& directory,
                                            plat::HANDLE* opened = nullptr,
                                            const FoundT* found = nullptr);
  // The attributes of the path, INVALID_FILE_ATTRIBUTES when they cannot be read.
  std::uint32_t Attributes(const FileNameC* path);

  std::vector<FileNameC> temp_files_;
  // Value saved by the last successful DisableFsRedirection; null when none is held.
  void* redirection_value_ = nullptr;
  // Draws the numbers of unique names (0 to 32767).
  std::minstd_rand random_;
};
