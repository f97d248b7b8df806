// The entry of upgradesvc: the process-wide services in their order, the preference store, the
// upgrade pipe and the work, then the run.
#include <memory>
#include <string>

#include "common/prefs/env_environment.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/process_services.h"
#include "platform/module.h"
#include "platform/process.h"
#include "programs/upgradesvc/run_upgrade.h"
#include "programs/upgradesvc/system_state.h"
#include "programs/upgradesvc/upgrade_pipe.h"

namespace {

// The command line after the program's name, as WinMain receives it.
std::string ArgumentsText() {
  const std::string text = plat::GetCommandLineA();
  std::size_t start = 0;
  if (!text.empty() && text[0] == '"') {
    const std::size_t close = text.find('"', 1);
    start = close == std::string::npos ? text.size() : close + 1;
  } else {
    start = text.find_first_of(" \t");
    if (start == std::string::npos) start = text.size();
  }
  start = text.find_first_not_of(" \t", start);
  return start == std::string::npos ? std::string() : text.substr(start);
}

}  // namespace

int main() {
  std::unique_ptr<env_EnvironmentC> base_store;
  int code = 0;
  {
    ProcessServicesC services;
    base_store = std::make_unique<env_EnvironmentC>();
    GetCurrentContext()->SetEnvironment(base_store.get());
    UpgradePipeC pipe;
    SystemStateC system_state;
    UpgradeWorkC work;
    work.system_state = &system_state;
    const std::string arguments = ArgumentsText();
    code = RunUpgrade(plat::GetModuleHandleA(nullptr), arguments.c_str(), &work, &pipe);
  }
  plat::ExitProcess(static_cast<plat::UINT>(code));
}
