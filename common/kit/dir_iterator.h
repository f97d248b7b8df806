// krk_DirIteratorC: walks the entries of a directory (or of its whole tree) through a directory
// lister of the current file service, one entry at a time. Texts are in the system code page.
#pragma once

#include <optional>
#include <string>

class FileListerI;

class krk_DirIteratorC {
 public:
  enum StateE {
    kFile = 0,       // GetFileName: its name; GetPath: the directory that holds it
    kDirectory = 1,  // GetFileName: null; GetPath: the directory's full path
    kNotStarted = 2,
    kAtEnd = 3,
  };

  // Nothing is listed before Rewind (or the first AtEnd). The information flag is handed on to
  // the file service's file information.
  krk_DirIteratorC(const char* directory, bool recursive, bool information);
  virtual ~krk_DirIteratorC();
  krk_DirIteratorC(const krk_DirIteratorC&) = delete;
  krk_DirIteratorC& operator=(const krk_DirIteratorC&) = delete;

  // Starts the walk afresh and fetches the first entry; at the end at once when the directory
  // cannot be listed.
  void Rewind();
  // The next entry. A directory that cannot be opened is passed over and the walk goes on.
  void Fetch();
  // Starts the walk when it has not started; true at the end.
  bool AtEnd();
  StateE GetState() const { return state_; }
  // Leaves out the contents of the directory entry just fetched.
  void SkipDirectory();

  // The current entry's texts (see StateE); null where there is none.
  const char* GetFileName() const { return name_ ? name_->c_str() : nullptr; }
  const char* GetPath() const { return path_ ? path_->c_str() : nullptr; }

 private:
  void DropLister();

  FileListerI* lister_ = nullptr;
  std::string directory_;
  std::optional<std::string> name_;
  std::optional<std::string> path_;
  bool recursive_;
  bool information_;
  StateE state_ = kNotStarted;
};
