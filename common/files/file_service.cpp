#include "common/files/file_service.h"

#include <atomic>

#include "common/files/local_file_service.h"

namespace {

std::atomic<FileServiceI*> g_installed{nullptr};

}  // namespace

FileServiceI* GetFileService() {
  FileServiceI* service = g_installed.load();
  if (service) return service;
  // Made on first use (the agent's main thread asks first) and destroyed at process exit, which
  // deletes the temporary files registered with it.
  static FlnFileServiceC local_service;
  FileServiceI* expected = nullptr;
  g_installed.compare_exchange_strong(expected, &local_service);
  return g_installed.load();
}

FileServiceI* SetFileService(FileServiceI* service) { return g_installed.exchange(service); }
