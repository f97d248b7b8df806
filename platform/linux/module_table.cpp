// The Windows system libraries the system binds at run time, with the exports it looks up. Adding
// a function is one line in its module's table; adding a module is one table and one line below.
#include "platform/linux/module_internal.h"
#include "platform/sync.h"
#include "platform/sysinfo.h"

namespace plat::module_internal {

const BuiltinModule* BuiltinModules(std::size_t* count) {
  static const BuiltinExport kKernel32[] = {
      {"FlsAlloc", ExportOf(&FlsAlloc)},
      {"FlsFree", ExportOf(&FlsFree)},
      {"FlsGetValue", ExportOf(&FlsGetValue)},
      {"FlsSetValue", ExportOf(&FlsSetValue)},
      {"FlsAlloc", ExportOf(&FlsAlloc)},
      {"FlsFree", ExportOf(&FlsFree)},
      {"FlsGetValue", ExportOf(&FlsGetValue)},
      {"FlsSetValue", ExportOf(&FlsSetValue)},
      {"GetNativeSystemInfo", ExportOf(&GetNativeSystemInfo)},
  };
  static const BuiltinModule kModules[] = {
      {"kernel32.dll", kKernel32, std::size(kKernel32)},
  };
  *count = std::size(kModules);
  return kModules;
}

}  // namespace plat::module_internal
