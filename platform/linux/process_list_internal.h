// The kernel's process table as the process-listing calls and the tool-help snapshot see it. Only
// platform/linux/ includes this.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/process_list.h"

namespace plat::process_list_internal {

// One process as a tool-help snapshot lists it.
struct ProcessRecord {
  DWORD id = 0;
  DWORD parent_id = 0;
  DWORD threads = 0;
  std::u16string exe_file;  // the image's file name, else the kernel's short name
};

// Every process of the kernel's table, in ascending order of id.
std::vector<ProcessRecord> RunningProcesses();

// The Windows path of a process's image (see platform/process_list.h): 0, or ERROR_ACCESS_DENIED
// when the caller may not read it (or it has none), ERROR_INVALID_PARAMETER when the process has
// ended.
DWORD ImagePathOfProcess(DWORD id, std::u16string* path);

// The id behind a process handle that holds the access rights: the calling process's pseudo
// handle or a handle from OpenProcess or CreateProcessW. 0 with ERROR_INVALID_HANDLE for anything
// else, ERROR_ACCESS_DENIED for a handle without those rights.
DWORD ProcessIdWithAccess(HANDLE process, DWORD access);

// ImagePathOfProcess for the process behind a handle that holds the access rights (0 and the
// last error set as ProcessIdWithAccess does). A process found without a program file (a kernel
// thread, or one that has ended and not been reaped) never gains one: its handle remembers that,
// and later calls answer without asking the kernel again.
DWORD ImagePathOfHandle(HANDLE process, DWORD access, std::u16string* path);

// The process part of a tool-help snapshot: the records taken when it was made, and the position
// of the walk. The snapshot's handle object derives from it (platform/linux/module_list.cpp), and
// Process32First/Next find it there.
class ProcessWalk {
 public:
  explicit ProcessWalk(std::vector<ProcessRecord> processes) : processes_(std::move(processes)) {}
  virtual ~ProcessWalk() = default;

  // The record at the position (first: from the start again); false after the last.
  bool Next(bool first, ProcessRecord* record);

 private:
  std::mutex lock_;
  std::vector<ProcessRecord> processes_;
  std::size_t next_ = 0;
};

}  // namespace plat::process_list_internal
