/*
 * Builds and tears down the windowed interaction manager and answers its requests. The constructor
 * makes the main window, binds the string catalogue and records the string manager in the shared
 * environment. It then chooses by whether a desktop exists. At a desktop it builds windowed dialog
 * interactions, which share the button row and dialog holder it also records there. Without one it
 * builds the base interactions over the string manager and log. Images are handed out by kind with
 * a use count, and the destructor clears environment entries only where they still point at this
 * manager's objects.
 */
#include "agent/ui/windows_manager.h"

#include "agent/ui/image_display.h"
#include "agent/ui/tray_icon.h"
#include "agent/ui/auth_dialog.h"
#include "agent/ui/query_dialogs.h"
#include "agent/ui/windowed_progress.h"
#include "platform/ui.h"
#include "platform/window_station.h"

ngw_InteractionManagerC::ngw_InteractionManagerC(ngw_WindowEnvC* env, const char* title)
    : env_(env), main_window_object_(env, title) {
  // The handle is cached so later calls use it without going through the window object.
  main_window_ = main_window_object_.window();
  const std::string path = ReadUiCataloguePath();
  string_manager_.SetCataloguePath(path.c_str());
  // The catalogue is bound before anything below formats text through the string manager.
  string_manager_.BindCatalogue();
  // Recorded before the progress and the other interactions, which are all built over this
  // environment.
  env_->string_manager = &string_manager_;
  auto progress = std::make_unique<ngw_ProgressInteractionC>(env, this);
  // At a desktop the progress shows in the main window; without one it is only kept.
  if (plat::HasDesktop()) progress->AttachWindows();
  progress_ = std::move(progress);
  // Package pictures in the middle region, the logo beside the progress screen.
  images_[0].image = std::make_unique<ngw_ImageInteractionC>(env, 0x12);
  images_[1].image = std::make_unique<ngw_ImageInteractionC>(env, 1);
  tray_icon_ = std::make_unique<ngw_TrayIconInteractionC>();
  if (plat::HasDesktop()) {
    // The button row and dialog holder enter the environment before the windowed interactions that
    // are built over the same environment.
    button_window_ = std::make_unique<ngw_ButtonWindowC>(env_);
    env_->button_window = button_window_.get();
    dialog_holder_ = std::make_unique<ngw_DialogHolderC>(env_);
    env_->dialog_holder = dialog_holder_.get();
    inform_ = std::make_unique<ngw_InformInteractionC>(env_, &log_, this);
    auth_request_ =
        std::make_unique<ngw_AuthRequestInteractionC>(&string_manager_, &log_, env_, this);
    query_ = std::make_unique<ngw_QueryInteractionC>(env_, &log_, this);
    file_system_ = std::make_unique<ngw_FileSystemInteractionC>(env_, &log_, this);
  } else {
    inform_ = std::make_unique<ngi_InformInteractionC>(&string_manager_, &log_);
    // No environment is passed, so its prompts are answered from saved credentials only.
    auth_request_ = std::make_unique<ngw_AuthRequestInteractionC>(&string_manager_, &log_);
    query_ = std::make_unique<ngi_QueryInteractionC>(&string_manager_, &log_);
    file_system_ = std::make_unique<ngi_FileSystemInteractionC>(&string_manager_, &log_);
  }
  // Fills the heading after the progress was attached, so at a desktop the banner reaches its
  // windows.
  progress_->ShowProductBanner(&string_manager_);
  plat::SetCursor(plat::LoadCursorA(nullptr, plat::IDC_ARROW));
}

bool ngw_AuthRequestInteractionC::AskCredentials(char* user, std::uint32_t user_size,
                                                 char* password, std::uint32_t password_size,
                                                 const ngi_OutputStringI* resource,
                                                 const ngi_OutputStringI* title) {
  // With an environment the dialog is shown without a remember box; otherwise only a saved
  // credential for the resource can answer. Either outcome is logged.
  if (env_ != nullptr) {
    const bool supplied =
        AskCredentialsInWindow(env_, manager_, user, user_size, password, password_size, resource,
                               title, false, nullptr, nullptr);
    LogAuthRequest(supplied, resource, title);
    return supplied;
  }
  const bool answered = TakeSavedCredential(resource, user, user_size, password, password_size);
  LogAuthRequest(answered, resource, title);
  return answered;
}

bool ngw_AuthRequestInteractionC::AskCredentialsEx(char* user, std::uint32_t user_size,
                                                   char* password, std::uint32_t password_size,
                                                   std::uint8_t* remember,
                                                   const ngi_OutputStringI* remember_caption,
                                                   const ngi_OutputStringI* resource,
                                                   const ngi_OutputStringI* title) {
  // Without an environment there is no remember box, so this falls back to AskCredentials and
  // leaves *remember untouched.
  if (env_ == nullptr) {
    return AskCredentials(user, user_size, password, password_size, resource, title);
  }
  // A saved credential for the resource answers before any dialog is shown.
  if (TakeSavedCredential(resource, user, user_size, password, password_size)) {
    LogAuthRequest(true, resource, title);
    return true;
  }
  // The dialog starts from the caller's remember value, or 0 when none is given, and the user's
  // choice is written back.
  std::uint8_t keep = remember != nullptr ? *remember : 0;
  const bool supplied =
      AskCredentialsInWindow(env_, manager_, user, user_size, password, password_size, resource,
                             title, true, remember_caption, &keep);
  if (remember != nullptr) *remember = keep;
  // Saved only when the dialog was answered, keeping was asked for and both buffers exist. The key
  // is the resource text, or empty without a resource, and the list is stored at once.
  if (supplied && keep != 0 && user != nullptr && password != nullptr) {
    saved_.Add(SavedCredentialT{resource != nullptr ? resource->GetText() : "", user, password});
    StoreSavedCredentials();
  }
  LogAuthRequest(supplied, resource, title);
  return supplied;
}

ngw_InteractionManagerC::~ngw_InteractionManagerC() {
  // Any open dialog is closed first, before the interactions it may call into are freed.
  if (dialog_holder_ != nullptr) dialog_holder_->CloseDialog();
  if (main_window_ != nullptr) plat::ShowWindow(main_window_, plat::SW_HIDE);
  // Interactions are freed before the dialog holder and button row they reach through the
  // environment.
  progress_.reset();
  inform_.reset();
  auth_request_.reset();
  query_.reset();
  file_system_.reset();
  images_[0].image.reset();
  images_[1].image.reset();
  tray_icon_.reset();
  // Each environment entry is cleared only if it still points at this manager's object, so an
  // entry set by another owner stays.
  if (env_->dialog_holder == dialog_holder_.get()) env_->dialog_holder = nullptr;
  dialog_holder_.reset();
  if (env_->button_window == button_window_.get()) env_->button_window = nullptr;
  button_window_.reset();
  if (env_->string_manager == &string_manager_) env_->string_manager = nullptr;
}

// The image id falls to the default, because images come only through AcquireImageInteraction.
ngi_InteractionI* ngw_InteractionManagerC::GetInteraction(std::int32_t interface_id) {
  switch (interface_id) {
    case InteractionIdInform:
      return inform_.get();
    case InteractionIdQuery:
      return query_.get();
    case InteractionIdAuthRequest:
      return auth_request_.get();
    case InteractionIdFileSystem:
      return file_system_.get();
    case InteractionIdLog:
      return &log_;
    case InteractionIdProgress:
      return progress_.get();
    case InteractionIdTrayIcon:
      return tray_icon_.get();
    default:
      return nullptr;
  }
}

ngw_InteractionManagerC::ImageSlotT* ngw_InteractionManagerC::ImageSlot(std::int32_t kind) {
  // Kind 1 maps to images_[0] and kind 2 to images_[1]. Any other kind has no slot, so the callers
  // return null or do nothing.
  return kind == 1 || kind == 2 ? &images_[kind - 1] : nullptr;
}

std::int32_t ngw_InteractionManagerC::GetImageUseCount(std::int32_t kind) const {
  return kind == 1 || kind == 2 ? images_[kind - 1].uses : 0;
}

ngi_ImageInteractionI* ngw_InteractionManagerC::AcquireImageInteraction(std::int32_t kind) {
  ImageSlotT* slot = ImageSlot(kind);
  if (slot == nullptr) return nullptr;
  // A count at or below zero is reset to 0, and that first acquisition resets the images. Two
  // acquisitions of kind 1 leave 2 uses.
  if (slot->uses <= 0) {
    slot->uses = 0;
    if (windowed_images_) slot->image->ResetImages();
  }
  ++slot->uses;
  return slot->image.get();
}

void ngw_InteractionManagerC::ReleaseImageInteraction(std::int32_t kind) {
  ImageSlotT* slot = ImageSlot(kind);
  if (slot == nullptr) return;
  // The count is held at 0 rather than going negative: three releases after two acquisitions leave
  // 0, and the images are hidden when it reaches 0.
  if (--slot->uses <= 0) {
    slot->uses = 0;
    if (windowed_images_) slot->image->ShowImage(false);
  }
}

void ngw_InteractionManagerC::PumpMessages() { PumpPendingMessages(env_, nullptr); }

bool ngw_InteractionManagerC::IsMainWindowVisible() {
  return plat::IsWindowVisible(main_window_) != 0;
}

void ngw_InteractionManagerC::ShowMainWindow(bool show) {
  if (show) {
    if (main_window_ != nullptr) plat::ShowWindow(main_window_, plat::SW_SHOW);
    // The flag is set even when there is no window handle.
    env_->main_window_visible = 1;
    return;
  }
  // A hide is refused while a dialog runs, leaving both the window and the flag as they were.
  if (!CanHideMainWindow()) return;
  if (main_window_ != nullptr) plat::ShowWindow(main_window_, plat::SW_HIDE);
  env_->main_window_visible = 0;
}

bool ngw_InteractionManagerC::CanHideMainWindow() { return env_->dialog_running == 0; }

void ngw_InteractionManagerC::DispatchMessage(const plat::MSG* message) {
  DispatchUIMessage(env_, message);
}
