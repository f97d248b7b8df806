// What an agent program's entry records about itself before anything else: its instance, its
// long path, its name (the file name without ".exe") and its folder (SetModuleDirectory).
#pragma once

#include <string>

#include "platform/module.h"

struct ProgramFactsC {
  plat::HINSTANCE instance = nullptr;
  std::string module_path;
  std::string name;
};

ProgramFactsC TakeProgramFacts();
