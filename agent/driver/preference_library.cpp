/*
 * Starts the process's application runtime as if from a three-argument command line: the program
 * path, a fixed option and the module instance handle written as "hInstance=<number>". The kit
 * trace is the one initialiser passed, and the runtime gets the agent's program name. Once a
 * context with process information exists, the path's directory part is recorded as the program
 * directory.
 */
#include "agent/driver/preference_library.h"

#include <cstdint>
#include <string>
#include <vector>

#include "agent/driver_base/agent_build.h"
#include "common/appprefs/app_startup.h"
#include "common/kit/kit_trace.h"
#include "common/runtime/app_context.h"
#include "common/runtime/paths.h"
#include "common/runtime/process_info.h"
#include "platform/module.h"

namespace {

// The number the runtime records with the program's name.
constexpr int kApplicationNumber = 400;

}  // namespace

void InitPreferenceLibrary(const char* program_path) {
  // A null path becomes an empty first argument, and then no directory is recorded.
  const std::string path = program_path != nullptr ? program_path : "";
  const std::string instance =
      "hInstance=" +
      std::to_string(reinterpret_cast<std::intptr_t>(plat::GetModuleHandleW(nullptr)));
  std::vector<std::string> texts = {path, "-zoz", instance};
  std::vector<char*> arguments;
  // The pointers point into the strings held by texts, which are not resized afterwards; the final
  // null ends the list as argv does.
  for (std::string& text : texts) arguments.push_back(text.data());
  arguments.push_back(nullptr);
  int count = static_cast<int>(texts.size());
  const AppInitFunctionT initialisers[] = {&InitKitTrace};
  AppContextC* context =
      InitApplication(&count, arguments.data(), GetAgentBuild().program_name.c_str(),
                      kApplicationNumber, initialisers, 1);
  // Without a context or its process information nothing more is recorded.
  if (context == nullptr || context->GetProcessInfo() == nullptr) return;
  std::string directory = path;
  if (directory.empty()) return;
  GetDirectoryPart(directory.data(), nullptr, 0);
  // An empty text is ignored by the record.
  context->GetProcessInfo()->SetProgramDirectory(directory.c_str());
}
