// The calling process's modules for psapi and the tool-help snapshot.
#include "platform/module_list.h"

#include <link.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/fs_internal.h"
#include "platform/linux/module_internal.h"
#include "platform/linux/process_list_internal.h"
#include "platform/process.h"
#include "platform/sysinfo.h"

namespace plat {
namespace {

// The files of the shared objects the dynamic loader has mapped, in its order. Collected first:
// the loader's lock is held during the walk, and the handles are looked up after it.
std::vector<std::string> MappedSharedObjects() {
  std::vector<std::string> paths;
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) -> int {
        // The program has no name here; the kernel's virtual object has no path.
        if (info->dlpi_name != nullptr && std::strchr(info->dlpi_name, '/') != nullptr) {
          static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name);
        }
        return 0;
      },
      &paths);
  return paths;
}

// The process's modules in the order of the header.
std::vector<HMODULE> ProcessModules() {
  const DWORD saved_error = GetLastError();
  std::vector<HMODULE> modules;
  auto add = [&modules](HMODULE module) {
    if (module != nullptr && std::find(modules.begin(), modules.end(), module) == modules.end()) {
      modules.push_back(module);
    }
  };
  add(GetModuleHandleW(nullptr));
  std::size_t count = 0;
  const module_internal::BuiltinModule* builtins = module_internal::BuiltinModules(&count);
  for (std::size_t i = 0; i < count; ++i) add(GetModuleHandleA(builtins[i].name));
  for (const std::string& path : MappedSharedObjects()) {
    const std::u16string wide = fs::FromUtf8(path);
    if (!wide.empty()) add(GetModuleHandleW(wide.c_str()));
  }
  // Objects that are gone or absent are simply not listed; the caller's last error stays.
  SetLastError(saved_error);
  return modules;
}

bool IsOwnProcess(HANDLE process) {
  return process == INVALID_HANDLE_VALUE;  // the pseudo handle of the calling process
}

std::u16string BaseNameOf(HMODULE module) {
  std::vector<WCHAR> path(32768);
  const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0) return {};
  std::u16string text(path.data(), length);
  const std::size_t slash = text.find_last_of(u"\\/");
  return slash == std::u16string::npos ? text : text.substr(slash + 1);
}

// The base name of a module of the process, or empty with the last error set: any module of the
// calling process; of another process only its program (a null module), from its image.
std::u16string ModuleBaseName(HANDLE process, HMODULE module) {
  if (IsOwnProcess(process)) return BaseNameOf(module);  // GetModuleFileNameW sets the error
  if (module != nullptr) {
    SetLastError(ERROR_ACCESS_DENIED);
    return {};
  }
  std::u16string image;
  if (process_list_internal::ImagePathOfHandle(process, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ,
                                               &image) == 0) {
    return {};
  }
  return image.substr(image.rfind(u'\\') + 1);
}

// Copies the text cut to size - 1 units and a NUL; returns the units copied.
template <typename Char>
DWORD CopyCut(const std::basic_string<Char>& text, Char* buffer, DWORD size) {
  if (buffer == nullptr || size == 0) return 0;
  const std::size_t count = std::min<std::size_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), count * sizeof(Char));
  buffer[count] = 0;
  return static_cast<DWORD>(count);
}

// A tool-help snapshot: the lists taken when it was made and the positions of the walks (the
// processes' in its ProcessWalk part).
class SnapshotObject : public fs::HandleObject, public process_list_internal::ProcessWalk {
 public:
  SnapshotObject(std::vector<HMODULE> modules,
                 std::vector<process_list_internal::ProcessRecord> processes)
      : ProcessWalk(std::move(processes)), modules_(std::move(modules)) {}

  // The entry at the position (0 restarts the walk); false after the last.
  bool Entry(bool first, MODULEENTRY32* entry) {
    std::lock_guard guard(lock_);
    if (first) next_ = 0;
    while (next_ < modules_.size()) {
      HMODULE module = modules_[next_++];
      std::vector<char> path(MAX_PATH);
      // A module unloaded since the snapshot is passed over.
      if (GetModuleFileNameA(module, path.data(), MAX_PATH) == 0 &&
          GetLastError() == ERROR_INVALID_HANDLE) {
        continue;
      }
      entry->th32ModuleID = 1;
      entry->th32ProcessID = GetCurrentProcessId();
      entry->GlblcntUsage = 0xFFFF;
      entry->ProccntUsage = 0xFFFF;
      entry->modBaseAddr = reinterpret_cast<std::uint8_t*>(module);
      entry->modBaseSize = 0;
      entry->hModule = module;
      CopyCut(fs::WideToAnsi(BaseNameOf(module)), entry->szModule, sizeof entry->szModule);
      CopyCut(std::string(path.data()), entry->szExePath, sizeof entry->szExePath);
      return true;
    }
    return false;
  }

 private:
  std::mutex lock_;
  std::vector<HMODULE> modules_;
  std::size_t next_ = 0;
};

BOOL SnapshotEntry(HANDLE snapshot, MODULEENTRY32* entry, bool first) {
  auto object = std::dynamic_pointer_cast<SnapshotObject>(fs::LookUpHandle(snapshot));
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (entry == nullptr || entry->dwSize < sizeof(MODULEENTRY32)) {
    SetLastError(ERROR_BAD_LENGTH);
    return 0;
  }
  if (!object->Entry(first, entry)) {
    SetLastError(ERROR_NO_MORE_FILES);
    return 0;
  }
  return 1;
}

}  // namespace

BOOL EnumProcessModules(HANDLE process, HMODULE* modules, DWORD bytes, DWORD* needed) {
  if (!IsOwnProcess(process)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  if (modules == nullptr && bytes != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::vector<HMODULE> list = ProcessModules();
  const std::size_t fits = std::min<std::size_t>(list.size(), bytes / sizeof(HMODULE));
  std::copy_n(list.begin(), fits, modules);
  if (needed != nullptr) *needed = static_cast<DWORD>(list.size() * sizeof(HMODULE));
  return 1;
}

DWORD GetModuleBaseNameW(HANDLE process, HMODULE module, WCHAR* buffer, DWORD size) {
  const std::u16string name = ModuleBaseName(process, module);
  if (name.empty()) return 0;
  if (buffer == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return CopyCut(name, buffer, size);
}

DWORD GetModuleBaseNameA(HANDLE process, HMODULE module, char* buffer, DWORD size) {
  const std::u16string name = ModuleBaseName(process, module);
  if (name.empty()) return 0;
  if (buffer == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return CopyCut(fs::WideToAnsi(name), buffer, size);
}

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD process_id) {
  const bool modules = (flags & TH32CS_SNAPMODULE) != 0;
  const bool processes = (flags & TH32CS_SNAPPROCESS) != 0;
  if (!modules && !processes) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // The process id names whose modules to list; the process list ignores it.
  if (modules && process_id != 0 && process_id != GetCurrentProcessId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return fs::AddHandle(std::make_shared<SnapshotObject>(
      modules ? ProcessModules() : std::vector<HMODULE>(),
      processes ? process_list_internal::RunningProcesses()
                : std::vector<process_list_internal::ProcessRecord>()));
}

BOOL Module32First(HANDLE snapshot, MODULEENTRY32* entry) {
  return SnapshotEntry(snapshot, entry, true);
}

BOOL Module32Next(HANDLE snapshot, MODULEENTRY32* entry) {
  return SnapshotEntry(snapshot, entry, false);
}

}  // namespace plat
