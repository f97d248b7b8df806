// Directory searches: FindFirstFileW and the C run time's _wfindfirst64, over one listing.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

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
  for (std::size_t i = 0; i < n; ++i) {
    char32_t x = FoldCase(a.name[i]), y = FoldCase(b.name[i]);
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

}  // namespace

DWORD ListMatches(const WCHAR* pattern, std::vector<FoundEntry>* entries) {
  entries->clear();
  ResolvedPath resolved;
  if (DWORD error = ResolveArg(pattern, kResolveWildcards, &resolved)) {
    return error;
  }
  if (resolved.parsed.parts.empty() || resolved.parsed.trailing_separator) {
    return ERROR_FILE_NOT_FOUND;
  }
  if (!resolved.parent_exists) return ERROR_PATH_NOT_FOUND;
  std::string directory = resolved.linux_path.substr(0, resolved.linux_path.rfind('/'));
  if (directory.empty()) directory = "/";
  bool at_root = resolved.parsed.parts.size() == 1;
  const std::u16string& name_pattern = resolved.parsed.parts.back();

  int dir_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0)
    return ErrorFromErrno(errno) == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND
                                                         : ErrorFromErrno(errno);
  DIR* stream = ::fdopendir(dir_fd);
  if (!stream) {
    DWORD error = ErrorFromErrno(errno);
    ::close(dir_fd);
    return error;
  }
  struct stat folder_st;
  const bool have_folder = ::fstat(dir_fd, &folder_st) == 0;
  while (struct dirent* item = ::readdir(stream)) {
    std::string_view raw(item->d_name);
    if (at_root && (raw == "." || raw == "..")) continue;
    FoundEntry entry;
    entry.name = FromUtf8(raw);
    if (!MatchPattern(name_pattern, entry.name)) continue;
    struct stat st;
    if (::fstatat(dir_fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
    // A link is a reparse point, and a directory too when it leads to one that may be reached
    // (see MayFollowLink); its times and size are its target's where it is followed.
    bool link = S_ISLNK(st.st_mode);
    bool followed = false;
    if (link && have_folder && MayFollowLink(folder_st, st)) {
      struct stat target;
      if (::fstatat(dir_fd, item->d_name, &target, 0) == 0) {
        st = target;
        followed = true;
      }
    }
    std::string path =
        directory == "/" ? "/" + std::string(raw) : directory + "/" + std::string(raw);
    DosRecord record = link ? DosRecord() : ReadDosRecord(-1, path);
    entry.attributes = AttributesOf(st, record);
    if (link) {
      entry.attributes = LinkAttributes(followed && S_ISDIR(st.st_mode));
    }
    entry.creation = CreationTimeOf(-1, path, st, record);
    entry.access = FileTimeFromTimespec(st.st_atim);
    entry.write = FileTimeFromTimespec(st.st_mtim);
    entry.size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
    entries->push_back(std::move(entry));
  }
  ::closedir(stream);
  if (entries->empty()) return ERROR_FILE_NOT_FOUND;
  std::sort(entries->begin(), entries->end(), Before);
  return 0;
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
