/*
 * Test helpers: RawPreference reads a preference's text from the current context's environment,
 * and RecordingManagerC serves its own inform, progress and log interactions while noting each id
 * asked for and each interface id given back.
 */
#include "agent/install/testing/install_test_util.h"

#include "common/foundation/encoding_names.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"

namespace install_testing {

std::string RawPreference(const char* name) {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  const StringC text = StringC::FromText(name, kEncSystem8);
  // A missing preference reads as "<missing>", so a test can tell it apart from one that is set.
  if (!preferences.ExistsByName(text)) return "<missing>";
  return Sys8StringBufC(preferences.GetValueByName(text, false)).Text();
}

ngi_InteractionI* RecordingManagerC::GetInteraction(std::int32_t id) {
  // The id is recorded before the switch, so an id with no interaction here is noted too and gets
  // null.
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
  if (interaction != nullptr) returned.push_back(interaction->GetInterfaceId());
}

}  // namespace install_testing
