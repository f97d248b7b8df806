// The entry of agentgui, the desktop build of the installation agent: it runs the agent's main run
// in its own process when it holds the machine's rights; a user who does not asks the agent's
// service for the run and serves its worker with what is the user's own (service_request.h).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "agent/download/client/net_prefs.h"
#include "agent/driver/main_run.h"
#include "agent/driver/preference_layers.h"
#include "agent/driver/preference_library.h"
#include "agent/driver/program_facts.h"
#include "agent/driver/user_interface.h"
#include "agent/driver_base/agent_build.h"
#include "agent/driver_base/command_line_processor.h"
#include "agent/objectmodel/callouts/agent_classes.h"
#include "agent/objectmodel/objects/class_server.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "common/confvar/conf_var.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/process_services.h"
#include "common/runtime/program_arguments.h"
#include "platform/process.h"
#include "programs/agentgui/desktop_services.h"
#include "programs/agentgui/desktop_start.h"
#include "programs/agentgui/service_request.h"

namespace {

// The run asked of the service: its exit code, or -1 with what failed on the error output.
int RunThroughTheService() {
  const ServiceRunC run = RequestRunFromService(ProgramArgumentText());
  if (!run.ran) std::fprintf(stderr, "agentgui: no run: %s\n", run.why_not.c_str());
  return run.ran ? run.exit_code : -1;
}

}  // namespace

int main() {
  std::unique_ptr<env_EnvironmentC> base_store;
  int code = 0;
  if (!HoldsTheMachinesRights()) {
    ProcessServicesC services;
    code = RunThroughTheService();
  } else {
    ProcessServicesC services;
    // 1. The entry's preference store in the current context.
    base_store = std::make_unique<env_EnvironmentC>();
    GetCurrentContext()->SetEnvironment(base_store.get());
    // No handler for failed allocations: the run-time library's default stands.
    SetAgentBuild(DesktopBuildSettings(GetCurrentUserName()));
    ConfigurationI* configuration = GetConfiguration(1);
    if (configuration) configuration->GetRegistry();
    BuildConfVarSchema();
    InitZudTrace();

    // 2. and 3. The program's facts and its argument vector.
    const ProgramFactsC program = TakeProgramFacts();
    const std::string argument_text = ProgramArgumentText();
    std::vector<std::string> arguments = ArgumentVectorOf(program.module_path, argument_text);
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
    pointers.push_back(nullptr);

    // 4. to 6.
    (void)InitializeComRegistry(nullptr, -1);
    InitPreferenceLibrary(program.module_path.c_str());
    auto processor = std::make_unique<zud_CommandLineProcessorC>(
        static_cast<std::int32_t>(arguments.size()), pointers.data());
    BuildPreferenceLayers(processor.get(), env_PlainRunIdentityServices());
    // A log manager made while the layers were read knows none of the log's settings: the run's
    // manager is made afresh from the layered ones.
    ReleaseLogManager(true);

    // 7. and 8.
    StartDesktopTracing();
    ApplyLowProfile();

    // 9. to 11.
    SetUpUserInterface();
    auto class_server = std::make_unique<ComServerC>(GetAgentClassList());
    SetCurrentClassServer(class_server.get());
    code = RunInstallationAgent(argument_text, processor.get(), arguments);

    // 12.
    SetCurrentClassServer(nullptr);
    class_server.reset();
    TearDownUserInterface();
    (void)UninitializeComRegistry();
    FlushContextPreferences();
    delete GetCurrentContext();
    processor.reset();
  }
  plat::ExitProcess(static_cast<plat::UINT>(code));
}
