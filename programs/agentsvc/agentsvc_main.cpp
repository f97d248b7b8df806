// The entry of agentsvc: the process-wide services in their order, then the service or a worker,
// as the command line asks.
#include <memory>
#include <string>
#include <vector>

#include "agent/download/client/net_prefs.h"
#include "agent/driver/program_facts.h"
#include "agent/driver_base/agent_build.h"
#include "common/confvar/conf_var.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/process_services.h"
#include "common/runtime/program_arguments.h"
#include "platform/process.h"
#include "programs/agentsvc/service_host.h"
#include "programs/agentsvc/service_pipe.h"
#include "programs/agentsvc/worker_mode.h"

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

    const ProgramFactsC program = TakeProgramFacts();
    std::vector<std::string> arguments = ProgramArgumentVector(program.module_path);
    code = ChooseAgentsvcMode(arguments).worker ? RunWorkerMode(std::move(arguments))
                                                : RunServiceMode(arguments);
  }
  plat::ExitProcess(static_cast<plat::UINT>(code));
}
