// Directory searches: FindFirstFileW and the C run time's _wfindfirst64, over one listing.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/crt.h"
#include "platform/linux/fs_internal.h"

namespace plat::fs {
namespace {

bool Before(const FoundEntry& a, const FoundEntry& b) {
  // "." and ".." first, then names without regard to case, then by their exact text.
  const auto rank = [](const FoundEntry& e) {
    return e.name == u"." ? 0 : e.name == u".." ? 1 : 2;
  };
  if (rank(a) != rank(b)) return rank(a) < rank(b);
  std::size_t n = std::min(a.name.size(), b.name.size());
  const auto fold = [](char16_t c) -> char32_t {
    if (c >= 0x80) return FoldCase(c);
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  };
  for (std::size_t i = 0; i < n; ++i) {
    char32_t x = fold(a.name[i]), y = fold(b.name[i]);
    if (x != y) return x < y;
  }
  if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
  return a.name < b.name;
}

void FillFindData(const FoundEntry& entry, WIN32_FIND_DATAW* data) {
  std::memset(data, 0, sizeof *data);
  data->dwFileAttributes = entry.attributes;
  data->ftCreationTime = UInt64ToFileTime(entry.creation);
  data->ftLastAccessTime = UInt64ToFileTime(entry.access);
  data->ftLastWriteTime = UInt64ToFileTime(entry.write);
  data->nFileSizeHigh = static_cast<DWORD>(entry.size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(entry.size);
  std::size_t length = std::min<std::size_t>(entry.name.size(), MAX_PATH - 1);
  std::memcpy(data->cFileName, entry.name.data(), length * sizeof(WCHAR));
}

std::int64_t CrtTime(std::uint64_t file_time) {
  return file_time == 0 ? -1 : FileTimeToUnixSeconds(UInt64ToFileTime(file_time));
}

void FillCrtData(const FoundEntry& entry, crt::_wfinddata64_t* data) {
  std::memset(data, 0, sizeof *data);
  // The run time reports NORMAL as 0 (_A_NORMAL).
  data->attrib = entry.attributes == FILE_ATTRIBUTE_NORMAL ? 0 : entry.attributes;
  data->time_create = CrtTime(entry.creation);
  data->time_access = CrtTime(entry.access);
  data->time_write = CrtTime(entry.write);
  data->size = static_cast<std::int64_t>(entry.size);
  std::size_t length = std::min<std::size_t>(entry.name.size(), MAX_PATH - 1);
  std::memcpy(data->name, entry.name.data(), length * sizeof(WCHAR));
}

std::shared_ptr<SearchObject> SearchOf(HANDLE handle) {
  auto object = LookUpHandle(handle);
  if (!object || !object->IsSearch()) return nullptr;
  return std::static_pointer_cast<SearchObject>(object);
}

// The stat fields of a statx answer that the find data needs (type and mode, owner, size, times).
struct stat StatOfStatx(const struct statx& sx) {
  struct stat st {};
  st.st_mode = sx.stx_mode;
  st.st_uid = sx.stx_uid;
  st.st_gid = sx.stx_gid;
  st.st_size = static_cast<off_t>(sx.stx_size);
  st.st_atim.tv_sec = sx.stx_atime.tv_sec;
  st.st_atim.tv_nsec = sx.stx_atime.tv_nsec;
  st.st_mtim.tv_sec = sx.stx_mtime.tv_sec;
  st.st_mtim.tv_nsec = sx.stx_mtime.tv_nsec;
  return st;
}

std::uint64_t FileTimeFromStatx(const struct statx_timestamp& time) {
  struct timespec ts;
  ts.tv_sec = time.tv_sec;
  ts.tv_nsec = time.tv_nsec;
  return FileTimeFromTimespec(ts);
}

}  // namespace

namespace {

// The folder a pattern path lists, open for reading, and the pattern of its last component.
struct MatchFolder {
  UniqueFd listed;
  struct stat folder_st {};
  std::string directory;          // the folder's Linux path
  std::u16string windows_folder;  // the folder's full Windows path
  std::u16string name_pattern;
  bool at_root = false;
};

DWORD OpenMatchFolder(const WCHAR* pattern, MatchFolder* folder) {
  ResolvedPath resolved;
  if (DWORD error = ResolveArg(pattern, kResolveWildcards, &resolved)) {
    return error;
  }
  if (resolved.parsed.parts.empty() || resolved.parsed.trailing_separator) {
    return ERROR_FILE_NOT_FOUND;
  }
  if (!resolved.parent_exists) return ERROR_PATH_NOT_FOUND;
  folder->directory = resolved.linux_path.substr(0, resolved.linux_path.rfind('/'));
  folder->at_root = resolved.parsed.parts.size() == 1;
  folder->name_pattern = resolved.parsed.parts.back();
  ParsedPath folder_path = resolved.parsed;
  folder_path.parts.pop_back();
  folder_path.trailing_separator = false;
  folder->windows_folder = FormatWindowsPath(folder_path);

  // The folder is reached as every call reaches one (TakeWalk), never through a link that
  // MayFollowLink refuses; each entry is then looked at relative to it.
  WalkedPath at;
  if (int error = TakeWalk(&resolved, &at)) {
    return error == ENOENT || error == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(error);
  }
  folder->listed = UniqueFd(::openat(at.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder->listed.get() < 0) {
    const DWORD error = ErrorFromErrno(errno);
    return error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error;
  }
  folder->folder_st = at.folder_st;
  return 0;
}

// Fills the entry for item of the folder open at dir_fd (name set by the caller). False when it
// has gone.
bool Describe(int dir_fd, const char* item, const struct stat& folder_st,
              const std::string& directory, FoundEntry* entry) {
  constexpr unsigned kWanted = STATX_BASIC_STATS | STATX_BTIME;
  struct statx sx;
  if (::statx(dir_fd, item, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kWanted, &sx) != 0) {
    return false;
  }
  // A link is a reparse point, and a directory too when it leads to one that may be reached
  // (see MayFollowLink); its times and size are its target's where it is followed, else its own.
  const bool link = S_ISLNK(sx.stx_mode);
  bool followed = false;
  if (link && MayFollowLink(folder_st, StatOfStatx(sx))) {
    struct statx target;
    if (::statx(dir_fd, item, AT_NO_AUTOMOUNT, kWanted, &target) == 0) {
      sx = target;
      followed = true;
    }
  }
  const struct stat st = StatOfStatx(sx);
  DosRecord record;
  if (!link) record = ReadDosRecordAt(dir_fd, item, directory + "/" + item, false);
  entry->attributes =
      link ? LinkAttributes(followed && S_ISDIR(st.st_mode)) : AttributesOf(st, record);
  if (link && !followed) {
    // As GetFileAttributesExW gives it: the birth time of what the link leads to where that
    // can be read, else the link's last write time.
    struct statx target;
    if (::statx(dir_fd, item, AT_NO_AUTOMOUNT, STATX_BTIME, &target) == 0) {
      sx.stx_mask = target.stx_mask & STATX_BTIME;
      sx.stx_btime = target.stx_btime;
    } else {
      sx.stx_mask &= ~STATX_BTIME;
    }
  }
  entry->creation = record.has_creation           ? record.creation
                    : (sx.stx_mask & STATX_BTIME) ? FileTimeFromStatx(sx.stx_btime)
                                                  : FileTimeFromTimespec(st.st_mtim);
  entry->access = FileTimeFromTimespec(st.st_atim);
  entry->write = FileTimeFromTimespec(st.st_mtim);
  entry->size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
  return true;
}

}  // namespace

DWORD ListMatches(const WCHAR* pattern, std::vector<FoundEntry>* entries) {
  entries->clear();
  MatchFolder folder;
  if (DWORD error = OpenMatchFolder(pattern, &folder)) return error;
  const int dir_fd = folder.listed.get();
  // A folder that cannot be read to its end gives what was found, as readdir would.
  ForEachEntry(dir_fd, [&](const char* item) {
    std::string_view raw(item);
    if (folder.at_root && (raw == "." || raw == "..")) return;
    FoundEntry entry;
    entry.name = FromUtf8(raw);
    if (!MatchPattern(folder.name_pattern, entry.name)) return;
    if (!Describe(dir_fd, item, folder.folder_st, folder.directory, &entry)) return;  // gone
    entries->push_back(std::move(entry));
  });
  if (entries->empty()) return ERROR_FILE_NOT_FOUND;
  std::sort(entries->begin(), entries->end(), Before);
  return 0;
}

DWORD ListNames(const WCHAR* pattern, SearchObject* search) {
  search->entries.clear();
  search->names_only = true;
  MatchFolder folder;
  if (DWORD error = OpenMatchFolder(pattern, &folder)) return error;
  const int dir_fd = folder.listed.get();
  ForEachEntry(dir_fd, [&](const char* item, unsigned char type) {
    std::string_view raw(item);
    if (folder.at_root && (raw == "." || raw == "..")) return;
    FoundEntry entry;
    entry.name = FromUtf8(raw);
    if (!MatchPattern(folder.name_pattern, entry.name)) return;
    // The entry's type tells a folder from a file; a link, or an entry whose type the file
    // system does not give, is looked at as the full search looks at it.
    if (type == DT_DIR) {
      entry.attributes = FILE_ATTRIBUTE_DIRECTORY;
    } else if (type != DT_LNK && type != DT_UNKNOWN) {
      entry.attributes = 0;
    } else if (Describe(dir_fd, item, folder.folder_st, folder.directory, &entry)) {
      entry.attributes &= kKindBits;
      entry.creation = entry.access = entry.write = entry.size = 0;
    } else {
      return;  // gone
    }
    search->entries.push_back(std::move(entry));
  });
  if (search->entries.empty()) return ERROR_FILE_NOT_FOUND;
  std::sort(search->entries.begin(), search->entries.end(), Before);
  search->folder = std::move(folder.listed);
  search->folder_st = folder.folder_st;
  search->directory = std::move(folder.directory);
  search->windows_folder = std::move(folder.windows_folder);
  return 0;
}

std::shared_ptr<SearchObject> NamesSearchOf(std::intptr_t handle) {
  auto search = SearchOf(reinterpret_cast<HANDLE>(handle));
  return search && search->names_only ? search : nullptr;
}

bool DescribeFound(const SearchObject& search, const std::u16string& name, FoundEntry* entry) {
  entry->name = name;
  return Describe(search.folder.get(), ToUtf8(name).c_str(), search.folder_st, search.directory,
                  entry);
}

}  // namespace plat::fs

namespace plat {
using namespace fs;

HANDLE FindFirstFileW(const WCHAR* pattern, WIN32_FIND_DATAW* data) {
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto search = std::make_shared<SearchObject>();
  if (DWORD error = ListMatches(pattern, &search->entries)) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  FillFindData(search->entries[0], data);
  search->next = 1;
  return AddHandle(std::move(search));
}

BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data) {
  auto search = SearchOf(handle);
  if (!search) return Fail(ERROR_INVALID_HANDLE);
  if (!data) return Fail(ERROR_INVALID_PARAMETER);
  if (search->next >= search->entries.size()) return Fail(ERROR_NO_MORE_FILES);
  FillFindData(search->entries[search->next++], data);
  return 1;
}

BOOL FindClose(HANDLE handle) {
  if (!SearchOf(handle) || !RemoveHandle(handle)) return Fail(ERROR_INVALID_HANDLE);
  return 1;
}

namespace crt {

std::intptr_t _wfindfirst64(const WCHAR* pattern, _wfinddata64_t* data) {
  if (!pattern || !data) {
    SetCrtErrorFromWin32(ERROR_INVALID_PARAMETER);
    return -1;
  }
  auto search = std::make_shared<SearchObject>();
  if (DWORD error = ListMatches(pattern, &search->entries)) {
    SetCrtErrorFromWin32(error);
    return -1;
  }
  FillCrtData(search->entries[0], data);
  search->next = 1;
  return reinterpret_cast<std::intptr_t>(AddHandle(std::move(search)));
}

int _wfindnext64(std::intptr_t handle, _wfinddata64_t* data) {
  auto search = SearchOf(reinterpret_cast<HANDLE>(handle));
  if (!search || !data) {
    SetCrtErrorFromWin32(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (search->next >= search->entries.size()) {
    SetCrtErrorFromWin32(ERROR_NO_MORE_FILES);
    return -1;
  }
  FillCrtData(search->entries[search->next++], data);
  return 0;
}

std::intptr_t _wfindfirstnames(const WCHAR* pattern, _wfinddata64_t* data) {
  if (!pattern || !data) {
    SetCrtErrorFromWin32(ERROR_INVALID_PARAMETER);
    return -1;
  }
  auto search = std::make_shared<SearchObject>();
  if (DWORD error = ListNames(pattern, search.get())) {
    SetCrtErrorFromWin32(error);
    return -1;
  }
  FillCrtData(search->entries[0], data);
  search->next = 1;
  return reinterpret_cast<std::intptr_t>(AddHandle(std::move(search)));
}

int _wfindnextnames(std::intptr_t handle, _wfinddata64_t* data) {
  auto search = SearchOf(reinterpret_cast<HANDLE>(handle));
  if (!search || !search->names_only) {
    SetCrtErrorFromWin32(ERROR_INVALID_PARAMETER);
    return -1;
  }
  return _wfindnext64(handle, data);
}

int _wfindrecord(std::intptr_t handle, _wfinddata64_t* data) {
  auto search = SearchOf(reinterpret_cast<HANDLE>(handle));
  if (!search || !search->names_only || !data || search->next == 0) {
    SetCrtErrorFromWin32(ERROR_INVALID_PARAMETER);
    return -1;
  }
  FoundEntry entry;
  if (!DescribeFound(*search, search->entries[search->next - 1].name, &entry)) {
    SetCrtErrorFromWin32(ERROR_FILE_NOT_FOUND);
    return -1;
  }
  FillCrtData(entry, data);
  return 0;
}

int _findclose(std::intptr_t handle) {
  HANDLE search = reinterpret_cast<HANDLE>(handle);
  if (!SearchOf(search) || !RemoveHandle(search)) {
    SetCrtErrorFromWin32(ERROR_INVALID_PARAMETER);
    return -1;
  }
  return 0;
}

}  // namespace crt
}  // namespace plat
