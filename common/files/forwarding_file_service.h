// ForwardingFileServiceC: a file service that hands every call to another one (not owned). A
// decorator derives from it and overrides only the operations it changes; every other operation,
// including one added to FileServiceI later, reaches the inner service unchanged.
#pragma once

#include <cstdint>
#include <memory>

#include "common/files/file_service.h"

// Calls the inner service makes on itself reach the inner service's own overrides and never pass
// back through this object or a decorator built on it.
class ForwardingFileServiceC : public FileServiceI {
 public:
  // The pointer is stored as given: the inner service must stay alive as long as this one is used,
  // and this class never deletes it.
  explicit ForwardingFileServiceC(FileServiceI* inner) : inner_(inner) {}
  ForwardingFileServiceC(const ForwardingFileServiceC&) = delete;
  ForwardingFileServiceC& operator=(const ForwardingFileServiceC&) = delete;

  // Raw pointers such as this array come back exactly as the inner service returns them, with
  // whatever ownership it sets.
  FileNameArrayC* GetLogicalDrives() override { return inner_->GetLogicalDrives(); }
  std::unique_ptr<FileNameC> GetCurrentDirectory(std::uint32_t unused) override {
    return inner_->GetCurrentDirectory(unused);
  }
  // The Reserved operations pass their unused values through untouched, so each result matches a
  // direct call on the inner service.
  std::uint32_t Reserved3(std::uint32_t unused) override { return inner_->Reserved3(unused); }
  std::unique_ptr<FileNameC> GetShortPath(const FileNameC* path) override {
    return inner_->GetShortPath(path);
  }
  std::unique_ptr<FileNameC> GetLongPath(const FileNameC* path) override {
    return inner_->GetLongPath(path);
  }
  std::uint32_t Reserved6(std::uint32_t unused) override { return inner_->Reserved6(unused); }
  bool CanOpenForReading(const FileNameC* path) override { return inner_->CanOpenForReading(path); }
  bool CanOpenForWriting(const FileNameC* path) override { return inner_->CanOpenForWriting(path); }
  bool IsReadOnly(const FileNameC* path) override { return inner_->IsReadOnly(path); }
  bool Exists(const FileNameC* path) override { return inner_->Exists(path); }
  bool IsDirectory(const FileNameC* path) override { return inner_->IsDirectory(path); }
  bool Reserved12(std::uint32_t unused) override { return inner_->Reserved12(unused); }
  std::uint32_t Reserved13(std::uint32_t unused) override { return inner_->Reserved13(unused); }
  bool IsRegularFile(const FileNameC* path) override { return inner_->IsRegularFile(path); }
  bool IsHidden(const FileNameC* path) override { return inner_->IsHidden(path); }
  bool Reserved16(std::uint32_t unused) override { return inner_->Reserved16(unused); }
  // file_count is handed through, so the inner service writes the count straight into the caller's
  // variable.
  std::int64_t GetSize(const FileNameC* path, std::int32_t* file_count) override {
    return inner_->GetSize(path, file_count);
  }
  std::int64_t GetModifiedTime(const FileNameC* path) override {
    return inner_->GetModifiedTime(path);
  }
  std::uint32_t SetModifiedTime(const FileNameC* path, std::int64_t time) override {
    return inner_->SetModifiedTime(path, time);
  }
  std::int64_t GetCreatedTime(const FileNameC* path) override {
    return inner_->GetCreatedTime(path);
  }
  std::uint32_t SetCreatedTime(const FileNameC* path, std::int64_t time) override {
    return inner_->SetCreatedTime(path, time);
  }
  bool SetReadOnly(const FileNameC* path, bool read_only) override {
    return inner_->SetReadOnly(path, read_only);
  }
  std::uint32_t Reserved23(std::uint32_t unused1, std::uint32_t unused2) override {
    return inner_->Reserved23(unused1, unused2);
  }
  std::int64_t GetFreeSpace(const FileNameC* path) override { return inner_->GetFreeSpace(path); }
  std::unique_ptr<FileNameC> CreateUniqueFile(const FileNameC* directory, const StringC& prefix,
                                              const StringC& suffix, bool create) override {
    return inner_->CreateUniqueFile(directory, prefix, suffix, create);
  }
  std::unique_ptr<FileNameC> GetFullPath(const StringC& text, void* unused) override {
    return inner_->GetFullPath(text, unused);
  }
  bool Delete(const FileNameC* path, bool clear_read_only, bool recursive) override {
    return inner_->Delete(path, clear_read_only, recursive);
  }
  void RegisterTempFile(const FileNameC* path) override { inner_->RegisterTempFile(path); }
  std::uint32_t DeleteOnReboot(const FileNameC* path) override {
    return inner_->DeleteOnReboot(path);
  }
  bool CreateDirectory(const FileNameC* path, bool create_parents) override {
    return inner_->CreateDirectory(path, create_parents);
  }
  std::uint32_t Rename(const FileNameC* source, const FileNameC* target) override {
    return inner_->Rename(source, target);
  }
  std::uint32_t ReplaceByRename(const FileNameC* source, const FileNameC* target) override {
    return inner_->ReplaceByRename(source, target);
  }
  std::uint32_t MoveOnReboot(const FileNameC* source, const FileNameC* target) override {
    return inner_->MoveOnReboot(source, target);
  }
  // The progress callback and its context go through unchanged, so callbacks come from the inner
  // service's copy and carry the caller's context.
  std::uint32_t Copy(const FileNameC* source, const FileNameC* target, FileCopyProgressF progress,
                     void* context) override {
    return inner_->Copy(source, target, progress, context);
  }
  // The lister is created by the inner service and returned as is.
  FileListerI* CreateLister(const FileNameC* directory, std::uint32_t flags) override {
    return inner_->CreateLister(directory, flags);
  }
  bool IsSystem(const FileNameC* path) override { return inner_->IsSystem(path); }
  std::uint32_t SetHidden(const FileNameC* path, bool hidden) override {
    return inner_->SetHidden(path, hidden);
  }
  bool IsLocked(const FileNameC* path) override { return inner_->IsLocked(path); }
  // Ownership of the stream passes from the inner service straight to the caller.
  std::unique_ptr<IOStreamC> OpenStream(const FileNameC* path, std::uint32_t mode,
                                        std::uint32_t access, std::uint32_t share,
                                        bool flag) override {
    return inner_->OpenStream(path, mode, access, share, flag);
  }
  std::uint32_t SetCurrentDirectory(const FileNameC* path) override {
    return inner_->SetCurrentDirectory(path);
  }
  std::unique_ptr<FileInfoC> GetFileInfo(const FileNameC* path, bool flag) override {
    return inner_->GetFileInfo(path, flag);
  }
  // Any redirection state lives in the inner service, so Disable and Revert through the forwarder
  // both reach that same service.
  std::uint32_t DisableFsRedirection() override { return inner_->DisableFsRedirection(); }
  std::uint32_t RevertFsRedirection() override { return inner_->RevertFsRedirection(); }

 protected:
  // Decorators call this to reach the wrapped service after their own checks, as HidingDecoratorC
  // does in Exists.
  FileServiceI* Inner() const { return inner_; }

 private:
  // Not owned, and never changed after construction.
  FileServiceI* inner_;
};
