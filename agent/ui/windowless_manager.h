// The interaction manager of the upgrade agent, which never shows a window: one base interaction
// of each kind, built without a string manager or a log interaction, so that every request is
// answered at once and nothing is logged. An inform is dropped, a question and a directory choice
// return their default answers, and a credential request returns true with the buffers as they
// were. It has no tray icon.
#pragma once

#include <cstdint>

#include "agent/ui/interaction_base.h"
#include "agent/ui/progress_interaction.h"
#include "agent/ui/string_manager.h"
#include "common/interact_api/interaction_manager.h"

class ngi_InteractionManagerC : public ngi_InteractionManagerI {
 public:
  // level: what GetInteractionLevel answers; the upgrade agent passes the windowed manager's
  // 0x101, so that code asking for the level behaves as under the windowed manager.
  explicit ngi_InteractionManagerC(std::uint32_t level);
  ~ngi_InteractionManagerC() override = default;
  ngi_InteractionManagerC(const ngi_InteractionManagerC&) = delete;
  ngi_InteractionManagerC& operator=(const ngi_InteractionManagerC&) = delete;

  // 0-6: the member of that id (6: the first image interaction); null for any other id.
  ngi_InteractionI* GetInteraction(std::int32_t interface_id) override;
  void ReleaseInteraction(ngi_InteractionI*) override {}
  // The second image interaction, whatever the kind.
  ngi_ImageInteractionI* AcquireImageInteraction(std::int32_t) override { return &second_image_; }
  void ReleaseImageInteraction(std::int32_t) override {}
  ngi_StringManagerI* GetStringManager() override { return &string_manager_; }
  void ReleaseStringManager() override {}
  void PumpMessages() override {}
  std::uint32_t GetInteractionLevel() override { return level_; }
  bool IsMainWindowVisible() override { return false; }
  void ShowMainWindow(bool) override {}
  bool CanHideMainWindow() override { return true; }
  // Translated and dispatched to its window.
  void DispatchMessage(const plat::MSG* message) override;

 private:
  // Members in their order of construction; destroyed in reverse.
  ngi_InformInteractionC inform_{nullptr, nullptr};
  ngi_AuthRequestInteractionC auth_request_{nullptr, nullptr};
  ngi_QueryInteractionC query_{nullptr, nullptr};
  ngi_FileSystemInteractionC file_system_{nullptr, nullptr};
  ngi_ImageInteractionC image_;
  ngi_StringManagerC string_manager_;
  ngi_LogInteractionC log_;
  ngi_ProgressInteractionC progress_{nullptr};
  ngi_ImageInteractionC second_image_;
  std::uint32_t level_;
};
