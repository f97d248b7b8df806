/*
 * Joins a quiet manager and a windowed one behind one interaction-manager interface. The
 * constructor builds the inform and query interactions for the chosen mode over the windowed
 * manager's string manager. GetInteraction hands each interface id to the manager that serves it.
 * The window, message and image calls are passed to the windowed manager, which this object owns.
 */
#include "agent/ui/combined_manager.h"

ngc_InteractionManagerC::ngc_InteractionManagerC(ngi_InteractionManagerI* windowed, bool quiet)
    : quiet_(std::make_unique<ngq_InteractionManagerC>(nullptr)), windowed_(windowed) {
  // The string manager is fetched once for both routed interactions and released right after they
  // are built.
  ngi_StringManagerI* string_manager = windowed->GetStringManager();
  if (quiet) {
    inform_ = std::make_unique<ngq_InformInteractionC>(string_manager, &log_, windowed);
    query_ = std::make_unique<ngq_QueryInteractionC>(string_manager, &log_, windowed);
  } else {
    inform_ = std::make_unique<ngc_InformInteractionC>(string_manager, &log_, windowed);
    query_ = std::make_unique<ngc_QueryInteractionC>(string_manager, &log_, windowed);
  }
  windowed->ReleaseStringManager();
}

ngc_InteractionManagerC::~ngc_InteractionManagerC() {
  // quiet_ is destroyed first, then the owned windowed manager; query_, inform_ and log_ follow
  // afterwards in reverse order of declaration.
  quiet_.reset();
  windowed_.reset();
}

ngi_InteractionI* ngc_InteractionManagerC::GetInteraction(std::int32_t interface_id) {
  switch (interface_id) {
    case InteractionIdInform:
      return inform_.get();
    case InteractionIdQuery:
      return query_.get();
    case InteractionIdAuthRequest:
    case InteractionIdFileSystem:
      return quiet_->GetInteraction(interface_id);
    case InteractionIdLog:
    case InteractionIdProgress:
    case InteractionIdImage:
    case InteractionIdTrayIcon:
      return windowed_->GetInteraction(interface_id);
    // Ids not listed, such as 7, 8, 10 or -1, give nullptr.
    default:
      return nullptr;
  }
}

ngi_ImageInteractionI* ngc_InteractionManagerC::AcquireImageInteraction(std::int32_t kind) {
  return windowed_->AcquireImageInteraction(kind);
}

void ngc_InteractionManagerC::ReleaseImageInteraction(std::int32_t kind) {
  windowed_->ReleaseImageInteraction(kind);
}

ngi_StringManagerI* ngc_InteractionManagerC::GetStringManager() {
  return windowed_->GetStringManager();
}

void ngc_InteractionManagerC::PumpMessages() { windowed_->PumpMessages(); }

bool ngc_InteractionManagerC::IsMainWindowVisible() { return windowed_->IsMainWindowVisible(); }

void ngc_InteractionManagerC::ShowMainWindow(bool show) { windowed_->ShowMainWindow(show); }

void ngc_InteractionManagerC::DispatchMessage(const plat::MSG* message) {
  windowed_->DispatchMessage(message);
}
