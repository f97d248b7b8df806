// The credential prompt of the windowed interface: the authentication child dialog, with a check
// box that saves the answer when the caller wants one, and the windowed credential questions that
// offer the user's saved credentials for the server first. A prompt that ends by itself (its
// time-out) supplies no credential.
#pragma once

#include <cstdint>

#include "agent/ui/child_dialog.h"

inline constexpr std::uint16_t kUserNameEditId = 8001;
inline constexpr std::uint16_t kPasswordEditId = 8002;

class ngw_AuthReqChildDlgBoxC : public ngw_ChildDialogWithButtonsC {
 public:
  // Buffers, texts and bytes stay the caller's. *supplied becomes true only when the user
  // confirms with OK, so an answer by time-out supplies nothing.
  ngw_AuthReqChildDlgBoxC(ngw_WindowEnvC* env, ngi_InteractionManagerI* manager, char* user,
                          std::uint32_t user_size, char* password, std::uint32_t password_size,
                          const ngi_OutputStringI* resource, const ngi_OutputStringI* caption,
                          bool remember_box, const ngi_OutputStringI* remember_caption,
                          std::uint8_t* remember, bool* supplied);
  void CreateContents() override;
  plat::LRESULT WindowProc(plat::HWND window, plat::UINT message, plat::WPARAM wparam,
                           plat::LPARAM lparam) override;

  plat::HWND user_edit() const { return user_edit_; }
  plat::HWND password_edit() const { return password_edit_; }
  plat::HWND check_box() const { return check_box_; }

 private:
  char* user_;
  std::uint32_t user_size_;
  char* password_;
  std::uint32_t password_size_;
  const ngi_OutputStringI* resource_;
  const ngi_OutputStringI* caption_;
  bool remember_box_;
  const ngi_OutputStringI* remember_caption_;
  std::uint8_t* remember_;
  bool* supplied_;
  plat::HWND user_edit_ = nullptr;
  plat::HWND password_edit_ = nullptr;
  plat::HWND check_box_ = nullptr;
};

// Shows the prompt through the environment's dialog holder; true when the user supplied the
// credentials with OK.
bool AskCredentialsInWindow(ngw_WindowEnvC* env, ngi_InteractionManagerI* manager, char* user,
                            std::uint32_t user_size, char* password, std::uint32_t password_size,
                            const ngi_OutputStringI* resource, const ngi_OutputStringI* caption,
                            bool remember_box, const ngi_OutputStringI* remember_caption,
                            std::uint8_t* remember);
