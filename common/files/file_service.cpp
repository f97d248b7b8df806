#include "common/files/file_service.h"

#include <atomic>

#include "common/files/local_file_service.h"
#include "common/runtime/process_services.h"

namespace {

std::atomic<FileServiceI*> g_installed{nullptr};

constinit ProcessServiceKeyT kLocalFileServiceKey{"local file service"};

}  // namespace

FileServiceI* GetFileService() {
  FileServiceI* service = g_installed.load();
  if (service) return service;
  // Made on first use (the agent's main thread asks first) and destroyed with the process object,
  // which deletes the temporary files registered with it.
  return &ProcessServicesC::Get<FlnFileServiceC>(kLocalFileServiceKey);
}

FileServiceI* SetFileService(FileServiceI* service) {
  // The local service is never stored as installed: it ends with its process object.
  FileServiceI* local =
      ProcessServicesC::CurrentOrStanding().FindValue<FlnFileServiceC>(kLocalFileServiceKey);
  FileServiceI* before = g_installed.exchange(service == local ? nullptr : service);
  return before != nullptr ? before : local;
}
