#include "agent/driver/preference_layers.h"

#include <memory>

#include "agent/desktop/program_menu_probe.h"
#include "agent/driver/run_log_frame.h"
#include "agent/driver_base/access_rights.h"
#include "agent/driver_base/agent_build.h"
#include "agent/driver_base/machine_preferences.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/text_conversions.h"
#include "common/kit/file_helpers.h"
#include "common/kit/variables.h"
#include "common/log/log_manager.h"
#include "common/prefs/default_builder.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_msw_preferences.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/network_builder.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/registry_layer_builders.h"
#include "common/prefs/registry_locations.h"
#include "common/svc_api/client_proxy.h"

namespace {

constexpr std::uint32_t kGlobalConfigSourceMessage = 0xE00200CA;
constexpr char kGlobalConfigSourceText[] = "\1\1i\1Global Config Source File Path: %1$s";

// Sets the value directly in the store's parameter: the driver's own facts are not subject to
// the locks of the layers.
void SetFact(env_EnvironmentI* store, const StringC& name, const StringC& value) {
  store->Get(env_EnvOptsC(name))->SetValue(value);
}

// The facts the driver computes itself, set after every layer.
void SetComputedFacts(env_EnvironmentI* store) {
  // The directory the entry recorded; a process whose entry recorded none (a test) has its
  // program's own.
  StringC program_directory = StringC::FromText(GetModuleDirectory(), kEncSystem8);
  if (program_directory.IsEmpty())
    program_directory = env_EnvDefaultBuilderC::GetProgramDirectory();
  if (!program_directory.IsEmpty()) {
    SetFact(store, PreferenceNames::ProgramPath, program_directory);
  }
  // The requester's account in a worker run; the desktop build works for the logged-on user.
  const std::string account =
      IsDesktopBuild() ? GetAgentBuild().logged_on_user : GetRequesterAccountName();
  SetFact(store, PreferenceNames::UserAccountName, StringC::FromText(account.c_str(), kEncSystem8));
  SetFact(store, PreferenceNames::MultiUserSupport, BoolToText(AreUserProfilesEnabled()));
  // The desktop build asks whether its user may change the machine's program menu.
  SetFact(store, PreferenceNames::CanModifyPrivate,
          BoolToText(IsDesktopBuild() ? ProbeProgramMenu() : DefaultCanModifyPrivate()));
  SetFact(store, PreferenceNames::CanModifyPublic, BoolToText(DefaultCanModifyPublic()));
  SetFact(store, PreferenceNames::MachineName,
          StringC::FromText(GetMachineName().c_str(), kEncSystem8));

  if (!store->Contains(PreferenceNames::UserId)) {
    SetFact(store, PreferenceNames::UserId,
            store->Find(env_EnvOptsC(PreferenceNames::UserName))->GetValue());
  }
  if (!store->Contains(PreferenceNames::MachineId)) {
    SetFact(store, PreferenceNames::MachineId,
            store->Find(env_EnvOptsC(PreferenceNames::MachineName))->GetValue());
  }
}

// The network preference file the run read, in the log.
void LogGlobalConfigSource(const StringC& path) {
  if (path.IsEmpty()) return;
  LogSeparatorLine();
  GetLogManager()->LogMessage('V', 0, kGlobalConfigSourceMessage, kGlobalConfigSourceText,
                              Sys8StringBufC(path).Text());
}

// A run that must verify trust or signatures uses the trust database and not the catalogue
// signatures, locked so.
void ApplyVerifyTrustOrSign(env_EnvironmentI* store) {
  if (!ParseBoolText(store->Find(env_EnvOptsC(PreferenceNames::VerifyTrustOrSign))->GetValue(),
                     false)) {
    return;
  }
  SetFact(store, PreferenceNames::UseTrustDatabase, BoolToText(true));
  SetFact(store, FromAscii("UseTrustDatabaseFxd"), BoolToText(true));
  SetFact(store, PreferenceNames::VerifyCatalogSigned, BoolToText(false));
  SetFact(store, FromAscii("VerifyCatalogSignedFxd"), BoolToText(true));
}

}  // namespace

void BuildPreferenceLayers(const zud_UserOptionsProcessorI* command_line,
                           const env_IdentityServicesC& services) {
  KRContextC* context = GetCurrentContext();
  env_EnvironmentI* store = context->GetEnvironment();
  const StringC separator;

  env_EnvDefaultBuilderC(services).Build(store);
  SetFact(store, PreferenceNames::SelfUpdateURL,
          StringC::FromText(GetAgentBuild().self_update_url.c_str(), kEncSystem8));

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
  // What a requester without administrators' rights may not choose keeps the machine's values.
  CaptureMachinePreferences(store);

  {
    // The user's hive is read as the user: in a worker run, the requester.
    env_ImpersonationC impersonation(services);
    accessor.LoadComponent(Components::Root, false, separator);
    accessor.LoadComponent(Components::Common, false, separator);

    env_EnvWinCurrentUserBuilderC(agent_key).Build(store);

    auto saver = std::make_unique<env_EnvWinCurrentUserBuilderC>(agent_key);
    delete context->GetSaveBuilder();
    context->SetSaveBuilder(saver.release());

    env_EnvWinCurrentUserBuilderC(GetComponentPolicyKey(Components::InstallationAgent, false))
        .Build(store);
  }

  zud_EnvUserOptProcessorBuilderC(command_line).Build(store);
  RestoreMachinePreferences(store);

  SetComputedFacts(store);
  LogGlobalConfigSource(global_config_source);
  ApplyVerifyTrustOrSign(store);
}

env_IdentityServicesC WorkerRunIdentityServices() {
  env_IdentityServicesC services = env_PlainRunIdentityServices();
  services.ImpersonateClient = [] {
    if (svc_ClientProxyI* proxy = GetCurrentContext()->GetClientProxy()) {
      (void)proxy->ImpersonateClient();
    }
  };
  services.Revert = [] {
    if (svc_ClientProxyI* proxy = GetCurrentContext()->GetClientProxy()) (void)proxy->Revert();
  };
  services.GetRequesterEnvironmentVariable = &GetRequesterEnvironmentVariable;
  return services;
}

void FlushContextPreferences() {
  KRContextC* context = GetCurrentContext();
  std::unique_ptr<env_EnvBuilderI> saver(context->GetSaveBuilder());
  if (saver == nullptr) return;
  // Cleared first: the context must never hold a saver that is gone.
  context->SetSaveBuilder(nullptr);
  saver->Save(context->GetEnvironment());
}
