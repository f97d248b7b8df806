/*
 * Implements the user dialog object, which works through the interaction manager of the current
 * kit context. Each operation first lets the manager pump waiting messages. It then borrows one
 * interaction (query, inform, file-system or authentication request), hands it the BSTR texts
 * converted to the system code page, and releases it before returning. Without a manager or
 * without that interaction, each operation still ends with defined outputs. Returned texts are new
 * BSTRs. Credentials pass only through buffers that are wiped.
 */
#include "agent/objectmodel/objects/user_dialog.h"

#include <algorithm>
#include <cstring>

#include "common/foundation/text_conversions.h"
#include "common/interact_api/interactions.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/com_string.h"
#include "platform/text.h"

namespace {

// Button set used when ShowMessage is given 0, and always offered to the directory choice.
constexpr std::int32_t kDefaultButtons = 9;
// The answer every operation presets, and the default answer when ShowMessage is given 0.
constexpr std::int32_t kDefaultAnswer = 1;
// The answer of every notice, whether or not an inform interaction was there; the tests see it as
// 8.
constexpr std::int32_t kNoticeAnswer = QueryAnswerOk;

// Null when there is no current context or the context has no manager; every caller then skips the
// interaction.
ngi_InteractionManagerI* CurrentManager() {
  KRContextC* context = GetCurrentContext();
  return context != nullptr ? context->GetInteractionManager() : nullptr;
}

// A BSTR's text in the system code page, as the interaction layer takes it.
ngi_OutputStringC OutputText(plat::BSTR text) {
  return ngi_OutputStringC(QVTStringC::FromWideText(text).CStr());
}

using CredentialBufferT = ZeroedTextBufferT<char, kUserDialogCredentialSize>;

// A new BSTR of a text in the system code page.
plat::BSTR NewBstr(const char* text) { return BSTRHolderC(FromSystem8(text), true).Get(); }

// The same for a credential: its wide form passes only through a buffer that is wiped.
plat::BSTR NewSecretBstr(const char* text) {
  ZeroedTextBufferT<plat::WCHAR, kUserDialogCredentialSize> wide;
  // MultiByteToWideChar returns 0 on failure, for example when the buffer is too small. An empty
  // text needs no conversion. Both cases give an empty BSTR.
  if (text[0] == '\0' || plat::MultiByteToWideChar(plat::CP_ACP, 0, text, -1, wide.Data(),
                                                   static_cast<int>(wide.Size())) == 0) {
    // A failed conversion may have left partial output, so the first unit is cleared to make the
    // result empty.
    wide.Data()[0] = 0;
  }
  // SysAllocString copies up to the terminator; the wide buffer is wiped when it goes out of scope
  // on return.
  return plat::SysAllocString(wide.Data());
}

// The severity of a notice of the kind.
std::int32_t NoticeSeverity(std::int32_t kind) {
  // Kind 1 is a message and kind 2 a warning. Any other kind, for example 7 or -1, is an error.
  switch (kind) {
    case 1:
      return InformKindMessage;
    case 2:
      return InformKindWarning;
    default:
      return InformKindError;
  }
}

}  // namespace

// The IDispatch view wraps this object's QVTKRUserDialogI interface under its IID.
KrlUserDialogC::KrlUserDialogC()
    : dispatch_(static_cast<QVTKRUserDialogI*>(this), static_cast<QVTKRUserDialogI*>(this),
                IID_QVTKRUserDialogI) {}

// IDispatch is the only interface answered here, with the embedded dispatch view; any other IID
// gives null.
void* KrlUserDialogC::QueryOther(plat::REFIID iid) {
  return iid == plat::IID_IDispatch ? static_cast<plat::IDispatch*>(&dispatch_) : nullptr;
}

// A no-op without a manager; always S_OK.
plat::HRESULT KrlUserDialogC::ProcessMessages() {
  if (ngi_InteractionManagerI* manager = CurrentManager()) manager->PumpMessages();
  return plat::S_OK;
}

plat::HRESULT KrlUserDialogC::Reserved2(std::int32_t /*first*/, std::int32_t /*second*/) {
  return ProcessMessages();
}

plat::HRESULT KrlUserDialogC::Reserved6(std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                        std::int32_t, std::int32_t) {
  return ProcessMessages();
}

plat::HRESULT KrlUserDialogC::ShowMessage(std::int32_t kind, plat::BSTR caption, plat::BSTR message,
                                          std::int32_t /*ignored*/, std::int32_t buttons,
                                          std::int32_t default_answer, std::int32_t* answer) {
  // A null out is refused before any messages are pumped or any interaction is asked.
  if (answer == nullptr) return plat::E_INVALIDARG;
  *answer = kDefaultAnswer;
  // Zero means "use the default": buttons 0 becomes 9 and default answer 0 becomes 1, while
  // explicit values such as 6 and 4 pass unchanged.
  if (buttons == 0) buttons = kDefaultButtons;
  if (default_answer == 0) default_answer = kDefaultAnswer;
  ProcessMessages();
  ngi_InteractionManagerI* manager = CurrentManager();
  // Without a manager the answer stays at the preset 1 and the call still succeeds.
  if (manager == nullptr) return plat::S_OK;
  const ngi_OutputStringC message_text = OutputText(message);
  const ngi_OutputStringC caption_text = OutputText(caption);
  if (kind == kUserDialogQuestion) {
    // Only the query's return value can change the answer; without a query interaction it stays 1.
    auto* query = static_cast<ngi_QueryInteractionI*>(manager->GetInteraction(InteractionIdQuery));
    if (query != nullptr) {
      *answer = query->AskMessage(static_cast<std::uint32_t>(buttons), default_answer,
                                  &message_text, &caption_text, nullptr, nullptr, nullptr);
      manager->ReleaseInteraction(query);
    }
  } else {
    auto* inform =
        static_cast<ngi_InformInteractionI*>(manager->GetInteraction(InteractionIdInform));
    if (inform != nullptr) {
      // Status is always 0, and the button set (9 when given 0) goes in the flags word.
      inform->Report(NoticeSeverity(kind), 0, &message_text, &caption_text,
                     static_cast<std::uint32_t>(buttons), nullptr, nullptr, nullptr);
      manager->ReleaseInteraction(inform);
    }
    *answer = kNoticeAnswer;
  }
  return plat::S_OK;
}

plat::HRESULT KrlUserDialogC::ChooseDirectory(std::int32_t enabled, std::int32_t /*ignored*/,
                                              plat::BSTR caption, plat::BSTR message,
                                              plat::BSTR initial, plat::BSTR* directory,
                                              std::int32_t* answer) {
  // Outs are preset before the null check, so a caller that passes only one valid out still gets
  // null or 1 in it.
  if (directory != nullptr) *directory = nullptr;
  if (answer != nullptr) *answer = kDefaultAnswer;
  if (directory == nullptr || answer == nullptr) return plat::E_INVALIDARG;
  ProcessMessages();
  // The disabled case returns only after the pump, with the outs still null and 1.
  if (enabled == 0) return plat::E_NOTIMPL;

  // Zero-initialised, so the copied initial directory is terminated without an explicit store.
  char buffer[kUserDialogDirectorySize] = {};
  const QVTStringC initial_text = QVTStringC::FromWideText(initial);
  // At most 258 characters are copied, leaving the last two of the 260 zero. For example, a
  // 300-character initial directory reaches the interaction as its first 258 characters.
  std::memcpy(buffer, initial_text.CStr(),
              std::min<std::size_t>(static_cast<std::size_t>(initial_text.Length()),
                                    kUserDialogDirectoryCopy));
  // Without a manager or file-system interaction, the cut initial directory comes back with this
  // answer.
  std::int32_t chosen = QueryAnswerOk;
  if (ngi_InteractionManagerI* manager = CurrentManager()) {
    auto* file_system =
        static_cast<ngi_FileSystemInteractionI*>(manager->GetInteraction(InteractionIdFileSystem));
    if (file_system != nullptr) {
      const ngi_OutputStringC message_text = OutputText(message);
      const ngi_OutputStringC caption_text = OutputText(caption);
      chosen = file_system->SelectDirectory(buffer, kUserDialogDirectorySize, &message_text,
                                            &caption_text, kDefaultButtons, QueryAnswerOk);
      manager->ReleaseInteraction(file_system);
    }
  }
  // Whatever the interaction wrote, the text ends inside the buffer.
  buffer[kUserDialogDirectorySize - 1] = '\0';
  *directory = NewBstr(buffer);
  *answer = chosen;
  // Messages are pumped again after the choice.
  ProcessMessages();
  return plat::S_OK;
}

plat::HRESULT KrlUserDialogC::AskCredentials(plat::BSTR caption, plat::BSTR message,
                                             plat::BSTR* user, plat::BSTR* password) {
  // As in ChooseDirectory, outs are cleared before the null check.
  if (user != nullptr) *user = nullptr;
  if (password != nullptr) *password = nullptr;
  if (user == nullptr || password == nullptr) return plat::E_INVALIDARG;
  ProcessMessages();

  CredentialBufferT user_buffer;
  CredentialBufferT password_buffer;
  // Stays false without a manager or authentication interaction, which ends the call in E_FAIL.
  bool confirmed = false;
  if (ngi_InteractionManagerI* manager = CurrentManager()) {
    auto* auth = static_cast<ngi_AuthRequestInteractionI*>(
        manager->GetInteraction(InteractionIdAuthRequest));
    if (auth != nullptr) {
      const ngi_OutputStringC message_text = OutputText(message);
      const ngi_OutputStringC caption_text = OutputText(caption);
      confirmed =
          auth->AskCredentials(user_buffer.Data(), user_buffer.Size(), password_buffer.Data(),
                               password_buffer.Size(), &message_text, &caption_text);
      manager->ReleaseInteraction(auth);
    }
  }
  // E_FAIL returns before any BSTR is made, so both outs stay null.
  if (!confirmed) return plat::E_FAIL;
  // Forcing the last unit to zero bounds each credential to 63 characters, whatever the
  // interaction wrote.
  user_buffer.Data()[user_buffer.Size() - 1] = '\0';
  password_buffer.Data()[password_buffer.Size() - 1] = '\0';
  *user = NewSecretBstr(user_buffer.Data());
  *password = NewSecretBstr(password_buffer.Data());
  ProcessMessages();
  return plat::S_OK;
}

// Each call makes a new object, returned through its QVTKRUserDialogI base.
plat::IUnknown* KrlUserDialogFactoryC::Create() {
  return static_cast<QVTKRUserDialogI*>(new KrlUserDialogC());
}
