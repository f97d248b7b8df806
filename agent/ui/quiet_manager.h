// The quiet interaction manager: shows nothing by itself. Informs, questions, directory choices
// and credential requests are answered at once and written to the log, so that the agent runs
// unattended. Through an outer (windowed) manager it can still show the questions and informs
// that carry the routing bit 0x80, and it reaches that manager's tray icon and message loop.
#pragma once

#include <cstdint>
#include <memory>

#include "agent/ui/interaction_base.h"
#include "agent/ui/progress_interaction.h"
#include "agent/ui/routed_interactions.h"
#include "agent/ui/string_manager.h"
#include "common/interact_api/interaction_manager.h"

inline constexpr std::uint32_t kQuietInteractionLevel = 0x1010;

// Informs and the message and table questions with bit 0x80 are shown through the outer manager,
// which then hides its main window; the rest is logged.
class ngq_InformInteractionC : public ngi_RoutedInformInteractionC {
 public:
  ngq_InformInteractionC(ngi_StringManagerI* string_manager, ngi_LogInteractionI* log,
                         ngi_InteractionManagerI* outer)
      : ngi_RoutedInformInteractionC(string_manager, log, outer, kQuietRouting) {}
};

class ngq_QueryInteractionC : public ngi_RoutedQueryInteractionC {
 public:
  ngq_QueryInteractionC(ngi_StringManagerI* string_manager, ngi_LogInteractionI* log,
                        ngi_InteractionManagerI* outer)
      : ngi_RoutedQueryInteractionC(string_manager, log, outer, kQuietRouting) {}
};

// Answers credential requests from the saved credentials only.
class ngq_AuthRequestInteractionC : public ngi_AuthRequestInteractionC {
 public:
  using ngi_AuthRequestInteractionC::ngi_AuthRequestInteractionC;
  // The next saved entry of the resource from the list's position on: copied into the buffers
  // (each cut to its size - 2 characters), logged as answered, true; false when none is left.
  bool AskCredentials(char* user, std::uint32_t user_size, char* password,
                      std::uint32_t password_size, const ngi_OutputStringI* resource,
                      const ngi_OutputStringI* title) override;
  bool AskCredentialsEx(char* user, std::uint32_t user_size, char* password,
                        std::uint32_t password_size, std::uint8_t* remember,
                        const ngi_OutputStringI* remember_caption,
                        const ngi_OutputStringI* resource, const ngi_OutputStringI* title) override;
};

using ngq_LogInteractionC = ngi_LogInteractionC;
using ngq_FileSystemInteractionC = ngi_FileSystemInteractionC;
using ngq_ImageInteractionC = ngi_ImageInteractionC;
using ngq_ProgressInteractionC = ngi_ProgressInteractionC;

class ngq_InteractionManagerC : public ngi_InteractionManagerI {
 public:
  // Takes the outer manager (may be null) and deletes it with itself. The catalogue path is the
  // current kit context's UIMsgCatPath.
  explicit ngq_InteractionManagerC(ngi_InteractionManagerI* outer);
  ~ngq_InteractionManagerC() override;
  ngq_InteractionManagerC(const ngq_InteractionManagerC&) = delete;
  ngq_InteractionManagerC& operator=(const ngq_InteractionManagerC&) = delete;

  // Ids 0-6: its own interactions; 9: the outer manager's tray icon (null without one).
  ngi_InteractionI* GetInteraction(std::int32_t interface_id) override;
  void ReleaseInteraction(ngi_InteractionI*) override {}
  ngi_ImageInteractionI* AcquireImageInteraction(std::int32_t) override { return &second_image_; }
  void ReleaseImageInteraction(std::int32_t) override {}
  ngi_StringManagerI* GetStringManager() override { return &string_manager_; }
  void ReleaseStringManager() override {}
  // Hands every pending message of the thread to DispatchMessage.
  void PumpMessages() override;
  std::uint32_t GetInteractionLevel() override { return kQuietInteractionLevel; }
  bool IsMainWindowVisible() override { return false; }
  void ShowMainWindow(bool) override {}
  bool CanHideMainWindow() override { return true; }
  // To the outer manager, else translated and dispatched.
  void DispatchMessage(const plat::MSG* message) override;

  ngq_AuthRequestInteractionC* GetAuthRequest() { return &auth_request_; }

 private:
  // Members in their order of construction; the outer manager is deleted first.
  std::unique_ptr<ngi_InteractionManagerI> outer_;
  ngi_StringManagerWithCatalogC string_manager_;
  ngq_LogInteractionC log_;
  ngq_InformInteractionC inform_;
  ngq_AuthRequestInteractionC auth_request_;
  ngq_QueryInteractionC query_;
  ngq_FileSystemInteractionC file_system_;
  ngq_ImageInteractionC image_;
  ngq_ProgressInteractionC progress_;
  ngq_ImageInteractionC second_image_;
};
