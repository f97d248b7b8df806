// FileNameC: a Windows path held in a canonical split form (drive letter, rooted flag, UNC flag
// and the text below the prefix), from which the full text is rebuilt on demand.
//
// Backslash, slash and colon all count as separators wherever a path is analysed or joined; only
// the backslash is ever written. Invariants after every construction: the text holds no
// separator other than single backslashes between non-empty components; unc implies rooted.
#pragma once

#include <cstdint>

#include "common/foundation/string_handle.h"

class FileNameC {
 public:
  // The empty path: empty text, no drive, not rooted, not UNC.
  FileNameC();
  // Analyses the text.
  explicit FileNameC(const StringC& path);
  // Copies keep the text and the flags as they are, without analysis.
  FileNameC(const FileNameC& other) = default;
  FileNameC& operator=(const FileNameC& other) = default;
  virtual ~FileNameC();

  // The child joined below the parent's full text with exactly one separator between them. A
  // null parent yields the empty path and the child is ignored.
  static FileNameC FromParentAndChild(const FileNameC* parent, const StringC& child);
  // The same join on two texts. A directory of exactly "." contributes nothing; an empty
  // directory leaves the name unchanged (so "\x" stays rooted).
  static FileNameC FromTwoTexts(const StringC& directory, const StringC& name);

  // Prefix + text. The prefix is "\\" for a UNC path; otherwise the drive letter and ":" when
  // there is a drive, then one backslash when rooted.
  StringC GetText() const;
  // This path's prefix in front of the relative text.
  StringC GetPrefixedText(const StringC& relative) const;
  // Prefix + text with "." and ".." components resolved; the prefix itself is never touched and
  // ".." components that have nothing to remove stay.
  StringC GetResolvedText() const;
  // Prefix + the text before its last backslash ('C:\a' gives 'C:\', 'a' the empty text).
  StringC GetParentText() const;
  // The path analysed from GetParentText.
  FileNameC GetParent() const;
  // What follows the last separator of the text without its prefix (the whole text when it has
  // none, the empty text for a root); a non-empty suffix that ends the text, compared ignoring
  // case, is cut off first.
  StringC GetLastComponent(const StringC& suffix = StringC()) const;
  // The part of the full text after the last occurrence of the character, "" when it does not
  // occur.
  StringC TextAfterLast(std::uint32_t character) const;

  // The upper-case drive letter, 0 when none.
  char GetDrive() const { return drive_; }
  bool IsRooted() const { return rooted_; }
  bool IsUnc() const { return unc_; }
  // 'C:', 'C:\', '\\server' and a single backslash are roots; the empty path is not.
  bool IsRoot() const;

  // 0 when both denote the same path: the short forms of both resolved texts when the system
  // gives both whole, else the resolved texts, compared ignoring case.
  int Compare(const FileNameC& other) const;

 private:
  // Sets the fields from the text (all flags cleared first).
  void Analyse(const StringC& path);
  // Joins parent and child with one separator and analyses the result.
  void Join(const StringC& parent, const StringC& child);

  StringC text_;
  char drive_ = 0;
  bool rooted_ = false;
  bool unc_ = false;
};
