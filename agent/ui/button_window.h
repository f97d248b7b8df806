// The button window: the row of push buttons at the bottom of the main window (region 4). It
// keeps two sets of buttons, the main set of the progress screen and the dialog set of the child
// dialog on show, and shows one of them at a time. It owns the keyboard handling of the buttons
// (Tab, Shift+Tab, arrows, Enter, Escape, Alt+F4, F1 and the mnemonics) and hands every button
// command to its command target: the dialog in dialog mode, the progress screen in main mode. In
// dialog mode it also offers the status toggle, which lets the user look at the progress screen
// while a dialog waits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/ui/control_entry.h"
#include "agent/ui/window_base.h"
#include "common/interact_api/help_topic.h"
#include "common/interact_api/output_string.h"
#include "platform/gdi.h"
#include "platform/ui.h"

// The buttons word of a dialog and the results its buttons give.
inline constexpr std::uint32_t kButtonsOk = 0x8;
inline constexpr std::uint32_t kButtonsYes = 0x4;
inline constexpr std::uint32_t kButtonsNo = 0x2;
inline constexpr std::uint32_t kButtonsCancel = 0x1;

// The command ids of the buttons.
inline constexpr std::uint16_t kButtonStatusToggle = 10000;
inline constexpr std::uint16_t kButtonLink = 8000;
inline constexpr std::uint16_t kButtonHelp = 9;
inline constexpr std::uint16_t kButtonOk = 1;
inline constexpr std::uint16_t kButtonCancel = 2;
inline constexpr std::uint16_t kButtonYes = 6;
inline constexpr std::uint16_t kButtonNo = 7;
inline constexpr std::uint16_t kButtonBandwidth = 12004;

class ngw_ButtonWindowC : public ngw_MSWindowBaseC {
 public:
  // The most buttons a set holds; further buttons of a set are left out.
  static constexpr std::size_t kSetCapacity = 7;

  // No window yet (the first Show makes it); both sets empty and marked changed.
  explicit ngw_ButtonWindowC(ngw_WindowEnvC* env);
  ~ngw_ButtonWindowC() override;

  plat::LRESULT WindowProc(plat::HWND window, plat::UINT message, plat::WPARAM wparam,
                           plat::LPARAM lparam) override;

  // Replaces a set's values by copies and marks it changed; the next Show rebuilds it. The link
  // caption is only kept: the link button always shows "&Web site...".
  void SetButtons(bool dialog_set, std::uint32_t buttons, std::int32_t default_result,
                  const char* link, const HelpTopicC* help, const ngi_OutputStringI* link_caption);
  // The mode, and the command target: the environment's current dialog or status screen.
  void SetMode(bool dialog_mode);
  // Creates the window on first use, rebuilds changed sets and shows the mode's set.
  void Show(bool dialog_mode);
  // Focus to the first or last button of the current set (or its default one).
  void FocusEdgeButton(bool first, bool prefer_default);
  // The dialog's table followed by the dialog set's becomes the dialog set's table and the
  // environment's accelerator table, for this window.
  void MergeAccelerators(plat::HACCEL dialog_table);
  // Enables or disables the main set's Cancel button.
  void EnableCancel(bool enable);
  // Shows or hides the current set's bandwidth button as the environment allows.
  void UpdateBandwidthButton();

  plat::HWND window() const { return window_; }
  plat::HWND command_target() const { return command_target_; }
  bool dialog_mode() const { return dialog_mode_; }
  bool status_shown() const { return status_shown_; }
  bool toggle_available() const { return toggle_available_; }
  const std::vector<ngw_ControlEntry>& Buttons(bool dialog_set) const {
    return Set(dialog_set).buttons;
  }
  // The window of the set's button with the id, or null.
  plat::HWND ButtonWindow(bool dialog_set, std::uint32_t id) const;
  plat::HACCEL AcceleratorTable(bool dialog_set) const { return Set(dialog_set).table; }

 private:
  struct ButtonSetT {
    std::vector<ngw_ControlEntry> buttons;
    std::vector<plat::ACCEL> keys;  // the set's own table, before any merge
    plat::HACCEL table = nullptr;
    bool changed = true;
    std::uint32_t buttons_word = 0;
    std::int32_t default_result = 0;
    std::string link;
    std::unique_ptr<HelpTopicC> help;
    std::unique_ptr<ngi_OutputStringC> link_caption;
  };

  ButtonSetT& Set(bool dialog_set) { return dialog_set ? dialog_ : main_; }
  const ButtonSetT& Set(bool dialog_set) const { return dialog_set ? dialog_ : main_; }
  ButtonSetT& Current() { return Set(dialog_mode_); }
  ngi_OutputStringC Text(std::uint32_t id, const char* default_text) const;

  void Rebuild();
  void BuildSet(bool dialog_set);
  void AddButton(bool dialog_set, std::uint16_t id, std::uint32_t text_id, const char* default_text,
                 std::uint32_t flags, bool toggle);
  // Places both sets' buttons on the row; the toggle only where there is a status screen.
  void PlaceButtons();
  void BuildAccelerators(bool dialog_set);
  void ShowSet(bool dialog_set, bool show, std::size_t from);

  void CycleButtons(bool forward, std::uint16_t command);
  void PressEnter();
  void MoveCaretOrFocus(bool right);
  bool ClickByAccelerator(std::uint16_t id);
  void ToggleStatus();
  void SetToggleLabel(std::uint32_t id, const char* default_text);

  plat::HWND window_ = nullptr;
  plat::HWND command_target_ = nullptr;
  bool dialog_mode_ = false;
  plat::RECT rect_{};
  ButtonSetT main_;
  ButtonSetT dialog_;
  plat::HBRUSH background_ = nullptr;
  bool status_shown_ = false;
  bool toggle_available_ = false;
  plat::HBITMAP toggle_up_ = nullptr;
  plat::HBITMAP toggle_down_ = nullptr;
};
