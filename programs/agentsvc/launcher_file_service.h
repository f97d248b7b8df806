// The file service of a worker run. The worker runs as LocalSystem, while some paths it handles
// may be reachable only with the requesting user's rights (a drive mapped in the user's logon
// session, a folder only the user may read): every operation first runs as the service, and an
// operation whose failure may come from missing access is repeated once while the thread
// impersonates the requester, with a token taken from the worker's pipe.
//
// A decorator over the service that was current when it was made (not owned), installed as the
// current file service for the worker's main run.
#pragma once

#include <cstdint>
#include <memory>

#include "common/files/forwarding_file_service.h"
#include "common/foundation/com_object.h"
#include "platform/com.h"
#include "platform/fs.h"

class svc_ClientProxyI;

// IUnknown answers only for itself; each reference also counts in the process's live objects.
class LauncherFileServiceC
    : public ForwardingFileServiceC,
      public ComObjectT<ComLiveCountT, ComIfT<plat::IUnknown, plat::IID_IUnknown>> {
 public:
  explicit LauncherFileServiceC(FileServiceI* inner) : ForwardingFileServiceC(inner) {}
  ~LauncherFileServiceC() override;
  LauncherFileServiceC(const LauncherFileServiceC&) = delete;
  LauncherFileServiceC& operator=(const LauncherFileServiceC&) = delete;

  // Takes the requester's token through the proxy (impersonating it for a moment); a requester
  // that runs under the service's own account gives no token. 0 or a status.
  std::uint32_t TakeRequesterToken(svc_ClientProxyI* proxy);
  // Holds a primary duplicate of the token (null: none). 0, or the Win32 error as 0x8007xxxx.
  std::uint32_t SetToken(plat::HANDLE token);
  bool HoldsToken() const { return token_ != nullptr; }
  // The requester's token it holds (null: none); the service keeps it.
  plat::HANDLE Token() const { return token_; }

  // The operations that run again as the requester when they fail; the others go to the inner
  // service unchanged. Failed means, by operation:
  // false;
  bool CanOpenForReading(const FileNameC* path) override;
  bool CanOpenForWriting(const FileNameC* path) override;
  bool IsReadOnly(const FileNameC* path) override;
  bool Exists(const FileNameC* path) override;
  bool IsDirectory(const FileNameC* path) override;
  bool IsRegularFile(const FileNameC* path) override;
  bool SetReadOnly(const FileNameC* path, bool read_only) override;
  bool CreateDirectory(const FileNameC* path, bool create_parents) override;
  // false, or true for a path whose folder the service cannot see (a drive of the user's session);
  bool Delete(const FileNameC* path, bool clear_read_only, bool recursive) override;
  // a status other than 0;
  std::uint32_t SetModifiedTime(const FileNameC* path, std::int64_t time) override;
  std::uint32_t SetCreatedTime(const FileNameC* path, std::int64_t time) override;
  std::uint32_t Reserved23(std::uint32_t unused1, std::uint32_t unused2) override;
  std::uint32_t Rename(const FileNameC* source, const FileNameC* target) override;
  std::uint32_t ReplaceByRename(const FileNameC* source, const FileNameC* target) override;
  std::uint32_t Copy(const FileNameC* source, const FileNameC* target, FileCopyProgressF progress,
                     void* context) override;
  std::uint32_t SetHidden(const FileNameC* path, bool hidden) override;
  // a negative size, or a time of 0;
  std::int64_t GetSize(const FileNameC* path, std::int32_t* file_count) override;
  std::int64_t GetFreeSpace(const FileNameC* path) override;
  std::int64_t GetModifiedTime(const FileNameC* path) override;
  std::int64_t GetCreatedTime(const FileNameC* path) override;
  // nothing given;
  std::unique_ptr<FileNameC> GetShortPath(const FileNameC* path) override;
  std::unique_ptr<FileNameC> GetLongPath(const FileNameC* path) override;
  std::unique_ptr<IOStreamC> OpenStream(const FileNameC* path, std::uint32_t mode,
                                        std::uint32_t access, std::uint32_t share,
                                        bool flag) override;
  std::unique_ptr<FileInfoC> GetFileInfo(const FileNameC* path, bool flag) override;
  // an error recorded by the first attempt;
  bool IsHidden(const FileNameC* path) override;
  bool IsSystem(const FileNameC* path) override;
  // locked: the file counts as locked only when the requester cannot open it exclusively either.
  bool IsLocked(const FileNameC* path) override;

 private:
  // Runs the call; when its result does not count as success and a token is held, runs it again
  // impersonating the requester. With recover, the errors of the first attempt are dropped.
  template <typename Call, typename Succeeded>
  auto Retry(bool recover, Call call, Succeeded succeeded);
  // The same for the operations whose failure shows only as an error recorded meanwhile.
  template <typename Call>
  auto RetryOnError(Call call);

  // Rename and ReplaceByRename: the inner service's call that places a file at its target.
  using RenameF = std::uint32_t (FileServiceI::*)(const FileNameC*, const FileNameC*);
  std::uint32_t RenameWith(RenameF rename, const FileNameC* source, const FileNameC* target);

  plat::HANDLE token_ = nullptr;
};
