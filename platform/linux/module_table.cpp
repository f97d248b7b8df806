// The Windows system libraries the system binds at run time, with the exports it looks up. Adding
// a function is one line in its module's table; adding a module is one table and one line below.
#include "platform/linux/module_internal.h"
#include "platform/locale.h"
#include "platform/module_list.h"
#include "platform/sync.h"
#include "platform/sysinfo.h"

namespace plat::module_internal {

const BuiltinModule* BuiltinModules(std::size_t* count) {
  static const BuiltinExport kKernel32[] = {
      {"FlsAlloc", ExportOf(&FlsAlloc)},
      {"FlsFree", ExportOf(&FlsFree)},
      {"FlsGetValue", ExportOf(&FlsGetValue)},
      {"FlsSetValue", ExportOf(&FlsSetValue)},
      {"GetNativeSystemInfo", ExportOf(&GetNativeSystemInfo)},
      {"GetSystemDefaultUILanguage", ExportOf(&GetSystemDefaultUILanguage)},
      {"GetUserDefaultUILanguage", ExportOf(&GetUserDefaultUILanguage)},
      {"GetThreadUILanguage", ExportOf(&GetThreadUILanguage)},
      {"SetThreadUILanguage", ExportOf(&SetThreadUILanguage)},
      {"CreateToolhelp32Snapshot", ExportOf(&CreateToolhelp32Snapshot)},
      {"Module32First", ExportOf(&Module32First)},
      {"Module32Next", ExportOf(&Module32Next)},
  };
  static const BuiltinExport kPsapi[] = {
      {"EnumProcessModules", ExportOf(&EnumProcessModules)},
      {"GetModuleBaseNameA", ExportOf(&GetModuleBaseNameA)},
      {"GetModuleBaseNameW", ExportOf(&GetModuleBaseNameW)},
  };
  static const BuiltinModule kModules[] = {
      {"kernel32.dll", kKernel32, std::size(kKernel32)},
      // Loaded in every process; only its resources are asked for.
      {"ntdll.dll", nullptr, 0},
      {"psapi.dll", kPsapi, std::size(kPsapi)},
  };
  *count = std::size(kModules);
  return kModules;
}

}  // namespace plat::module_internal
