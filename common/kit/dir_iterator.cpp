/*
 * Walks a directory through a file lister and reports each entry as a directory, with path_
 * holding its full path, or as a file, with name_ holding its last component and path_ its parent.
 * Rewind builds a new lister from the recursive and information options and fetches the first
 * entry, and the first AtEnd call starts the walk. Once its walk has ended, a lister deletes
 * itself, so lister_ is then only cleared, never aborted.
 */
#include "common/kit/dir_iterator.h"

#include <memory>

#include "common/files/file_lister.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/text_conversions.h"
#include "common/kit/kit_path_text.h"

krk_DirIteratorC::krk_DirIteratorC(const char* directory, bool recursive, bool information)
    : directory_(directory ? directory : ""), recursive_(recursive), information_(information) {}

krk_DirIteratorC::~krk_DirIteratorC() { DropLister(); }

void krk_DirIteratorC::DropLister() {
  // A lister still walking is ours to end; one whose walk ended has deleted itself.
  if (lister_) lister_->Abort();
  lister_ = nullptr;
}

void krk_DirIteratorC::Rewind() {
  DropLister();
  name_.reset();
  path_.reset();
  std::uint32_t flags = kListReportParent;
  if (recursive_) flags |= kListRecursive;
  if (information_) flags |= kListInfoFlag;
  // An empty directory leaves lister_ null, so the Fetch below at once reaches the end.
  if (!directory_.empty()) {
    const FileNameC directory = kit_internal::PathOfText(directory_.c_str());
    lister_ = GetFileService()->CreateLister(&directory, flags);
  }
  // Set before Fetch so that an earlier walk's kAtEnd does not make Fetch return without reading.
  state_ = kNotStarted;
  Fetch();
}

void krk_DirIteratorC::Fetch() {
  // The end stays until Rewind.
  if (state_ == kAtEnd) return;
  name_.reset();
  path_.reset();
  while (lister_) {
    std::unique_ptr<FileNameC> path;
    bool directory = false;
    // A non-zero result ends the walk.
    if (lister_->NextEntry(&path, &directory) != 0) {
      lister_ = nullptr;  // it deleted itself
      break;
    }
    if (!path) {
      // A directory that could not be opened: the walk goes on past it.
      lister_->ClearStatus();
      continue;
    }
    if (directory) {
      state_ = kDirectory;
      path_ = ToSystem8(path->GetText());
    } else {
      state_ = kFile;
      name_ = ToSystem8(path->GetLastComponent());
      path_ = ToSystem8(path->GetParentText());
    }
    return;
  }
  state_ = kAtEnd;
}

bool krk_DirIteratorC::AtEnd() {
  if (state_ == kNotStarted) Rewind();
  return state_ == kAtEnd;
}

void krk_DirIteratorC::SkipDirectory() {
  if (lister_) lister_->SkipDirectory();
}
