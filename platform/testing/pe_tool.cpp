/*
 * Makes a resource-only DLL from a resource script with the architecture-prefixed MinGW windres
 * and ld. It returns the DLL's path, or an empty string with the reason in *message.
 */
#include "platform/testing/pe_tool.h"

#include <fstream>

#include "platform/testing/run_program.h"

namespace plat::testing {

std::string MakePeDll(const std::string& arch, const std::string& script,
                      const std::string& directory, const std::string& name, std::string* message) {
  // For arch "i686", these are i686-w64-mingw32-windres and i686-w64-mingw32-ld.
  const std::string windres = arch + "-w64-mingw32-windres";
  const std::string ld = arch + "-w64-mingw32-ld";
  if (!HaveProgram(windres) || !HaveProgram(ld)) {
    *message = windres + " or " + ld + " is not installed (Debian: binutils-mingw-w64)";
    return {};
  }
  const std::string rc = directory + "/" + name + ".rc";
  const std::string object = directory + "/" + name + ".o";
  const std::string dll = directory + "/" + name + ".dll";
  {
    // Scoped so the file is closed and flushed before windres reads it.
    std::ofstream out(rc, std::ios::binary | std::ios::trunc);
    out << script;
    if (!out) {
      *message = "cannot write " + rc;
      return {};
    }
  }
  // "cat" stands in for the C preprocessor, which the scripts do not need.
  auto compiled = RunProgram({windres, "--preprocessor=cat", "-i", rc, "-o", object});
  if (!compiled || compiled->exit_code != 0) {
    *message = windres + " failed: " + (compiled ? compiled->err : std::string("not started"));
    return {};
  }
  // The object holds only resources, so the DLL is linked with entry 0 instead of an entry
  // function.
  auto linked = RunProgram({ld, "--dll", "-e", "0", "-o", dll, object});
  if (!linked || linked->exit_code != 0) {
    *message = ld + " failed: " + (linked ? linked->err : std::string("not started"));
    return {};
  }
  return dll;
}

}  // namespace plat::testing
