/*
 * Backs the shared test helpers: reading a preference's raw text, the recording manager's
 * bookkeeping of interactions taken and given back, and an ended process id taken from a shell
 * that prints its own pid.
 */
#include "agent/install/installer/testing/install_test_util.h"

#include <chrono>
#include <optional>

#include "common/foundation/encoding_names.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "platform/testing/run_program.h"

namespace install_testing {

std::string RawPreference(const char* name) {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  const StringC text = StringC::FromText(name, kEncSystem8);
  if (!preferences.ExistsByName(text)) return "<missing>";
  return Sys8StringBufC(preferences.GetValueByName(text, false)).Text();
}

// Every id asked for is recorded, unknown ones too, which get null.
ngi_InteractionI* RecordingManagerC::GetInteraction(std::int32_t id) {
  taken.push_back(id);
  switch (id) {
    case InteractionIdInform:
      return &inform;
    case InteractionIdProgress:
      return &progress;
    case InteractionIdLog:
      return &log;
    default:
      return nullptr;
  }
}

void RecordingManagerC::ReleaseInteraction(ngi_InteractionI* interaction) {
  // Null releases leave no entry, so returned may be shorter than taken.
  if (interaction != nullptr) returned.push_back(interaction->GetInterfaceId());
}

std::uint32_t EndedProcessId() {
  const std::optional<plat::testing::ProgramResult> shell =
      plat::testing::RunProgram({"sh", "-c", "echo $$"}, std::string(), std::chrono::seconds(30));
  // A failed or non-zero run yields 0; otherwise stoul parses the printed pid, stopping at the
  // trailing newline.
  if (!shell.has_value() || shell->exit_code != 0) return 0;
  return static_cast<std::uint32_t>(std::stoul(shell->out));
}

}  // namespace install_testing
