/*
 * Moves a directory tree by walking the source with a visitor. Each file is moved to its mapped
 * path, where the source root is replaced by the destination root, and each directory's mapped
 * counterpart is made as the walk visits it. The remove-visitor base records the source
 * directories and removes them when the visitor is destroyed, keeping any that still holds
 * something.
 */
#include "agent/upgrade/suite/tree_move.h"

#include <optional>

#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/kit/file_helpers.h"
#include "common/kit/kit_move.h"
#include "common/kit/kit_path_text.h"

namespace {

// Folds ASCII letters only; any other byte must match exactly.
bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// A null root becomes the empty text; with an empty source root every path maps, prefixed by the
// destination root.
krk_FileIterMoveVisitorC::krk_FileIterMoveVisitorC(const char* source_root,
                                                   const char* destination_root, krk_MoveC* move)
    : krk_FileIterRemoveVisitorC(move),
      source_root_(source_root != nullptr ? source_root : ""),
      destination_root_(destination_root != nullptr ? destination_root : ""),
      move_(move) {}

// With C:\src and D:\dst, C:\src\a maps to D:\dst\a, while c:\src\a does not map.
std::unique_ptr<std::string> krk_FileIterMoveVisitorC::MapPath(const char* path) const {
  if (path == nullptr) return nullptr;
  const std::string text(path);
  if (text.compare(0, source_root_.size(), source_root_) != 0) return nullptr;
  return std::make_unique<std::string>(destination_root_ + text.substr(source_root_.size()));
}

bool krk_FileIterMoveVisitorC::VisitFile(const char* path) {
  const std::unique_ptr<std::string> target = MapPath(path);
  // The mover's result is ignored: a file that fails to move stays where it is, which keeps its
  // directory from being removed.
  if (target && move_ != nullptr) static_cast<void>(move_->Move(path, target->c_str()));
  return true;
}

bool krk_FileIterMoveVisitorC::VisitDirectory(const char* path) {
  // Compared without letter case, so a destination inside the source spelled with other letter
  // cases is still skipped and its contents stay out of the move.
  if (path != nullptr && EqualIgnoringCase(path, destination_root_)) return false;
  const std::unique_ptr<std::string> target = MapPath(path);
  if (target) {
    const FileNameC directory = kit_internal::PathOfText(target->c_str());
    GetFileService()->CreateDirectory(&directory, false);
  }
  return krk_FileIterRemoveVisitorC::VisitDirectory(path);
}

void MoveDirectoryTree(const char* source, const char* destination, krk_MoveC* move) {
  if (source == nullptr || destination == nullptr) return;
  // Made with its parents first, so that every mapped directory has a place to go.
  if (!IsDirectoryName(destination)) CreateDirectoryTree(destination);
  std::optional<krk_MoveC> own_move;
  // own_move is declared before the visitor, so it outlives it, as the visitor's mover must.
  if (move == nullptr) move = &own_move.emplace();
  krk_FileIterMoveVisitorC visitor(source, destination, move);
  WalkDirectory(source, &visitor);
}
