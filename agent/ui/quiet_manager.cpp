#include "agent/ui/quiet_manager.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Copies at most size - 2 characters and terminates; nothing for a buffer of fewer than 2 bytes.
void CopyCut(char* buffer, std::uint32_t size, const std::string& text) {
  if (buffer == nullptr || size < 2) return;
  const std::size_t length = std::min<std::size_t>(text.size(), size - 2);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

}  // namespace

bool ngq_AuthRequestInteractionC::AskCredentials(char* user, std::uint32_t user_size,
                                                 char* password, std::uint32_t password_size,
                                                 const ngi_OutputStringI* resource,
                                                 const ngi_OutputStringI* title) {
  const std::string server = resource != nullptr ? resource->GetText() : "";
  SavedCredentialT entry;
  while (saved_.Next(&entry)) {
    if (entry.server != server) continue;
    CopyCut(user, user_size, entry.user);
    CopyCut(password, password_size, entry.password);
    return ngi_AuthRequestInteractionC::AskCredentials(user, user_size, password, password_size,
                                                       resource, title);
  }
  return false;
}

bool ngq_AuthRequestInteractionC::AskCredentialsEx(char* user, std::uint32_t user_size,
                                                   char* password, std::uint32_t password_size,
                                                   std::uint8_t*, const ngi_OutputStringI*,
                                                   const ngi_OutputStringI* resource,
                                                   const ngi_OutputStringI* title) {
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
