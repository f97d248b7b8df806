// The base interactions: complete implementations for an agent without windows. What would have
// been shown is written to the log (category 'U') and the caller's default answer is returned.
// The quiet manager uses them almost unchanged, the combined manager falls back to them, and a
// windowed interaction logs through them once its dialog is answered.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <optional>

#include "agent/download/credentials/saved_credentials.h"
#include "common/interact_api/image_spec.h"
#include "common/interact_api/interactions.h"

// Messages of the interaction layer's log lines (default texts in the catalogue's marked form).
inline constexpr std::uint32_t kUiLogLineMessage = 0xE0050001;
inline constexpr char kUiLogLineText[] = "\1\1i\1%1$s";
inline constexpr std::int32_t kUiLogCategory = 'U';

// A manager's own interactions in id order, inform (0) to image (6): the one of the id, or null
// for an id outside them.
inline ngi_InteractionI* OwnInteractionOfId(std::int32_t interface_id,
                                            const std::array<ngi_InteractionI*, 7>& by_id) {
  return interface_id >= 0 && interface_id < 7 ? by_id[static_cast<std::size_t>(interface_id)]
                                               : nullptr;
}

// Writes non-empty texts to the log as message kUiLogLineMessage, category 'U', level 0.
class ngi_LogInteractionC : public ngi_LogInteractionI {
 public:
  std::int32_t GetInterfaceId() const override { return InteractionIdLog; }
  void Log(const ngi_OutputStringI* text) override;
};

// What the logging interactions share: a string manager and a log interaction, either of which
// may be missing (then nothing is logged).
class ngi_UiLogWriterC {
 public:
  ngi_UiLogWriterC(ngi_StringManagerI* string_manager, ngi_LogInteractionI* log)
      : string_manager_(string_manager), log_(log) {}

  ngi_StringManagerI* GetStringManagerOf() const { return string_manager_; }
  ngi_LogInteractionI* GetLogOf() const { return log_; }
  // Logs the message id with one text argument.
  void LogMessage(std::uint32_t id, const char* default_text, const char* argument) const;
  // Logs a caller's text as it stands: it is the argument of "%1$s", never a format, so a "%"
  // in a file name or a server's message comes out unchanged.
  void LogText(const char* text) const;
  void LogSeparator() const;
  // The response line of the answer (OK, Cancel, Yes, No); none for another value.
  void LogResponse(std::int32_t answer) const;

 private:
  void Log(const ngi_OutputStringC& text) const;

  ngi_StringManagerI* string_manager_;
  ngi_LogInteractionI* log_;
};

class ngi_InformInteractionC : public ngi_InformInteractionI, protected ngi_UiLogWriterC {
 public:
  ngi_InformInteractionC(ngi_StringManagerI* string_manager, ngi_LogInteractionI* log)
      : ngi_UiLogWriterC(string_manager, log) {}
  std::int32_t GetInterfaceId() const override { return InteractionIdInform; }
  std::int32_t ReportThreadError(const ngi_OutputStringI* caption, std::uint32_t flags,
                                 const char* link, const HelpTopicC* help,
                                 const ngi_OutputStringI* link_caption) override;
  // Logs the kind's line with the caption, the separator and the message.
  void Report(std::int32_t kind, std::uint32_t status, const ngi_OutputStringI* message,
              const ngi_OutputStringI* caption, std::uint32_t flags, const char* link,
              const HelpTopicC* help, const ngi_OutputStringI* link_caption) override;
};

// Every question logs itself and its answer, and returns the default answer.
class ngi_QueryInteractionC : public ngi_QueryInteractionI, protected ngi_UiLogWriterC {
 public:
  ngi_QueryInteractionC(ngi_StringManagerI* string_manager, ngi_LogInteractionI* log)
      : ngi_UiLogWriterC(string_manager, log) {}
  std::int32_t GetInterfaceId() const override { return InteractionIdQuery; }
  std::int32_t AskMessage(std::uint32_t offered, std::int32_t default_answer,
                          const ngi_OutputStringI* message, const ngi_OutputStringI* caption,
                          const char* link, const HelpTopicC* help,
                          const ngi_OutputStringI* link_caption) override;
  std::int32_t AskTable(std::uint32_t offered, std::int32_t default_answer, QueryTableC* table,
                        const ngi_OutputStringI* message, const ngi_OutputStringI* caption,
                        const char* link, const HelpTopicC* help,
                        const ngi_OutputStringI* link_caption, ngi_TableClickHandlerT click,
                        ngi_TableClickHandlerT right_click, void* handler_context) override;
  std::int32_t AskCheckbox(std::uint32_t offered, std::int32_t default_answer,
                           std::uint8_t* check_state, const ngi_OutputStringI* message,
                           const ngi_OutputStringI* caption,
                           const ngi_OutputStringI* checkbox_caption, const char* link,
                           const HelpTopicC* help, const ngi_OutputStringI* link_caption) override;
  std::int32_t AskTableAndCheckbox(std::uint32_t offered, std::int32_t default_answer,
                                   QueryTableC* table, std::uint8_t* check_state,
                                   const ngi_OutputStringI* message,
                                   const ngi_OutputStringI* caption,
                                   const ngi_OutputStringI* checkbox_caption, const char* link,
                                   const HelpTopicC* help, const ngi_OutputStringI* link_caption,
                                   ngi_CheckTableClickHandlerT click,
                                   ngi_CheckTableClickHandlerT right_click) override;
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

 protected:
  // The question's line with the caption, the message, and the answer's response line.
  void LogQueryAndAnswer(std::int32_t answer, const ngi_OutputStringI* message,
                         const ngi_OutputStringI* caption) const;
};

class ngi_FileSystemInteractionC : public ngi_FileSystemInteractionI, protected ngi_UiLogWriterC {
 public:
  ngi_FileSystemInteractionC(ngi_StringManagerI* string_manager, ngi_LogInteractionI* log)
      : ngi_UiLogWriterC(string_manager, log) {}
  std::int32_t GetInterfaceId() const override { return InteractionIdFileSystem; }
  // Logs the request and returns the default answer; the buffer is left as it is.
  std::int32_t SelectDirectory(char* directory, std::uint32_t size,
                               const ngi_OutputStringI* message, const ngi_OutputStringI* caption,
                               std::uint32_t offered, std::int32_t default_answer) override;

 protected:
  void LogDirectoryQuery(std::int32_t answer, const char* directory,
                         const ngi_OutputStringI* message, const ngi_OutputStringI* caption) const;
};

// Credential requests are logged as answered; the buffers are left as they are. The saved
// credentials are read at construction from the current context's ServerAuthentication.
class ngi_AuthRequestInteractionC : public ngi_AuthRequestInteractionI, protected ngi_UiLogWriterC {
 public:
  // Loads the saved credentials from the current context's store.
  ngi_AuthRequestInteractionC(ngi_StringManagerI* string_manager, ngi_LogInteractionI* log);
  std::int32_t GetInterfaceId() const override { return InteractionIdAuthRequest; }
  bool AskCredentials(char* user, std::uint32_t user_size, char* password,
                      std::uint32_t password_size, const ngi_OutputStringI* resource,
                      const ngi_OutputStringI* title) override;
  bool AskCredentialsEx(char* user, std::uint32_t user_size, char* password,
                        std::uint32_t password_size, std::uint8_t* remember,
                        const ngi_OutputStringI* remember_caption,
                        const ngi_OutputStringI* resource, const ngi_OutputStringI* title) override;
  void RewindSavedCredentials() override;
  // Removes the first saved entry of the resource from the list and writes the list back to
  // ServerAuthentication in every layer of the current context's store; nothing when the
  // resource has no saved entry.
  void ForgetSavedCredentials(const ngi_OutputStringI* resource) override;

  SavedCredentialListC& SavedCredentials() { return saved_; }

 protected:
  void LogAuthRequest(bool answered, const ngi_OutputStringI* resource,
                      const ngi_OutputStringI* title) const;
  // The next saved entry of the resource from the list's position on, copied into the buffers
  // (each cut to its size - 2 characters and terminated); false when none is left.
  bool TakeSavedCredential(const ngi_OutputStringI* resource, char* user, std::uint32_t user_size,
                           char* password, std::uint32_t password_size);
  // Writes the list to ServerAuthentication in every layer of the current context's store.
  void StoreSavedCredentials();

  SavedCredentialListC saved_;
};

// Holds the current image (a copy of the reference given last), which a windowed display shows.
class ngi_ImageInteractionC : public ngi_ImageInteractionI {
 public:
  std::int32_t GetInterfaceId() const override { return InteractionIdImage; }
  // A copy of the image (null: none) becomes the current image.
  void SetImage(const ImageSpecC* image) {
    image_ = image != nullptr ? std::optional<ImageSpecC>(*image) : std::nullopt;
  }
  // The current image, null when there is none.
  const ImageSpecC* GetImage() const { return image_ ? &*image_ : nullptr; }
  void ResetImages() override { image_.reset(); }
  bool IsImageAvailable() override { return true; }
  void ShowImage(bool) override {}
  void RedrawImage() override {}
  bool IsImageReady() override { return true; }
  void SetImageOption(std::int32_t, std::int32_t) override {}

 private:
  std::optional<ImageSpecC> image_;
};

// Answers as if no icon could be shown; keeps the callback.
class ngi_TrayIconInteractionC : public ngi_TrayIconInteractionI {
 public:
  std::int32_t GetInterfaceId() const override { return InteractionIdTrayIcon; }
  std::int32_t GetCallback(ngi_TrayCallbackT* callback) override;
  std::int32_t SetCallback(ngi_TrayCallbackT callback) override;
  std::int32_t AddIcon(const StringC&, const StringC&, std::int32_t) override { return 1; }
  std::int32_t IsIconAbsent(std::int32_t) override { return 1; }
  std::int32_t RemoveIcon(std::int32_t) override { return 1; }
  std::int32_t RemoveAllIcons() override { return 1; }
  std::int32_t SetTip(const StringC&, std::int32_t) override { return 1; }

 private:
  ngi_TrayCallbackT callback_ = nullptr;
};
