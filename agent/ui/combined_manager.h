// The combined interaction manager: the windowed manager shows progress, and a quiet manager
// answers credential requests and directory choices. Informs and questions are shown with
// windows when they carry the routing bit 0x40 (and every error, unless the quiet flag is set);
// the rest is logged and answered with the default.
#pragma once

#include <cstdint>
#include <memory>

#include "agent/ui/interaction_base.h"
#include "agent/ui/quiet_manager.h"
#include "agent/ui/routed_interactions.h"
#include "common/interact_api/interaction_manager.h"

inline constexpr std::uint32_t kCombinedInteractionLevel = 0x1002;

// Errors, informs with bit 0x40 and the message and table questions with bit 0x40 are shown
// through the windowed manager; the rest is logged.
class ngc_InformInteractionC : public ngi_RoutedInformInteractionC {
 public:
  ngc_InformInteractionC(ngi_StringManagerI* string_manager, ngi_LogInteractionI* log,
                         ngi_InteractionManagerI* windowed)
      : ngi_RoutedInformInteractionC(string_manager, log, windowed, kCombinedRouting) {}
};

class ngc_QueryInteractionC : public ngi_RoutedQueryInteractionC {
 public:
  ngc_QueryInteractionC(ngi_StringManagerI* string_manager, ngi_LogInteractionI* log,
                        ngi_InteractionManagerI* windowed)
      : ngi_RoutedQueryInteractionC(string_manager, log, windowed, kCombinedRouting) {}
};

class ngc_InteractionManagerC : public ngi_InteractionManagerI {
 public:
  // Takes the windowed manager and deletes it with itself. quiet false ("Auto"): the ngc_ inform
  // and query, routed on 0x40; true ("Status"): the ngq_ ones over the windowed manager, routed
  // on 0x80.
  ngc_InteractionManagerC(ngi_InteractionManagerI* windowed, bool quiet);
  ~ngc_InteractionManagerC() override;
  ngc_InteractionManagerC(const ngc_InteractionManagerC&) = delete;
  ngc_InteractionManagerC& operator=(const ngc_InteractionManagerC&) = delete;

  // 0, 1: its own; 2, 3: the quiet manager's; 4, 5, 6, 9: the windowed manager's.
  ngi_InteractionI* GetInteraction(std::int32_t interface_id) override;
  void ReleaseInteraction(ngi_InteractionI*) override {}
  ngi_ImageInteractionI* AcquireImageInteraction(std::int32_t kind) override;
  // Passed on, so that the windowed manager's count of acquisitions falls again.
  void ReleaseImageInteraction(std::int32_t kind) override;
  ngi_StringManagerI* GetStringManager() override;
  void ReleaseStringManager() override {}
  void PumpMessages() override;
  std::uint32_t GetInteractionLevel() override { return kCombinedInteractionLevel; }
  bool IsMainWindowVisible() override;
  void ShowMainWindow(bool show) override;
  bool CanHideMainWindow() override { return true; }
  void DispatchMessage(const plat::MSG* message) override;

 private:
  ngi_LogInteractionC log_;
  std::unique_ptr<ngq_InteractionManagerC> quiet_;
  std::unique_ptr<ngi_InteractionManagerI> windowed_;
  std::unique_ptr<ngi_InformInteractionI> inform_;
  std::unique_ptr<ngi_QueryInteractionI> query_;
};
