/*
 * Tells whether a process id is live, and parses decimal process ids. ProcessIsRunning opens the
 * process only to wait on it.
 */
#include "agent/install/pkgcache/running_process.h"

#include "platform/process.h"
#include "platform/sync.h"
#include "platform/sysinfo.h"

bool ProcessIsRunning(std::uint32_t id) {
  const plat::HANDLE process = plat::OpenProcess(plat::SYNCHRONIZE, 0, id);
  if (process == nullptr) {
    // A process that exists but may not be opened still runs; only "no such process" ends it.
    return plat::GetLastError() != plat::ERROR_INVALID_PARAMETER;
  }
  // A zero-timeout wait returns WAIT_TIMEOUT only while the process has not ended.
  const bool running = plat::WaitForSingleObject(process, 0) == plat::WAIT_TIMEOUT;
  plat::CloseHandle(process);
  return running;
}

bool ParseProcessId(std::string_view text, std::uint32_t* id) {
  if (text.empty() || text.size() > 10 || text[0] == '0') return false;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Ten digits can reach 9999999999, so "4294967296" passes the digit checks but is refused here.
  if (value > 0xFFFFFFFFu) return false;
  *id = static_cast<std::uint32_t>(value);
  return true;
}
