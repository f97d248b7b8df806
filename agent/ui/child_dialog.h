// The frame every question and message of the windowed interface shares: a child dialog is a
// child window of the program's own class that takes the progress screen's region of the main
// window while it is shown, with its buttons in the button window below it.
//
// - ngw_ChildDialogI: the window, the list of controls with their placement and keyboard roles,
//   the automatic layout, Tab, Enter and mnemonic keys, the time-out and the modal run;
// - ngw_ChildDialogWithButtonsC: a dialog whose result comes from the standard buttons OK, Yes,
//   No and Cancel, with the optional "&Web site..." and "&Help" buttons;
// - ngw_ChildMsgBoxC: the message box (title, message, icon by kind);
// - ngw_DialogHolderC: the slot of the dialog on show, which decides whether a finished dialog
//   stays visible.
//
// Everything here belongs to the user-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/ui/control_entry.h"
#include "agent/ui/window_base.h"
#include "common/interact_api/help_topic.h"
#include "common/interact_api/interaction_manager.h"
#include "common/interact_api/output_string.h"
#include "platform/gdi.h"
#include "platform/ui.h"

// Dialog kinds: the icon, the message box's default title and the progress interaction's
// activity state while the dialog is shown.
inline constexpr std::int32_t kDialogInformation = 2;
inline constexpr std::int32_t kDialogWarning = 3;
inline constexpr std::int32_t kDialogError = 4;
inline constexpr std::int32_t kDialogWarning2 = 5;
inline constexpr std::int32_t kDialogKey = 6;
inline constexpr std::int32_t kDialogOpenFolder = 7;

// Bits of the buttons word beside the buttons: ending with OK, Yes, No or Cancel empties the
// progress interaction's status text.
inline constexpr std::uint32_t kClearStatusOnOk = 0x800;
inline constexpr std::uint32_t kClearStatusOnYes = 0x400;
inline constexpr std::uint32_t kClearStatusOnNo = 0x200;
inline constexpr std::uint32_t kClearStatusOnCancel = 0x100;

// The timer of the time-out.
inline constexpr plat::UINT_PTR kDialogTimeoutTimer = 9000;

// The status a failing help request reports when the requester cannot be asked.
inline constexpr std::uint32_t kHelpRequestFailed = 0x80004005;

class ngw_ChildDialogI : public ngw_MSWindowBaseC {
 public:
  static constexpr std::size_t kClassNameMax = 31;

  ngw_ChildDialogI(ngw_WindowEnvC* env, ngi_InteractionManagerI* manager, const char* class_name,
                   std::int32_t kind, std::uint32_t buttons, std::int32_t default_result);
  ~ngw_ChildDialogI() override;

  plat::LRESULT WindowProc(plat::HWND window, plat::UINT message, plat::WPARAM wparam,
                           plat::LPARAM lparam) override;
  // Creates the controls and lays them out.
  virtual void CreateContents() = 0;

  // Adds a control to the list (sorted by placement kind) and places content.
  void AddControl(plat::HWND window, std::uint32_t id, const plat::ACCEL* accelerator,
                  std::uint32_t flags);
  // A "static" text, wrapped to the width (given, else the width below the previous content),
  // its height measured when not given (a size of 0 counts as not given). The first '&' gives its mnemonic.
  plat::HWND AddStaticText(const char* text, plat::HFONT font, const plat::SIZE* size,
                           std::uint32_t flags);
  plat::HWND AddPushButton(std::uint32_t id, const char* label, const plat::SIZE* size,
                           std::uint32_t flags);
  // The width for a text below the previous content or beside it.
  std::int32_t AvailableTextWidth(bool beside) const;
  // The height left below the content.
  std::int32_t AvailableHeight() const;
  // The icon of the kind (null for kinds without one); repaints.
  void SetKindIcon(std::int32_t kind);
  void EndDialog(std::int32_t result);
  // The modal run: creates and shows the window, waits for a result and returns it (0 when the
  // window cannot be made). The window stays until Close.
  std::int32_t Run();
  // Takes the window out of the main window and destroys it.
  void Close();

  plat::HWND window() const { return window_; }
  bool ended() const { return ended_; }
  std::int32_t result() const { return result_; }
  std::int32_t kind() const { return kind_; }
  std::uint32_t buttons() const { return buttons_; }
  std::int32_t default_result() const { return default_result_; }
  const std::vector<ngw_ControlEntry>& controls() const { return controls_; }
  plat::HACCEL accelerator_table() const { return accelerator_table_; }
  plat::HICON icon() const { return icon_; }

 protected:
  // Places the controls, builds the keyboard table and focuses the first control.
  void Layout();
  void CycleFocus(bool forward);
  // Focus to the first control that takes it without 0x20000; else the button window's.
  void FocusFirstControl();
  ngi_OutputStringC Text(std::uint32_t id, const char* default_text) const;

  ngi_InteractionManagerI* manager_;
  std::int32_t kind_;
  std::uint32_t buttons_;
  std::int32_t default_result_;
  plat::HWND window_ = nullptr;
  plat::RECT creation_rect_{};
  std::string class_name_;
  plat::HACCEL accelerator_table_ = nullptr;
  bool ended_ = false;
  std::int32_t result_ = 0;
  std::vector<ngw_ControlEntry> controls_;
  plat::RECT last_content_{};
  bool has_content_ = false;
  plat::HICON icon_ = nullptr;

 private:
  plat::RECT PlaceContent(plat::HWND control, std::uint32_t flags) const;
};

class ngw_ChildDialogWithButtonsC : public ngw_ChildDialogI {
 public:
  // The link, help reference and caption stay the caller's; they must outlive the dialog.
  ngw_ChildDialogWithButtonsC(ngw_WindowEnvC* env, ngi_InteractionManagerI* manager,
                              const char* class_name, std::int32_t kind, std::uint32_t buttons,
                              std::int32_t default_result, const char* link, const HelpTopicC* help,
                              const ngi_OutputStringI* link_caption);

  plat::LRESULT WindowProc(plat::HWND window, plat::UINT message, plat::WPARAM wparam,
                           plat::LPARAM lparam) override;
  // Hands the buttons to the button window and lays the dialog out.
  void CreateContents() override;

 protected:
  void OpenLink();
  void RequestHelp();

  const char* link_;
  const HelpTopicC* help_;
  const ngi_OutputStringI* link_caption_;
};

class ngw_ChildMsgBoxC : public ngw_ChildDialogWithButtonsC {
 public:
  ngw_ChildMsgBoxC(ngw_WindowEnvC* env, ngi_InteractionManagerI* manager, std::int32_t kind,
                   std::uint32_t buttons, std::int32_t default_result,
                   const ngi_OutputStringI* title, const ngi_OutputStringI* message,
                   const char* link, const HelpTopicC* help, const ngi_OutputStringI* link_caption);
  void CreateContents() override;

 private:
  const ngi_OutputStringI* title_;
  const ngi_OutputStringI* message_;
};

// The help request to the requester: the record's status, or kHelpRequestFailed when no
// requester answers, or 0x800700CE when the path does not fit the record.
std::uint32_t SendHelpRequest(const HelpTopicC& help, plat::HWND window);

class ngw_DialogHolderC {
 public:
  explicit ngw_DialogHolderC(ngw_WindowEnvC* env) : env_(env) {}
  ~ngw_DialogHolderC() { CloseDialog(); }
  ngw_DialogHolderC(const ngw_DialogHolderC&) = delete;
  ngw_DialogHolderC& operator=(const ngw_DialogHolderC&) = delete;

  // Runs the dialog (taking it) and returns its result; 1 for none. The finished dialog stays
  // visible, greyed, where no progress screen takes its place.
  std::int32_t RunDialog(ngw_ChildDialogI* dialog);
  // Closes and deletes the held dialog.
  void CloseDialog();

  ngw_ChildDialogI* held() const { return dialog_; }
  bool wait_cursor() const { return wait_cursor_; }

 private:
  ngw_WindowEnvC* env_;
  ngw_ChildDialogI* dialog_ = nullptr;
  bool wait_cursor_ = false;
};
