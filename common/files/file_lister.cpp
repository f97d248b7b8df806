/*
 * Implements the directory walk on the run time's wide-character find calls. A walk keeps one
 * pending directory and a stack of open scans. Each step first opens the pending directory and
 * pushes its scan, then reads from the innermost scan, popping scans as they run out. A walkable
 * directory that is found becomes the new pending one, so its contents come right after it. The
 * public steps wrap Walk and delete the lister once it returns nonzero, and a nonzero status_
 * sticks, so every later step repeats it.
 */
#include "common/files/file_lister.h"

#include <algorithm>
#include <string>
#include <typeinfo>
#include <utility>

#include "common/files/local_file_service.h"
#include "common/files/system_path.h"
#include "common/files/text_bytes.h"
#include "platform/crt.h"
#include "platform/fs.h"

using files_internal::FromUtf8;
using files_internal::ToUtf8;

namespace {

// The run time's error number when nothing (more) is found.
constexpr int kCrtNoEntry = 2;  // ENOENT

}  // namespace

bool IsLinkPath(const FileNameC& path, std::uint32_t attributes) {
  // The file system is asked only when the caller passed no attributes; a path that cannot be
  // looked up counts as no link.
  if (attributes == plat::INVALID_FILE_ATTRIBUTES) {
    attributes = plat::GetFileAttributesW(GetSystemPathWide(path).c_str());
  }
  return attributes != plat::INVALID_FILE_ATTRIBUTES &&
         (attributes & plat::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// ---- FileNameArrayC ----------------------------------------------------------------------------

FileNameArrayC::FileNameArrayC(bool owning) : owning_(owning) {}

FileNameArrayC::~FileNameArrayC() {
  if (owning_) {
    // An owning array deletes each path, last first, before the storage is freed; a non-owning
    // array frees only the storage.
    for (std::uint32_t i = Count(); i-- > 0;) ReleaseElement(ObjectAt(i));
  }
  ObjArrayC::FreeStorage();
}

void FileNameArrayC::ReleaseElement(void* element) { delete static_cast<FileNameC*>(element); }

void FileNameArrayC::SortDefault() {
  ObjArrayC::Sort(
      [](void*, void* a, void* b) {
        return static_cast<const FileNameC*>(a)->Compare(*static_cast<const FileNameC*>(b));
      },
      nullptr);
}

void FileNameArrayC::SortWith(FileNameCompareF compare, void* context) {
  // The comparator lambda has no captures, so the caller's function and context travel together
  // through Sort's single data pointer in this stack struct, which lives until Sort returns.
  struct SortS {
    FileNameCompareF compare;
    void* context;
  } sort{compare, context};
  ObjArrayC::Sort(
      [](void* data, void* a, void* b) {
        const SortS* s = static_cast<const SortS*>(data);
        return s->compare(s->context, static_cast<const FileNameC*>(a),
                          static_cast<const FileNameC*>(b));
      },
      &sort);
}

// ---- FileListerC -------------------------------------------------------------------------------

FileListerC::OpenDirectoryS::OpenDirectoryS(OpenDirectoryS&& other) noexcept
    : path(std::move(other.path)),
      search(std::exchange(other.search, -1)),
      data(other.data),
      first_pending(other.first_pending) {}

FileListerC::OpenDirectoryS::~OpenDirectoryS() {
  // The move constructor sets the source's search to -1, so when the vector moves its elements
  // only the last holder of a scan closes it.
  if (search != -1) plat::crt::_findclose(search);
}

FileListerC::FileListerC(const FileNameC& directory, std::uint32_t flags)
    : recursive_((flags & kListRecursive) != 0),
      info_flag_((flags & kListInfoFlag) != 0),
      relative_((flags & kListRelative) != 0),
      report_parent_((flags & kListReportParent) != 0) {
  // With relative names the walk starts at "." and FullPath joins each path onto base_ before the
  // file system sees it; otherwise paths are used as given.
  if (relative_) {
    base_ = std::make_unique<FileNameC>(directory);
    pending_ = std::make_unique<FileNameC>(FromUtf8("."));
  } else {
    pending_ = std::make_unique<FileNameC>(directory);
  }
}

FileListerC::~FileListerC() { CloseAll(); }

void FileListerC::CloseAll() {
  while (!open_.empty()) open_.pop_back();
}

FileNameC FileListerC::FullPath(const FileNameC& path) const {
  return relative_ ? FileNameC::FromParentAndChild(base_.get(), path.GetText()) : path;
}

std::uint32_t FileListerC::NextName(std::unique_ptr<FileNameC>* path,
                                    std::unique_ptr<FileInfoC>* info) {
  std::uint32_t status = Walk(path, info, nullptr);
  // The lister is gone after a nonzero status, so the status is kept in a local to be returned,
  // and the caller must not touch the lister again.
  if (status != 0) delete this;
  return status;
}

std::uint32_t FileListerC::NextEntry(std::unique_ptr<FileNameC>* path, bool* directory) {
  bool is_directory = false;
  std::uint32_t status = Walk(path, nullptr, nullptr, &is_directory);
  if (status != 0) {
    delete this;
    return status;
  }
  // The flag is written only on status 0, since on any other status the object has already been
  // deleted.
  if (directory) *directory = is_directory;
  return 0;
}

std::uint32_t FileListerC::StepInto(FileListSinkI* sink) {
  std::unique_ptr<FileNameC> path;
  std::uint32_t status = Walk(&path, nullptr, sink);
  if (status != 0) delete this;
  return status;
}

std::uint32_t FileListerC::ListAll(FileListSinkI* sink) {
  // Every way a walk ends (its end, an error, a sink that stops it, which closes every directory
  // so that the next step reports the end) goes through a nonzero step, which deletes the lister.
  std::uint32_t status;
  while ((status = StepInto(sink)) == 0) {
  }
  return status == kFileListEnd ? 0 : status;
}

std::uint32_t FileListerC::Abort() {
  delete this;
  return kFileListEnd;
}

std::uint32_t FileListerC::SkipDirectory() {
  // A pending directory was handed out but not yet opened, so dropping it skips its whole subtree;
  // otherwise the innermost scan closes and the walk goes on in its parent.
  if (pending_) {
    pending_.reset();
    pending_found_ = false;
  } else if (!open_.empty()) {
    open_.pop_back();
  }
  return 0;
}

FileListerI* FileListerC::ClearStatus() {
  status_ = 0;
  return this;
}

bool FileListerC::Accept(const FileNameC&, bool) { return true; }

bool FileListerC::OpenPending(FileListSinkI* sink, std::uint32_t* result) {
  // The path moves into a local, so pending_ is empty whatever the outcome and a directory that
  // fails is not tried again.
  std::unique_ptr<FileNameC> pending = std::move(pending_);
  std::u16string text = GetSystemPathWide(FullPath(*pending));
  plat::DWORD error = 0;
  // A directory that the walk itself found need not be looked at again.
  const plat::DWORD attributes = std::exchange(pending_found_, false)
                                     ? plat::FILE_ATTRIBUTE_DIRECTORY
                                 : text.empty() ? plat::INVALID_FILE_ATTRIBUTES
                                                : plat::GetFileAttributesW(text.c_str());
  // An empty system path gives ERROR_PATH_NOT_FOUND without a query; a path that exists but is not
  // a directory gives ERROR_DIRECTORY.
  if (attributes == plat::INVALID_FILE_ATTRIBUTES) {
    error = text.empty() ? plat::ERROR_PATH_NOT_FOUND : plat::GetLastError();
  } else if ((attributes & plat::FILE_ATTRIBUTE_DIRECTORY) == 0) {
    error = plat::ERROR_DIRECTORY;
  } else {
    // "C:\dir" becomes "C:\dir\*.*", while a path that already ends in a backslash, such as "C:\",
    // gets only "*.*".
    text += text.back() == u'\\' ? u"*.*" : u"\\*.*";
    OpenDirectoryS directory;
    // A directory that can be found but not read counts as one that cannot be opened: its first
    // entry is read now.
    directory.search = plat::crt::_wfindfirstnames(text.c_str(), &directory.data);
    // A first read that fails with kCrtNoEntry is an empty directory. It is pushed with nothing
    // pending and search -1, so ReadEntry ends it at once.
    if (directory.search != -1 || plat::crt::GetErrno() == kCrtNoEntry) {
      directory.first_pending = directory.search != -1;
      directory.path = std::move(pending);
      open_.push_back(std::move(directory));
      return true;
    }
    error = static_cast<plat::DWORD>(plat::crt::GetDosErrno());
  }
  // Without this a failed open could leave a zero error, which would read as success; this way the
  // status is nonzero whenever the open fails.
  if (error == 0) error = plat::ERROR_GEN_FAILURE;
  status_ = FoldWin32Error(error);
  *result = 0;
  // Without a sink the step returns 0 and produces nothing, while status_ keeps the error, so the
  // next step returns the error and ends the walk.
  if (!sink) return false;
  // The go-on answers clear the error, and the walk continues with the scans still open. kSinkStop
  // makes this step return the error, which ends the walk. Any other answer leaves status_ set for
  // the next step.
  switch (sink->OnError(*pending, static_cast<int>(status_))) {
    case kSinkGoOn:
    case kSinkDoNotDescend:
    case kSinkLeaveDirectory:
      status_ = 0;
      break;
    case kSinkStop:
      *result = status_;
      break;
    default:
      break;
  }
  return false;
}

FileListerC::ReadE FileListerC::ReadEntry(OpenDirectoryS* directory) {
  // The entry read when the directory was opened is handed out before any further read.
  if (directory->first_pending) {
    directory->first_pending = false;
    return ReadE::kEntry;
  }
  if (directory->search == -1) return ReadE::kEnd;
  if (plat::crt::_wfindnextnames(directory->search, &directory->data) == 0) return ReadE::kEntry;
  // Any failure other than no more entries is kError, and Walk pops the directory for it just as
  // it does at the end.
  return plat::crt::GetErrno() == kCrtNoEntry ? ReadE::kEnd : ReadE::kError;
}

void FileListerC::HandToSink(FileListSinkI* sink, const FileNameC& path, bool directory,
                             bool walkable) {
  const int answer = directory ? sink->OnDirectory(std::make_unique<FileNameC>(path))
                               : sink->OnFile(std::make_unique<FileNameC>(path));
  switch (answer) {
    case kSinkGoOn:
      // Only kSinkGoOn lets a walkable directory become pending; kSinkDoNotDescend falls to
      // default and leaves it unopened.
      if (walkable && recursive_) {
        pending_ = std::make_unique<FileNameC>(path);
        pending_found_ = true;
      }
      break;
    case kSinkLeaveDirectory:
      if (!open_.empty()) open_.pop_back();
      break;
    case kSinkStop:
      // With every scan closed, the next step finds nothing open and returns kFileListEnd.
      CloseAll();
      break;
    default:
      break;
  }
}

std::uint32_t FileListerC::Walk(std::unique_ptr<FileNameC>* path_out,
                                std::unique_ptr<FileInfoC>* info_out, FileListSinkI* sink,
                                bool* directory_out) {
  path_out->reset();
  if (info_out) info_out->reset();
  if (directory_out) *directory_out = false;
  // After the end, or after an error no sink cleared, each step returns the same status until
  // ClearStatus.
  if (status_ != 0) return status_;
  if (pending_) {
    std::uint32_t result = 0;
    if (!OpenPending(sink, &result)) return result;
  }
  // With the local service the scan tells an entry's kind, and the information is the record the
  // scan reads of the entry in its open folder, which is what the service would read again;
  // another service installed in its place is asked.
  FileServiceI* service = GetFileService();
  // The type must match exactly, so a class derived from FlnFileServiceC is asked as another
  // service would be.
  const bool local = typeid(*service) == typeid(FlnFileServiceC);
  while (!open_.empty()) {
    OpenDirectoryS& directory = open_.back();
    if (ReadEntry(&directory) != ReadE::kEntry) {
      open_.pop_back();
      continue;
    }
    const char16_t* name = directory.data.name;
    // "." is always skipped; ".." is handed out only with kListReportParent, and the walkable test
    // below never lets it be walked.
    if (name[0] == u'.' && name[1] == 0) continue;
    const bool parent = name[0] == u'.' && name[1] == u'.' && name[2] == 0;
    if (parent && !report_parent_) continue;

    auto path = std::make_unique<FileNameC>(
        FileNameC::FromParentAndChild(directory.path.get(), StringC::FromWideText(name)));
    const FileNameC full = FullPath(*path);
    std::unique_ptr<FileInfoC> info;
    bool is_directory;
    if (!local) {
      info = service->GetFileInfo(&full, info_flag_);
      is_directory = info && info->kind == FileInfoC::kKindDirectory;
    } else if (info_out) {
      plat::crt::_wfinddata64_t record;
      if (plat::crt::_wfindrecord(directory.search, &record) == 0) {
        info = std::make_unique<FileInfoC>();
        const bool record_directory = (record.attrib & plat::FILE_ATTRIBUTE_DIRECTORY) != 0;
        info->kind = record_directory ? FileInfoC::kKindDirectory : FileInfoC::kKindFile;
        // A directory gets size 0 from the record.
        info->size = record_directory ? 0 : record.size;
        // The scan gives -1 for a time it does not know, the service 0.
        info->created = std::max<std::int64_t>(record.time_create, 0);
        info->modified = std::max<std::int64_t>(record.time_write, 0);
        info->accessed = std::max<std::int64_t>(record.time_access, 0);
      }
      is_directory = info && info->kind == FileInfoC::kKindDirectory;
    } else {
      is_directory = (directory.data.attrib & plat::FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    // A link is handed out but never walked, wherever it leads.
    const bool walkable = is_directory && !parent && recursive_ &&
                          (directory.data.attrib & plat::FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    const bool accepted = Accept(full, is_directory);
    // A rejected file is skipped at once. A rejected directory goes on: it is returned to a
    // pulling caller and may still be walked, but it never reaches a sink.
    if (!accepted && !is_directory) continue;

    if (sink && accepted) {
      HandToSink(sink, *path, is_directory, walkable);
    } else if (walkable) {
      // This is reached only when no sink took the entry; with a sink, HandToSink decides by the
      // sink's answer.
      pending_ = std::make_unique<FileNameC>(*path);
      pending_found_ = true;
    }
    *path_out = std::move(path);
    if (info_out) *info_out = std::move(info);
    if (directory_out) *directory_out = is_directory;
    return 0;
  }
  // Reached once every scan is closed; the end code is kept as the status, so later steps repeat
  // it.
  status_ = kFileListEnd;
  return status_;
}

// ---- FileFindListerC ---------------------------------------------------------------------------

FileFindListerC::FileFindListerC(const FileNameC& directory, std::uint32_t flags)
    : FileListerC(directory, flags) {}

std::uint32_t FileFindListerC::AddPatterns(const StringArrayC* patterns) {
  // A null array is refused with 1; new patterns add to any already kept, and with no patterns at
  // all no file is accepted.
  if (!patterns) return 1;
  for (std::uint32_t i = 0; i < patterns->Count(); ++i) {
    patterns_.push_back(ToUtf8(*static_cast<const StringC*>(patterns->At(i))));
  }
  return 0;
}

bool FileFindListerC::Accept(const FileNameC& path, bool directory) {
  if (directory) return false;
  const std::string text = ToUtf8(path.GetText());
  for (const std::string& pattern : patterns_) {
    // A suffix test on the UTF-8 text: with pattern ".txt", "d\a.txt" is accepted because its last
    // four bytes match.
    if (text.size() >= pattern.size() &&
        text.compare(text.size() - pattern.size(), pattern.size(), pattern) == 0) {
      return true;
    }
  }
  return false;
}

// ---- FileListingC ------------------------------------------------------------------------------

FileListingC::FileListingC(FileListerI* lister, bool list_now)
    : FileNameArrayC(true), lister_(lister) {
  // lister_ is cleared before ListAll, which deletes the lister, so the destructor does not call
  // Abort on it a second time.
  if (list_now && lister_) status_ = std::exchange(lister_, nullptr)->ListAll(this);
}

FileListingC::~FileListingC() {
  if (lister_) lister_->Abort();
}

int FileListingC::OnEntry(std::unique_ptr<FileNameC> path) {
  // The array was made owning, so it takes the path and deletes it with itself.
  Add(path.release());
  return kSinkGoOn;
}

int FileListingC::OnError(const FileNameC&, int error) {
  status_ = static_cast<std::uint32_t>(error);
  return kSinkStop;
}
