/*
 * Looks interactions up by id among the manager's seven fixed members and passes window messages
 * to the platform's translate and dispatch calls.
 */
#include "agent/ui/windowless_manager.h"

#include "platform/ui.h"

ngi_InteractionManagerC::ngi_InteractionManagerC(std::uint32_t level) : level_(level) {}

ngi_InteractionI* ngi_InteractionManagerC::GetInteraction(std::int32_t interface_id) {
  return OwnInteractionOfId(
      interface_id, {&inform_, &query_, &auth_request_, &file_system_, &log_, &progress_, &image_});
}

void ngi_InteractionManagerC::DispatchMessage(const plat::MSG* message) {
  plat::TranslateMessage(message);
  plat::DispatchMessageA(message);
}
