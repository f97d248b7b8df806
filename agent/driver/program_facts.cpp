/*
 * Fills a program's facts from its own module: the instance handle, its long path and its name
 * without ".exe", and records the path's directory as the module directory.
 */
#include "agent/driver/program_facts.h"

#include <cstring>
#include <memory>
#include <vector>

#include "common/identity/user_token.h"
#include "common/kit/file_helpers.h"
#include "common/runtime/paths.h"

ProgramFactsC TakeProgramFacts() {
  ProgramFactsC program;
  program.instance = plat::GetModuleHandleA(nullptr);
  const std::unique_ptr<char[]> module_path = GetModuleLongPath(program.instance);
  program.module_path = module_path.get();
  // Buffers sized from the path hold any part of it plus the terminator.
  std::vector<char> base_name(program.module_path.size() + 1);
  // When the base name cannot be taken, name stays empty.
  if (GetBaseNameWithoutSuffix(module_path.get(), base_name.data(), base_name.size(), ".exe")) {
    program.name = base_name.data();
  }
  std::vector<char> folder(program.module_path.size() + 2);
  std::strcpy(folder.data(), module_path.get());
  if (GetDirectoryPart(folder.data(), nullptr, folder.size())) SetModuleDirectory(folder.data());
  return program;
}
