// The interactions an interaction manager hands out: log, inform, query, file system,
// authentication request, image, tray icon and progress. Each starts with the two operations of
// ngi_InteractionI; the order of the operations below is each interface's fixed slot order.
//
// Conventions of every question and inform:
// - answers are the codes below; the first argument of a question holds the offered answers
//   (their bitwise OR) and the routing bits, and Report's flags hold the same routing bits;
// - texts are output strings (output_string.h); null means there is no such text;
// - the last three arguments (link address, help topic, link caption) serve the windowed dialogs'
//   link and help buttons; the quiet and base implementations ignore them.
#pragma once

#include <cstdint>

#include "common/foundation/string_handle.h"
#include "common/interact_api/interaction_manager.h"
#include "common/interact_api/output_string.h"
#include "platform/sync.h"

// Answer codes of questions.
inline constexpr std::int32_t QueryAnswerCancel = 1;
inline constexpr std::int32_t QueryAnswerNo = 2;
inline constexpr std::int32_t QueryAnswerYes = 4;
inline constexpr std::int32_t QueryAnswerOk = 8;
// Routing bits: shown with windows under the combined manager (0x40), under the quiet manager
// when it has an outer manager (0x80, which also hides the main window afterwards).
inline constexpr std::uint32_t QueryRouteCombined = 0x40;
inline constexpr std::uint32_t QueryRouteQuiet = 0x80;

// Kinds of Report.
inline constexpr std::int32_t InformKindMessage = 0;
inline constexpr std::int32_t InformKindWarning = 1;
inline constexpr std::int32_t InformKindError = 2;

class HelpTopicC;   // the help record of a dialog's help button
class QueryTableC;  // the contents of a table question
class ImageSpecC;   // an image reference and its link

// Handlers of table questions: (row or -1, 0, the list view, the handler context) for the table,
// (row or -1, 0) for the table with a check box.
using ngi_TableClickHandlerT = void (*)(std::int32_t row, std::int32_t reserved,
                                        plat::HWND list_view, void* context);
using ngi_CheckTableClickHandlerT = void (*)(std::int32_t row, std::int32_t reserved);

class ngi_LogInteractionI : public ngi_InteractionI {
 public:
  // Writes a non-empty text to the log.
  virtual void Log(const ngi_OutputStringI* text) = 0;
};

class ngi_InformInteractionI : public ngi_InteractionI {
 public:
  // Reports what the calling thread's error buffer holds through Report and empties it; returns
  // the kind reported, or 0 when nothing was.
  virtual std::int32_t ReportThreadError(const ngi_OutputStringI* caption, std::uint32_t flags,
                                         const char* link, const HelpTopicC* help,
                                         const ngi_OutputStringI* link_caption) = 0;
  // Presents a message of the kind (InformKind*).
  virtual void Report(std::int32_t kind, std::uint32_t status, const ngi_OutputStringI* message,
                      const ngi_OutputStringI* caption, std::uint32_t flags, const char* link,
                      const HelpTopicC* help, const ngi_OutputStringI* link_caption) = 0;
};

// Every question returns the chosen answer code.
class ngi_QueryInteractionI : public ngi_InteractionI {
 public:
  virtual std::int32_t AskMessage(std::uint32_t offered, std::int32_t default_answer,
                                  const ngi_OutputStringI* message,
                                  const ngi_OutputStringI* caption, const char* link,
                                  const HelpTopicC* help,
                                  const ngi_OutputStringI* link_caption) = 0;
  virtual std::int32_t AskTable(std::uint32_t offered, std::int32_t default_answer,
                                QueryTableC* table, const ngi_OutputStringI* message,
                                const ngi_OutputStringI* caption, const char* link,
                                const HelpTopicC* help, const ngi_OutputStringI* link_caption,
                                ngi_TableClickHandlerT click, ngi_TableClickHandlerT right_click,
                                void* handler_context) = 0;
  // check_state: read before, written on OK or Yes.
  virtual std::int32_t AskCheckbox(std::uint32_t offered, std::int32_t default_answer,
                                   std::uint8_t* check_state, const ngi_OutputStringI* message,
                                   const ngi_OutputStringI* caption,
                                   const ngi_OutputStringI* checkbox_caption, const char* link,
                                   const HelpTopicC* help,
                                   const ngi_OutputStringI* link_caption) = 0;
  virtual std::int32_t AskTableAndCheckbox(
      std::uint32_t offered, std::int32_t default_answer, QueryTableC* table,
      std::uint8_t* check_state, const ngi_OutputStringI* message, const ngi_OutputStringI* caption,
      const ngi_OutputStringI* checkbox_caption, const char* link, const HelpTopicC* help,
      const ngi_OutputStringI* link_caption, ngi_CheckTableClickHandlerT click,
      ngi_CheckTableClickHandlerT right_click) = 0;
  virtual std::int32_t AskScrollableText(std::uint32_t offered, std::int32_t default_answer,
                                         const ngi_OutputStringI* message,
                                         const ngi_OutputStringI* caption,
                                         const ngi_OutputStringI* text_lines, const char* link,
                                         const HelpTopicC* help,
                                         const ngi_OutputStringI* link_caption) = 0;
  // choices: separated by ";"; chosen_index in and out.
  virtual std::int32_t AskRadioSelection(std::uint32_t offered, std::int32_t default_answer,
                                         const ngi_OutputStringI* message,
                                         const ngi_OutputStringI* caption, const char* link,
                                         const HelpTopicC* help,
                                         const ngi_OutputStringI* link_caption,
                                         const ngi_OutputStringI* choices,
                                         std::int32_t* chosen_index) = 0;
  // Whether AskMessage with these buttons is put to a person; otherwise it answers with its
  // default answer at once (quiet runs), and a caller whose default would do harm that nobody
  // chose passes the safe answer as the default instead.
  virtual bool AsksAPerson(std::uint32_t offered) {
    (void)offered;
    return false;
  }
};

class ngi_FileSystemInteractionI : public ngi_InteractionI {
 public:
  // directory: in and out, size bytes. Returns the answer code.
  virtual std::int32_t SelectDirectory(char* directory, std::uint32_t size,
                                       const ngi_OutputStringI* message,
                                       const ngi_OutputStringI* caption, std::uint32_t offered,
                                       std::int32_t default_answer) = 0;
};

class ngi_AuthRequestInteractionI : public ngi_InteractionI {
 public:
  // True when credentials are supplied in the buffers.
  virtual bool AskCredentials(char* user, std::uint32_t user_size, char* password,
                              std::uint32_t password_size, const ngi_OutputStringI* resource,
                              const ngi_OutputStringI* title) = 0;
  // The same with a remember state (in and out) and its check-box caption.
  virtual bool AskCredentialsEx(char* user, std::uint32_t user_size, char* password,
                                std::uint32_t password_size, std::uint8_t* remember,
                                const ngi_OutputStringI* remember_caption,
                                const ngi_OutputStringI* resource,
                                const ngi_OutputStringI* title) = 0;
  // Puts the saved-credential list back at its first entry.
  virtual void RewindSavedCredentials() = 0;
  // Removes the saved credentials of the resource and stores the list again.
  virtual void ForgetSavedCredentials(const ngi_OutputStringI* resource) = 0;
};

class ngi_ImageInteractionI : public ngi_InteractionI {
 public:
  virtual void ResetImages() = 0;
  virtual bool IsImageAvailable() = 0;
  // Shows the current image, or hides the display.
  virtual void ShowImage(bool show) = 0;
  virtual void RedrawImage() = 0;
  virtual bool IsImageReady() = 0;
  virtual void SetImageOption(std::int32_t first, std::int32_t second) = 0;
};

// The tray icon's mouse callback: (the window that owns the icon, an ignored value, the mouse
// message).
using ngi_TrayCallbackT = std::int32_t (*)(plat::HWND window, std::uintptr_t ignored,
                                           plat::UINT message);

class ngi_TrayIconInteractionI : public ngi_InteractionI {
 public:
  // Writes the stored callback; returns 0.
  virtual std::int32_t GetCallback(ngi_TrayCallbackT* callback) = 0;
  virtual std::int32_t SetCallback(ngi_TrayCallbackT callback) = 0;
  // Each: 0 when done, else not 0 (the base answers 1: no icon can be shown).
  virtual std::int32_t AddIcon(const StringC& icon_name, const StringC& tip,
                               std::int32_t icon_id) = 0;
  virtual std::int32_t IsIconAbsent(std::int32_t icon_id) = 0;
  virtual std::int32_t RemoveIcon(std::int32_t icon_id) = 0;
  virtual std::int32_t RemoveAllIcons() = 0;
  virtual std::int32_t SetTip(const StringC& tip, std::int32_t icon_id) = 0;
};

// The state of the progress screen: texts, a 64-bit range with a position, two step lists (0 and
// 1), an activity state and a cancel handler.
using ngi_CancelHandlerT = void (*)();

class ngi_ProgressInteractionI : public ngi_InteractionI {
 public:
  // Heading title and text from the program's version resource.
  virtual void ShowProductBanner(ngi_StringManagerI* string_manager) = 0;
  // Range and position to 0, no cancel handler, a non-empty status text becomes " ".
  virtual void ResetProgress() = 0;
  virtual void RefreshProgress(bool redraw) = 0;
  virtual void InvokeCancelHandler() = 0;
  virtual void SetPackageTitle(const ngi_OutputStringC* text) = 0;
  // Also sets the tray tip.
  virtual void SetHeadingTitle(const ngi_OutputStringC* text) = 0;
  virtual void SetHeadingText(const ngi_OutputStringC* text) = 0;
  // Returns the previous state.
  virtual std::int32_t SetActivityState(std::int32_t state) = 0;
  virtual void SetRangeStart(std::int64_t start) = 0;
  virtual void SetRangeEnd(std::int64_t end) = 0;
  // Clamped into the range (the end first, then the start).
  virtual void SetPosition(std::int64_t position) = 0;
  virtual void ResetPosition() = 0;
  virtual void AdvancePosition(std::int64_t delta) = 0;
  virtual void SetStatusText(const ngi_OutputStringC* text) = 0;
  virtual void SetLocationText(const ngi_OutputStringC* text) = 0;
  virtual void SetAuxFlag(std::uint8_t flag) = 0;
  virtual void EnableMainWindow(bool enable) = 0;
  virtual void SetDisplayMode(std::int32_t mode) = 0;
  // The origin of the transfer-rate display: start time (seconds) and start position.
  virtual void SetRateBase(std::int64_t start_time, std::int64_t start_position) = 0;
  virtual void SetCancelHandler(ngi_CancelHandlerT handler) = 0;
  virtual ngi_CancelHandlerT GetCancelHandler() = 0;
  // Step lists: list 0 or 1, at most 10 steps each; nothing while the steps are locked.
  virtual void AddStep(std::int32_t list, const ngi_OutputStringC* text, std::int32_t key) = 0;
  // True when a step with the key exists and became current.
  virtual bool SelectStep(std::int32_t list, std::int32_t key) = 0;
  virtual void FinishCurrentStep(std::int32_t list) = 0;
  virtual void SetCurrentStepState(std::int32_t list, std::uint8_t state) = 0;
  virtual void ClearSteps(std::int32_t list) = 0;
  // false: one more lock; true: one less.
  virtual void LockSteps(bool release) = 0;
  virtual void SetByteMode(bool byte_mode) = 0;
  virtual void RefreshLogo() = 0;
  virtual const ngi_OutputStringC* GetPackageTitle() = 0;
  virtual const ngi_OutputStringC* GetHeadingTitle() = 0;
  virtual const ngi_OutputStringC* GetHeadingText() = 0;
  virtual std::int32_t GetActivityState() = 0;
  virtual std::int64_t GetRangeStart() = 0;
  virtual std::int64_t GetRangeEnd() = 0;
  virtual std::int64_t GetPosition() = 0;
  virtual const ngi_OutputStringC* GetStatusText() = 0;
  virtual std::int32_t GetStepCount(std::int32_t list) = 0;
  // The step's text, or an empty text for an index outside the list.
  virtual const ngi_OutputStringC* GetStepText(std::int32_t list, std::int32_t index) = 0;
  // -1 for an index outside the list.
  virtual std::int32_t GetStepKey(std::int32_t list, std::int32_t index) = 0;
  virtual std::uint8_t GetStepState(std::int32_t list, std::int32_t index) = 0;
  // -1 when none.
  virtual std::int32_t GetCurrentStep(std::int32_t list) = 0;
  virtual bool IsCurrentStepFinished(std::int32_t list) = 0;
  virtual const ngi_OutputStringC* GetLocationText() = 0;
  virtual std::uint8_t GetAuxFlag() = 0;
  // Called after every change of a step list.
  virtual void StepListChanged(std::int32_t list) = 0;
};
