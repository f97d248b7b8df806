// The windowed interaction manager over the window environment. It owns the main window, the
// string manager that formats every text, and one interaction of each kind, and offers the
// message pump through which waiting code keeps the windows alive.
//
// At a desktop the main window shows the progress screen, the heading and the activity window
// (windowed_progress.h) while the progress is refreshed.
//
// At a desktop its informs, questions, directory choices and credential prompts are child
// dialogs in the main window (query_dialogs.h, auth_dialog.h).
//
// In a session without a desktop (platform/ui.h) the main window exists but is never visible,
// and no dialog can be seen or answered: its informs, questions and directory choices are logged
// and answered as a dialog that ends by itself answers, with the caller's default, and a credential
// request is answered only from the credentials the user saved; the tray icon cannot be shown.
#pragma once

#include <cstdint>
#include <memory>

#include "agent/ui/button_window.h"
#include "agent/ui/child_dialog.h"
#include "agent/ui/interaction_base.h"
#include "agent/ui/main_window.h"
#include "agent/ui/progress_interaction.h"
#include "agent/ui/string_manager.h"
#include "agent/ui/window_env.h"
#include "common/interact_api/interaction_manager.h"

// The log interaction of the windowed manager; its console flag stays false.
class ngw_LogInteractionC : public ngi_LogInteractionC {
 public:
  bool console = false;
};

// At a desktop a credential request shows the authentication dialog; AskCredentialsEx offers the
// user's saved credentials for the server first and saves what the user asks it to keep. A
// credential dialog that nobody can see is answered only where the user saved a credential for
// the server before: the next saved entry of the resource fills the buffers as the dialog's
// remembered answer would; without one the dialog ends as cancelled.
class ngw_AuthRequestInteractionC : public ngi_AuthRequestInteractionC {
 public:
  // A null environment: no desktop.
  ngw_AuthRequestInteractionC(ngi_StringManagerI* string_manager, ngi_LogInteractionI* log,
                              ngw_WindowEnvC* env = nullptr,
                              ngi_InteractionManagerI* manager = nullptr)
      : ngi_AuthRequestInteractionC(string_manager, log), env_(env), manager_(manager) {}
  bool AskCredentials(char* user, std::uint32_t user_size, char* password,
                      std::uint32_t password_size, const ngi_OutputStringI* resource,
                      const ngi_OutputStringI* title) override;
  bool AskCredentialsEx(char* user, std::uint32_t user_size, char* password,
                        std::uint32_t password_size, std::uint8_t* remember,
                        const ngi_OutputStringI* remember_caption,
                        const ngi_OutputStringI* resource, const ngi_OutputStringI* title) override;

 private:
  ngw_WindowEnvC* env_;
  ngi_InteractionManagerI* manager_;
};

class ngw_InteractionManagerC : public ngi_InteractionManagerI {
 public:
  // The main window class and the main window's title when none is given.
  static constexpr const char* kMainWindowClass = ::kMainWindowClass;
  static constexpr char kDefaultTitle[] = "Veldrane";

  // Creates the main window (hidden) and records it and the string manager in the environment,
  // which must outlive the manager. The catalogue path is the current kit context's
  // UIMsgCatPath.
  ngw_InteractionManagerC(ngw_WindowEnvC* env, const char* title);
  ~ngw_InteractionManagerC() override;
  ngw_InteractionManagerC(const ngw_InteractionManagerC&) = delete;
  ngw_InteractionManagerC& operator=(const ngw_InteractionManagerC&) = delete;

  // Inform, query, authentication request, file system, log, progress, tray icon; null for the
  // image id (images come through AcquireImageInteraction) and any other.
  ngi_InteractionI* GetInteraction(std::int32_t interface_id) override;
  void ReleaseInteraction(ngi_InteractionI*) override {}
  // Kind 1 or 2, counted: the first acquisition resets the images, the last release hides them.
  ngi_ImageInteractionI* AcquireImageInteraction(std::int32_t kind) override;
  void ReleaseImageInteraction(std::int32_t kind) override;
  ngi_StringManagerI* GetStringManager() override { return &string_manager_; }
  void ReleaseStringManager() override {}
  void PumpMessages() override;
  std::uint32_t GetInteractionLevel() override { return kWindowedInteractionLevel; }
  bool IsMainWindowVisible() override;
  // Hiding only where CanHideMainWindow allows.
  void ShowMainWindow(bool show) override;
  // Not while a child dialog's modal loop runs.
  bool CanHideMainWindow() override;
  void DispatchMessage(const plat::MSG* message) override;

  std::int32_t GetImageUseCount(std::int32_t kind) const;

 private:
  struct ImageSlotT {
    std::unique_ptr<ngi_ImageInteractionI> image;
    std::int32_t uses = 0;
  };
  ImageSlotT* ImageSlot(std::int32_t kind);

  ngw_WindowEnvC* env_;
  ngw_MainWindowC main_window_object_;
  plat::HWND main_window_ = nullptr;
  bool windowed_images_ = true;
  ngw_LogInteractionC log_;
  ngi_StringManagerWithCatalogC string_manager_;
  std::unique_ptr<ngi_ProgressInteractionC> progress_;
  // At a desktop: the button row and the holder of the dialog on show.
  std::unique_ptr<ngw_ButtonWindowC> button_window_;
  std::unique_ptr<ngw_DialogHolderC> dialog_holder_;
  std::unique_ptr<ngi_InformInteractionC> inform_;
  std::unique_ptr<ngw_AuthRequestInteractionC> auth_request_;
  std::unique_ptr<ngi_QueryInteractionC> query_;
  std::unique_ptr<ngi_FileSystemInteractionC> file_system_;
  std::unique_ptr<ngi_TrayIconInteractionC> tray_icon_;
  ImageSlotT images_[2];
};
