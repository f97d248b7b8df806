// The kernel's process table (/proc) for psapi's process calls and the tool-help snapshot.
#include "platform/process_list.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/fs_internal.h"
#include "platform/linux/process_internal.h"
#include "platform/linux/process_list_internal.h"
#include "platform/process.h"

namespace plat {
namespace process_list_internal {
namespace {

constexpr DWORD kMaximumAllowed = 0x02000000;

std::string ProcPath(DWORD id, const char* entry) {
  return "/proc/" + std::to_string(id) + "/" + entry;
}

// The ids of /proc's numeric entries, ascending.
std::vector<DWORD> ProcessIds() {
  std::vector<DWORD> ids;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return ids;
  while (const struct dirent* entry = ::readdir(proc)) {
    const std::string_view name = entry->d_name;
    DWORD id = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
    if (ec == std::errc() && end == name.data() + name.size() && id != 0) ids.push_back(id);
  }
  ::closedir(proc);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// What /proc/<id>/stat says of a process: its short name (the command, which may hold blanks and
// parentheses: it runs from the first '(' to the last ')'), its parent and its thread count.
struct StatFields {
  std::string name;
  DWORD parent_id = 0;
  DWORD threads = 0;
};

bool ReadStat(DWORD id, StatFields* fields) {
  // A process that ends meanwhile leaves nothing to read.
  std::string text;
  if (!fs::ReadWholeFile(ProcPath(id, "stat"), &text)) return false;
  const std::size_t open = text.find('(');
  const std::size_t close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  fields->name = text.substr(open + 1, close - open - 1);
  // After the name: state (field 3), parent (4), ... thread count (20).
  std::istringstream rest(text.substr(close + 1));
  std::vector<std::string> values;
  for (std::string value; values.size() < 18 && rest >> value;) values.push_back(value);
  if (values.size() < 18) return false;
  fields->parent_id = static_cast<DWORD>(std::strtoul(values[1].c_str(), nullptr, 10));
  fields->threads = static_cast<DWORD>(std::strtoul(values[17].c_str(), nullptr, 10));
  return true;
}

// The program file of a process; errno tells why not.
bool ReadExeLink(DWORD id, std::string* target) {
  const std::string link = ProcPath(id, "exe");
  std::string buffer(4096, '\0');
  for (;;) {
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      break;
    }
    if (buffer.size() >= (1u << 16)) {
      errno = ENAMETOOLONG;
      return false;
    }
    buffer.resize(buffer.size() * 2);
  }
  // A program file deleted since it was started keeps its last path, which the kernel marks.
  constexpr std::string_view kDeleted = " (deleted)";
  if (buffer.size() > kDeleted.size() &&
      buffer.compare(buffer.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0 &&
      ::access(buffer.c_str(), F_OK) != 0) {
    buffer.resize(buffer.size() - kDeleted.size());
  }
  *target = std::move(buffer);
  return true;
}

std::u16string FileNamePart(const std::u16string& path) {
  const std::size_t slash = path.rfind(u'\\');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace

namespace {

// ImagePathOfProcess; *without_program (when not null) is set when the process was found to have
// no program file.
DWORD ImagePathOf(DWORD id, std::u16string* path, bool* without_program) {
  std::string target;
  if (!ReadExeLink(id, &target)) {
    const int error = errno;
    if (error == ENOENT) {
      // A kernel thread and a process that has ended but not been reaped have no program file;
      // one that has been reaped has no entry at all.
      if (::access(ProcPath(id, "stat").c_str(), F_OK) != 0) return ERROR_INVALID_PARAMETER;
      if (without_program != nullptr) *without_program = true;
    }
    return ERROR_ACCESS_DENIED;
  }
  std::u16string windows;
  if (!LinuxPathToWindows(target, &windows)) return ERROR_ACCESS_DENIED;
  // The system's own programs have no extension; Windows knows them by their ".exe" name.
  if (FileNamePart(windows).find(u'.') == std::u16string::npos) windows += u".exe";
  *path = std::move(windows);
  return ERROR_SUCCESS;
}

}  // namespace

DWORD ImagePathOfProcess(DWORD id, std::u16string* path) { return ImagePathOf(id, path, nullptr); }

std::vector<ProcessRecord> RunningProcesses() {
  std::vector<ProcessRecord> records;
  for (const DWORD id : ProcessIds()) {
    StatFields stat;
    if (!ReadStat(id, &stat)) continue;  // ended meanwhile
    ProcessRecord record;
    record.id = id;
    record.parent_id = stat.parent_id;
    record.threads = stat.threads;
    std::u16string image;
    record.exe_file = ImagePathOfProcess(id, &image) == ERROR_SUCCESS ? FileNamePart(image)
                                                                      : fs::FromUtf8(stat.name);
    records.push_back(std::move(record));
  }
  return records;
}

DWORD ProcessIdWithAccess(HANDLE process, DWORD access) {
  if (process == GetCurrentProcess()) return static_cast<DWORD>(::getpid());
  const std::shared_ptr<process::ProcessObject> object = process::ProcessOfHandle(process);
  if (!object) return 0;
  // MAXIMUM_ALLOWED holds every right; the full query right holds the limited one.
  DWORD held = object->access;
  if ((held & kMaximumAllowed) != 0) held |= PROCESS_ALL_ACCESS;
  if ((held & PROCESS_QUERY_INFORMATION) != 0) held |= PROCESS_QUERY_LIMITED_INFORMATION;
  if ((held & access) != access) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  return static_cast<DWORD>(object->record->pid());
}

DWORD ImagePathOfHandle(HANDLE process, DWORD access, std::u16string* path) {
  const DWORD id = ProcessIdWithAccess(process, access);
  if (id == 0) return 0;
  const std::shared_ptr<process::ProcessObject> object =
      process == GetCurrentProcess() ? nullptr : process::ProcessOfHandle(process);
  if (object != nullptr && object->record->KnownWithoutProgramFile()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  bool without_program = false;
  if (const DWORD error = ImagePathOf(id, path, &without_program)) {
    if (without_program && object != nullptr) object->record->MarkWithoutProgramFile();
    SetLastError(error);
    return 0;
  }
  return id;
}

bool ProcessWalk::Next(bool first, ProcessRecord* record) {
  std::lock_guard guard(lock_);
  if (first) next_ = 0;
  if (next_ >= processes_.size()) return false;
  *record = processes_[next_++];
  return true;
}

}  // namespace process_list_internal

BOOL EnumProcesses(DWORD* ids, DWORD bytes, DWORD* needed) {
  if ((ids == nullptr && bytes != 0) || needed == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::vector<DWORD> list = process_list_internal::ProcessIds();
  const std::size_t fits = std::min<std::size_t>(list.size(), bytes / sizeof(DWORD));
  std::copy_n(list.begin(), fits, ids);
  *needed = static_cast<DWORD>(fits * sizeof(DWORD));
  return 1;
}

DWORD GetProcessImageFileNameW(HANDLE process, WCHAR* buffer, DWORD size) {
  std::u16string path;
  if (process_list_internal::ImagePathOfHandle(process, PROCESS_QUERY_LIMITED_INFORMATION, &path) ==
      0) {
    return 0;
  }
  if (buffer == nullptr || path.size() >= size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(path.begin(), path.end(), buffer);
  buffer[path.size()] = 0;
  return static_cast<DWORD>(path.size());
}

}  // namespace plat
