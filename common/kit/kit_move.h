// krk_MoveC: the plain way to move and remove single files, through the current file service.
// The agent's move strategies derive from it and replace both operations; a tree removal hands
// every file to whichever strategy it is given. Paths are texts in the system code page.
#pragma once

class krk_MoveC {
 public:
  krk_MoveC() = default;
  virtual ~krk_MoveC() = default;
  krk_MoveC(const krk_MoveC&) = delete;
  krk_MoveC& operator=(const krk_MoveC&) = delete;

  // Renames the source to the target; an existing regular target is replaced in the same step,
  // so a failed move leaves it in place. A read-only target and a directory target are not
  // replaced. 0 on success, -1 on failure (also for a null or empty path).
  [[nodiscard]] virtual int Move(const char* source, const char* target);
  // Deletes the file (not a read-only one, and not a directory tree). 0 on success, -1 on failure.
  [[nodiscard]] virtual int Remove(const char* path);
};
