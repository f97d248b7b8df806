// The interaction manager: every part of the agent that tells the user something, asks a
// question or shows progress does it through the manager the current kit context holds, and the
// interactions it hands out. The windowed, quiet and combined managers implement it.
#pragma once

#include <cstdint>

#include "platform/sync.h"

// The interface ids of the interactions.
inline constexpr std::int32_t InteractionIdInform = 0;
inline constexpr std::int32_t InteractionIdQuery = 1;
inline constexpr std::int32_t InteractionIdAuthRequest = 2;
inline constexpr std::int32_t InteractionIdFileSystem = 3;
inline constexpr std::int32_t InteractionIdLog = 4;
inline constexpr std::int32_t InteractionIdProgress = 5;
inline constexpr std::int32_t InteractionIdImage = 6;
inline constexpr std::int32_t InteractionIdTrayIcon = 9;

// A handler the driver attaches to work it runs on the user's behalf (the reboot handler).
class ngi_HandlerC {
 public:
  virtual ~ngi_HandlerC() = default;
  virtual int Handle() = 0;
};

// What every interaction starts with.
class ngi_InteractionI {
 public:
  virtual ~ngi_InteractionI() = default;
  virtual std::int32_t GetInterfaceId() const = 0;
};

class ngi_ImageInteractionI;
class ngi_StringManagerI;

class ngi_InteractionManagerI {
 public:
  virtual ~ngi_InteractionManagerI() = default;
  // The manager's interaction of that interface id, borrowed until ReleaseInteraction; null
  // when it has none.
  virtual ngi_InteractionI* GetInteraction(std::int32_t interface_id) = 0;
  virtual void ReleaseInteraction(ngi_InteractionI* interaction) = 0;
  // An image interaction of kind 1 or 2, counted until ReleaseImageInteraction.
  virtual ngi_ImageInteractionI* AcquireImageInteraction(std::int32_t kind) = 0;
  virtual void ReleaseImageInteraction(std::int32_t kind) = 0;
  virtual ngi_StringManagerI* GetStringManager() = 0;
  virtual void ReleaseStringManager() = 0;
  // Dispatches every pending window message of the thread.
  virtual void PumpMessages() = 0;
  // 0x101 windowed, 0x1002 combined, 0x1010 quiet.
  virtual std::uint32_t GetInteractionLevel() = 0;
  virtual bool IsMainWindowVisible() { return false; }
  // Shows the main window, or hides it where CanHideMainWindow allows.
  virtual void ShowMainWindow(bool) {}
  virtual bool CanHideMainWindow() { return true; }
  // Dispatches one window message (to the manager's windows, dialogs included).
  virtual void DispatchMessage(const plat::MSG* message) = 0;

  // The waits that pump messages hand each one here.
  void DispatchWindowMessage(const plat::MSG* message) { DispatchMessage(message); }
};
