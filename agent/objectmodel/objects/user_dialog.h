// The user dialog object: code outside the agent (launchers, callout scripts, other clients of
// the object model) shows messages, asks questions, lets the user choose a directory or give a
// user name and password through the interaction manager of the current kit context. It keeps
// no state: each call finds the manager anew, so the same object serves whichever context is
// current, windowed or quiet.
//
// Texts arrive as BSTRs and reach the interaction layer in the system code page; texts handed
// back are new BSTRs that the caller frees. The user name and password pass through buffers
// that are overwritten with zeros before they are let go.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/objectmodel/objects/class_server.h"
#include "common/foundation/com_object.h"
#include "common/log/object_dispatch.h"
#include "platform/com.h"

// {F5F1FE60-77B6-11D3-90C9-0060082EC027}
inline constexpr plat::IID IID_QVTKRUserDialogI = {
    0xF5F1FE60, 0x77B6, 0x11D3, {0x90, 0xC9, 0x00, 0x60, 0x08, 0x2E, 0xC0, 0x27}};
// {7D79DC2E-E852-4996-A266-FF7CFBD46C8A}
inline constexpr plat::CLSID CLSID_KrlUserDialog = {
    0x7D79DC2E, 0xE852, 0x4996, {0xA2, 0x66, 0xFF, 0x7C, 0xFB, 0xD4, 0x6C, 0x8A}};
inline constexpr char16_t kUserDialogClassName[] = u"KrlUserDialog";
inline constexpr char16_t kUserDialogClassProgId[] = u"QVTKR.KrlUserDialog.1";

// The sizes of the dialog's text buffers, in characters: the directory (of which at most
// kUserDialogDirectoryCopy characters of the initial directory are copied) and each credential.
inline constexpr std::size_t kUserDialogDirectorySize = 260;
inline constexpr std::size_t kUserDialogDirectoryCopy = 258;
inline constexpr std::size_t kUserDialogCredentialSize = 64;

// Message kinds of ShowMessage: 0 asks a question, 1 to 2 and every other kind show a notice.
inline constexpr std::int32_t kUserDialogQuestion = 0;

class QVTKRUserDialogI : public plat::IUnknown {
 public:
  // Lets the current interaction manager dispatch the window messages that are waiting. S_OK.
  virtual plat::HRESULT ProcessMessages() = 0;
  // Ignores its arguments and processes messages.
  virtual plat::HRESULT Reserved2(std::int32_t first, std::int32_t second) = 0;
  // Kind 0 asks the query interaction (button set 0 means 9, default answer 0 means 1) and
  // gives its answer; any other kind reports a notice of severity 0 (kind 1), 1 (kind 2) or 2
  // and gives 8. E_INVALIDARG for a null out.
  virtual plat::HRESULT ShowMessage(std::int32_t kind, plat::BSTR caption, plat::BSTR message,
                                    std::int32_t ignored, std::int32_t buttons,
                                    std::int32_t default_answer, std::int32_t* answer) = 0;
  // Ignores its arguments and processes messages.
  virtual plat::HRESULT Reserved6(std::int32_t first, std::int32_t second, std::int32_t third,
                                  std::int32_t fourth, std::int32_t fifth, std::int32_t sixth) = 0;
  // The directory the file-system interaction chose, starting from the initial directory (cut to
  // 258 characters), and its answer; without such an interaction the cut initial directory and
  // 8. E_NOTIMPL when enabled is 0 (directory null, answer 1); E_INVALIDARG for a null out.
  virtual plat::HRESULT ChooseDirectory(std::int32_t enabled, std::int32_t ignored,
                                        plat::BSTR caption, plat::BSTR message, plat::BSTR initial,
                                        plat::BSTR* directory, std::int32_t* answer) = 0;
  // The user name and password the authentication-request interaction was given. E_FAIL with
  // both outs null when there is no such interaction or nothing was given; E_INVALIDARG for a
  // null out.
  virtual plat::HRESULT AskCredentials(plat::BSTR caption, plat::BSTR message, plat::BSTR* user,
                                       plat::BSTR* password) = 0;

 protected:
  ~QVTKRUserDialogI() = default;
};

// A text buffer of N characters, empty at first, that is overwritten with zeros when it ends,
// so that a secret it held does not stay behind in freed memory.
template <typename CharT, std::size_t N>
class ZeroedTextBufferT {
 public:
  ZeroedTextBufferT() { Wipe(); }
  ~ZeroedTextBufferT() { Wipe(); }
  ZeroedTextBufferT(const ZeroedTextBufferT&) = delete;
  ZeroedTextBufferT& operator=(const ZeroedTextBufferT&) = delete;

  CharT* Data() { return text_; }
  static constexpr std::uint32_t Size() { return N; }

 private:
  // Volatile stores: the compiler may not drop them as writes to memory that dies.
  void Wipe() {
    volatile CharT* units = text_;
    for (std::size_t i = 0; i < N; ++i) units[i] = 0;
  }

  CharT text_[N];
};

class KrlUserDialogC final
    : public ComObjectT<ComLiveCountT, ComIfT<QVTKRUserDialogI, IID_QVTKRUserDialogI>> {
 public:
  KrlUserDialogC();
  KrlUserDialogC(const KrlUserDialogC&) = delete;
  KrlUserDialogC& operator=(const KrlUserDialogC&) = delete;

  // IUnknown and QVTKRUserDialogI give the object, IDispatch (QueryOther) its view.

  plat::HRESULT ProcessMessages() override;
  plat::HRESULT Reserved2(std::int32_t first, std::int32_t second) override;
  plat::HRESULT ShowMessage(std::int32_t kind, plat::BSTR caption, plat::BSTR message,
                            std::int32_t ignored, std::int32_t buttons, std::int32_t default_answer,
                            std::int32_t* answer) override;
  plat::HRESULT Reserved6(std::int32_t first, std::int32_t second, std::int32_t third,
                          std::int32_t fourth, std::int32_t fifth, std::int32_t sixth) override;
  plat::HRESULT ChooseDirectory(std::int32_t enabled, std::int32_t ignored, plat::BSTR caption,
                                plat::BSTR message, plat::BSTR initial, plat::BSTR* directory,
                                std::int32_t* answer) override;
  plat::HRESULT AskCredentials(plat::BSTR caption, plat::BSTR message, plat::BSTR* user,
                               plat::BSTR* password) override;

 private:
  ~KrlUserDialogC() override = default;
  void* QueryOther(plat::REFIID iid) override;

  ObjectDispatchC dispatch_;
};

// The class object of the user dialog: every creation makes a new KrlUserDialogC.
class KrlUserDialogFactoryC : public ComFactoryC {
 public:
  KrlUserDialogFactoryC() : ComFactoryC(kUserDialogClassName, kUserDialogClassProgId) {}
  plat::IUnknown* Create() override;
};
