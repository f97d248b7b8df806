// The move of a whole directory tree: every file to the same relative place below the
// destination, the destination's directories made as the walk goes, and the source directories
// the move emptied removed at the end. Paths are texts in the system code page.
#pragma once

#include <memory>
#include <string>

#include "common/kit/dir_walk.h"

class krk_MoveC;

class krk_FileIterMoveVisitorC : public krk_FileIterRemoveVisitorC {
 public:
  // The mover is not owned and must outlive the visitor.
  krk_FileIterMoveVisitorC(const char* source_root, const char* destination_root, krk_MoveC* move);
  // The base then removes the visited source directories, the deepest first; one that still
  // holds something (a file whose move failed) stays with it.
  ~krk_FileIterMoveVisitorC() override = default;

  // Moves the file to its mapped place; true.
  bool VisitFile(const char* path) override;
  // The destination root itself is not entered (false); any other directory gets its mapped
  // directory made and is recorded for removal.
  bool VisitDirectory(const char* path) override;

  // The destination root followed by what follows the source root in the path; nothing when the
  // path does not begin with the source root (compared byte by byte).
  std::unique_ptr<std::string> MapPath(const char* path) const;

 private:
  std::string source_root_;
  std::string destination_root_;
  krk_MoveC* move_;
};

// Moves the tree below the source to the destination (made with its parents when missing), with
// the mover given or, when null, a plain krk_MoveC.
void MoveDirectoryTree(const char* source, const char* destination, krk_MoveC* move);
