// Whether named programs run: the machine's processes listed through the process-status library
// (or, where only that is offered, the kernel's tool-help snapshot), both bound at run time, and
// polled a number of times one second apart until the named programs have appeared or gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "common/foundation/arrays.h"
#include "common/foundation/string_handle.h"
#include "common/runtime/dyn_load.h"
#include "platform/module_list.h"
#include "platform/process.h"
#include "platform/process_list.h"

class ProcessEnumeratorC {
 public:
  // Gets the matching process's name and a handle to it (closed afterwards).
  using MatchF = std::function<void(const StringC& name, plat::HANDLE process)>;

  ProcessEnumeratorC();
  ~ProcessEnumeratorC();
  ProcessEnumeratorC(const ProcessEnumeratorC&) = delete;
  ProcessEnumeratorC& operator=(const ProcessEnumeratorC&) = delete;

  // Looks up to `tries` times (one second apart) whether the state awaited is reached: with
  // wait_for_exit, that no named program runs any more (all) or that the number of matching
  // processes differs from the number of names; otherwise that every name (all) or one name
  // matches. True when the last try did not reach it. Every match goes to the callback.
  bool PollProcesses(const StringArrayC& names, std::uint32_t tries, bool all, bool wait_for_exit,
                     const MatchF& callback);
  // PollProcesses waiting for exit without a callback: with one try and all, true while a named
  // program runs.
  bool FindRunning(const StringArrayC& names, std::uint32_t tries, bool all);

  // 2 for the process-status library, 1 for the tool-help snapshot, 0 when neither was bound.
  int Platform() const { return platform_; }

 private:
  // The matching processes of one look.
  std::uint32_t CountMatches(const StringArrayC& names, plat::DWORD access, const MatchF& callback);
  std::uint32_t CountWithStatusLibrary(const StringArrayC& names, plat::DWORD access,
                                       const MatchF& callback);
  std::uint32_t CountWithSnapshot(const StringArrayC& names, plat::DWORD access,
                                  const MatchF& callback);

  std::unique_ptr<DynLoadC> kernel_;
  std::unique_ptr<DynLoadC> status_;
  decltype(&plat::CreateToolhelp32Snapshot) create_snapshot_ = nullptr;
  decltype(&plat::Process32First) process_first_ = nullptr;
  decltype(&plat::Process32Next) process_next_ = nullptr;
  decltype(&plat::EnumProcesses) enum_processes_ = nullptr;
  decltype(&plat::GetModuleBaseNameW) module_base_name_ = nullptr;
  decltype(&plat::GetProcessImageFileNameW) image_file_name_ = nullptr;
  int platform_ = 0;
};
