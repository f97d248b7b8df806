#include "platform/module.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/linux/fs_internal.h"
#include "platform/linux/module_internal.h"
#include "platform/machine.h"

// A module of the process: the program, a built-in stand-in or a loaded shared object.
struct plat::ModuleRecord {
  enum class Kind { kProgram, kBuiltin, kShared };
  Kind kind = Kind::kShared;
  const module_internal::BuiltinModule* builtin = nullptr;
  void* handle = nullptr;  // dlopen's handle (kProgram: dlopen of the program itself)
  std::string dll_name;    // lower case, "kernel32.dll", "kitcore.dll"
  std::string linux_path;  // kProgram, kShared
  int references = 0;      // kShared: LoadLibrary calls not yet freed
  bool pinned = false;     // kShared: linked by the program, never unloaded here
};

namespace plat {
namespace {

using module_internal::BuiltinModule;
using module_internal::BuiltinModules;

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string FilePart(std::string_view path) {
  const size_t slash = path.find_last_of("\\/");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // "C:kernel32.dll": the drive is not part of the name.
  if (name.size() > 2 && name[1] == ':') name.remove_prefix(2);
  return std::string(name);
}

bool IsSharedObjectName(std::string_view name) {
  return EndsWith(name, ".so") || name.find(".so.") != std::string_view::npos;
}

// The Windows name of a module file: "kernel32.dll", "libfoo.so.1" -> "foo.dll", "agent" ->
// "agent.dll"; lower case.
std::string DllNameOf(std::string_view file_name) {
  std::string name(file_name);
  if (IsSharedObjectName(name)) {
    name = name.substr(0, EndsWith(name, ".so") ? name.size() - 3 : name.find(".so."));
    if (name.rfind("lib", 0) == 0 && name.size() > 3) name = name.substr(3);
    name += ".dll";
  } else if (name.find('.') == std::string::npos) {
    name += ".dll";
  } else if (name.back() == '.') {
    name.pop_back();  // "name." asks for a file without a suffix
  }
  return Lower(name);
}

// The entries of machine.conf's "absent" list: "kernel32.dll" or "kernel32.dll!GetFoo", lower
// case, module names with ".dll".
std::set<std::string> AbsentEntries() {
  std::set<std::string> entries;
  std::optional<std::string> value = MachineConfValue("absent");
  if (!value) return entries;
  std::string item;
  auto flush = [&] {
    if (item.empty()) return;
    const size_t bang = item.find('!');
    std::string module = DllNameOf(item.substr(0, bang));
    if (bang != std::string::npos) module += "!" + Lower(item.substr(bang + 1));
    entries.insert(module);
    item.clear();
  };
  for (char c : *value) {
    if (c == ',' || c == ' ' || c == '\t' || c == ';') {
      flush();
    } else {
      item += c;
    }
  }
  flush();
  return entries;
}

// The help engine is there only when machine.conf names a help viewer (platform/help.h).
bool IsAbsentModule(const std::string& dll_name) {
  if (dll_name == "hhctrl.ocx" && !MachineConfValue("help_viewer")) return true;
  return AbsentEntries().count(dll_name) != 0;
}

bool IsAbsentExport(const std::string& dll_name, const char* export_name) {
  const std::set<std::string> entries = AbsentEntries();
  return entries.count(dll_name) != 0 || entries.count(dll_name + "!" + Lower(export_name)) != 0;
}

std::string ProgramLinuxPath() {
  std::string path(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) return {};
  path.resize(static_cast<size_t>(length));
  return path;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string out(real);
  std::free(real);
  return out;
}

// The process's modules. Built-in records and the program's record live until the process ends.
struct Registry {
  std::mutex lock;
  std::vector<std::unique_ptr<ModuleRecord>> builtins;
  ModuleRecord program;
  std::map<void*, ModuleRecord*> shared;  // by dlopen handle; owned
  bool ready = false;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // used until exit, also from destructors
  return *registry;
}

// Fills the permanent records once; the caller holds the lock.
void PrepareLocked(Registry& registry) {
  if (registry.ready) return;
  registry.ready = true;
  size_t count = 0;
  const BuiltinModule* modules = BuiltinModules(&count);
  for (size_t i = 0; i < count; ++i) {
    auto record = std::make_unique<ModuleRecord>();
    record->kind = ModuleRecord::Kind::kBuiltin;
    record->builtin = &modules[i];
    record->dll_name = modules[i].name;
    registry.builtins.push_back(std::move(record));
  }
  registry.program.kind = ModuleRecord::Kind::kProgram;
  registry.program.handle = ::dlopen(nullptr, RTLD_NOW);
  registry.program.linux_path = ProgramLinuxPath();
  registry.program.dll_name = Lower(FilePart(registry.program.linux_path));
}

ModuleRecord* FindBuiltinLocked(Registry& registry, const std::string& dll_name) {
  for (auto& record : registry.builtins) {
    if (record->dll_name == dll_name) return record.get();
  }
  return nullptr;
}

bool IsKnownLocked(Registry& registry, const ModuleRecord* module) {
  if (module == &registry.program) return true;
  for (auto& record : registry.builtins) {
    if (record.get() == module) return true;
  }
  for (auto& [handle, record] : registry.shared) {
    if (record == module) return true;
  }
  return false;
}

// The Linux folder of the Windows system directory; empty when it cannot be mapped.
std::string SystemDirectoryLinux() {
  WCHAR system[MAX_PATH];
  const DWORD length = GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  std::string linux_path;
  if (!WindowsPathToLinux(std::u16string_view(system, length), &linux_path)) return {};
  return linux_path;
}

// What a requested name stands for.
struct ModuleRequest {
  std::string dll_name;  // for the built-in table and the absent list
  // Files to try, in order: a path with '/' is opened as it is; a name without one (a shared
  // object's name, "libfoo.so") goes through the dynamic loader's search.
  std::vector<std::string> candidates;
  bool valid = false;
  bool bare = false;  // no directory given
};

void AddCandidates(const std::string& directory, const std::string& file_name,
                   std::vector<std::string>* out) {
  std::string base = file_name;
  if (EndsWith(Lower(base), ".dll")) base.resize(base.size() - 4);
  if (!base.empty() && base.back() == '.') base.pop_back();
  const std::string prefix = directory.empty() ? "" : directory + "/";
  std::vector<std::string> names = {"lib" + base + ".so", base + ".so"};
  const std::string lower = Lower(base);
  if (lower != base) {
    names.push_back("lib" + lower + ".so");
    names.push_back(lower + ".so");
  }
  for (const std::string& name : names) out->push_back(prefix + name);
}

ModuleRequest Analyse(const std::u16string& wide_name) {
  ModuleRequest request;
  const std::string name = fs::ToUtf8(wide_name.c_str());
  if (name.empty()) return request;
  const std::string file = FilePart(name);
  if (file.empty()) return request;
  request.valid = true;
  request.dll_name = DllNameOf(file);

  const bool has_directory = file.size() != name.size();
  request.bare = !has_directory;
  const bool linux_path = name[0] == '/' && name.find('\\') == std::string::npos;
  std::string directory;  // Linux folder to look in; empty: the program's, then the loader's
  if (has_directory) {
    if (linux_path) {
      directory = DirectoryOf(name);
    } else {
      std::string linux_full;
      if (!WindowsPathToLinux(wide_name, &linux_full)) return request;
      directory = DirectoryOf(linux_full);
    }
  }
  if (IsSharedObjectName(file)) {
    request.candidates.push_back(has_directory ? directory + "/" + file : file);
    return request;
  }
  if (has_directory) {
    request.candidates.push_back(directory + "/" + file);
    AddCandidates(directory, file, &request.candidates);
    return request;
  }
  // A bare name is the system's: it is looked for in the system directory alone, never where the
  // working folder or the environment (LD_LIBRARY_PATH) would let someone else choose the file.
  const std::string system = SystemDirectoryLinux();
  if (!system.empty()) AddCandidates(system, file, &request.candidates);
  return request;
}

// dlopen of one candidate; a path must name a regular file (dlopen would also take the loader's
// own objects for paths that do not exist).
void* OpenCandidate(const std::string& candidate, int flags) {
  if (candidate.find('/') != std::string::npos && !IsRegularFile(candidate)) return nullptr;
  return ::dlopen(candidate.c_str(), flags);
}

std::string LoadedPath(void* handle, const std::string& fallback) {
  struct link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name) {
    return RealPath(map->l_name);
  }
  return RealPath(fallback);
}

// The record of a newly opened handle: an existing one (the extra dlopen reference is dropped)
// or a new one. The caller holds the lock.
ModuleRecord* RecordForHandleLocked(Registry& registry, void* handle, const std::string& opened,
                                    bool pinned) {
  auto it = registry.shared.find(handle);
  if (it != registry.shared.end()) {
    ::dlclose(handle);
    return it->second;
  }
  auto* record = new ModuleRecord;
  record->kind = ModuleRecord::Kind::kShared;
  record->handle = handle;
  record->linux_path = LoadedPath(handle, opened);
  record->dll_name = DllNameOf(FilePart(record->linux_path));
  record->pinned = pinned;
  registry.shared[handle] = record;
  return record;
}

HMODULE LoadModule(const std::u16string& name) {
  const ModuleRequest request = Analyse(name);
  if (!request.valid) {
    SetLastError(name.empty() ? ERROR_INVALID_PARAMETER : ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  if (IsAbsentModule(request.dll_name)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  PrepareLocked(registry);
  if (ModuleRecord* builtin = FindBuiltinLocked(registry, request.dll_name)) return builtin;
  for (const std::string& candidate : request.candidates) {
    void* handle = OpenCandidate(candidate, RTLD_NOW | RTLD_LOCAL);
    if (!handle) continue;
    ModuleRecord* record = RecordForHandleLocked(registry, handle, candidate, false);
    ++record->references;
    return record;
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

HMODULE FindLoadedModule(const std::u16string& name) {
  const ModuleRequest request = Analyse(name);
  if (!request.valid || IsAbsentModule(request.dll_name)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  PrepareLocked(registry);
  if (ModuleRecord* builtin = FindBuiltinLocked(registry, request.dll_name)) return builtin;
  // A bare name finds a loaded module of that name wherever it was loaded from, as on Windows.
  if (request.bare) {
    for (auto& [handle, record] : registry.shared) {
      if (record->dll_name == request.dll_name) return record;
    }
  }
  std::vector<std::string> candidates = request.candidates;
  // A bare name also finds a library the program was linked with (asking never loads one).
  if (request.bare && !IsSharedObjectName(FilePart(fs::ToUtf8(name.c_str())))) {
    AddCandidates("", FilePart(fs::ToUtf8(name.c_str())), &candidates);
  }
  for (const std::string& candidate : candidates) {
    void* handle = OpenCandidate(candidate, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) continue;
    // A module that has no record yet was linked by the program, and it stays.
    return RecordForHandleLocked(registry, handle, candidate, true);
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

// The module's Windows path.
std::u16string ModuleWindowsPath(const ModuleRecord& module) {
  if (module.kind == ModuleRecord::Kind::kBuiltin) {
    WCHAR system[MAX_PATH];
    DWORD length = GetSystemDirectoryW(system, MAX_PATH);
    std::u16string path =
        length > 0 && length < MAX_PATH ? std::u16string(system, length) : u"C:\\Windows\\System32";
    return path + u"\\" + fs::FromUtf8(module.builtin->name);
  }
  std::u16string windows;
  if (!LinuxPathToWindows(module.linux_path, &windows)) return {};
  const size_t slash = windows.rfind(u'\\');
  const std::u16string directory = slash == std::u16string::npos ? u"" : windows.substr(0, slash);
  const std::string file = FilePart(module.linux_path);
  std::string shown = file;
  if (module.kind == ModuleRecord::Kind::kProgram) {
    if (file.find('.') == std::string::npos) shown += ".exe";
  } else if (IsSharedObjectName(file)) {
    shown = file.substr(0, EndsWith(file, ".so") ? file.size() - 3 : file.find(".so."));
    if (shown.rfind("lib", 0) == 0 && shown.size() > 3) shown = shown.substr(3);
    shown += ".dll";
  }
  return directory + u"\\" + fs::FromUtf8(shown);
}

template <typename Char>
DWORD CopyTruncated(const std::basic_string<Char>& text, Char* buffer, DWORD size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (text.size() < size) {
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(Char));
    return static_cast<DWORD>(text.size());
  }
  std::memcpy(buffer, text.data(), (size - 1) * sizeof(Char));
  buffer[size - 1] = 0;
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

}  // namespace

namespace module_internal {

bool IsAbsentByMachineConf(const char* module, const char* export_name) {
  const std::string dll_name = DllNameOf(module);
  return export_name != nullptr ? IsAbsentExport(dll_name, export_name) : IsAbsentModule(dll_name);
}

bool ModuleFileOfWindowsPath(std::u16string_view path, std::string* linux_path, DWORD* error) {
  std::string mapped;
  if (!WindowsPathToLinux(path, &mapped)) {
    *error = GetLastError();
    return false;
  }
  struct stat st;
  if (::stat(mapped.c_str(), &st) == 0) {
    *linux_path = mapped;
    return true;
  }
  const std::string directory = DirectoryOf(mapped);
  const std::string file = FilePart(mapped);
  const std::string lower = Lower(file);
  std::vector<std::string> candidates;
  if (EndsWith(lower, ".exe") && file.size() > 4) {
    candidates.push_back(directory + "/" + file.substr(0, file.size() - 4));
  } else if (EndsWith(lower, ".dll") && file.size() > 4) {
    AddCandidates(directory, file, &candidates);
  }
  for (const std::string& candidate : candidates) {
    if (IsRegularFile(candidate)) {
      *linux_path = candidate;
      return true;
    }
  }
  *error = ::stat(directory.c_str(), &st) == 0 ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  return false;
}

}  // namespace module_internal

HMODULE LoadLibraryW(const WCHAR* name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadModule(std::u16string(name));
}

HMODULE LoadLibraryA(const char* name) {
  std::u16string wide;
  if (!name || !*name || !fs::AnsiToWide(name, &wide)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadModule(wide);
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Registry& registry = TheRegistry();
  std::unique_lock guard(registry.lock);
  PrepareLocked(registry);
  if (!module) module = &registry.program;
  if (!IsKnownLocked(registry, module)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const std::string dll_name = module->dll_name;
  const ModuleRecord::Kind kind = module->kind;
  const BuiltinModule* builtin = module->builtin;
  void* handle = module->handle;
  guard.unlock();

  const std::uintptr_t value = reinterpret_cast<std::uintptr_t>(name);
  if (value < 0x10000) {
    // By ordinal: the common services library has an ordinal table here, and the help engine
    // one export by ordinal (14, HtmlHelpA).
    if (dll_name == "kitcore.dll") {
      name = KitcoreExportName(static_cast<std::uint16_t>(value));
    } else if (dll_name == "hhctrl.ocx" && value == 14) {
      name = "HtmlHelpA";
    } else {
      name = nullptr;
    }
    if (!name) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
  }
  if (IsAbsentExport(dll_name, name)) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if (kind == ModuleRecord::Kind::kBuiltin) {
    for (size_t i = 0; i < builtin->export_count; ++i) {
      if (std::strcmp(builtin->exports[i].name, name) == 0) return builtin->exports[i].address;
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* address = handle ? ::dlsym(handle, name) : nullptr;
  if (!address) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(address);
}

BOOL FreeLibrary(HMODULE module) {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  PrepareLocked(registry);
  if (!module || !IsKnownLocked(registry, module)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (module->kind != ModuleRecord::Kind::kShared) return 1;
  if (module->references > 0) --module->references;
  if (module->references == 0 && !module->pinned) {
    registry.shared.erase(module->handle);
    ::dlclose(module->handle);
    delete module;
  }
  return 1;
}

HMODULE GetModuleHandleW(const WCHAR* name) {
  if (!name) {
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    PrepareLocked(registry);
    return &registry.program;
  }
  if (!*name) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return FindLoadedModule(std::u16string(name));
}

HMODULE GetModuleHandleA(const char* name) {
  if (!name) return GetModuleHandleW(nullptr);
  std::u16string wide;
  if (!*name || !fs::AnsiToWide(name, &wide)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return FindLoadedModule(wide);
}

DWORD GetModuleFileNameW(HMODULE module, WCHAR* buffer, DWORD size) {
  std::u16string path;
  {
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    PrepareLocked(registry);
    if (!module) module = &registry.program;
    if (!IsKnownLocked(registry, module)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    path = ModuleWindowsPath(*module);
  }
  if (path.empty()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return CopyTruncated(path, buffer, size);
}

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) {
  std::vector<WCHAR> wide(32768);
  const DWORD units = GetModuleFileNameW(module, wide.data(), static_cast<DWORD>(wide.size()));
  if (units == 0) return 0;
  return CopyTruncated(fs::WideToAnsi(std::u16string_view(wide.data(), units)), buffer, size);
}

}  // namespace plat
