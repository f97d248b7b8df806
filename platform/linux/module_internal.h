// The built-in stand-ins for Windows system libraries: one table per module of exported names and
// our own implementations. Only platform/linux/ includes this.
#pragma once

#include <cstddef>

#include "platform/module.h"

namespace plat::module_internal {

struct BuiltinExport {
  const char* name;
  FARPROC address;
};

struct BuiltinModule {
  const char* name;  // lower case, with ".dll"
  const BuiltinExport* exports;
  std::size_t export_count;
};

// The table of built-in modules (module_table.cpp); lives until the process ends.
const BuiltinModule* BuiltinModules(std::size_t* count);

// An export address of any function, for the tables.
template <typename Result, typename... Args>
FARPROC ExportOf(Result (*function)(Args...)) {
  return reinterpret_cast<FARPROC>(function);
}

}  // namespace plat::module_internal

#include <string>
#include <string_view>

#include "platform/error.h"

namespace plat::module_internal {

// The Linux file of a Windows path as GetModuleFileName reports it: the mapped path when it
// exists, else for "...\name.exe" the program file "name", for "...\name.dll" "libname.so" or
// "name.so" (the name as given, then in lower case) in the same folder. False with the last
// error's code in *error when there is no such file.
bool ModuleFileOfWindowsPath(std::u16string_view path, std::string* linux_path, DWORD* error);

// Whether machine.conf's `absent` list names the module (a name as LoadLibrary takes it) or, with
// an export name, the module or that export of it. Also what the layer's own stand-ins of
// optional system parts (CryptoAPI provider types) ask.
bool IsAbsentByMachineConf(const char* module, const char* export_name);

}  // namespace plat::module_internal
