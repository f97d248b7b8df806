/*
 * Builds the windowed query dialogs: a check box, a table, a table with a check box, scrollable
 * text, a radio choice and a directory choice. Each derives from ngw_ChildDialogWithButtonsC. Its
 * CreateContents adds its own controls first and then calls the base's CreateContents, and its
 * WindowProc handles its own commands or notifications before passing the rest to the base. The
 * user's choices flow back through caller-owned storage: the check byte, the chosen index, the
 * directory buffer and the table's cells. The interaction classes create a dialog on the heap, run
 * it through RunQueryDialog and hand the answer to the base interaction's method of the same name.
 */
#include "agent/ui/query_dialogs.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "agent/ui/button_window.h"
#include "agent/ui/window_base.h"
#include "common/interact_api/interactions.h"
#include "platform/gdi.h"
#include "platform/ui.h"

namespace {

// This is the dialog kind given to the base by every query dialog here, and by the message box in
// AskMessage. The directory dialog passes 7 instead.
constexpr std::uint32_t kQueryKind = 5;
constexpr std::uint32_t kBrowseText = 0xE07B00C8;
constexpr std::uint32_t kBrowseTitleText = 0xE07B00C9;
// This is the size of the path buffer in BrowseForFolder and the least size of the scratch buffer
// handed to it.
constexpr std::size_t kMaxPath = 260;
constexpr std::uint32_t kQueryTextFlags = 0x100001;
constexpr std::uint32_t kQueryCheckFlags = 0x130001;

// A null output string reads as an empty text, so callers may leave any caption or message out.
const char* QueryText(const ngi_OutputStringI* text) {
  return text != nullptr ? text->GetText() : "";
}

// The caption in the bold font and the message in the normal one, each an empty text when absent.
void AddQueryTexts(ngw_ChildDialogI* dialog, ngw_WindowEnvC* env, const ngi_OutputStringI* caption,
                   const ngi_OutputStringI* message) {
  // The caption is always added before the message, and both are added even when empty, so the
  // dialog keeps the same rows.
  dialog->AddStaticText(QueryText(caption), env->bold_font, nullptr, kQueryTextFlags);
  dialog->AddStaticText(QueryText(message), env->normal_font, nullptr, kQueryTextFlags);
}

// The window's text, whole.
std::string WindowText(plat::HWND window) {
  // One extra char is left for the terminator GetWindowTextA writes. The resize then drops it, and
  // a negative count becomes an empty text.
  std::string text(static_cast<std::size_t>(plat::GetWindowTextLengthA(window)) + 1, '\0');
  const int length = plat::GetWindowTextA(window, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(std::max(length, 0)));
  return text;
}

void Toggle(plat::HWND check_box) {
  // The new state is the opposite of the state read back. It toggles between only two states, so
  // an indeterminate box becomes checked.
  const bool checked = plat::SendMessageA(check_box, plat::BM_GETCHECK, 0, 0) == plat::BST_CHECKED;
  plat::SendMessageA(check_box, plat::BM_SETCHECK,
                     checked ? plat::BST_UNCHECKED : plat::BST_CHECKED, 0);
}

// A command of a check-box question: OK or Yes store the box's state into the byte (and go on
// to the frame); the box's mnemonic toggles it. True when the command was the box's alone.
bool HandleCheckCommand(plat::WPARAM wparam, plat::HWND check_box, std::uint8_t* check_state) {
  // Without a check box no command is claimed, and all go on to the base.
  if (check_box == nullptr) return false;
  const std::uint16_t id = plat::LOWORD(wparam);
  // This branch returns false on purpose, so OK or Yes still reaches the base and ends the dialog.
  // A null byte means the state is not kept.
  if ((id == kButtonOk || id == kButtonYes) && check_state != nullptr) {
    *check_state = plat::SendMessageA(check_box, plat::BM_GETCHECK, 0, 0) == plat::BST_CHECKED ? 1 : 0;
  } else if (id == kCheckboxId && plat::HIWORD(wparam) == 1) {
    Toggle(check_box);
    return true;
  }
  return false;
}

// The caption (bold) and the message, each only when given; whether either was.
bool AddGivenQueryTexts(ngw_ChildDialogI* dialog, ngw_WindowEnvC* env,
                        const ngi_OutputStringI* caption, const ngi_OutputStringI* message) {
  // Unlike AddQueryTexts, an absent text adds no control here. The result decides whether the
  // table dialogs lay out below the texts or at a fixed place.
  if (caption != nullptr) dialog->AddStaticText(QueryText(caption), env->bold_font, nullptr, kQueryTextFlags);
  if (message != nullptr) dialog->AddStaticText(QueryText(message), env->normal_font, nullptr, kQueryTextFlags);
  return caption != nullptr || message != nullptr;
}

}  // namespace

// Returns the character after the first '&' that is not followed by another '&'; for example,
// "&Remember" gives 'R'. A null caption, a caption without such an '&', or an '&' at the end gives
// 0, and callers then register no accelerator.
char CheckboxMnemonic(const char* caption) {
  if (caption == nullptr) return 0;
  for (const char* p = caption; *p != '\0'; ++p) {
    if (*p == '&' && p[1] != '&') return p[1];
  }
  return 0;
}

plat::HWND CreateQueryCheckControl(ngw_WindowEnvC* env, plat::HWND parent, std::uint16_t id,
                                   plat::DWORD kind_style, const char* text, std::int32_t width) {
  // The control is created with height 0 and sized below, once its wrapped text has been measured.
  const plat::HWND control = plat::CreateWindowExA(
      0, "button", text,
      plat::WS_CHILD | plat::WS_VISIBLE | plat::WS_TABSTOP | plat::BS_MULTILINE | plat::BS_TOP |
          kind_style,
      0, 0, width, 0, parent, reinterpret_cast<plat::HMENU>(static_cast<std::uintptr_t>(id)),
      env->module_instance, nullptr);
  // When creation fails, the failure is returned at once, with no font set or measurement made.
  if (control == nullptr) return nullptr;
  plat::SendMessageA(control, plat::WM_SETFONT, reinterpret_cast<plat::WPARAM>(env->normal_font),
                     0);
  // The text is measured with three more characters, "XXX", before the caption, so the wrap width
  // counts them as well.
  const std::string measured = std::string("XXX") + (text != nullptr ? text : "");
  // With DT_CALCRECT and DT_WORDBREAK, DrawTextA keeps the width and sets the bottom to the
  // wrapped height.
  plat::RECT rect{0, 0, width, 0};
  plat::HDC dc = plat::GetDC(control);
  // The normal font is selected into the control's DC because the measurement uses the DC's font.
  // The old font is put back before the DC is released.
  plat::HGDIOBJ old_font = plat::SelectObject(dc, plat::ToObject(env->normal_font));
  plat::DrawTextA(dc, measured.c_str(), -1, &rect,
                  plat::DT_CALCRECT | plat::DT_EXPANDTABS | plat::DT_WORDBREAK);
  plat::SelectObject(dc, old_font);
  plat::ReleaseDC(control, dc);
  // A third of a line is added to the measured height; for example, a line height of 15 adds 5.
  plat::MoveWindow(control, 0, 0, rect.right - rect.left,
                   rect.bottom - rect.top + env->normal_line_height / 3, 1);
  return control;
}

plat::HWND AddQueryCheckControl(ngw_ChildDialogI* dialog, ngw_WindowEnvC* env, plat::HWND parent,
                                std::uint16_t id, plat::DWORD kind_style, const char* text,
                                std::int32_t width, std::uint16_t command,
                                const plat::ACCEL* accelerator) {
  const plat::HWND control = CreateQueryCheckControl(env, parent, id, kind_style, text, width);
  // Only a created control is registered with the dialog, under the given command and optional
  // accelerator. On failure, null is returned and nothing is added.
  if (control != nullptr) dialog->AddControl(control, command, accelerator, kQueryCheckFlags);
  return control;
}

plat::HWND CreateQueryEdit(ngw_WindowEnvC* env, plat::HWND parent, std::uint16_t id,
                           plat::DWORD style, std::int32_t width, std::int32_t height,
                           const char* text) {
  // A null text starts the edit empty. WS_EX_CLIENTEDGE gives it a sunken border.
  const plat::HWND edit =
      plat::CreateWindowExA(plat::WS_EX_CLIENTEDGE, "edit", text != nullptr ? text : "",
                            plat::WS_CHILD | plat::WS_VISIBLE | style, 0, 0, width, height, parent,
                            reinterpret_cast<plat::HMENU>(static_cast<std::uintptr_t>(id)),
                            env->module_instance, nullptr);
  if (edit == nullptr) return nullptr;
  SubclassEditSelectAll(edit);
  plat::SendMessageA(edit, plat::WM_SETFONT, reinterpret_cast<plat::WPARAM>(env->normal_font), 0);
  SetEditMargins(edit);
  return edit;
}

// ---- Check box -----------------------------------------------------------------------------

ngw_CheckboxChildDlgBoxC::ngw_CheckboxChildDlgBoxC(
    ngw_WindowEnvC* env, ngi_InteractionManagerI* manager, std::uint32_t buttons,
    std::int32_t default_result, std::uint8_t* check_state, const ngi_OutputStringI* message,
    const ngi_OutputStringI* caption, const ngi_OutputStringI* checkbox_caption, const char* link,
    const HelpTopicC* help, const ngi_OutputStringI* link_caption)
    : ngw_ChildDialogWithButtonsC(env, manager, kCheckboxDialogClass, kQueryKind, buttons,
                                  default_result, link, help, link_caption),
      check_state_(check_state),
      message_(message),
      caption_(caption),
      checkbox_caption_(checkbox_caption) {}

// Adds the texts, then the check box sized to the text width. It sets the box from the caller's
// byte, and only then calls the base's CreateContents, after every control is added.
void ngw_CheckboxChildDlgBoxC::CreateContents() {
  AddQueryTexts(this, env_, caption_, message_);
  const char mnemonic = CheckboxMnemonic(QueryText(checkbox_caption_));
  // The accelerator is Alt plus the mnemonic, sending kCheckboxId. It is passed only when the
  // caption has a mnemonic.
  const plat::ACCEL key{plat::FALT, static_cast<plat::WORD>(static_cast<unsigned char>(mnemonic)),
                        kCheckboxId};
  check_box_ = AddQueryCheckControl(this, env_, window_, kCheckboxId, plat::BS_AUTOCHECKBOX,
                                    QueryText(checkbox_caption_), AvailableTextWidth(false),
                                    kCheckboxId, mnemonic != 0 ? &key : nullptr);
  // The caller's byte sets the starting state: any nonzero value checks the box.
  if (check_box_ != nullptr && check_state_ != nullptr) {
    plat::SendMessageA(check_box_, plat::BM_SETCHECK,
                       *check_state_ != 0 ? plat::BST_CHECKED : plat::BST_UNCHECKED, 0);
  }
  SetKindIcon(3);
  ngw_ChildDialogWithButtonsC::CreateContents();
}

plat::LRESULT ngw_CheckboxChildDlgBoxC::WindowProc(plat::HWND window, plat::UINT message,
                                                   plat::WPARAM wparam, plat::LPARAM lparam) {
  // Commands HandleCheckCommand claims return 0 here. All other messages, including OK and Yes
  // after the byte is stored, go to the base.
  if (message == plat::WM_COMMAND && HandleCheckCommand(wparam, check_box_, check_state_)) return 0;
  return ngw_ChildDialogWithButtonsC::WindowProc(window, message, wparam, lparam);
}

// ---- Tables ----------------------------------------------------------------------------------

namespace {

constexpr std::uint32_t kFlowingListFlags = 0x110001;
constexpr std::uint32_t kFixedListFlags = 0x910001;

// Compares up to and including the terminator, since sizeof counts it. So only "false" in any
// letter case matches: "FALSE" matches, while "falsey" and "fals" do not. Reading stops at the
// first mismatch.
bool IsFalseText(const char* text) {
  static constexpr char kFalse[] = "false";
  for (std::size_t i = 0; i < sizeof kFalse; ++i) {
    const char c = text[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kFalse[i]) return false;
  }
  return true;
}

// The state image a check cell shows: 1 unchecked, 2 checked, 0 none.
plat::UINT CheckImageOf(const char* cell) {
  if (cell == nullptr) return 0;
  if (IsFalseText(cell)) return 1;
  return std::string_view(cell) == "True" ? 2 : 0;
}

plat::RECT ClientRectOf(plat::HWND window) {
  plat::RECT client{};
  plat::GetClientRect(window, &client);
  return client;
}

}  // namespace

plat::HWND ngw_QueryTableListC::Create(ngw_WindowEnvC* env, plat::HWND parent, std::int32_t x,
                                       std::int32_t y, std::int32_t width, std::int32_t height) {
  // Without a table no control is created, and null is returned.
  if (table_ == nullptr) return nullptr;
  plat::DWORD style = plat::WS_CHILD | plat::WS_VISIBLE | plat::WS_BORDER | plat::WS_VSCROLL |
                      plat::WS_HSCROLL | plat::WS_TABSTOP | plat::LVS_REPORT |
                      plat::LVS_SINGLESEL | plat::LVS_NOSORTHEADER;
  // When the table hides its titles, the header row is hidden too, and the columns are inserted
  // without text.
  if (!table_->ShowsTitles()) style |= plat::LVS_NOCOLUMNHEADER;
  // Negative sizes are clamped to 0, so a crowded layout cannot pass them to CreateWindowExA.
  list_ = plat::CreateWindowExA(0, plat::WC_LISTVIEWA, "", style, x, y, std::max(width, 0),
                                std::max(height, 0), parent, nullptr, env->module_instance,
                                nullptr);
  if (list_ == nullptr) return nullptr;
  const bool checks = table_->HasCheckColumn();
  // Check boxes and full-row selection are turned on only for tables with a check column.
  if (checks) {
    plat::SendMessageA(list_, plat::LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                       plat::LVS_EX_FULLROWSELECT | plat::LVS_EX_CHECKBOXES);
  }
  plat::SendMessageA(list_, plat::WM_SETFONT, reinterpret_cast<plat::WPARAM>(env->normal_font), 0);
  std::string empty;
  for (std::int32_t column = 0; column < table_->column_count(); ++column) {
    plat::LVCOLUMNA added{};
    added.mask = plat::LVCF_FMT | plat::LVCF_WIDTH | plat::LVCF_TEXT;
    added.fmt = plat::LVCFMT_LEFT;
    added.cx = static_cast<int>(table_->GetColumnWidth(column));
    const char* title = table_->ShowsTitles() ? table_->GetColumnTitle(column) : nullptr;
    // The list view copies the column text on insert, so this local string only needs to live
    // through the message.
    std::string text = title != nullptr ? title : "";
    added.pszText = text.data();
    plat::SendMessageA(list_, plat::LVM_INSERTCOLUMNA, static_cast<plat::WPARAM>(column),
                       reinterpret_cast<plat::LPARAM>(&added));
  }
  for (std::int32_t row = 0; row < table_->row_count(); ++row) {
    plat::LVITEMA item{};
    item.mask = plat::LVIF_TEXT | plat::LVIF_PARAM;
    item.iItem = row;
    // LPSTR_TEXTCALLBACKA makes the control ask for each text through LVN_GETDISPINFOA, which
    // Notify answers from the table. Cells changed later therefore show their new values.
    item.pszText = plat::LPSTR_TEXTCALLBACKA;
    item.lParam = reinterpret_cast<plat::LPARAM>(table_);
    if (checks) {
      item.mask |= plat::LVIF_STATE;
      item.stateMask = plat::LVIS_STATEIMAGEMASK;
      // A row's starting check image comes from its cell in column 0. INDEXTOSTATEIMAGEMASK shifts
      // the index into the state bits, which Notify reads back with ">> 12".
      item.state = plat::INDEXTOSTATEIMAGEMASK(CheckImageOf(table_->GetCell(row, 0)));
    }
    // The sub-item texts are set on the index the control reports for the inserted row.
    const auto at = plat::SendMessageA(list_, plat::LVM_INSERTITEMA, 0,
                                       reinterpret_cast<plat::LPARAM>(&item));
    // Column 0 was set by the item itself, so only columns from 1 on are set here as callbacks.
    for (std::int32_t column = 1; column < table_->column_count(); ++column) {
      plat::LVITEMA sub{};
      sub.iSubItem = column;
      sub.pszText = plat::LPSTR_TEXTCALLBACKA;
      plat::SendMessageA(list_, plat::LVM_SETITEMTEXTA, static_cast<plat::WPARAM>(at),
                         reinterpret_cast<plat::LPARAM>(&sub));
    }
  }
  return list_;
}

// Finds the row under the mouse at the time of handling: the screen position is converted to the
// list's client area. LVM_HITTEST gives -1 when no row is there.
std::int32_t ngw_QueryTableListC::HitRow() const {
  plat::LVHITTESTINFO hit{};
  plat::GetCursorPos(&hit.pt);
  plat::ScreenToClient(list_, &hit.pt);
  return static_cast<std::int32_t>(
      plat::SendMessageA(list_, plat::LVM_HITTEST, 0, reinterpret_cast<plat::LPARAM>(&hit)));
}

bool ngw_QueryTableListC::Notify(plat::UINT message, plat::LPARAM lparam, plat::LRESULT* result,
                                 RowHandlerT click, RowHandlerT right_click, void* context) {
  // Returns true when the message was this list's notification, and then *result holds the answer
  // the window procedure returns. Anything else returns false and is left to the caller.
  const auto* header = reinterpret_cast<const plat::NMHDR*>(lparam);
  if (message != plat::WM_NOTIFY || header == nullptr || list_ == nullptr ||
      header->hwndFrom != list_) {
    return false;
  }
  *result = 0;
  const bool checks = table_->HasCheckColumn();
  switch (header->code) {
    case plat::LVN_GETDISPINFOA: {
      auto* info = const_cast<plat::NMLVDISPINFOA*>(reinterpret_cast<const plat::NMLVDISPINFOA*>(header));
      // A request with no text wanted or no buffer is claimed with nothing written.
      if ((info->item.mask & plat::LVIF_TEXT) == 0 || info->item.pszText == nullptr ||
          info->item.cchTextMax <= 0) {
        return true;
      }
      const char* cell = table_->GetCell(info->item.iItem, info->item.iSubItem);
      // A null cell shows as empty. With blank_check_column_ set, a check column's own text is
      // hidden, since its box shows the value.
      if (cell == nullptr || (checks && blank_check_column_ && info->item.iSubItem == 0)) cell = "";
      // The text is cut to fit the control's buffer with its terminator; for example, cchTextMax 4
      // and "abcdef" give "abc".
      const std::size_t length =
          std::min(std::strlen(cell), static_cast<std::size_t>(info->item.cchTextMax - 1));
      std::copy_n(cell, length, info->item.pszText);
      info->item.pszText[length] = '\0';
      return true;
    }
    case plat::LVN_ITEMCHANGED: {
      const auto* change = reinterpret_cast<const plat::NMLISTVIEW*>(header);
      // Changes to the whole list (iItem below 0) and tables without a check column need no
      // write-back.
      if (change->iItem < 0 || !checks) return true;
      // The state image index is written back to column 0, so the caller's table holds the user's
      // checks: 1 writes "False", and 2 writes "True". A change that leaves no image, index 0,
      // writes nothing.
      const plat::UINT image = (change->uNewState & plat::LVIS_STATEIMAGEMASK) >> 12;
      if (image == 1) table_->SetCell(change->iItem, 0, "False");
      else if (image == 2) table_->SetCell(change->iItem, 0, "True");
      return true;
    }
    case plat::LVN_ITEMCHANGING: {
      const auto* change = reinterpret_cast<const plat::NMLISTVIEW*>(header);
      if (change->iItem < 0) return true;
      // A row whose first cell is null or empty may not have its check image changed. Setting
      // *result to 1 vetoes the change.
      if (checks && (change->uNewState & plat::LVIS_STATEIMAGEMASK) != 0) {
        const char* first = table_->GetCell(change->iItem, 0);
        if (first == nullptr || *first == '\0') {
          *result = 1;
          return true;
        }
      }
      // A move to another row is refused when that row is at or past GetSpareRowCount. Selection
      // and focus are put back on current_row_, the list is repainted, and the change is vetoed.
      // For example, with a count of 3, rows 0 to 2 can be chosen and row 3 cannot.
      if (change->iItem != current_row_) {
        if (change->iItem >= table_->GetSpareRowCount()) {
          plat::LVITEMA back{};
          back.state = plat::LVIS_SELECTED | plat::LVIS_FOCUSED;
          back.stateMask = back.state;
          plat::SendMessageA(list_, plat::LVM_SETITEMSTATE, static_cast<plat::WPARAM>(current_row_),
                             reinterpret_cast<plat::LPARAM>(&back));
          plat::InvalidateRect(list_, nullptr, 1);
          *result = 1;
          return true;
        }
        // Only an allowed move updates current_row_, so it always names a row the user may choose.
        current_row_ = change->iItem;
      }
      return true;
    }
    case plat::NM_CLICK:
    case plat::NM_RCLICK: {
      // A click and a right-click each report the row under the mouse, which may be -1, to their
      // handler along with the list and the context.
      const RowHandlerT handler = header->code == plat::NM_CLICK ? click : right_click;
      if (handler != nullptr) handler(HitRow(), list_, context);
      return true;
    }
    case plat::NM_DBLCLK: {
      // A double-click reports the first selected row; a start index of -1 searches from the top.
      // It goes to the click handler, and only when a row is selected.
      const auto row = static_cast<std::int32_t>(plat::SendMessageA(
          list_, plat::LVM_GETNEXTITEM, static_cast<plat::WPARAM>(-1), plat::LVNI_SELECTED));
      if (click != nullptr && row >= 0) click(row, list_, context);
      return true;
    }
    default:
      // Other notifications from this list are left unclaimed and go to the dialog's base.
      return false;
  }
}

ngw_TableChildDlgBoxC::ngw_TableChildDlgBoxC(
    ngw_WindowEnvC* env, ngi_InteractionManagerI* manager, std::uint32_t buttons,
    std::int32_t default_result, QueryTableC* table, const ngi_OutputStringI* message,
    const ngi_OutputStringI* caption, const char* link, const HelpTopicC* help,
    const ngi_OutputStringI* link_caption, ngi_TableClickHandlerT click,
    ngi_TableClickHandlerT right_click, void* handler_context)
    : ngw_ChildDialogWithButtonsC(env, manager, kTableDialogClass, kQueryKind, buttons,
                                  default_result, link, help, link_caption),
      table_list_(table, true),
      message_(message),
      caption_(caption),
      click_(click),
      right_click_(right_click),
      handler_context_(handler_context) {}

// With texts, the list flows below them at the available width and height. Without texts, it sits
// at 10,10 and fills the client area less 22; for example, a client of 400 by 300 gives 378 by
// 278. The kind icon is set only when there are texts.
void ngw_TableChildDlgBoxC::CreateContents() {
  const bool texts = AddGivenQueryTexts(this, env_, caption_, message_);
  const plat::RECT client = ClientRectOf(window_);
  const plat::HWND list =
      texts ? table_list_.Create(env_, window_, 0, 0, AvailableTextWidth(false), AvailableHeight())
            : table_list_.Create(env_, window_, 10, 10, client.right - 22, client.bottom - 22);
  if (list != nullptr) AddControl(list, 0, nullptr, texts ? kFlowingListFlags : kFixedListFlags);
  if (texts) SetKindIcon(3);
  ngw_ChildDialogWithButtonsC::CreateContents();
}

// Adapts the list's row handler to the caller's handler: the second argument is 0, and the
// caller's context is passed. The context given to Notify is this dialog.
void ngw_TableChildDlgBoxC::Forward(std::int32_t row, plat::HWND list, void* context) {
  auto* self = static_cast<ngw_TableChildDlgBoxC*>(context);
  self->click_(row, 0, list, self->handler_context_);
}

void ngw_TableChildDlgBoxC::ForwardRight(std::int32_t row, plat::HWND list, void* context) {
  auto* self = static_cast<ngw_TableChildDlgBoxC*>(context);
  self->right_click_(row, 0, list, self->handler_context_);
}

plat::LRESULT ngw_TableChildDlgBoxC::WindowProc(plat::HWND window, plat::UINT message,
                                                plat::WPARAM wparam, plat::LPARAM lparam) {
  plat::LRESULT result = 0;
  // A handler goes to Notify only when the caller gave one, so Notify's null check skips rows
  // nobody asked for.
  if (table_list_.Notify(message, lparam, &result, click_ != nullptr ? &Forward : nullptr,
                         right_click_ != nullptr ? &ForwardRight : nullptr, this)) {
    return result;
  }
  return ngw_ChildDialogWithButtonsC::WindowProc(window, message, wparam, lparam);
}

ngw_TableAndCheckboxChildDlgBoxC::ngw_TableAndCheckboxChildDlgBoxC(
    ngw_WindowEnvC* env, ngi_InteractionManagerI* manager, std::uint32_t buttons,
    std::int32_t default_result, QueryTableC* table, std::uint8_t* check_state,
    const ngi_OutputStringI* message, const ngi_OutputStringI* caption,
    const ngi_OutputStringI* checkbox_caption, const char* link, const HelpTopicC* help,
    const ngi_OutputStringI* link_caption, ngi_CheckTableClickHandlerT click,
    ngi_CheckTableClickHandlerT right_click)
    : ngw_ChildDialogWithButtonsC(env, manager, kTableAndCheckboxDialogClass, kQueryKind, buttons,
                                  default_result, link, help, link_caption),
      table_list_(table, false),
      check_state_(check_state),
      message_(message),
      caption_(caption),
      checkbox_caption_(checkbox_caption),
      click_(click),
      right_click_(right_click) {}

// The check box is created first so its height can be measured, but it is added to the dialog
// after the list. The list is thus shortened by the box, a third of a line and 8 more; for
// example, an available height of 300, a box of 20 and a line of 15 give 300 - 25 - 8 = 267.
void ngw_TableAndCheckboxChildDlgBoxC::CreateContents() {
  const bool texts = AddGivenQueryTexts(this, env_, caption_, message_);
  check_box_ = CreateQueryCheckControl(env_, window_, 0, plat::BS_AUTOCHECKBOX,
                                       QueryText(checkbox_caption_), AvailableTextWidth(false));
  std::int32_t box_height = 0;
  if (check_box_ != nullptr) {
    const plat::RECT box = ClientRectOf(check_box_);
    box_height = box.bottom - box.top;
    if (check_state_ != nullptr) {
      plat::SendMessageA(check_box_, plat::BM_SETCHECK,
                         *check_state_ != 0 ? plat::BST_CHECKED : plat::BST_UNCHECKED, 0);
    }
  }
  const plat::RECT client = ClientRectOf(window_);
  const plat::HWND list =
      texts ? table_list_.Create(env_, window_, 0, 0, AvailableTextWidth(false),
                                 AvailableHeight() - (box_height + env_->normal_line_height / 3) - 8)
            : table_list_.Create(env_, window_, 10, 10, client.right - 22, client.bottom - 42);
  if (list != nullptr) AddControl(list, 0, nullptr, texts ? kFlowingListFlags : kFixedListFlags);
  if (check_box_ != nullptr) {
    const char mnemonic = CheckboxMnemonic(QueryText(checkbox_caption_));
    const plat::ACCEL key{plat::FALT,
                          static_cast<plat::WORD>(static_cast<unsigned char>(mnemonic)), kCheckboxId};
    // The box is registered under the command kCheckboxId, with the Alt+mnemonic accelerator when
    // the caption has one, matching what HandleCheckCommand tests.
    AddControl(check_box_, kCheckboxId, mnemonic != 0 ? &key : nullptr, kQueryCheckFlags);
  }
  if (texts) SetKindIcon(3);
  ngw_ChildDialogWithButtonsC::CreateContents();
}

// The list window is not passed on. The caller's handler takes the row and 0.
void ngw_TableAndCheckboxChildDlgBoxC::Forward(std::int32_t row, plat::HWND, void* context) {
  static_cast<ngw_TableAndCheckboxChildDlgBoxC*>(context)->click_(row, 0);
}

void ngw_TableAndCheckboxChildDlgBoxC::ForwardRight(std::int32_t row, plat::HWND, void* context) {
  static_cast<ngw_TableAndCheckboxChildDlgBoxC*>(context)->right_click_(row, 0);
}

plat::LRESULT ngw_TableAndCheckboxChildDlgBoxC::WindowProc(plat::HWND window, plat::UINT message,
                                                           plat::WPARAM wparam,
                                                           plat::LPARAM lparam) {
  // List notifications are tried first, then check-box commands, and only then the base.
  plat::LRESULT result = 0;
  if (table_list_.Notify(message, lparam, &result, click_ != nullptr ? &Forward : nullptr,
                         right_click_ != nullptr ? &ForwardRight : nullptr, this)) {
    return result;
  }
  if (message == plat::WM_COMMAND && HandleCheckCommand(wparam, check_box_, check_state_)) return 0;
  return ngw_ChildDialogWithButtonsC::WindowProc(window, message, wparam, lparam);
}

// ---- Scrollable text -------------------------------------------------------------------------

ngw_ScrollableTextChildDlgBoxC::ngw_ScrollableTextChildDlgBoxC(
    ngw_WindowEnvC* env, ngi_InteractionManagerI* manager, std::uint32_t buttons,
    std::int32_t default_result, const ngi_OutputStringI* message, const ngi_OutputStringI* caption,
    const ngi_OutputStringI* text_lines, const char* link, const HelpTopicC* help,
    const ngi_OutputStringI* link_caption)
    : ngw_ChildDialogWithButtonsC(env, manager, kScrollableTextDialogClass, kQueryKind, buttons,
                                  default_result, link, help, link_caption),
      message_(message),
      caption_(caption),
      text_lines_(text_lines) {}

void ngw_ScrollableTextChildDlgBoxC::CreateContents() {
  AddQueryTexts(this, env_, caption_, message_);
  // The edit is read-only and multi-line with a vertical scroll bar. It shows text_lines_ at the
  // available width and height.
  text_ =
      CreateQueryEdit(env_, window_, 0, plat::WS_VSCROLL | plat::ES_READONLY | plat::ES_MULTILINE,
                      AvailableTextWidth(false), AvailableHeight(), QueryText(text_lines_));
  if (text_ != nullptr) AddControl(text_, 0, nullptr, kQueryTextFlags);
  SetKindIcon(3);
  ngw_ChildDialogWithButtonsC::CreateContents();
}

// ---- Radio selection -------------------------------------------------------------------------

ngw_RadioSelectionChildDlgBoxC::ngw_RadioSelectionChildDlgBoxC(
    ngw_WindowEnvC* env, ngi_InteractionManagerI* manager, std::uint32_t buttons,
    std::int32_t default_result, const ngi_OutputStringI* message, const ngi_OutputStringI* caption,
    const char* link, const HelpTopicC* help, const ngi_OutputStringI* link_caption,
    const ngi_OutputStringI* choices, std::int32_t* chosen_index)
    : ngw_ChildDialogWithButtonsC(env, manager, kRadioSelectionDialogClass, kQueryKind, buttons,
                                  default_result, link, help, link_caption),
      message_(message),
      caption_(caption),
      choices_(choices),
      chosen_index_(chosen_index) {}

void ngw_RadioSelectionChildDlgBoxC::CreateContents() {
  AddQueryTexts(this, env_, caption_, message_);
  // Choices are split at each ';', and empty pieces are kept; for example, "A;B;" gives "A", "B"
  // and "". An empty or absent text gives one empty choice.
  const std::string all = QueryText(choices_);
  std::vector<std::string> choices;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = all.find(';', start);
    choices.push_back(
        all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // The id limit keeps every radio id within the 16 bits of a command id.
  for (std::size_t k = 0; k < choices.size() && kFirstRadioId + k <= 0xFFFF; ++k) {
    const auto id = static_cast<std::uint16_t>(kFirstRadioId + k);
    const plat::HWND radio =
        AddQueryCheckControl(this, env_, window_, id, plat::BS_AUTORADIOBUTTON, choices[k].c_str(),
                             AvailableTextWidth(false), id, nullptr);
    // Null controls are kept as well, so index k always matches id - kFirstRadioId.
    radios_.push_back(radio);
  }
  SetKindIcon(kind_);
  ngw_ChildDialogWithButtonsC::CreateContents();
  // The starting choice is set after the base's CreateContents. An index out of range, such as 5
  // with 3 choices, becomes 0 and is written back to the caller.
  std::int32_t chosen = chosen_index_ != nullptr ? *chosen_index_ : 0;
  if (chosen < 0 || chosen >= static_cast<std::int32_t>(radios_.size())) {
    chosen = 0;
    if (chosen_index_ != nullptr) *chosen_index_ = 0;
  }
  if (!radios_.empty() && radios_[static_cast<std::size_t>(chosen)] != nullptr) {
    plat::SendMessageA(radios_[static_cast<std::size_t>(chosen)], plat::BM_SETCHECK,
                       plat::BST_CHECKED, 0);
  }
}

plat::LRESULT ngw_RadioSelectionChildDlgBoxC::WindowProc(plat::HWND window, plat::UINT message,
                                                         plat::WPARAM wparam, plat::LPARAM lparam) {
  // Accelerator commands (notification code 1) are not taken as choices.
  if (message == plat::WM_COMMAND && plat::HIWORD(wparam) != 1) {
    const std::uint16_t id = plat::LOWORD(wparam);
    // Every choice answers with its own index, also those after the fourth.
    if (id >= kFirstRadioId && static_cast<std::size_t>(id - kFirstRadioId) < radios_.size()) {
      // The caller's index follows every click, so it holds the last choice even if the dialog is
      // cancelled.
      if (chosen_index_ != nullptr) *chosen_index_ = id - kFirstRadioId;
      // An automatic radio button checks itself; the others of the group are cleared here.
      for (std::size_t k = 0; k < radios_.size(); ++k) {
        if (radios_[k] != nullptr && k != static_cast<std::size_t>(id - kFirstRadioId)) {
          plat::SendMessageA(radios_[k], plat::BM_SETCHECK, plat::BST_UNCHECKED, 0);
        }
      }
    }
  }
  // Choice commands also go on to the base afterwards.
  return ngw_ChildDialogWithButtonsC::WindowProc(window, message, wparam, lparam);
}

// ---- Directory selection ---------------------------------------------------------------------

ngw_SelDirChildDlgBoxC::ngw_SelDirChildDlgBoxC(ngw_WindowEnvC* env,
                                               ngi_InteractionManagerI* manager,
                                               std::uint32_t buttons, std::int32_t default_result,
                                               char* directory, std::uint32_t size,
                                               const ngi_OutputStringI* message,
                                               const ngi_OutputStringI* caption)
    : ngw_ChildDialogWithButtonsC(env, manager, kSelectDirectoryDialogClass, 7, buttons,
                                  default_result, nullptr, nullptr, nullptr),
      directory_(directory),
      size_(size),
      message_(message),
      caption_(caption) {}

void ngw_SelDirChildDlgBoxC::CreateContents() {
  AddQueryTexts(this, env_, caption_, message_);
  std::string current;
  // At most size_ chars are copied, stopping at a terminator, so a buffer that is not terminated
  // is still read within bounds.
  if (directory_ != nullptr && size_ > 0) {
    current.assign(directory_, strnlen(directory_, size_));
  }
  edit_ = CreateQueryEdit(env_, window_, kDirectoryEditId, plat::ES_AUTOHSCROLL,
                          AvailableTextWidth(false), env_->normal_line_height + 8, current.c_str());
  if (edit_ != nullptr) AddControl(edit_, kDirectoryEditId, nullptr, 0x110001);
  // The Browse button's clicks reach WindowProc as kBrowseButtonId.
  AddPushButton(kBrowseButtonId, Text(kBrowseText, "&Browse...").GetText(), nullptr, 0x550001);
  SetKindIcon(3);
  ngw_ChildDialogWithButtonsC::CreateContents();
}

plat::LRESULT ngw_SelDirChildDlgBoxC::WindowProc(plat::HWND window, plat::UINT message,
                                                 plat::WPARAM wparam, plat::LPARAM lparam) {
  if (message == plat::WM_COMMAND) {
    const std::uint16_t id = plat::LOWORD(wparam);
    // On OK or Yes, the edit's text is copied back, cut to size_ - 1 chars and terminated. For
    // example, size_ 8 and "C:\Apps\X" keep "C:\Apps". The command then still goes to the base.
    if ((id == kButtonOk || id == kButtonYes) && edit_ != nullptr && directory_ != nullptr &&
        size_ > 0) {
      const std::string text = WindowText(edit_);
      const std::size_t length = std::min<std::size_t>(text.size(), size_ - 1);
      std::copy_n(text.data(), length, directory_);
      directory_[length] = '\0';
      directory_[size_ - 1] = '\0';
    }
    if (id == kBrowseButtonId && edit_ != nullptr) {
      // The browser writes a display name of up to MAX_PATH characters into the buffer too.
      std::string scratch = WindowText(edit_);
      // The scratch buffer is the edit text cut to size_, then padded with terminators to the
      // larger of size_ + 1 and kMaxPath; for example, size_ 100 gives 260, and size_ 500 gives
      // 501.
      if (scratch.size() > size_) scratch.resize(size_);
      scratch.resize(std::max<std::size_t>(size_ + 1, kMaxPath), '\0');
      BrowseForFolder(scratch.data(), scratch.size());
      // The edit is set from the buffer whatever BrowseForFolder returned.
      plat::SetWindowTextA(edit_, scratch.c_str());
      // Returning 0 keeps the Browse command from the base.
      return 0;
    }
  }
  return ngw_ChildDialogWithButtonsC::WindowProc(window, message, wparam, lparam);
}

// Shows the system folder browser, owned by the main window and limited to file-system folders. It
// returns false when no folder was chosen, and true after writing the chosen path into the buffer.
bool ngw_SelDirChildDlgBoxC::BrowseForFolder(char* buffer, std::size_t size) {
  const ngi_OutputStringC title = Text(kBrowseTitleText,
                                       "Select a default directory for installing applications");
  plat::BROWSEINFOA info{};
  info.hwndOwner = env_->main_window;
  info.pszDisplayName = buffer;
  info.lpszTitle = title.GetText();
  info.ulFlags = plat::BIF_RETURNONLYFSDIRS;
  plat::ITEMIDLIST* chosen = plat::SHBrowseForFolderA(&info);
  if (chosen == nullptr) return false;
  // The display name is replaced by the folder's full path, cut to the buffer.
  char path[kMaxPath] = {};
  // The item list from SHBrowseForFolderA is freed with ILFree once its path has been read.
  plat::SHGetPathFromIDListA(chosen, path);
  plat::ILFree(chosen);
  // The path is cut to size - 1 chars, so size must be at least 1. The only caller passes at least
  // kMaxPath.
  const std::size_t length = std::min(strnlen(path, sizeof path), size - 1);
  std::copy_n(path, length, buffer);
  buffer[length] = '\0';
  // A bare drive such as "D:" gets a backslash, becoming "D:\", when the buffer has room for it
  // and its terminator.
  if (length == 2 && buffer[1] == ':' && size > 3) {
    buffer[2] = '\\';
    buffer[3] = '\0';
  }
  return true;
}

// ---- The interactions ------------------------------------------------------------------------

ngw_QueryInteractionC::ngw_QueryInteractionC(ngw_WindowEnvC* env, ngi_LogInteractionI* log,
                                             ngi_InteractionManagerI* manager)
    : ngi_QueryInteractionC(manager->GetStringManager(), log), env_(env), manager_(manager) {}

// Without a dialog holder, the dialog runs here and is then deleted, so each heap dialog passed in
// is owned by this call. With a holder, the dialog goes to RunDialog, and the answer comes from
// the holder.
std::int32_t RunQueryDialog(ngw_WindowEnvC* env, ngw_ChildDialogI* dialog) {
  if (env->dialog_holder == nullptr) {
    const std::int32_t answer = dialog->Run();
    delete dialog;
    return answer;
  }
  return env->dialog_holder->RunDialog(dialog);
}

ngw_InformInteractionC::ngw_InformInteractionC(ngw_WindowEnvC* env, ngi_LogInteractionI* log,
                                               ngi_InteractionManagerI* manager)
    : ngi_InformInteractionC(manager->GetStringManager(), log), env_(env), manager_(manager) {}

void ngw_InformInteractionC::Report(std::int32_t kind, std::uint32_t status,
                                    const ngi_OutputStringI* message,
                                    const ngi_OutputStringI* caption, std::uint32_t flags,
                                    const char* link, const HelpTopicC* help,
                                    const ngi_OutputStringI* link_caption) {
  // Warnings and errors get their own dialog kinds, and any other kind shows as information.
  const std::int32_t dialog_kind = kind == InformKindWarning ? kDialogWarning
                                   : kind == InformKindError ? kDialogError
                                                             : kDialogInformation;
  // OK is always among the buttons and is the default answer. The base Report then runs with the
  // same arguments after the dialog closes.
  RunQueryDialog(env_,
                 new ngw_ChildMsgBoxC(env_, manager_, dialog_kind, flags | kButtonsOk, kButtonsOk,
                                      caption, message, link, help, link_caption));
  ngi_InformInteractionC::Report(kind, status, message, caption, flags, link, help, link_caption);
}

// A person is asked only when plat::HasDesktop reports a desktop; the argument is not used.
bool ngw_QueryInteractionC::AsksAPerson(std::uint32_t) { return plat::HasDesktop(); }

std::int32_t ngw_QueryInteractionC::AskMessage(std::uint32_t offered, std::int32_t default_answer,
                                               const ngi_OutputStringI* message,
                                               const ngi_OutputStringI* caption, const char* link,
                                               const HelpTopicC* help,
                                               const ngi_OutputStringI* link_caption) {
  // The dialog's answer is passed to the base method as its default answer, and the base's result
  // is what returns. The other Ask methods and SelectDirectory follow the same pattern.
  const std::int32_t answer =
      RunQueryDialog(env_, new ngw_ChildMsgBoxC(env_, manager_, kQueryKind, offered, default_answer,
                                                caption, message, link, help, link_caption));
  return ngi_QueryInteractionC::AskMessage(offered, answer, message, caption, link, help,
                                           link_caption);
}

std::int32_t ngw_QueryInteractionC::AskTable(
    std::uint32_t offered, std::int32_t default_answer, QueryTableC* table,
    const ngi_OutputStringI* message, const ngi_OutputStringI* caption, const char* link,
    const HelpTopicC* help, const ngi_OutputStringI* link_caption, ngi_TableClickHandlerT click,
    ngi_TableClickHandlerT right_click, void* handler_context) {
  // Table checks and row handlers act during the dialog, so the table already holds the user's
  // changes when the base method runs.
  const std::int32_t answer = RunQueryDialog(
      env_, new ngw_TableChildDlgBoxC(env_, manager_, offered, default_answer, table, message,
                                      caption, link, help, link_caption, click, right_click,
                                      handler_context));
  return ngi_QueryInteractionC::AskTable(offered, answer, table, message, caption, link, help,
                                         link_caption, click, right_click, handler_context);
}

std::int32_t ngw_QueryInteractionC::AskTableAndCheckbox(
    std::uint32_t offered, std::int32_t default_answer, QueryTableC* table,
    std::uint8_t* check_state, const ngi_OutputStringI* message, const ngi_OutputStringI* caption,
    const ngi_OutputStringI* checkbox_caption, const char* link, const HelpTopicC* help,
    const ngi_OutputStringI* link_caption, ngi_CheckTableClickHandlerT click,
    ngi_CheckTableClickHandlerT right_click) {
  // The check byte and table cells are filled in by the dialog before the base method sees them.
  const std::int32_t answer = RunQueryDialog(
      env_, new ngw_TableAndCheckboxChildDlgBoxC(env_, manager_, offered, default_answer, table,
                                                 check_state, message, caption, checkbox_caption,
                                                 link, help, link_caption, click, right_click));
  return ngi_QueryInteractionC::AskTableAndCheckbox(offered, answer, table, check_state, message,
                                                    caption, checkbox_caption, link, help,
                                                    link_caption, click, right_click);
}

std::int32_t ngw_QueryInteractionC::AskCheckbox(std::uint32_t offered, std::int32_t default_answer,
                                                std::uint8_t* check_state,
                                                const ngi_OutputStringI* message,
                                                const ngi_OutputStringI* caption,
                                                const ngi_OutputStringI* checkbox_caption,
                                                const char* link, const HelpTopicC* help,
                                                const ngi_OutputStringI* link_caption) {
  // The check byte has been stored by then, but only if the dialog ended with OK or Yes.
  const std::int32_t answer = RunQueryDialog(
      env_,
      new ngw_CheckboxChildDlgBoxC(env_, manager_, offered, default_answer, check_state, message,
                                   caption, checkbox_caption, link, help, link_caption));
  return ngi_QueryInteractionC::AskCheckbox(offered, answer, check_state, message, caption,
                                            checkbox_caption, link, help, link_caption);
}

std::int32_t ngw_QueryInteractionC::AskScrollableText(
    std::uint32_t offered, std::int32_t default_answer, const ngi_OutputStringI* message,
    const ngi_OutputStringI* caption, const ngi_OutputStringI* text_lines, const char* link,
    const HelpTopicC* help, const ngi_OutputStringI* link_caption) {
  // The text lines are shown read-only, so only the answer comes back.
  const std::int32_t answer = RunQueryDialog(
      env_, new ngw_ScrollableTextChildDlgBoxC(env_, manager_, offered, default_answer, message,
                                               caption, text_lines, link, help, link_caption));
  return ngi_QueryInteractionC::AskScrollableText(offered, answer, message, caption, text_lines,
                                                  link, help, link_caption);
}

std::int32_t ngw_QueryInteractionC::AskRadioSelection(
    std::uint32_t offered, std::int32_t default_answer, const ngi_OutputStringI* message,
    const ngi_OutputStringI* caption, const char* link, const HelpTopicC* help,
    const ngi_OutputStringI* link_caption, const ngi_OutputStringI* choices,
    std::int32_t* chosen_index) {
  // The chosen index is updated on each click and reset to 0 when it starts out of range.
  const std::int32_t answer = RunQueryDialog(
      env_,
      new ngw_RadioSelectionChildDlgBoxC(env_, manager_, offered, default_answer, message, caption,
                                         link, help, link_caption, choices, chosen_index));
  return ngi_QueryInteractionC::AskRadioSelection(offered, answer, message, caption, link, help,
                                                  link_caption, choices, chosen_index);
}

ngw_FileSystemInteractionC::ngw_FileSystemInteractionC(ngw_WindowEnvC* env,
                                                       ngi_LogInteractionI* log,
                                                       ngi_InteractionManagerI* manager)
    : ngi_FileSystemInteractionC(manager->GetStringManager(), log), env_(env), manager_(manager) {}

std::int32_t ngw_FileSystemInteractionC::SelectDirectory(char* directory, std::uint32_t size,
                                                         const ngi_OutputStringI* message,
                                                         const ngi_OutputStringI* caption,
                                                         std::uint32_t offered,
                                                         std::int32_t default_answer) {
  // The directory buffer is filled only when the dialog ends with OK or Yes. Otherwise it keeps
  // what the caller passed.
  const std::int32_t answer =
      RunQueryDialog(env_, new ngw_SelDirChildDlgBoxC(env_, manager_, offered, default_answer,
                                                      directory, size, message, caption));
  return ngi_FileSystemInteractionC::SelectDirectory(directory, size, message, caption, offered,
                                                     answer);
}
