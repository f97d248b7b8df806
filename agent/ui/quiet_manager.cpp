/*
 * Answers the agent's interaction requests without showing anything: credential requests draw only
 * on saved entries. The manager hands out its own interactions by id, and passes the tray icon and
 * window messages to an optional outer manager that it owns. The constructor wires every
 * interaction to one string manager and log, then loads the message catalogue.
 */
#include "agent/ui/quiet_manager.h"

#include <string>

bool ngq_AuthRequestInteractionC::AskCredentials(char* user, std::uint32_t user_size,
                                                 char* password, std::uint32_t password_size,
                                                 const ngi_OutputStringI* resource,
                                                 const ngi_OutputStringI* title) {
  // When no saved entry is left for the resource this returns false at once, so the base handling,
  // which logs an answered request, never runs.
  if (!TakeSavedCredential(resource, user, user_size, password, password_size)) return false;
  return ngi_AuthRequestInteractionC::AskCredentials(user, user_size, password, password_size,
                                                     resource, title);
}

bool ngq_AuthRequestInteractionC::AskCredentialsEx(char* user, std::uint32_t user_size,
                                                   char* password, std::uint32_t password_size,
                                                   std::uint8_t*, const ngi_OutputStringI*,
                                                   const ngi_OutputStringI* resource,
                                                   const ngi_OutputStringI* title) {
  // The remember flag and its caption are ignored, and the call shares AskCredentials' position in
  // the saved list.
  return AskCredentials(user, user_size, password, password_size, resource, title);
}

ngq_InteractionManagerC::ngq_InteractionManagerC(ngi_InteractionManagerI* outer)
    : outer_(outer),
      inform_(&string_manager_, &log_, outer),
      auth_request_(&string_manager_, &log_),
      query_(&string_manager_, &log_, outer),
      file_system_(&string_manager_, &log_),
      progress_(this) {
  const std::string path = ReadUiCataloguePath();
  string_manager_.SetCataloguePath(path.c_str());
  string_manager_.BindCatalogue();
}

// outer_ is declared first and so would be destroyed last; resetting it here deletes the outer
// manager while the interactions holding its raw pointer still exist.
ngq_InteractionManagerC::~ngq_InteractionManagerC() { outer_.reset(); }

ngi_InteractionI* ngq_InteractionManagerC::GetInteraction(std::int32_t interface_id) {
  if (interface_id == InteractionIdTrayIcon) {
    return outer_ != nullptr ? outer_->GetInteraction(InteractionIdTrayIcon) : nullptr;
  }
  return OwnInteractionOfId(
      interface_id, {&inform_, &query_, &auth_request_, &file_system_, &log_, &progress_, &image_});
}

void ngq_InteractionManagerC::PumpMessages() {
  plat::MSG message{};
  while (plat::PeekMessageA(&message, nullptr, 0, 0, plat::PM_REMOVE)) DispatchMessage(&message);
}

void ngq_InteractionManagerC::DispatchMessage(const plat::MSG* message) {
  if (outer_ != nullptr) {
    outer_->DispatchMessage(message);
    return;
  }
  plat::TranslateMessage(message);
  plat::DispatchMessageA(message);
}
