// The entry of agentsvc: the process-wide services in their order, then the service or a worker,
// as the command line asks.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/download/client/net_prefs.h"
#include "agent/driver_base/agent_build.h"
#include "common/confvar/conf_var.h"
#include "common/identity/user_token.h"
#include "common/kit/file_helpers.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/paths.h"
#include "common/runtime/process_services.h"
#include "common/runtime/split_text.h"
#include "platform/module.h"
#include "platform/process.h"
#include "programs/agentsvc/service_host.h"
#include "programs/agentsvc/service_pipe.h"
#include "programs/agentsvc/worker_mode.h"

namespace {

// What the process was started as: its instance, its program name and folder.
struct ProgramFactsC {
  plat::HINSTANCE instance = nullptr;
  std::string name;  // the file name without ".exe"
};

// The command line after the program's name, split at blanks, tabs and line ends outside double
// quotes, behind the program's own long path.
std::vector<std::string> ArgumentVector(const std::string& module_path) {
  std::string text = plat::GetCommandLineA();
  std::size_t start = 0;
  if (!text.empty() && text[0] == '"') {
    const std::size_t close = text.find('"', 1);
    start = close == std::string::npos ? text.size() : close + 1;
  } else {
    start = text.find_first_of(" \t");
    if (start == std::string::npos) start = text.size();
  }
  // As WinMain's command line, the arguments start at their first character.
  start = text.find_first_not_of(" \t", start);
  if (start == std::string::npos) start = text.size();
  std::vector<char> rest(text.begin() + static_cast<std::ptrdiff_t>(start), text.end());
  rest.push_back('\0');
  std::vector<std::string> arguments{module_path};
  // Every piece takes at least one character and its separator, so this always suffices.
  std::vector<char*> pieces(rest.size() + 1, nullptr);
  int count = 0;
  if (SplitQuotedArguments(&count, pieces.data(), pieces.size(), " \t\n", rest.data()) < 0) {
    return arguments;
  }
  for (int i = 0; i < count; ++i) arguments.emplace_back(pieces[static_cast<std::size_t>(i)]);
  return arguments;
}

}  // namespace

int main() {
  // The base preference store, for the whole run: as the process ends it is still the context's
  // store, also while the process object's services end.
  std::unique_ptr<env_EnvironmentC> base_store;
  int code = 0;
  {
    ProcessServicesC services;
    base_store = std::make_unique<env_EnvironmentC>();
    GetCurrentContext()->SetEnvironment(base_store.get());
    GetServicePipe().ReserveSpareMemory();
    InstallOutOfMemoryHandler();
    SetAgentBuild(ServiceBuildSettings());
    ConfigurationI* configuration = GetConfiguration(1);
    if (configuration) configuration->GetRegistry();
    // The suite's registry schema, from the alternate hives stored at start-up.
    BuildConfVarSchema();
    // The download client's trace flags, from the process environment.
    InitZudTrace();

    ProgramFactsC program;
    program.instance = plat::GetModuleHandleA(nullptr);
    const std::unique_ptr<char[]> module_path = GetModuleLongPath(program.instance);
    std::vector<char> base_name(std::strlen(module_path.get()) + 1);
    if (GetBaseNameWithoutSuffix(module_path.get(), base_name.data(), base_name.size(), ".exe")) {
      program.name = base_name.data();
    }
    std::vector<char> folder(std::strlen(module_path.get()) + 2);
    std::strcpy(folder.data(), module_path.get());
    if (GetDirectoryPart(folder.data(), nullptr, folder.size())) SetModuleDirectory(folder.data());

    std::vector<std::string> arguments = ArgumentVector(module_path.get());
    code = ChooseAgentsvcMode(arguments).worker ? RunWorkerMode(std::move(arguments))
                                                : RunServiceMode(arguments);
  }
  plat::ExitProcess(static_cast<plat::UINT>(code));
}
