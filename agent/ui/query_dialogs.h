// The windowed questions: the query and file-system interactions of the windowed manager, and the
// child dialogs they show inside the main window (check box, scrollable text, radio selection,
// directory selection). Each question runs its dialog through the environment's dialog holder
// and then records the question and its answer as the base interaction does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/ui/child_dialog.h"
#include "agent/ui/interaction_base.h"
#include "common/interact_api/query_table.h"

// The controls of the question dialogs.
inline constexpr std::uint16_t kDirectoryEditId = 8003;
inline constexpr std::uint16_t kBrowseButtonId = 8004;
inline constexpr std::uint16_t kCheckboxId = 8005;
inline constexpr std::uint16_t kFirstRadioId = 8006;

// The mnemonic of a check box's caption: the character after the first '&' that is not followed
// by another '&' (so in "&&R" the second '&' gives R); 0 for none.
char CheckboxMnemonic(const char* caption);

// A check box or radio button of a question, sized to its text ("XXX" and the text measured at
// the dialog's text width, a third of a line added) and added to the dialog. Null when it cannot
// be made.
plat::HWND AddQueryCheckControl(ngw_ChildDialogI* dialog, ngw_WindowEnvC* env, plat::HWND parent,
                                std::uint16_t id, plat::DWORD kind_style, const char* text,
                                std::int32_t width, std::uint16_t command,
                                const plat::ACCEL* accelerator);

// The same control, made and sized but not added to the dialog.
plat::HWND CreateQueryCheckControl(ngw_WindowEnvC* env, plat::HWND parent, std::uint16_t id,
                                   plat::DWORD kind_style, const char* text, std::int32_t width);

// A single-line or multi-line edit of a question: client edge, select-all on focus, the normal
// font and margins.
plat::HWND CreateQueryEdit(ngw_WindowEnvC* env, plat::HWND parent, std::uint16_t id,
                           plat::DWORD style, std::int32_t width, std::int32_t height,
                           const char* text);

class ngw_CheckboxChildDlgBoxC : public ngw_ChildDialogWithButtonsC {
 public:
  ngw_CheckboxChildDlgBoxC(ngw_WindowEnvC* env, ngi_InteractionManagerI* manager,
                           std::uint32_t buttons, std::int32_t default_result,
                           std::uint8_t* check_state, const ngi_OutputStringI* message,
                           const ngi_OutputStringI* caption,
                           const ngi_OutputStringI* checkbox_caption, const char* link,
                           const HelpTopicC* help, const ngi_OutputStringI* link_caption);
  void CreateContents() override;
  plat::LRESULT WindowProc(plat::HWND window, plat::UINT message, plat::WPARAM wparam,
                           plat::LPARAM lparam) override;
  plat::HWND check_box() const { return check_box_; }

 private:
  std::uint8_t* check_state_;
  const ngi_OutputStringI* message_;
  const ngi_OutputStringI* caption_;
  const ngi_OutputStringI* checkbox_caption_;
  plat::HWND check_box_ = nullptr;
};

// The list of a table question and what both table dialogs do with its notifications: texts
// from the table, check changes written into its first column, the selection kept to the rows
// that may be selected, clicks told to the handler.
class ngw_QueryTableListC {
 public:
  ngw_QueryTableListC(QueryTableC* table, bool blank_check_column)
      : table_(table), blank_check_column_(blank_check_column) {}
  // The "SysListView32" control of the table, filled; null when it cannot be made.
  plat::HWND Create(ngw_WindowEnvC* env, plat::HWND parent, std::int32_t x, std::int32_t y,
                    std::int32_t width, std::int32_t height);
  // A WM_NOTIFY of the list: true with *result when handled. The clicked or selected row goes
  // to click (NM_CLICK, NM_DBLCLK) or right_click (NM_RCLICK) with the list.
  using RowHandlerT = void (*)(std::int32_t row, plat::HWND list, void* context);
  bool Notify(plat::UINT message, plat::LPARAM lparam, plat::LRESULT* result, RowHandlerT click,
              RowHandlerT right_click, void* context);
  plat::HWND list() const { return list_; }
  std::int32_t current_row() const { return current_row_; }

 private:
  std::int32_t HitRow() const;

  QueryTableC* table_;
  bool blank_check_column_;
  plat::HWND list_ = nullptr;
  std::int32_t current_row_ = 0;
};

class ngw_TableChildDlgBoxC : public ngw_ChildDialogWithButtonsC {
 public:
  ngw_TableChildDlgBoxC(ngw_WindowEnvC* env, ngi_InteractionManagerI* manager,
                        std::uint32_t buttons, std::int32_t default_result, QueryTableC* table,
                        const ngi_OutputStringI* message, const ngi_OutputStringI* caption,
                        const char* link, const HelpTopicC* help,
                        const ngi_OutputStringI* link_caption, ngi_TableClickHandlerT click,
                        ngi_TableClickHandlerT right_click, void* handler_context);
  void CreateContents() override;
  plat::LRESULT WindowProc(plat::HWND window, plat::UINT message, plat::WPARAM wparam,
                           plat::LPARAM lparam) override;
  plat::HWND list() const { return table_list_.list(); }
  std::int32_t current_row() const { return table_list_.current_row(); }

 private:
  static void Forward(std::int32_t row, plat::HWND list, void* context);
  static void ForwardRight(std::int32_t row, plat::HWND list, void* context);

  ngw_QueryTableListC table_list_;
  const ngi_OutputStringI* message_;
  const ngi_OutputStringI* caption_;
  ngi_TableClickHandlerT click_;
  ngi_TableClickHandlerT right_click_;
  void* handler_context_;
};

class ngw_TableAndCheckboxChildDlgBoxC : public ngw_ChildDialogWithButtonsC {
 public:
  ngw_TableAndCheckboxChildDlgBoxC(ngw_WindowEnvC* env, ngi_InteractionManagerI* manager,
                                   std::uint32_t buttons, std::int32_t default_result,
                                   QueryTableC* table, std::uint8_t* check_state,
                                   const ngi_OutputStringI* message,
                                   const ngi_OutputStringI* caption,
                                   const ngi_OutputStringI* checkbox_caption, const char* link,
                                   const HelpTopicC* help, const ngi_OutputStringI* link_caption,
                                   ngi_CheckTableClickHandlerT click,
                                   ngi_CheckTableClickHandlerT right_click);
  void CreateContents() override;
  plat::LRESULT WindowProc(plat::HWND window, plat::UINT message, plat::WPARAM wparam,
                           plat::LPARAM lparam) override;
  plat::HWND list() const { return table_list_.list(); }
  plat::HWND check_box() const { return check_box_; }

 private:
  static void Forward(std::int32_t row, plat::HWND list, void* context);
  static void ForwardRight(std::int32_t row, plat::HWND list, void* context);

  ngw_QueryTableListC table_list_;
  std::uint8_t* check_state_;
  const ngi_OutputStringI* message_;
  const ngi_OutputStringI* caption_;
  const ngi_OutputStringI* checkbox_caption_;
  ngi_CheckTableClickHandlerT click_;
  ngi_CheckTableClickHandlerT right_click_;
  plat::HWND check_box_ = nullptr;
};

class ngw_ScrollableTextChildDlgBoxC : public ngw_ChildDialogWithButtonsC {
 public:
  ngw_ScrollableTextChildDlgBoxC(ngw_WindowEnvC* env, ngi_InteractionManagerI* manager,
                                 std::uint32_t buttons, std::int32_t default_result,
                                 const ngi_OutputStringI* message, const ngi_OutputStringI* caption,
                                 const ngi_OutputStringI* text_lines, const char* link,
                                 const HelpTopicC* help, const ngi_OutputStringI* link_caption);
  void CreateContents() override;
  plat::HWND text() const { return text_; }

 private:
  const ngi_OutputStringI* message_;
  const ngi_OutputStringI* caption_;
  const ngi_OutputStringI* text_lines_;
  plat::HWND text_ = nullptr;
};

class ngw_RadioSelectionChildDlgBoxC : public ngw_ChildDialogWithButtonsC {
 public:
  ngw_RadioSelectionChildDlgBoxC(ngw_WindowEnvC* env, ngi_InteractionManagerI* manager,
                                 std::uint32_t buttons, std::int32_t default_result,
                                 const ngi_OutputStringI* message, const ngi_OutputStringI* caption,
                                 const char* link, const HelpTopicC* help,
                                 const ngi_OutputStringI* link_caption,
                                 const ngi_OutputStringI* choices, std::int32_t* chosen_index);
  void CreateContents() override;
  plat::LRESULT WindowProc(plat::HWND window, plat::UINT message, plat::WPARAM wparam,
                           plat::LPARAM lparam) override;
  const std::vector<plat::HWND>& radio_buttons() const { return radios_; }

 private:
  const ngi_OutputStringI* message_;
  const ngi_OutputStringI* caption_;
  const ngi_OutputStringI* choices_;
  std::int32_t* chosen_index_;
  std::vector<plat::HWND> radios_;
};

class ngw_SelDirChildDlgBoxC : public ngw_ChildDialogWithButtonsC {
 public:
  ngw_SelDirChildDlgBoxC(ngw_WindowEnvC* env, ngi_InteractionManagerI* manager,
                         std::uint32_t buttons, std::int32_t default_result, char* directory,
                         std::uint32_t size, const ngi_OutputStringI* message,
                         const ngi_OutputStringI* caption);
  void CreateContents() override;
  plat::LRESULT WindowProc(plat::HWND window, plat::UINT message, plat::WPARAM wparam,
                           plat::LPARAM lparam) override;
  plat::HWND edit() const { return edit_; }

 private:
  // The folder browser on the buffer (size characters): the chosen folder's path, a bare drive
  // given its backslash; false, the buffer as it was, when the user cancels.
  bool BrowseForFolder(char* buffer, std::size_t size);

  char* directory_;
  std::uint32_t size_;
  const ngi_OutputStringI* message_;
  const ngi_OutputStringI* caption_;
  plat::HWND edit_ = nullptr;
};

class ngw_QueryInteractionC : public ngi_QueryInteractionC {
 public:
  ngw_QueryInteractionC(ngw_WindowEnvC* env, ngi_LogInteractionI* log,
                        ngi_InteractionManagerI* manager);
  // A person sees the dialog where windows show on a desktop.
  bool AsksAPerson(std::uint32_t offered) override;
  std::int32_t AskMessage(std::uint32_t offered, std::int32_t default_answer,
                          const ngi_OutputStringI* message, const ngi_OutputStringI* caption,
                          const char* link, const HelpTopicC* help,
                          const ngi_OutputStringI* link_caption) override;
  std::int32_t AskTable(std::uint32_t offered, std::int32_t default_answer, QueryTableC* table,
                        const ngi_OutputStringI* message, const ngi_OutputStringI* caption,
                        const char* link, const HelpTopicC* help,
                        const ngi_OutputStringI* link_caption, ngi_TableClickHandlerT click,
                        ngi_TableClickHandlerT right_click, void* handler_context) override;
  std::int32_t AskTableAndCheckbox(std::uint32_t offered, std::int32_t default_answer,
                                   QueryTableC* table, std::uint8_t* check_state,
                                   const ngi_OutputStringI* message,
                                   const ngi_OutputStringI* caption,
                                   const ngi_OutputStringI* checkbox_caption, const char* link,
                                   const HelpTopicC* help, const ngi_OutputStringI* link_caption,
                                   ngi_CheckTableClickHandlerT click,
                                   ngi_CheckTableClickHandlerT right_click) override;
  std::int32_t AskCheckbox(std::uint32_t offered, std::int32_t default_answer,
                           std::uint8_t* check_state, const ngi_OutputStringI* message,
                           const ngi_OutputStringI* caption,
                           const ngi_OutputStringI* checkbox_caption, const char* link,
                           const HelpTopicC* help, const ngi_OutputStringI* link_caption) override;
  std::int32_t AskScrollableText(std::uint32_t offered, std::int32_t default_answer,
                                 const ngi_OutputStringI* message, const ngi_OutputStringI* caption,
                                 const ngi_OutputStringI* text_lines, const char* link,
                                 const HelpTopicC* help,
                                 const ngi_OutputStringI* link_caption) override;
  std::int32_t AskRadioSelection(std::uint32_t offered, std::int32_t default_answer,
                                 const ngi_OutputStringI* message, const ngi_OutputStringI* caption,
                                 const char* link, const HelpTopicC* help,
                                 const ngi_OutputStringI* link_caption,
                                 const ngi_OutputStringI* choices,
                                 std::int32_t* chosen_index) override;

 private:
  ngw_WindowEnvC* env_;
  ngi_InteractionManagerI* manager_;
};

// Messages, warnings and errors as a message dialog (information, warning or error icon and
// title), then recorded as the base does.
class ngw_InformInteractionC : public ngi_InformInteractionC {
 public:
  ngw_InformInteractionC(ngw_WindowEnvC* env, ngi_LogInteractionI* log,
                         ngi_InteractionManagerI* manager);
  void Report(std::int32_t kind, std::uint32_t status, const ngi_OutputStringI* message,
              const ngi_OutputStringI* caption, std::uint32_t flags, const char* link,
              const HelpTopicC* help, const ngi_OutputStringI* link_caption) override;

 private:
  ngw_WindowEnvC* env_;
  ngi_InteractionManagerI* manager_;
};

// Runs the dialog through the environment's holder (which keeps it), or alone where there is
// none; the answer.
std::int32_t RunQueryDialog(ngw_WindowEnvC* env, ngw_ChildDialogI* dialog);

class ngw_FileSystemInteractionC : public ngi_FileSystemInteractionC {
 public:
  ngw_FileSystemInteractionC(ngw_WindowEnvC* env, ngi_LogInteractionI* log,
                             ngi_InteractionManagerI* manager);
  std::int32_t SelectDirectory(char* directory, std::uint32_t size,
                               const ngi_OutputStringI* message, const ngi_OutputStringI* caption,
                               std::uint32_t offered, std::int32_t default_answer) override;

 private:
  ngw_WindowEnvC* env_;
  ngi_InteractionManagerI* manager_;
};
