// Directory listers: a lister walks a directory, or its whole tree depth first, and hands out one
// path at a time, either to a caller that pulls entries (NextName, NextEntry) or to a sink that
// receives them (StepInto, ListAll). FileServiceI::CreateLister makes the plain FileListerC;
// FileFindListerC keeps only names that end with one of its patterns; FileListingC collects a
// whole listing into a FileNameArrayC.
//
// A directory is handed out before its contents, which come right after it, then the rest of its
// parent; within a directory the order is the directory scan's. A symbolic link is handed out as
// an entry of its own and never walked into, whatever it leads to.
//
// Lifetime: a lister belongs to its creator until the first walking operation; from then on it
// deletes itself when the walk is over, that is when NextName, NextEntry or StepInto returns a
// nonzero status (the end code included), and when ListAll returns. Abort deletes it at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/arrays.h"
#include "platform/fs.h"

// Lister flags.
inline constexpr std::uint32_t kListRecursive = 1;     // directories found are walked too
inline constexpr std::uint32_t kListInfoFlag = 2;      // handed on to GetFileInfo
inline constexpr std::uint32_t kListRelative = 4;      // paths relative to the listed directory
inline constexpr std::uint32_t kListReportParent = 8;  // ".." entries are handed out

// Answers of a sink.
inline constexpr int kSinkGoOn = 0;            // a directory is walked when the lister recurses
inline constexpr int kSinkDoNotDescend = 1;    // go on without walking this directory
inline constexpr int kSinkLeaveDirectory = 2;  // skip the rest of the current directory
inline constexpr int kSinkStop = 3;            // stop the walk

// Receives the entries of a walk. OnFile and OnDirectory get a path of their own.
class FileListSinkI {
 public:
  virtual ~FileListSinkI() = default;
  virtual int OnFile(std::unique_ptr<FileNameC> path) = 0;
  virtual int OnDirectory(std::unique_ptr<FileNameC> path) = 0;
  // A directory that could not be opened, with the error number.
  virtual int OnError(const FileNameC& directory, int error) = 0;
};

class FileListerI {
 public:
  virtual ~FileListerI() = default;
  // One step without a sink: the entry's path and its information (either may be null on a step
  // that produced nothing). Nonzero: the walk is over and the lister is deleted.
  virtual std::uint32_t NextName(std::unique_ptr<FileNameC>* path,
                                 std::unique_ptr<FileInfoC>* info) = 0;
  // As NextName, with only whether the entry is a directory (set only when the status is 0).
  virtual std::uint32_t NextEntry(std::unique_ptr<FileNameC>* path, bool* directory) = 0;
  // One step handing the entry to the sink. Nonzero: the lister is deleted.
  virtual std::uint32_t StepInto(FileListSinkI* sink) = 0;
  // Steps until the walk is over: 0 at its end or when the sink stopped it, else the error that
  // ended it. The lister is deleted when it returns.
  virtual std::uint32_t ListAll(FileListSinkI* sink) = 0;
  // Deletes the lister; kFileListEnd.
  virtual std::uint32_t Abort() = 0;
  // Drops the directory just handed out, when it waits to be walked; otherwise skips the rest of
  // the innermost open directory. 0.
  virtual std::uint32_t SkipDirectory() = 0;
  // Clears the status, so that a walk stopped by an error goes on; returns the lister.
  virtual FileListerI* ClearStatus() = 0;
};

// Path objects, owned or not by the array (removing an element always deletes its path).
class FileNameArrayC : public ObjArrayC {
 public:
  using FileNameCompareF = int (*)(void* context, const FileNameC* a, const FileNameC* b);

  explicit FileNameArrayC(bool owning);
  ~FileNameArrayC() override;

  // Takes the path (when the array is owning).
  void Add(FileNameC* path) { ObjArrayC::Add(path); }
  FileNameC* At(std::uint32_t i) const { return static_cast<FileNameC*>(ObjectAt(i)); }

  void ReleaseElement(void* element) override;
  // By FileNameC::Compare.
  virtual void SortDefault();
  virtual void SortWith(FileNameCompareF compare, void* context);

 private:
  bool owning_;
};

// The lister of FileServiceI::CreateLister.
class FileListerC : public FileListerI {
 public:
  // Lists the directory with the flags above. With relative names the paths handed out are
  // relative to it ('sub\file').
  FileListerC(const FileNameC& directory, std::uint32_t flags);
  ~FileListerC() override;
  FileListerC(const FileListerC&) = delete;
  FileListerC& operator=(const FileListerC&) = delete;

  std::uint32_t NextName(std::unique_ptr<FileNameC>* path,
                         std::unique_ptr<FileInfoC>* info) override;
  std::uint32_t NextEntry(std::unique_ptr<FileNameC>* path, bool* directory) override;
  std::uint32_t StepInto(FileListSinkI* sink) override;
  std::uint32_t ListAll(FileListSinkI* sink) override;
  std::uint32_t Abort() override;
  std::uint32_t SkipDirectory() override;
  FileListerI* ClearStatus() override;

  // One step of the walk: the next accepted entry (or a directory) in the outputs, handed to the
  // sink when there is one; 0 with empty outputs on a step that produced nothing; nonzero once
  // the walk is over (kFileListEnd) or stopped on an error. Does not delete the lister. A caller
  // that has no use for the entry's information passes null for info (the local service then
  // reads nothing but the scan); directory, when given, tells whether the entry is a directory.
  virtual std::uint32_t Walk(std::unique_ptr<FileNameC>* path, std::unique_ptr<FileInfoC>* info,
                             FileListSinkI* sink, bool* directory = nullptr);
  // Whether an entry is handed out, by its full path (also with relative names); here every
  // entry is.
  virtual bool Accept(const FileNameC& path, bool directory);

 private:
  // An open directory: its path as handed out and its scan, ended with the record.
  struct OpenDirectoryS {
    std::unique_ptr<FileNameC> path;
    std::intptr_t search = -1;
    // The entry read last; the first one is read when the directory is opened, to learn whether
    // it can be read.
    plat::crt::_wfinddata64_t data{};
    bool first_pending = false;
    OpenDirectoryS() = default;
    OpenDirectoryS(OpenDirectoryS&& other) noexcept;
    OpenDirectoryS& operator=(OpenDirectoryS&&) = delete;
    ~OpenDirectoryS();
  };

  // Opens the pending directory (step 2 of the walk). Returns true when the step is to go on
  // reading; otherwise *result is the step's answer.
  bool OpenPending(FileListSinkI* sink, std::uint32_t* result);
  enum class ReadE { kEntry, kEnd, kError };
  // Reads the next entry of the directory into its data; the directory stays open in any case.
  ReadE ReadEntry(OpenDirectoryS* directory);
  void HandToSink(FileListSinkI* sink, const FileNameC& path, bool directory, bool walkable);
  // Closes every open directory, innermost first.
  void CloseAll();
  // The path a scan or the file service is handed for a path as handed out.
  FileNameC FullPath(const FileNameC& path) const;

  bool recursive_;
  bool info_flag_;
  bool relative_;
  bool report_parent_;
  std::unique_ptr<FileNameC> base_;     // with relative names: the listed directory
  std::unique_ptr<FileNameC> pending_;  // the next directory to open, or null
  bool pending_found_ = false;          // the pending directory is an entry the walk found
  std::uint32_t status_ = 0;
  std::vector<OpenDirectoryS> open_;  // innermost last
};

// A lister that hands out only files whose path ends with one of its patterns (letter case
// counts); directories are still walked into when it recurses, but not handed to a sink.
class FileFindListerC : public FileListerC {
 public:
  FileFindListerC(const FileNameC& directory, std::uint32_t flags);
  // Appends every text of the array to the patterns: 0; 1 for null.
  std::uint32_t AddPatterns(const StringArrayC* patterns);
  bool Accept(const FileNameC& path, bool directory) override;

 private:
  std::vector<std::string> patterns_;  // UTF-8
};

// A whole listing: every file and directory that the lister hands out, in walk order. The
// listing takes the lister; with list now set it lists at once (and the lister is gone after);
// otherwise the lister is deleted unused with the listing.
class FileListingC : public FileNameArrayC, public FileListSinkI {
 public:
  FileListingC(FileListerI* lister, bool list_now);
  ~FileListingC() override;
  FileListingC(const FileListingC&) = delete;
  FileListingC& operator=(const FileListingC&) = delete;

  // 0 when the listing is whole, else the error that ended it.
  std::uint32_t Status() const { return status_; }

  int OnFile(std::unique_ptr<FileNameC> path) override { return OnEntry(std::move(path)); }
  int OnDirectory(std::unique_ptr<FileNameC> path) override { return OnEntry(std::move(path)); }
  // Keeps the error as the status and stops the walk.
  int OnError(const FileNameC& directory, int error) override;

 private:
  int OnEntry(std::unique_ptr<FileNameC> path);

  FileListerI* lister_;  // until it is listed
  std::uint32_t status_ = 0;
};

// Whether the path is a symbolic link (a reparse point), which walks and removals never go
// through; the attributes when the caller has them, else INVALID_FILE_ATTRIBUTES.
bool IsLinkPath(const FileNameC& path, std::uint32_t attributes);
