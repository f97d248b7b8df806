#include "common/files/local_file_service.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "common/files/file_lister.h"
#include "common/files/file_reports.h"
#include "common/files/system_path.h"
#include "common/files/text_bytes.h"
#include "common/runtime/dyn_load.h"
#include "common/runtime/os_version.h"
#include "platform/crt.h"
#include "platform/fs.h"

using files_internal::FromUtf8;
using files_internal::PathTextOf;
using files_internal::ReportLastWin32Error;
using files_internal::ReportWithText;

namespace {

constexpr std::uint32_t kMaxUniqueAttempts = 32767;
constexpr std::int64_t kNoSize = -1;
// Default texts of the file service's messages (severity e).
constexpr char kCannotCreateDirectoryText[] = "\1\1e\1Cannot create directory '%1$S'";
constexpr char kCannotCopyText[] = "\1\1e\1Cannot copy file '%1$S' to '%2$S'";
constexpr char kCannotChangeDirectoryText[] = "\1\1e\1Cannot change to directory '%1$S'";
constexpr char kCannotGetHiddenText[] = "\1\1e\1Cannot get hidden state of file '%1$S'";
constexpr char kCannotSetHiddenText[] = "\1\1e\1Cannot set hidden state of file '%1$S'";
constexpr char kCannotGetSystemText[] = "\1\1e\1Cannot get system state of file '%1$S'";

// The status of a file that exists, as the error buffer holds it.
constexpr std::uint32_t kFileExistsStatus = FoldWin32Error(plat::ERROR_FILE_EXISTS);

// The run time's error numbers that creating a directory tells apart.
constexpr int kCrtNoEntry = 2;  // ENOENT
constexpr int kCrtExists = 17;  // EEXIST

std::uint32_t LastWin32Status() { return FoldWin32Error(plat::GetLastError()); }

// An open handle closed at the end of the scope.
class ScopedHandleC {
 public:
  explicit ScopedHandleC(plat::HANDLE handle) : handle_(handle) {}
  ~ScopedHandleC() {
    if (valid()) plat::CloseHandle(handle_);
  }
  ScopedHandleC(const ScopedHandleC&) = delete;
  ScopedHandleC& operator=(const ScopedHandleC&) = delete;
  bool valid() const { return handle_ != plat::INVALID_HANDLE_VALUE && handle_ != nullptr; }
  plat::HANDLE get() const { return handle_; }

 private:
  plat::HANDLE handle_;
};

// A path that a Win32 call may read, with the long-path prefix where it applies.
std::u16string Sys(const FileNameC& path) { return GetSystemPathWide(path); }

// The text of a path for a move or deletion at restart: as for any call, except that Windows
// 2000 takes no long-path prefix there.
std::u16string RebootPathText(const FileNameC& path) {
  const OsVersionC& version = GetOsVersion();
  if (version.MajorVersion() == 5 && version.MinorVersion() == 0) {
    WideStringBufC wide(path.GetResolvedText());
    return std::u16string(wide.Text(), wide.Length() / sizeof(char16_t));
  }
  return Sys(path);
}

std::unique_ptr<FileNameC> FromSystemText(const char16_t* text) {
  return std::make_unique<FileNameC>(WithoutLongPathPrefix(StringC::FromWideText(text)));
}

// Opens the path for its times; directories open too.
plat::HANDLE OpenForTimes(const FileNameC& path, plat::DWORD access) {
  return plat::CreateFileW(Sys(path).c_str(), access,
                           plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, nullptr,
                           plat::OPEN_EXISTING, plat::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Which of the times GetFileTime and SetFileTime work on.
enum class TimeKindE { kCreated, kModified };

std::int64_t ReadTime(const FileNameC& path, TimeKindE kind) {
  ScopedHandleC file(OpenForTimes(path, plat::GENERIC_READ));
  if (!file.valid()) return 0;
  plat::FILETIME time{};
  bool read = kind == TimeKindE::kCreated ? plat::GetFileTime(file.get(), &time, nullptr, nullptr)
                                          : plat::GetFileTime(file.get(), nullptr, nullptr, &time);
  if (!read) return 0;
  return plat::FileTimeToUnixSeconds(time);
}

std::uint32_t WriteTime(const FileNameC& path, TimeKindE kind, std::int64_t seconds) {
  ScopedHandleC file(OpenForTimes(path, plat::GENERIC_READ | plat::FILE_WRITE_ATTRIBUTES));
  if (!file.valid()) return LastWin32Status();
  plat::FILETIME time = plat::UnixSecondsToFileTime(seconds);
  bool written = kind == TimeKindE::kCreated
                     ? plat::SetFileTime(file.get(), &time, nullptr, nullptr)
                     : plat::SetFileTime(file.get(), nullptr, nullptr, &time);
  return written ? 0 : LastWin32Status();
}

// The state handed to the system's copy and from there to the progress routine.
struct CopyProgressS {
  FileCopyProgressF progress;
  const FileNameC* source;
  const FileNameC* target;
  std::uint64_t total;
  std::uint32_t file_count;
  void* context;
};

plat::DWORD CopyProgressRoutine(std::int64_t file_size, std::int64_t copied, std::int64_t,
                                std::int64_t, plat::DWORD, plat::DWORD, plat::HANDLE, plat::HANDLE,
                                void* data) {
  const CopyProgressS* state = static_cast<const CopyProgressS*>(data);
  bool go_on = state->progress(state->source, state->target, state->total, state->file_count,
                               static_cast<std::uint64_t>(file_size),
                               static_cast<std::uint64_t>(copied), state->context);
  return go_on ? plat::PROGRESS_CONTINUE : plat::PROGRESS_CANCEL;
}

// A regular file: whether it opens with the access, sharing reading and writing. Anything else
// (a directory): whether the run time's access check passes with the mode (4 read, 2 write).
bool CanOpen(const std::u16string& path, bool regular_file, plat::DWORD access, int mode) {
  if (regular_file) {
    ScopedHandleC file(
        plat::CreateFileW(path.c_str(), access, plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE,
                          nullptr, plat::OPEN_EXISTING, plat::FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.valid();
  }
  return plat::crt::_waccess(path.c_str(), mode) == 0;
}

// Opens the path as a folder handle for the calls within open folders (no data access, so that
// it takes no part in sharing); invalid when it cannot be opened.
plat::HANDLE OpenFolderHandle(const std::u16string& path) {
  return plat::CreateFileW(path.c_str(), plat::FILE_READ_ATTRIBUTES,
                           plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE | plat::FILE_SHARE_DELETE,
                           nullptr, plat::OPEN_EXISTING, plat::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The names search of one folder, as the lister opens it: its entries other than "." and ".."
// in the lister's order, with their kinds.
class FolderSearchC {
 public:
  explicit FolderSearchC(const FileNameC& folder) {
    std::u16string pattern = GetSystemPathWide(folder);
    if (pattern.empty()) {
      error_ = FoldWin32Error(plat::ERROR_PATH_NOT_FOUND);
      return;
    }
    pattern += pattern.back() == u'\\' ? u"*.*" : u"\\*.*";
    handle_ = plat::crt::_wfindfirstnames(pattern.c_str(), &data_);
    pending_ = handle_ != -1;
    // A folder without entries gives none; any other failure is the walk's error.
    if (handle_ == -1 && plat::crt::GetErrno() != kCrtNoEntry) {
      const int error = plat::crt::GetDosErrno();
      error_ =
          FoldWin32Error(error != 0 ? static_cast<plat::DWORD>(error) : plat::ERROR_GEN_FAILURE);
    }
  }
  ~FolderSearchC() {
    if (handle_ != -1) plat::crt::_findclose(handle_);
  }
  FolderSearchC(const FolderSearchC&) = delete;
  FolderSearchC& operator=(const FolderSearchC&) = delete;

  // 0, or the status of a folder that could not be listed.
  std::uint32_t Error() const { return error_; }
  std::intptr_t Handle() const { return handle_; }
  // Moves to the next entry; false at the end.
  bool Next() {
    for (;;) {
      if (!std::exchange(pending_, false) &&
          (handle_ == -1 || plat::crt::_wfindnextnames(handle_, &data_) != 0)) {
        return false;
      }
      const char16_t* name = data_.name;
      const bool dot = name[0] == u'.' && (name[1] == 0 || (name[1] == u'.' && name[2] == 0));
      if (!dot) return true;
    }
  }
  StringC Name() const { return StringC::FromWideText(data_.name); }
  bool IsDirectory() const { return (data_.attrib & plat::FILE_ATTRIBUTE_DIRECTORY) != 0; }
  bool IsLink() const { return (data_.attrib & plat::FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

 private:
  std::intptr_t handle_ = -1;
  plat::crt::_wfinddata64_t data_{};
  bool pending_ = false;
  std::uint32_t error_ = 0;
};

}  // namespace

FlnFileServiceC::FlnFileServiceC()
    : random_(static_cast<std::minstd_rand::result_type>(
          std::chrono::system_clock::now().time_since_epoch().count() ^ std::random_device()())) {}

FlnFileServiceC::~FlnFileServiceC() {
  for (const FileNameC& path : temp_files_) Delete(&path, false, true);
}

std::uint32_t FlnFileServiceC::Attributes(const FileNameC* path) {
  if (!path) {
    plat::SetLastError(plat::ERROR_INVALID_PARAMETER);
    return plat::INVALID_FILE_ATTRIBUTES;
  }
  return plat::GetFileAttributesW(Sys(*path).c_str());
}

FileNameArrayC* FlnFileServiceC::GetLogicalDrives() {
  auto drives = std::make_unique<FileNameArrayC>(true);
  plat::DWORD mask = plat::GetLogicalDrives();
  for (char letter = 'A'; mask != 0 && letter <= 'Z'; ++letter, mask >>= 1) {
    if (mask & 1) drives->Add(new FileNameC(FromUtf8(std::string{letter, ':', '\\'})));
  }
  return drives.release();
}

std::unique_ptr<FileNameC> FlnFileServiceC::GetCurrentDirectory(std::uint32_t) {
  char16_t* text = plat::crt::_wgetcwd(nullptr, 0);
  if (!text) return nullptr;
  std::unique_ptr<FileNameC> result = FromSystemText(text);
  std::free(text);
  return result;
}

std::uint32_t FlnFileServiceC::Reserved3(std::uint32_t) { return 0; }

std::unique_ptr<FileNameC> FlnFileServiceC::GetShortPath(const FileNameC* path) {
  if (!path) return nullptr;
  // A resolved text ending in "\." is asked for without those two characters and the "."
  // component is put back on the answer.
  StringC resolved = path->GetResolvedText();
  std::string bytes = files_internal::ToUtf8(resolved);
  bool dot_cut = bytes.size() >= 2 && bytes.compare(bytes.size() - 2, 2, "\\.") == 0;
  if (dot_cut) bytes.resize(bytes.size() - 2);
  FileNameC asked(FromUtf8(bytes));
  // 'D:\.' less "\." would be 'D:', the current directory of the drive: the root is meant.
  if (dot_cut && path->IsRooted() && !asked.IsRooted())
    asked = FileNameC(path->GetPrefixedText(StringC()));
  std::u16string text = Sys(asked);
  std::vector<char16_t> buffer(text.size() + 1);
  plat::DWORD length = 0;
  for (;;) {
    length = plat::GetShortPathNameW(text.c_str(), buffer.data(),
                                     static_cast<plat::DWORD>(buffer.size()));
    if (length == 0) {
      ReportLastWin32Error();
      return nullptr;
    }
    if (length < buffer.size()) break;
    buffer.assign(length + 1, 0);
  }
  StringC short_text = WithoutLongPathPrefix(StringC::FromWideText(buffer.data()));
  return std::make_unique<FileNameC>(
      FileNameC::FromTwoTexts(short_text, dot_cut ? FromUtf8(".") : StringC()));
}

std::unique_ptr<FileNameC> FlnFileServiceC::GetLongPath(const FileNameC* path) {
  if (!path) return nullptr;
  std::u16string text = Sys(*path);
  std::vector<char16_t> buffer(2 * text.size() + 1);
  for (;;) {
    plat::DWORD length = plat::GetLongPathNameW(text.c_str(), buffer.data(),
                                                static_cast<plat::DWORD>(buffer.size()));
    if (length == 0) {
      ReportLastWin32Error();
      return nullptr;
    }
    if (length < buffer.size()) break;
    buffer.assign(length + 1, 0);
  }
  return FromSystemText(buffer.data());
}

std::uint32_t FlnFileServiceC::Reserved6(std::uint32_t) { return 0; }

bool FlnFileServiceC::CanOpenForReading(const FileNameC* path) {
  return path && CanOpen(Sys(*path), IsRegularFile(path), plat::GENERIC_READ, 4);
}

bool FlnFileServiceC::CanOpenForWriting(const FileNameC* path) {
  return path && CanOpen(Sys(*path), IsRegularFile(path), plat::GENERIC_WRITE, 2);
}

bool FlnFileServiceC::IsReadOnly(const FileNameC* path) {
  std::uint32_t attributes = Attributes(path);
  return attributes != plat::INVALID_FILE_ATTRIBUTES &&
         (attributes & plat::FILE_ATTRIBUTE_READONLY) != 0;
}

bool FlnFileServiceC::Exists(const FileNameC* path) {
  return Attributes(path) != plat::INVALID_FILE_ATTRIBUTES;
}

bool FlnFileServiceC::IsDirectory(const FileNameC* path) {
  if (!path || path->GetResolvedText().IsEmpty()) return false;
  std::uint32_t attributes = Attributes(path);
  return attributes != plat::INVALID_FILE_ATTRIBUTES &&
         (attributes & plat::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FlnFileServiceC::Reserved12(std::uint32_t) { return false; }

std::uint32_t FlnFileServiceC::Reserved13(std::uint32_t) { return 0; }

bool FlnFileServiceC::IsRegularFile(const FileNameC* path) {
  std::uint32_t attributes = Attributes(path);
  return attributes != plat::INVALID_FILE_ATTRIBUTES &&
         (attributes & (plat::FILE_ATTRIBUTE_DIRECTORY | plat::FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool FlnFileServiceC::IsHidden(const FileNameC* path) {
  std::uint32_t attributes = Attributes(path);
  if (attributes == plat::INVALID_FILE_ATTRIBUTES) {
    ReportLastWin32Error();
    ReportWithText(kFileCannotGetHidden, kCannotGetHiddenText, PathTextOf(path));
    return false;
  }
  return (attributes & plat::FILE_ATTRIBUTE_HIDDEN) != 0;
}

bool FlnFileServiceC::Reserved16(std::uint32_t) { return false; }

std::int64_t FlnFileServiceC::GetSize(const FileNameC* path, std::int32_t* file_count) {
  if (!path) return kNoSize;
  if (IsDirectory(path)) {
    FileListerI* lister = CreateLister(path, kListRecursive);
    std::int64_t total = 0;
    std::int32_t files = 0;
    std::uint32_t status;
    for (;;) {
      std::unique_ptr<FileNameC> entry;
      std::unique_ptr<FileInfoC> info;
      if ((status = lister->NextName(&entry, &info)) != 0) break;
      // An entry without information is a file whose size cannot be read: left out.
      if (info && info->kind != FileInfoC::kKindDirectory && info->size >= 0) {
        total += info->size;
        ++files;
      }
    }
    // A tree that could not be walked whole has no size.
    if (status != kFileListEnd) {
      if (file_count) *file_count = 0;
      return kNoSize;
    }
    if (file_count) *file_count = files;
    return total;
  }
  if (file_count) *file_count = -1;
  plat::WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!plat::GetFileAttributesExW(Sys(*path).c_str(), plat::GetFileExInfoStandard, &data)) {
    return kNoSize;
  }
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                   data.nFileSizeLow);
}

std::int64_t FlnFileServiceC::GetModifiedTime(const FileNameC* path) {
  if (!path) return 0;
  if (std::int64_t time = ReadTime(*path, TimeKindE::kModified)) return time;
  plat::crt::Stat64 status{};
  if (plat::crt::_wstat64(Sys(*path).c_str(), &status) != 0) return 0;
  return status.modify_time;
}

std::int64_t FlnFileServiceC::GetCreatedTime(const FileNameC* path) {
  if (!path) return 0;
  return ReadTime(*path, TimeKindE::kCreated);
}

std::uint32_t FlnFileServiceC::SetModifiedTime(const FileNameC* path, std::int64_t time) {
  if (!path || time < 0) return kFileBadModifiedTime;
  return WriteTime(*path, TimeKindE::kModified, time);
}

std::uint32_t FlnFileServiceC::SetCreatedTime(const FileNameC* path, std::int64_t time) {
  if (!path || time < 0) return kFileBadCreatedTime;
  return WriteTime(*path, TimeKindE::kCreated, time);
}

bool FlnFileServiceC::SetReadOnly(const FileNameC* path, bool read_only) {
  std::uint32_t attributes = Attributes(path);
  if (attributes == plat::INVALID_FILE_ATTRIBUTES) return false;
  if (read_only) {
    attributes |= plat::FILE_ATTRIBUTE_READONLY;
  } else {
    attributes &= ~plat::FILE_ATTRIBUTE_READONLY;
  }
  return plat::SetFileAttributesW(Sys(*path).c_str(), attributes) != 0;
}

std::uint32_t FlnFileServiceC::Reserved23(std::uint32_t, std::uint32_t) { return 120; }

std::int64_t FlnFileServiceC::GetFreeSpace(const FileNameC* path) {
  if (!path) return 0;
  FileNameC directory = *path;
  while (!IsDirectory(&directory) && !directory.IsRoot()) {
    if (directory.GetResolvedText().IsEmpty()) {
      directory = FileNameC(FromUtf8("."));
      break;
    }
    directory = directory.GetParent();
  }
  StringC text = GetSystemPathText(directory);
  if (text.CharAt(text.Length() - 1) != '\\') text.AppendChar('\\');
  WideStringBufC wide(text);
  std::uint64_t available = 0;
  if (!plat::GetDiskFreeSpaceExW(wide.Text(), &available, nullptr, nullptr)) return kNoSize;
  return static_cast<std::int64_t>(available);
}

std::unique_ptr<FileNameC> FlnFileServiceC::CreateUniqueFile(const FileNameC* directory,
                                                             const StringC& prefix,
                                                             const StringC& suffix, bool create) {
  ErrBufI* errors = GetThreadErrorBuffer(2);
  const std::uint32_t mark = errors != nullptr ? errors->GetMark() : 0;
  std::uniform_int_distribution<int> number(0, 32767);
  for (std::uint32_t attempt = 0; attempt < kMaxUniqueAttempts; ++attempt) {
    StringC name = prefix.Concat(FromUtf8(std::to_string(number(random_)))).Concat(suffix);
    auto candidate = std::make_unique<FileNameC>(FileNameC::FromParentAndChild(directory, name));
    if (create) {
      std::unique_ptr<IOStreamC> stream =
          OpenStream(candidate.get(), kOpenCreateNew, kAccessWrite, 0, false);
      if (stream) return candidate;
      // Only a name that is taken is worth another attempt; any other failure stays recorded.
      // The open records the Win32 error and then its own message, so the file-exists record is
      // looked for among everything recorded since the mark.
      if (!files_internal::RecordedSince(mark, kFileExistsStatus)) return nullptr;
      errors->Recover(mark);
    } else if (!Exists(candidate.get())) {
      return candidate;
    }
  }
  return nullptr;
}

std::unique_ptr<FileNameC> FlnFileServiceC::GetFullPath(const StringC& text, void*) {
  WideStringBufC wide(text);
  char16_t* full = plat::crt::_wfullpath(nullptr, wide.Text(), 0);
  if (!full) return nullptr;
  // Relative to a current directory set with the long-path prefix, the answer carries it too.
  std::unique_ptr<FileNameC> result = FromSystemText(full);
  std::free(full);
  return result;
}

bool FlnFileServiceC::Delete(const FileNameC* path, bool clear_read_only, bool recursive) {
  if (!path) return false;
  std::u16string text = Sys(*path);
  // Most paths removed are plain files: removing first spares reading the attributes. A
  // directory refuses without anything removed, and a link goes itself, never what it leads to.
  if (plat::crt::_wremove(text.c_str()) == 0) return true;
  const int error = plat::crt::GetDosErrno();
  // What is already gone counts as deleted.
  if (error == static_cast<int>(plat::ERROR_FILE_NOT_FOUND) ||
      error == static_cast<int>(plat::ERROR_PATH_NOT_FOUND)) {
    return true;
  }
  const std::uint32_t attributes = plat::GetFileAttributesW(text.c_str());
  if (attributes != plat::INVALID_FILE_ATTRIBUTES && IsLinkPath(*path, attributes)) {
    // A link to a directory is removed as a directory is; its read-only state is that of what it
    // leads to, so it is not cleared.
    return plat::crt::_wrmdir(text.c_str()) == 0;
  }
  const bool directory = attributes != plat::INVALID_FILE_ATTRIBUTES &&
                         (attributes & plat::FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                         !path->GetResolvedText().IsEmpty();
  if (directory) {
    if (plat::crt::_wrmdir(text.c_str()) == 0) return true;
    if (recursive && DeleteTree(*path, clear_read_only)) return true;
  }
  return DeleteAfterClearing(path, clear_read_only, recursive);
}

bool FlnFileServiceC::DeleteAfterClearing(const FileNameC* path, bool clear_read_only,
                                          bool recursive) {
  if (clear_read_only && SetReadOnly(path, false)) return Delete(path, false, recursive);
  return false;
}

bool FlnFileServiceC::WalksItself() const {
  const FileServiceI* current = GetFileService();
  return typeid(*this) == typeid(FlnFileServiceC) && current != nullptr &&
         typeid(*current) == typeid(FlnFileServiceC);
}

bool FlnFileServiceC::DeleteTree(const FileNameC& path, bool clear_read_only) {
  bool whole = true;
  if (WalksItself()) {
    // The listing and the removal of each file within the open folder; what is not a plain file,
    // and a file that is not removed so, goes to Delete.
    FolderSearchC search(path);
    if (search.Error() != 0) whole = false;
    while (search.Next()) {
      const bool directory = search.IsDirectory() && !search.IsLink();
      if (!directory && !search.IsLink()) {
        if (plat::DeleteFoundFileW(search.Handle())) continue;
        // What is already gone counts as deleted.
        const plat::DWORD error = plat::GetLastError();
        if (error == plat::ERROR_FILE_NOT_FOUND || error == plat::ERROR_PATH_NOT_FOUND) continue;
      }
      const FileNameC entry = FileNameC::FromParentAndChild(&path, search.Name());
      if (!directory) {
        if (!Delete(&entry, clear_read_only, true)) whole = false;
        continue;
      }
      // Delete would find a directory, fail to remove it while it holds anything and remove its
      // tree: that is done at once. When that fails, Delete's last step follows (clearing the
      // read-only state where asked, then once more), for what is still a directory; whatever
      // took its place meanwhile goes to Delete.
      if (DeleteTree(entry, clear_read_only)) continue;
      const std::uint32_t now = Attributes(&entry);
      const bool still_directory = now != plat::INVALID_FILE_ATTRIBUTES &&
                                   (now & plat::FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                                   (now & plat::FILE_ATTRIBUTE_REPARSE_POINT) == 0;
      if (!(still_directory ? DeleteAfterClearing(&entry, clear_read_only, true)
                            : Delete(&entry, clear_read_only, true))) {
        whole = false;
      }
    }
  } else {
    FileListerI* lister = GetFileService()->CreateLister(&path, 0);
    if (!lister) return false;
    FileListingC listing(lister, true);
    whole = listing.Status() == 0;
    for (std::uint32_t i = 0; i < listing.Count(); ++i) {
      if (!Delete(listing.At(i), clear_read_only, true)) whole = false;
    }
  }
  if (plat::crt::_wrmdir(Sys(path).c_str()) != 0) whole = false;
  return whole;
}

void FlnFileServiceC::RegisterTempFile(const FileNameC* path) {
  if (path) temp_files_.push_back(*path);
}

std::uint32_t FlnFileServiceC::DeleteOnReboot(const FileNameC* path) {
  if (!path) return FoldWin32Error(plat::ERROR_INVALID_PARAMETER);
  if (!plat::MoveFileExW(RebootPathText(*path).c_str(), nullptr,
                         plat::MOVEFILE_DELAY_UNTIL_REBOOT)) {
    return ReportLastWin32Error();
  }
  return 0;
}

bool FlnFileServiceC::CreateDirectory(const FileNameC* path, bool create_parents) {
  if (!path || path->IsRoot()) return false;
  // A share cannot be created either.
  if (path->IsUnc() && path->GetParent().IsRoot()) return false;
  if (path->GetResolvedText().IsEmpty()) return true;
  std::u16string text = Sys(*path);
  if (plat::crt::_wmkdir(text.c_str()) == 0) return true;
  int error = plat::crt::GetErrno();
  if (error == kCrtExists) return IsDirectory(path);
  if (error == kCrtNoEntry && create_parents) {
    FileNameC parent = path->GetParent();
    // A parent that does not get shorter would recurse for ever.
    if (parent.GetText().Length() >= path->GetText().Length()) return false;
    if (!CreateDirectory(&parent, true)) return false;
    return plat::crt::_wmkdir(text.c_str()) == 0;
  }
  return false;
}

std::uint32_t FlnFileServiceC::Rename(const FileNameC* source, const FileNameC* target) {
  return RenameFile(source, target, 0);
}

std::uint32_t FlnFileServiceC::ReplaceByRename(const FileNameC* source, const FileNameC* target) {
  return RenameFile(source, target, plat::MOVEFILE_REPLACE_BY_RENAME);
}

std::uint32_t FlnFileServiceC::RenameFile(const FileNameC* source, const FileNameC* target,
                                          plat::DWORD replace_flags) {
  if (!source || !target) return FoldWin32Error(plat::ERROR_INVALID_PARAMETER);
  // Most renames go to a name that is free: one move, without looking at either file first. A
  // taken target, and the same path spelt another way (which the move would give the new
  // spelling), take the way below.
  if (!StringEqualsIgnoreCase(source->GetResolvedText(), target->GetResolvedText())) {
    if (plat::MoveFileW(Sys(*source).c_str(), Sys(*target).c_str())) return 0;
    if (plat::GetLastError() != plat::ERROR_ALREADY_EXISTS) return LastWin32Status();
  }
  if (IsRegularFile(source) && IsRegularFile(target)) {
    if (source->Compare(*target) == 0) return 0;
    // The target gives way to the source in one step: a crash never leaves neither file. A
    // read-only target still refuses, as deleting it first would.
    if (!plat::MoveFileExW(Sys(*source).c_str(), Sys(*target).c_str(),
                           plat::MOVEFILE_REPLACE_EXISTING | replace_flags)) {
      return LastWin32Status();
    }
    return 0;
  }
  if (!plat::MoveFileW(Sys(*source).c_str(), Sys(*target).c_str())) return LastWin32Status();
  return 0;
}

std::uint32_t FlnFileServiceC::MoveOnReboot(const FileNameC* source, const FileNameC* target) {
  if (!source || !target) return FoldWin32Error(plat::ERROR_INVALID_PARAMETER);
  FileNameC moved = *source;
  auto lower = [](char c) { return files_internal::AsciiLower(c); };
  const bool standby_copy =
      target->GetDrive() != 0 && lower(target->GetDrive()) != lower(source->GetDrive());
  if (standby_copy) {
    // A move at restart cannot cross volumes: a copy next to the target takes the source's place.
    FileNameC target_parent = target->GetParent();
    std::unique_ptr<FileNameC> standby = CreateUniqueFile(
        &target_parent, target->GetLastComponent().Concat(FromUtf8(".")), StringC(), false);
    if (!standby) return kFileCannotCopy;
    std::uint32_t status = Copy(source, standby.get(), nullptr, nullptr);
    if (status == 0) {
      if (std::int64_t modified = GetModifiedTime(source)) {
        status = SetModifiedTime(standby.get(), modified);
        if (status == 0) {
          if (std::int64_t created = GetCreatedTime(source)) {
            status = SetCreatedTime(standby.get(), created);
          }
        }
      }
    }
    if (status != 0) {
      Delete(standby.get(), true, true);
      return status;
    }
    moved = *standby;
  }
  if (!plat::MoveFileExW(RebootPathText(moved).c_str(), RebootPathText(*target).c_str(),
                         plat::MOVEFILE_DELAY_UNTIL_REBOOT | plat::MOVEFILE_REPLACE_EXISTING)) {
    const std::uint32_t status = ReportLastWin32Error();
    if (standby_copy) Delete(&moved, true, true);
    return status;
  }
  // The source goes only once the move of its copy is scheduled: the restart never deletes a
  // source whose copy does not replace the target. When this fails the source simply stays.
  if (standby_copy) return DeleteOnReboot(source);
  return 0;
}

std::uint32_t FlnFileServiceC::Copy(const FileNameC* source, const FileNameC* target,
                                    FileCopyProgressF progress, void* context) {
  if (!source || !target) return kFileCannotCopy;
  if (IsDirectory(source)) return CopyTree(*source, *target, progress, context);
  // A single file's progress shows that file alone: its own size, one file.
  return CopyFile(*source, *target, {progress, context, 0, 1});
}

std::uint32_t FlnFileServiceC::CopyFile(const FileNameC& source, const FileNameC& target,
                                        const CopyProgressT& progress, const FoundT* found) {
  ErrBufI* errors = GetThreadErrorBuffer(2);
  const std::uint32_t mark = errors != nullptr ? errors->GetMark() : 0;
  std::uint32_t status = CopyOneFile(source, target, progress, found);
  if (status != 0) {
    // A read-only target is the usual reason; the first attempt's errors are dropped.
    SetReadOnly(&target, false);
    if (errors != nullptr) errors->Recover(mark);
    status = CopyOneFile(source, target, progress);
  }
  return status;
}

std::uint32_t FlnFileServiceC::CopyTree(const FileNameC& source, const FileNameC& target,
                                        FileCopyProgressF progress, void* context) {
  // A target inside the source would be walked while it grows.
  std::string from = files_internal::ToUtf8(source.GetResolvedText());
  std::string to = files_internal::ToUtf8(target.GetResolvedText());
  for (char& c : from) c = files_internal::AsciiLower(c);
  for (char& c : to) c = files_internal::AsciiLower(c);
  if (!from.empty() && from.back() != '\\') from.push_back('\\');
  if (!to.empty() && to.back() != '\\') to.push_back('\\');
  if (to.compare(0, from.size(), from) == 0) {
    files_internal::ReportWin32Error(plat::ERROR_INVALID_PARAMETER);
    return ReportWithText(kFileCannotCreateDirectory, kCannotCreateDirectoryText,
                          GetSystemPathText(target));
  }
  const bool walks_itself = WalksItself();
  plat::HANDLE opened = plat::INVALID_HANDLE_VALUE;
  if (std::uint32_t status =
          CreateDirectoryFromTemplate(source, target, walks_itself ? &opened : nullptr)) {
    return status;
  }
  ScopedHandleC folder(opened);

  // The whole tree's total and file count go to the progress of every file; they belong to this
  // copy alone, so that copies on other threads do not mix. Without a progress function nobody
  // sees them, and the tree is not walked for them.
  std::int32_t files = 0;
  std::int64_t total = progress != nullptr ? GetSize(&source, &files) : 0;
  CopyProgressT tree{progress, context, total > 0 ? static_cast<std::uint64_t>(total) : 0,
                     files > 0 ? static_cast<std::uint32_t>(files) : 1};
  if (walks_itself) return CopyFolder(source, target, folder.get(), tree);

  FileListerI* lister = CreateLister(&source, kListRecursive | kListRelative);
  for (;;) {
    std::unique_ptr<FileNameC> entry;
    bool directory = false;
    std::uint32_t status = lister->NextEntry(&entry, &directory);
    // A walk that ends on an error leaves files out: that is no copy.
    if (status != 0) return status == kFileListEnd ? 0 : status;
    if (!entry) continue;
    const StringC relative = entry->GetResolvedText();
    const FileNameC from_path = FileNameC::FromParentAndChild(&source, relative);
    const FileNameC to_path = FileNameC::FromParentAndChild(&target, relative);
    status = directory ? CreateDirectoryFromTemplate(from_path, to_path)
                       : CopyFile(from_path, to_path, tree);
    if (status != 0) {
      lister->Abort();
      return status;
    }
  }
}

std::uint32_t FlnFileServiceC::CopyFolder(const FileNameC& source, const FileNameC& target,
                                          plat::HANDLE folder, const CopyProgressT& progress) {
  // The folders being walked, innermost last, as the lister keeps them: a deep tree takes heap,
  // not stack.
  struct LevelT {
    FileNameC source;
    FileNameC target;
    std::unique_ptr<FolderSearchC> search;
    plat::HANDLE folder;                   // where the entries go (invalid: it could not be opened)
    std::unique_ptr<ScopedHandleC> owner;  // of a folder this walk opened
  };
  std::vector<LevelT> levels;
  const auto enter = [&levels](const FileNameC& from, const FileNameC& to, plat::HANDLE opened,
                               bool owned) {
    levels.push_back({from, to, std::make_unique<FolderSearchC>(from), opened,
                      owned ? std::make_unique<ScopedHandleC>(opened) : nullptr});
    // A walk that ends on an error leaves files out: that is no copy.
    return levels.back().search->Error();
  };
  if (std::uint32_t status = enter(source, target, folder, false)) return status;
  while (!levels.empty()) {
    LevelT& level = levels.back();
    FolderSearchC& search = *level.search;
    if (!search.Next()) {
      levels.pop_back();
      continue;
    }
    const StringC name = search.Name();
    const FileNameC from = FileNameC::FromParentAndChild(&level.source, name);
    const FileNameC to = FileNameC::FromParentAndChild(&level.target, name);
    const FoundT found{search.Handle(), level.folder};
    const bool open = level.folder != nullptr && level.folder != plat::INVALID_HANDLE_VALUE;
    const FoundT* within = open ? &found : nullptr;
    std::uint32_t status;
    if (!search.IsDirectory()) {
      status = CopyFile(from, to, progress, within);
    } else if (search.IsLink()) {
      // A link is copied as a directory, but never walked into.
      status = CreateDirectoryFromTemplate(from, to);
    } else {
      plat::HANDLE made = plat::INVALID_HANDLE_VALUE;
      status = CreateDirectoryFromTemplate(from, to, &made, within);
      if (status == 0) {
        status = enter(from, to, made, true);
      } else if (made != plat::INVALID_HANDLE_VALUE) {
        plat::CloseHandle(made);
      }
    }
    if (status != 0) return status;
  }
  return 0;
}

std::uint32_t FlnFileServiceC::CreateDirectoryFromTemplate(const FileNameC& model,
                                                           const FileNameC& directory,
                                                           plat::HANDLE* opened,
                                                           const FoundT* found) {
  const std::u16string text = Sys(directory);
  if (opened != nullptr) {
    *opened = found != nullptr ? plat::CreateFoundFolderW(found->search, found->folder)
                               : plat::CreateFolderW(Sys(model).c_str(), text.c_str());
    if (*opened != plat::INVALID_HANDLE_VALUE) return 0;
  } else if (plat::CreateDirectoryExW(Sys(model).c_str(), text.c_str(), nullptr)) {
    return 0;
  }
  plat::DWORD error = plat::GetLastError();
  // An existing directory will do; a file in its place will not.
  if (error == plat::ERROR_ALREADY_EXISTS) {
    if (IsDirectory(&directory)) {
      if (opened != nullptr) *opened = OpenFolderHandle(text);
      return 0;
    }
    error = plat::ERROR_DIRECTORY;
  }
  files_internal::ReportWin32Error(error);
  return ReportWithText(kFileCannotCreateDirectory, kCannotCreateDirectoryText,
                        GetSystemPathText(directory));
}

std::uint32_t FlnFileServiceC::CopyOneFile(const FileNameC& source, const FileNameC& target,
                                           const CopyProgressT& progress, const FoundT* found) {
  std::u16string from = Sys(source);
  std::u16string to = Sys(target);
  plat::BOOL cancel = 0;
  CopyProgressS state{progress.function,   &source,         &target, progress.total,
                      progress.file_count, progress.context};
  if (progress.function && state.total == 0) {
    std::int64_t size = GetSize(&source, nullptr);
    state.total = size > 0 ? static_cast<std::uint64_t>(size) : 0;
  }
  plat::LPPROGRESS_ROUTINE routine = progress.function ? &CopyProgressRoutine : nullptr;
  void* data = progress.function ? &state : nullptr;
  // An existing target is replaced rather than rewritten: whoever may read it could otherwise
  // keep the copy from opening it for writing, and a failed copy would leave it cut short.
  const plat::DWORD flags = plat::COPY_FILE_RESTARTABLE | plat::COPY_FILE_REPLACE_BY_RENAME;
  const bool copied =
      found != nullptr
          ? plat::CopyFoundFileW(found->search, found->folder, routine, data, &cancel, flags)
          : plat::CopyFileExW(from.c_str(), to.c_str(), routine, data, &cancel, flags);
  if (copied) return 0;
  ReportLastWin32Error();
  return ReportError(
      kFileCannotCopy, kCannotCopyText,
      ArgListC().AddStringArg(source.GetResolvedText()).AddStringArg(target.GetResolvedText()));
}

FileListerI* FlnFileServiceC::CreateLister(const FileNameC* directory, std::uint32_t flags) {
  if (!directory) return nullptr;
  return new FileListerC(*directory, flags);
}

bool FlnFileServiceC::IsSystem(const FileNameC* path) {
  std::uint32_t attributes = Attributes(path);
  if (attributes == plat::INVALID_FILE_ATTRIBUTES) {
    ReportLastWin32Error();
    ReportWithText(kFileCannotGetSystem, kCannotGetSystemText, PathTextOf(path));
    return false;
  }
  return (attributes & plat::FILE_ATTRIBUTE_SYSTEM) != 0;
}

std::uint32_t FlnFileServiceC::SetHidden(const FileNameC* path, bool hidden) {
  std::uint32_t attributes = Attributes(path);
  if (attributes != plat::INVALID_FILE_ATTRIBUTES) {
    if (hidden) {
      attributes |= plat::FILE_ATTRIBUTE_HIDDEN;
    } else {
      attributes &= ~plat::FILE_ATTRIBUTE_HIDDEN;
    }
    if (plat::SetFileAttributesW(Sys(*path).c_str(), attributes)) return 0;
  }
  ReportLastWin32Error();
  return ReportWithText(kFileCannotSetHidden, kCannotSetHiddenText, PathTextOf(path));
}

bool FlnFileServiceC::IsLocked(const FileNameC* path) {
  if (!IsRegularFile(path)) return false;
  ScopedHandleC file(plat::CreateFileW(Sys(*path).c_str(), plat::GENERIC_READ | plat::GENERIC_WRITE,
                                       0, nullptr, plat::OPEN_EXISTING, plat::FILE_ATTRIBUTE_NORMAL,
                                       nullptr));
  return !file.valid();
}

std::unique_ptr<IOStreamC> FlnFileServiceC::OpenStream(const FileNameC* path, std::uint32_t mode,
                                                       std::uint32_t access, std::uint32_t share,
                                                       bool flag) {
  return OpenFileStream(path, mode, access, share, flag);
}

std::uint32_t FlnFileServiceC::SetCurrentDirectory(const FileNameC* path) {
  if (path != nullptr && plat::SetCurrentDirectoryW(Sys(*path).c_str())) return 0;
  if (path == nullptr) plat::SetLastError(plat::ERROR_INVALID_PARAMETER);
  ReportLastWin32Error();
  return ReportWithText(kFileCannotChangeDirectory, kCannotChangeDirectoryText, PathTextOf(path));
}

std::unique_ptr<FileInfoC> FlnFileServiceC::GetFileInfo(const FileNameC* path, bool) {
  if (!path) return nullptr;
  plat::WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!plat::GetFileAttributesExW(Sys(*path).c_str(), plat::GetFileExInfoStandard, &data)) {
    return nullptr;
  }
  auto info = std::make_unique<FileInfoC>();
  if (data.dwFileAttributes & plat::FILE_ATTRIBUTE_DIRECTORY) {
    info->kind = FileInfoC::kKindDirectory;
    info->size = 0;
  } else {
    info->kind = FileInfoC::kKindFile;
    info->size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                           data.nFileSizeLow);
  }
  info->created = plat::FileTimeToUnixSeconds(data.ftCreationTime);
  info->modified = plat::FileTimeToUnixSeconds(data.ftLastWriteTime);
  info->accessed = plat::FileTimeToUnixSeconds(data.ftLastAccessTime);
  info->reserved = 0;
  return info;
}

std::uint32_t FlnFileServiceC::DisableFsRedirection() {
  DynLoadC kernel(files_internal::FromUtf8("kernel32.dll"), false);
  using DisableF = plat::BOOL (*)(void**);
  auto disable =
      reinterpret_cast<DisableF>(kernel.GetProcAddress("Wow64DisableWow64FsRedirection"));
  if (!disable) return 0;
  return static_cast<std::uint32_t>(disable(&redirection_value_));
}

std::uint32_t FlnFileServiceC::RevertFsRedirection() {
  if (!redirection_value_) return 0;
  DynLoadC kernel(files_internal::FromUtf8("kernel32.dll"), false);
  using RevertF = plat::BOOL (*)(void*);
  auto revert = reinterpret_cast<RevertF>(kernel.GetProcAddress("Wow64RevertWow64FsRedirection"));
  void* value = redirection_value_;
  redirection_value_ = nullptr;
  if (!revert) return 0;
  return static_cast<std::uint32_t>(revert(value));
}
