// Directory walks with visitors, and the removal of a whole tree. Paths are texts in the system
// code page.
#pragma once

#include "common/kit/kit_stack.h"

class krk_MoveC;

class krk_FileIterVisitorC {
 public:
  virtual ~krk_FileIterVisitorC() = default;
  // False stops the walk.
  virtual bool VisitFile(const char* path) = 0;
  // False leaves out the directory's contents (for the walked root: stops the walk).
  virtual bool VisitDirectory(const char* path) = 0;
};

// Removes each file it visits through the move strategy and, when it is destroyed, the visited
// directories, the last visited (deepest) first; a directory that still holds something stays.
class krk_FileIterRemoveVisitorC : public krk_FileIterVisitorC {
 public:
  // The strategy is not owned and must outlive the visitor.
  explicit krk_FileIterRemoveVisitorC(krk_MoveC* move);
  ~krk_FileIterRemoveVisitorC() override;

  bool VisitFile(const char* path) override;
  bool VisitDirectory(const char* path) override;

 private:
  krk_MoveC* move_;
  krk_StackC directories_;  // owned copies
};

// Visits the directory, then every entry of its tree, each directory before its contents. A
// link is visited as an entry and never walked into. Nothing happens when the path is no
// directory.
void WalkDirectory(const char* directory, krk_FileIterVisitorC* visitor);

// Removes the directory tree, every file through the move strategy (a plain krk_MoveC when null).
// Unless forced, nothing happens when the directory is not outside the Windows folder
// (IsOutsideWindowsRoot). A directory that is a link is removed as the link alone, through the
// strategy.
void RemoveDirectoryTree(const char* directory, krk_MoveC* move, bool force);
