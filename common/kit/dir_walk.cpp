/*
 * Walks a directory tree with krk_DirIteratorC and hands each directory and each file, as a full
 * path, to a visitor whose answers can prune or stop the walk. The remove visitor passes files to
 * a krk_MoveC strategy at once. It keeps directory paths on a stack and deletes them when it is
 * destroyed. RemoveDirectoryTree guards the path, handles a root that is a link on its own, and
 * otherwise runs the walk with that visitor.
 */
#include "common/kit/dir_walk.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "common/files/file_lister.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/kit/dir_iterator.h"
#include "common/kit/file_helpers.h"
#include "common/kit/kit_move.h"
#include "common/kit/kit_path_text.h"
#include "common/kit/windows_root_guard.h"
#include "common/runtime/c_text.h"
#include "common/runtime/paths.h"
#include "platform/fs.h"

namespace {

// The lister hands out ".." entries; they lead up and out of the tree.
bool IsDotEntry(const char* path) {
  const char* name = GetFileNamePart(path);
  return std::strcmp(name, "..") == 0 || std::strcmp(name, ".") == 0;
}

}  // namespace

krk_FileIterRemoveVisitorC::krk_FileIterRemoveVisitorC(krk_MoveC* move) : move_(move) {}

krk_FileIterRemoveVisitorC::~krk_FileIterRemoveVisitorC() {
  FileServiceI* service = GetFileService();
  // Paths were pushed in walk order, each directory before its contents, so popping deletes the
  // deepest first and a parent comes only after its subdirectories.
  while (!directories_.IsEmpty()) {
    std::unique_ptr<char[]> directory(directories_.Pop());
    const FileNameC path = kit_internal::PathOfText(directory.get());
    service->Delete(&path, true, false);
  }
}

bool krk_FileIterRemoveVisitorC::VisitFile(const char* path) {
  if (move_) static_cast<void>(move_->Remove(path));  // what stays keeps its directory too
  return true;
}

bool krk_FileIterRemoveVisitorC::VisitDirectory(const char* path) {
  directories_.Push(DuplicateText(path).release());
  return true;
}

void WalkDirectory(const char* directory, krk_FileIterVisitorC* visitor) {
  if (!visitor || !IsDirectoryName(directory)) return;
  if (!visitor->VisitDirectory(directory)) return;
  krk_DirIteratorC iterator(directory, true, false);
  for (iterator.Rewind(); !iterator.AtEnd(); iterator.Fetch()) {
    if (iterator.GetState() == krk_DirIteratorC::kDirectory) {
      // Dot entries are never shown to the visitor.
      if (IsDotEntry(iterator.GetPath())) continue;
      if (!visitor->VisitDirectory(iterator.GetPath())) iterator.SkipDirectory();
    } else if (iterator.GetState() == krk_DirIteratorC::kFile && iterator.GetFileName() &&
               *iterator.GetFileName()) {
      std::string directory_text(iterator.GetPath());
      // Room for directory, name, separator and NUL: "C:\t" and "top.txt" need 4 + 7 + 2 = 13.
      const std::size_t size = directory_text.size() + std::strlen(iterator.GetFileName()) + 2;
      std::unique_ptr<char[]> joined(new char[size]);
      // An entry whose path cannot be joined is passed over without a visit.
      if (!JoinPath(directory_text.data(), iterator.GetFileName(), joined.get(), size)) continue;
      if (!visitor->VisitFile(joined.get())) return;
    }
  }
}

void RemoveDirectoryTree(const char* directory, krk_MoveC* move, bool force) {
  if (kit_internal::IsEmptyText(directory)) return;
  if (!force && !IsOutsideWindowsRoot(directory)) return;
  std::optional<krk_MoveC> own_move;
  // Declared before the visitor, the strategy made here outlives it.
  if (!move) move = &own_move.emplace();
  // A tree that is itself a link loses the link only: its walk would empty the folder it leads
  // to, outside the tree.
  if (IsLinkPath(kit_internal::PathOfText(directory), plat::INVALID_FILE_ATTRIBUTES)) {
    static_cast<void>(move->Remove(directory));
    return;
  }
  // The visitor deletes the collected directories when it leaves scope at the end of this
  // function, after the whole walk.
  krk_FileIterRemoveVisitorC visitor(move);
  WalkDirectory(directory, &visitor);
}
