/*
 * Lists the machine's processes and counts those whose file name matches one of the given names,
 * using functions bound at run time. The constructor reads the platform id from GetVersionExA and
 * binds either the process-status library's enumeration or the kernel's tool-help snapshot,
 * recording which in platform_. PollProcesses repeats a count up to a number of tries, one second
 * apart, and CountMatches routes each count to the bound path. Both paths pass a handle to each
 * matching process to an optional callback and close it afterwards. When nothing is bound, every
 * count is zero.
 */
#include "common/process/process_enumerator.h"

#include <vector>

#include "common/files/file_name.h"
#include "platform/fs.h"
#include "platform/sysinfo.h"

namespace {

// The dwPlatformId values that select the snapshot path (this one) or the status-library path (the
// next one).
constexpr plat::DWORD kVersionWindows9x = 1;
constexpr plat::DWORD kVersionNt = 2;
// Enough access to read a process's image or module name. PollProcesses adds terminate access when
// a callback receives the handles.
constexpr plat::DWORD kQueryAccess = plat::PROCESS_QUERY_INFORMATION | plat::PROCESS_VM_READ;
// The name buffer's length in characters. A name that fills it completely is skipped rather than
// counted.
constexpr plat::DWORD kNameSize = 260;
constexpr plat::DWORD kWaitBetweenTriesMs = 1000;

template <typename F>
F Bind(const DynLoadC& library, const char* name) {
  // The counting methods test each bound pointer for null before calling it.
  return reinterpret_cast<F>(library.GetProcAddress(name));
}

// Whether the file-name part of the process's name is one of the names (letter case ignored).
bool Matches(const StringArrayC& names, const StringC& process_name) {
  // Only the last path component is compared, so a full image path and a bare base name match the
  // same way.
  const StringC file = FileNameC(process_name).GetLastComponent();
  for (std::uint32_t i = 0; i < names.Count(); ++i) {
    const StringC& name = *names.At(i);
    // The length check rejects near misses early, such as "explorer" against "explorer.exe". Only
    // a name of equal length is compared, ignoring case.
    if (name.Length() == file.Length() && name.CompareIgnoreCase(file) == 0) return true;
  }
  return false;
}

}  // namespace

ProcessEnumeratorC::ProcessEnumeratorC() {
  plat::OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  // If the version cannot be read, platform_ stays 0 and nothing is loaded, so CountMatches always
  // returns 0.
  if (!plat::GetVersionExA(&version)) return;
  if (version.dwPlatformId == kVersionNt) {
    status_ = std::make_unique<DynLoadC>(StringC::FromText("psapi.dll", "ascii"), false);
    // If psapi does not load, the pointers stay null but platform_ is still set.
    // CountWithStatusLibrary then returns 0 at its first check.
    if (status_->IsLoaded()) {
      enum_processes_ = Bind<decltype(enum_processes_)>(*status_, "EnumProcesses");
      module_base_name_ = Bind<decltype(module_base_name_)>(*status_, "GetModuleBaseNameW");
      image_file_name_ = Bind<decltype(image_file_name_)>(*status_, "GetProcessImageFileNameW");
    }
    platform_ = 2;
  } else if (version.dwPlatformId == kVersionWindows9x) {
    kernel_ = std::make_unique<DynLoadC>(StringC::FromText("kernel32.dll", "ascii"), false);
    if (kernel_->IsLoaded()) {
      create_snapshot_ = Bind<decltype(create_snapshot_)>(*kernel_, "CreateToolhelp32Snapshot");
      process_first_ = Bind<decltype(process_first_)>(*kernel_, "Process32First");
      process_next_ = Bind<decltype(process_next_)>(*kernel_, "Process32Next");
    }
    platform_ = 1;
  }
}

ProcessEnumeratorC::~ProcessEnumeratorC() = default;

bool ProcessEnumeratorC::PollProcesses(const StringArrayC& names, std::uint32_t tries, bool all,
                                       bool wait_for_exit, const MatchF& callback) {
  // Terminate access is requested only when a callback will receive the handles.
  const plat::DWORD access = callback ? kQueryAccess | plat::PROCESS_TERMINATE : kQueryAccess;
  const std::uint32_t wanted = names.Count();
  bool reached = false;
  // Stops at the first try that reaches the state. With tries of 0 no look is made and the result
  // is true.
  for (std::uint32_t attempt = 0; attempt < tries && !reached; ++attempt) {
    // There is no sleep before the first look, so n tries take about n-1 seconds; for example, 3
    // tries take at least two seconds.
    if (attempt > 0) plat::Sleep(kWaitBetweenTriesMs);
    const std::uint32_t running = CountMatches(names, access, callback);
    if (wait_for_exit) {
      // Counts processes, not distinct names. For example, with names {"a.exe"} the wanted count
      // is 1, and without all the wait ends when 0 or 2 copies are running.
      reached = all ? running == 0 : running != wanted;
    } else {
      // With all, two names are satisfied by two matching processes even if both are copies of one
      // name.
      reached = all ? running == wanted : running > 0;
    }
  }
  // True means the last try did not reach the state awaited.
  return !reached;
}

bool ProcessEnumeratorC::FindRunning(const StringArrayC& names, std::uint32_t tries, bool all) {
  // With one try and all, this returns true when at least one matching process is running, because
  // only a count of 0 reaches the state.
  return PollProcesses(names, tries, all, true, nullptr);
}

std::uint32_t ProcessEnumeratorC::CountMatches(const StringArrayC& names, plat::DWORD access,
                                               const MatchF& callback) {
  if (platform_ == 2) return CountWithStatusLibrary(names, access, callback);
  if (platform_ == 1) return CountWithSnapshot(names, access, callback);
  return 0;
}

std::uint32_t ProcessEnumeratorC::CountWithStatusLibrary(const StringArrayC& names,
                                                         plat::DWORD access,
                                                         const MatchF& callback) {
  if (!enum_processes_) return 0;
  // Room for more ids until the answer leaves some to spare: a full buffer may have left
  // processes out.
  std::vector<plat::DWORD> ids(1024);
  plat::DWORD needed = 0;
  for (;;) {
    const auto bytes = static_cast<plat::DWORD>(ids.size() * sizeof(plat::DWORD));
    if (!enum_processes_(ids.data(), bytes, &needed)) return 0;
    // A needed size equal to the buffer size may mean the list was cut short. For example, exactly
    // 1024 ids (4096 bytes) doubles the buffer to 2048 ids and asks again.
    if (needed < bytes) break;
    ids.resize(ids.size() * 2);
  }
  // Keeps only the ids actually written.
  ids.resize(needed / sizeof(plat::DWORD));
  std::uint32_t count = 0;
  for (plat::DWORD id : ids) {
    // A process that cannot be opened with the requested access is neither counted nor passed on.
    // The snapshot path counts such processes.
    plat::HANDLE process = plat::OpenProcess(access, 0, id);
    if (!process) continue;
    plat::WCHAR name[kNameSize];
    // The image file name is tried first. The module base name is used when that function is
    // unbound or returns 0.
    plat::DWORD length = image_file_name_ ? image_file_name_(process, name, kNameSize) : 0;
    if (length == 0 && module_base_name_) {
      length = module_base_name_(process, nullptr, name, kNameSize);
    }
    // A length equal to the buffer size may be truncated and leaves no room for the terminator
    // written next, so the process is skipped.
    if (length > 0 && length < kNameSize) {
      name[length] = 0;
      const StringC text = StringC::FromWideText(name);
      if (Matches(names, text)) {
        ++count;
        // The handle is closed right after the callback, so the callback must not keep it.
        if (callback) callback(text, process);
      }
    }
    plat::CloseHandle(process);
  }
  return count;
}

std::uint32_t ProcessEnumeratorC::CountWithSnapshot(const StringArrayC& names, plat::DWORD access,
                                                    const MatchF& callback) {
  if (!create_snapshot_ || !process_first_ || !process_next_) return 0;
  plat::HANDLE snapshot = create_snapshot_(plat::TH32CS_SNAPPROCESS, 0);
  // Both the invalid-handle value and null are treated as failure.
  if (snapshot == plat::INVALID_HANDLE_VALUE || !snapshot) return 0;
  std::uint32_t count = 0;
  plat::PROCESSENTRY32 entry{};
  // The entry's size must be set before the first Process32First call.
  entry.dwSize = sizeof entry;
  for (bool more = process_first_(snapshot, &entry); more; more = process_next_(snapshot, &entry)) {
    const StringC text = StringC::FromText(entry.szExeFile, "system-8");
    // Every name match is counted even if the process cannot be opened. Only processes that do
    // open reach the callback.
    if (!Matches(names, text)) continue;
    ++count;
    if (!callback) continue;
    if (plat::HANDLE process = plat::OpenProcess(access, 0, entry.th32ProcessID)) {
      callback(text, process);
      plat::CloseHandle(process);
    }
  }
  plat::CloseHandle(snapshot);
  return count;
}
