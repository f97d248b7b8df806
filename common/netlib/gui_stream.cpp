/*
 * Keeps the thread's window messages flowing inside the network event loop. At each step the loop
 * asks GetSocket, which removes and dispatches every queued message, and it reports readiness only
 * when one was handled.
 */
#include "common/netlib/gui_stream.h"

#include "common/netlib/net_library.h"

GUIStreamC::GUIStreamC() : EventStreamC(nullptr) {
  AddToEventLoop(this);
  SetActive(false);
}

GUIStreamC::~GUIStreamC() { RemoveFromEventLoop(this); }

std::uint32_t GUIStreamC::GetWantedEvents() {
  return kNetEventReadable | kNetEventWritable | kNetEventException | kNetEventError | kNetEventEnd;
}

std::intptr_t GUIStreamC::GetSocket(std::uint32_t) {
  bool handled = false;
  plat::MSG message;
  while (plat::PeekMessageA(&message, nullptr, 0, 0, plat::PM_REMOVE)) {
    HandleMessage(message);
    handled = true;
  }
  return handled ? kNetReadyNow : kNetNoSocket;
}

void GUIStreamC::HandleMessage(const plat::MSG& message) {
  plat::TranslateMessage(&message);
  plat::DispatchMessageA(&message);
}
