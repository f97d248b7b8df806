// The temporary file through which a file is rewritten whole: the new content goes into a
// temporary file beside the target, which is then renamed over it, so that the target always
// holds either its old or its whole new content.
//
// The temporary file is named after its target ("app.ini" is written as "app.ini.<n>.tmp", n a
// number) and held open from its making to its rename, which marks it as a live rewrite's. Making
// one first removes the target's temporary files that no live rewrite holds (left by rewrites
// killed before their rename), so that however often rewrites are killed at most one stays
// behind. Before anything is written, the temporary file takes the target's owner, group and
// mode: a user's private file rewritten by root is never readable by all, nor ends up root's.
#pragma once

#include <cstdint>
#include <memory>

#include "common/files/file_name.h"
#include "platform/fs.h"

class ReplacementFileC {
 public:
  ReplacementFileC() = default;
  // Deletes the temporary file unless it replaced its target.
  ~ReplacementFileC();
  ReplacementFileC(const ReplacementFileC&) = delete;
  ReplacementFileC& operator=(const ReplacementFileC&) = delete;

  // Makes and holds the temporary file of the target; 0, or the Win32 error code of the step that
  // failed (ERROR_GEN_FAILURE when none was recorded).
  plat::DWORD Create(const FileNameC& target);

  // The temporary file, to be written by the caller (after a successful Create).
  const FileNameC& path() const { return *path_; }

  // Writes what the system still holds of the file to the disk, once the caller's writer is
  // closed; 0 or the Win32 error code.
  plat::DWORD FlushToDisk();

  // Renames the temporary file over the target: the file service's status (0 on success), after
  // which the temporary file is the target's.
  std::uint32_t ReplaceTarget(const FileNameC& target);

 private:
  void CloseHold();

  std::unique_ptr<FileNameC> path_;
  plat::HANDLE hold_ = plat::INVALID_HANDLE_VALUE;
  bool replaced_ = false;
};
