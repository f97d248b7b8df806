// Keeps the thread's window messages served while the network library's loop waits.
#pragma once

#include <cstdint>

#include "common/netlib/event_stream.h"
#include "platform/sync.h"

// In the loop's list but never active, so it never keeps RunEventLoopUntilDone running by itself.
// At every step it takes and handles each queued message of the thread; a step that handled one
// does not wait.
class GUIStreamC : public EventStreamC {
 public:
  GUIStreamC();
  ~GUIStreamC() override;

  // All events but status, information and closing: the step always asks GetSocket.
  std::uint32_t GetWantedEvents() override;
  // Handles the queued messages: kNetReadyNow when there was one, else kNetNoSocket.
  std::intptr_t GetSocket(std::uint32_t wanted) override;
  // TranslateMessage, then DispatchMessageA.
  virtual void HandleMessage(const plat::MSG& message);
};
