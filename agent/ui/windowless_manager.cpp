#include "agent/ui/windowless_manager.h"

#include "platform/ui.h"

ngi_InteractionManagerC::ngi_InteractionManagerC(std::uint32_t level) : level_(level) {}

ngi_InteractionI* ngi_InteractionManagerC::GetInteraction(std::int32_t interface_id) {
  switch (interface_id) {
    case InteractionIdInform:
      return &inform_;
    case InteractionIdQuery:
      return &query_;
    case InteractionIdAuthRequest:
      return &auth_request_;
    case InteractionIdFileSystem:
      return &file_system_;
    case InteractionIdLog:
      return &log_;
    case InteractionIdProgress:
      return &progress_;
    case InteractionIdImage:
      return &image_;
    default:
      return nullptr;
  }
}

void ngi_InteractionManagerC::DispatchMessage(const plat::MSG* message) {
  plat::TranslateMessage(message);
  plat::DispatchMessageA(message);
}
