/*
 * Reports the calling thread's recorded errors through the current manager's inform interaction,
 * then gives the interaction back.
 */
#include "agent/install/fatal_error_hook.h"

#include "common/interact_api/interaction_manager.h"
#include "common/interact_api/interactions.h"
#include "common/prefs/kit_context.h"

bool FatalErrorHook() {
  ngi_InteractionManagerI* manager = GetCurrentContext()->GetInteractionManager();
  // Every path returns true, with or without a manager or an interaction.
  if (manager == nullptr) return true;
  ngi_InteractionI* interaction = manager->GetInteraction(InteractionIdInform);
  if (interaction == nullptr) return true;
  static_cast<ngi_InformInteractionI*>(interaction)
      ->ReportThreadError(nullptr, 0, nullptr, nullptr, nullptr);
  manager->ReleaseInteraction(interaction);
  return true;
}
