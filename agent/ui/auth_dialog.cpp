/*
 * Builds and runs the windowed credential prompt. A child dialog lays out a prompt, the resource
 * text, a user edit, a masked password edit and, if asked, a remember check box. On OK it copies
 * what was typed into buffers the caller owns. CreateContents must run before OK arrives, because
 * the copy reads the edit and check box handles stored there; a missing handle gives an empty
 * string or a remember byte of 0. AskCredentialsInWindow passes the dialog to RunQueryDialog and
 * succeeds only when the OK handler has also set its supplied flag.
 */
#include "agent/ui/auth_dialog.h"

#include <algorithm>
#include <string>

#include "agent/ui/button_window.h"
#include "agent/ui/query_dialogs.h"
#include "platform/gdi.h"

namespace {

constexpr std::uint32_t kPromptText = 0xE07B000D;
constexpr std::uint32_t kResourceLabel = 0xE07B000C;
constexpr std::uint32_t kUserLabel = 0xE07B000E;
constexpr std::uint32_t kPasswordLabel = 0xE07B000F;

// OK and Cancel; Cancel empties the progress status text.
constexpr std::uint32_t kAuthButtons = 0x129;

// Copies an edit's text into a fixed buffer and always terminates it. The count from
// GetWindowTextA is clamped to 0..size-1, so an error (a negative count) gives an empty string and
// a long text is cut. For size 8 and "administrator", 7 characters are copied and buffer[7]
// becomes the terminator, leaving "adminis". A null buffer or a zero size writes nothing; a
// missing edit gives an empty string.
void CopyEditText(plat::HWND edit, char* buffer, std::uint32_t size) {
  if (buffer == nullptr || size == 0) return;
  if (edit == nullptr) {
    buffer[0] = '\0';
    return;
  }
  const int got = plat::GetWindowTextA(edit, buffer, static_cast<int>(size));
  buffer[std::clamp<std::uint32_t>(static_cast<std::uint32_t>(std::max(got, 0)), 0, size - 1)] =
      '\0';
}

}  // namespace

ngw_AuthReqChildDlgBoxC::ngw_AuthReqChildDlgBoxC(
    ngw_WindowEnvC* env, ngi_InteractionManagerI* manager, char* user, std::uint32_t user_size,
    char* password, std::uint32_t password_size, const ngi_OutputStringI* resource,
    const ngi_OutputStringI* caption, bool remember_box, const ngi_OutputStringI* remember_caption,
    std::uint8_t* remember, bool* supplied)
    : ngw_ChildDialogWithButtonsC(env, manager, kAuthRequestDialogClass, kDialogKey, kAuthButtons,
                                  8, nullptr, nullptr, nullptr),
      user_(user),
      user_size_(user_size),
      password_(password),
      password_size_(password_size),
      resource_(resource),
      caption_(caption),
      remember_box_(remember_box),
      remember_caption_(remember_caption),
      remember_(remember),
      supplied_(supplied) {}

void ngw_AuthReqChildDlgBoxC::CreateContents() {
  // Sizes come from the environment's font: labels are 15 average character widths wide with no
  // fixed height, and each edit is one line plus 8 pixels tall.
  const std::int32_t cy = env_->normal_line_height;
  const plat::SIZE label{15 * env_->normal_average_width, 0};
  const ngi_OutputStringC prompt =
      caption_ != nullptr ? ngi_OutputStringC(caption_->GetText())
                          : Text(kPromptText, "Please enter your authentication details");
  AddStaticText(prompt.GetText(), env_->bold_font, nullptr, 0x100001);
  AddStaticText(Text(kResourceLabel, "Resource:").GetText(), nullptr, &label, 0x100001);
  // The resource text gets two lines plus 8 pixels, so a long resource name has room to wrap; a
  // null resource shows as empty text.
  const plat::SIZE resource{AvailableTextWidth(true), 2 * cy + 8};
  AddStaticText(resource_ != nullptr ? resource_->GetText() : "", nullptr, &resource, 0x200001);
  AddStaticText(Text(kUserLabel, "&Username:").GetText(), nullptr, &label, 0x100001);
  user_edit_ = CreateQueryEdit(env_, window_, kUserNameEditId, plat::ES_AUTOHSCROLL,
                               AvailableTextWidth(true), cy + 8, "");
  if (user_edit_ != nullptr) AddControl(user_edit_, kUserNameEditId, nullptr, 0x210001);
  AddStaticText(Text(kPasswordLabel, "&Password:").GetText(), nullptr, &label, 0x100001);
  password_edit_ =
      CreateQueryEdit(env_, window_, kPasswordEditId, plat::ES_AUTOHSCROLL | plat::ES_PASSWORD,
                      AvailableTextWidth(true), cy + 8, "");
  if (password_edit_ != nullptr) AddControl(password_edit_, kPasswordEditId, nullptr, 0x210001);
  if (remember_box_) {
    AddStaticText("", nullptr, &label, 0x100001);
    const char* caption = remember_caption_ != nullptr ? remember_caption_->GetText() : "";
    // When the caption has a mnemonic, an Alt accelerator with that key sends the check box's id
    // as a command, and WindowProc toggles the box for it. A zero mnemonic registers no
    // accelerator.
    const char mnemonic = CheckboxMnemonic(caption);
    const plat::ACCEL key{plat::FALT, static_cast<plat::WORD>(static_cast<unsigned char>(mnemonic)),
                          kCheckboxId};
    check_box_ = AddQueryCheckControl(this, env_, window_, kCheckboxId, plat::BS_AUTOCHECKBOX,
                                      caption, AvailableTextWidth(false), kCheckboxId,
                                      mnemonic != 0 ? &key : nullptr);
    // The box starts in the caller's saved state; any nonzero byte checks it.
    if (check_box_ != nullptr && remember_ != nullptr) {
      plat::SendMessageA(check_box_, plat::BM_SETCHECK,
                         *remember_ != 0 ? plat::BST_CHECKED : plat::BST_UNCHECKED, 0);
    }
  }
  SetKindIcon(kDialogKey);
  ngw_ChildDialogWithButtonsC::CreateContents();
  // This runs after the base class's CreateContents and moves each edit up 3 pixels without
  // changing its size. GetWindowRect gives screen coordinates, so the top-left corner is first
  // converted to the dialog's client coordinates for MoveWindow.
  for (plat::HWND edit : {user_edit_, password_edit_}) {
    if (edit == nullptr) continue;
    plat::RECT r{};
    plat::GetWindowRect(edit, &r);
    plat::POINT corner{r.left, r.top};
    plat::ScreenToClient(window_, &corner);
    plat::MoveWindow(edit, corner.x, corner.y - 3, r.right - r.left, r.bottom - r.top, 1);
  }
}

plat::LRESULT ngw_AuthReqChildDlgBoxC::WindowProc(plat::HWND window, plat::UINT message,
                                                  plat::WPARAM wparam, plat::LPARAM lparam) {
  if (message == plat::WM_COMMAND) {
    const std::uint16_t id = plat::LOWORD(wparam);
    // On OK, the typed texts and the box state are written back before the base class handles the
    // command. Cancel and any other id leave the caller's buffers untouched.
    if (id == kButtonOk) {
      CopyEditText(user_edit_, user_, user_size_);
      CopyEditText(password_edit_, password_, password_size_);
      // Without a check box, the byte becomes 0 even if the caller passed 1.
      if (remember_ != nullptr) {
        *remember_ = check_box_ != nullptr && plat::SendMessageA(check_box_, plat::BM_GETCHECK, 0,
                                                                 0) == plat::BST_CHECKED
                         ? 1
                         : 0;
      }
      if (supplied_ != nullptr) *supplied_ = true;
    } else if (id == kCheckboxId && plat::HIWORD(wparam) == 1 && check_box_ != nullptr) {
      // A command code of 1 means the id came from the accelerator, which does not click an auto
      // check box. The state is flipped here, and the message is not passed on.
      const bool checked =
          plat::SendMessageA(check_box_, plat::BM_GETCHECK, 0, 0) == plat::BST_CHECKED;
      plat::SendMessageA(check_box_, plat::BM_SETCHECK,
                         checked ? plat::BST_UNCHECKED : plat::BST_CHECKED, 0);
      return 0;
    }
  }
  return ngw_ChildDialogWithButtonsC::WindowProc(window, message, wparam, lparam);
}

bool AskCredentialsInWindow(ngw_WindowEnvC* env, ngi_InteractionManagerI* manager, char* user,
                            std::uint32_t user_size, char* password, std::uint32_t password_size,
                            const ngi_OutputStringI* resource, const ngi_OutputStringI* caption,
                            bool remember_box, const ngi_OutputStringI* remember_caption,
                            std::uint8_t* remember) {
  bool supplied = false;
  // scratch gives the OK handler a byte to write when the caller passed no remember pointer.
  std::uint8_t scratch = 0;
  auto* dialog = new ngw_AuthReqChildDlgBoxC(env, manager, user, user_size, password, password_size,
                                             resource, caption, remember_box, remember_caption,
                                             remember != nullptr ? remember : &scratch, &supplied);
  const std::int32_t answer = RunQueryDialog(env, dialog);
  // Only OK supplies: the dialog's default answer after a time-out is OK too, but nobody typed.
  return answer == kButtonsOk && supplied;
}
