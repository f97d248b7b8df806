#include "agent/driver/preference_layers.h"

#include <memory>

#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/prefs/default_builder.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_msw_preferences.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/network_builder.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/registry_layer_builders.h"
#include "common/prefs/registry_locations.h"
#include "platform/sysinfo.h"

namespace {

// Sets the value directly in the store's parameter: the driver's own facts are not subject to
// the locks of the layers.
void SetFact(env_EnvironmentI* store, const StringC& name, const StringC& value) {
  store->Get(env_EnvOptsC(name))->SetValue(value);
}

StringC Ascii(const char* text) { return StringC::FromText(text, kEncAscii); }

// The computer name in lower case; "localhost" when it cannot be read into the 16 bytes the
// longest computer name needs.
StringC MachineName() {
  char buffer[16];
  plat::DWORD size = sizeof(buffer);
  if (!plat::GetComputerNameA(buffer, &size) || size == 0) return Ascii("localhost");
  return StringC::FromText(buffer, kEncSystem8).ToLower();
}

// The facts the driver computes itself, set after every layer.
void SetComputedFacts(env_EnvironmentI* store) {
  const StringC program_directory = env_EnvDefaultBuilderC::GetProgramDirectory();
  if (!program_directory.IsEmpty()) {
    SetFact(store, PreferenceNames::ProgramPath, program_directory);
  }
  // The requester's account name in a worker run; a plain run works for nobody else.
  SetFact(store, PreferenceNames::UserAccountName, StringC());
  // The NT family always has user profiles.
  SetFact(store, PreferenceNames::MultiUserSupport, BoolToText(true));
  SetFact(store, PreferenceNames::CanModifyPrivate, BoolToText(true));
  SetFact(store, PreferenceNames::CanModifyPublic, BoolToText(true));
  SetFact(store, PreferenceNames::MachineName, MachineName());

  if (!store->Contains(PreferenceNames::UserId)) {
    SetFact(store, PreferenceNames::UserId,
            store->Find(env_EnvOptsC(PreferenceNames::UserName))->GetValue());
  }
  if (!store->Contains(PreferenceNames::MachineId)) {
    SetFact(store, PreferenceNames::MachineId,
            store->Find(env_EnvOptsC(PreferenceNames::MachineName))->GetValue());
  }
}

}  // namespace

void BuildPreferenceLayers(const zud_CommandLinePreferencesC* command_line,
                           const env_IdentityServicesC& services) {
  KRContextC* context = GetCurrentContext();
  env_EnvironmentI* store = context->GetEnvironment();
  const StringC separator;

  env_EnvDefaultBuilderC(services).Build(store);

  const StringC agent_key = GetComponentRegistryKey(Components::InstallationAgent);
  env_EnvWin32PreliminaryBuilderC(agent_key).Build(store);

  // Find, not Get: an unset location must not become an empty preference.
  const StringC global_config_source =
      store->Find(env_EnvOptsC(PreferenceNames::GlobalConfigSource))->GetValue();
  env_EnvNetworkBuilderC(global_config_source).Build(store);

  EnvMSWPreferencesC accessor(store);
  accessor.LoadComponent(Components::Root, true, separator);
  accessor.LoadComponent(Components::Common, true, separator);
  accessor.LoadComponent(Components::SecurityAgent, true, separator);

  {
    env_EnvWinLocalMachineBuilderC machine(agent_key);
    machine.Build(store);
    // Without the right to write the machine hive the key simply keeps what it held.
    machine.Save(store);
  }
  // Each policy key is asked for when its layer is applied: the alternate policy base may have
  // come from any layer before.
  env_EnvWinLocalMachineBuilderC(GetComponentPolicyKey(Components::InstallationAgent, true))
      .Build(store);

  accessor.LoadComponent(Components::Root, false, separator);
  accessor.LoadComponent(Components::Common, false, separator);

  env_EnvWinCurrentUserBuilderC(agent_key).Build(store);

  auto saver = std::make_unique<env_EnvWinCurrentUserBuilderC>(agent_key);
  delete context->GetSaveBuilder();
  context->SetSaveBuilder(saver.release());

  env_EnvWinCurrentUserBuilderC(GetComponentPolicyKey(Components::InstallationAgent, false))
      .Build(store);

  zud_EnvUserOptProcessorBuilderC(command_line).Build(store);

  SetComputedFacts(store);
}

void FlushContextPreferences() {
  KRContextC* context = GetCurrentContext();
  std::unique_ptr<env_EnvBuilderI> saver(context->GetSaveBuilder());
  if (saver == nullptr) return;
  // Cleared first: the context must never hold a saver that is gone.
  context->SetSaveBuilder(nullptr);
  saver->Save(context->GetEnvironment());
}
