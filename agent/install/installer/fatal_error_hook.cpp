/*
 * Has the inform interaction borrowed from the manager show the calling thread's recorded errors,
 * then gives the interaction back.
 */
#include "agent/install/installer/fatal_error_hook.h"

#include "common/interact_api/interaction_manager.h"
#include "common/interact_api/interactions.h"

void InformFatalErrorReporterC::OnFatalError() {
  if (manager_ == nullptr) return;
  ngi_InteractionI* interaction = manager_->GetInteraction(InteractionIdInform);
  if (interaction == nullptr) return;
  static_cast<ngi_InformInteractionI*>(interaction)
      ->ReportThreadError(nullptr, 0, nullptr, nullptr, nullptr);
  manager_->ReleaseInteraction(interaction);
}
