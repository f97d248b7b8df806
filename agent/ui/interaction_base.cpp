/*
 * Each interaction turns its request into a fixed run of log lines: a kind or question line
 * carrying the caption, a separator, the caller's text, and for questions a response line. It then
 * returns the caller's default answer. ngi_UiLogWriterC formats those lines through the string
 * manager and hands them to the log interaction. ngi_LogInteractionC turns the trailing line feeds
 * of a text into empty log lines of their own. ReportThreadError drains the thread's error buffer,
 * picks a kind from the severity and, for errors only, builds a caption from the status before
 * calling Report. The credential interaction holds a saved-credential list loaded at construction;
 * TakeSavedCredential moves forward through it, and ForgetSavedCredentials rewinds it and writes
 * it back to the store.
 */
#include "agent/ui/interaction_base.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/foundation/arg_list.h"
#include "common/foundation/string_handle.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/kitcore_api/kitcore.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/preference_names.h"

namespace {

// A message id paired with its default text, so both travel together into LogMessage.
struct UiMessageT {
  std::uint32_t id;
  const char* text;
};

// Where a text has %1$s, it is filled with LogMessage's single argument. The response texts end
// with a line feed, which Log turns into an empty line after the response.
constexpr UiMessageT kAuthRequestLine{0xE0620008, "\1\1i\1AUTHENTICATION REQUEST: %1$s"};
constexpr UiMessageT kSeparatorLine{0xE0620009, "\1\1i\1----------------"};
constexpr UiMessageT kResponseOk{0xE062000A, "\1\1i\1RESPONSE: OK\n"};
constexpr UiMessageT kResponseCancel{0xE062000B, "\1\1i\1RESPONSE: Cancel\n"};
constexpr UiMessageT kResponseYes{0xE062000C, "\1\1i\1RESPONSE: Yes\n"};
constexpr UiMessageT kResponseNo{0xE062000D, "\1\1i\1RESPONSE: No\n"};
constexpr UiMessageT kErrorLine{0xE062000E, "\1\1i\1ERROR: %1$s"};
constexpr UiMessageT kWarningLine{0xE062000F, "\1\1i\1WARNING: %1$s"};
constexpr UiMessageT kMessageLine{0xE0620010, "\1\1i\1MESSAGE: %1$s"};
constexpr UiMessageT kQueryLine{0xE0620011, "\1\1i\1QUERY: %1$s"};
constexpr UiMessageT kSelectDirectoryLine{0xE0620012, "\1\1i\1SELECT DIRECTORY: %1$s"};
constexpr UiMessageT kDirectoryLine{0xE0620013, "\1\1i\1DIRECTORY: %1$s"};
// Carries nothing but its argument, so a question's message is logged as data and never used as a
// format.
constexpr UiMessageT kQuestionText{0xE0620015, "\1\1i\1%1$s"};
// The base of an error caption when the caller gives none and a string manager is present.
constexpr UiMessageT kErrorCaption{0xE062001E, "\1\1e\1Error"};

// A missing text becomes the empty string, so a null caption still logs its line, for example
// "QUERY: " with nothing after it.
const char* TextOf(const ngi_OutputStringI* text) { return text != nullptr ? text->GetText() : ""; }

// Copies at most size - 2 characters and terminates; nothing for a buffer of fewer than 2 bytes.
void CopyCut(char* buffer, std::uint32_t size, const std::string& text) {
  // The size < 2 guard keeps the unsigned size - 2 from wrapping around. With size 8, at most 6
  // characters are copied and the terminator lands at index 6 at the latest.
  if (buffer == nullptr || size < 2) return;
  const std::size_t length = std::min<std::size_t>(text.size(), size - 2);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

}  // namespace

void ngi_LogInteractionC::Log(const ngi_OutputStringI* text) {
  // A null or empty text writes no line at all, not even an empty one.
  if (text == nullptr || !text->HasText()) return;
  // The texts end with the line feeds of the interaction's own formats, which leave an empty line
  // after a response or a message: those become empty lines of their own. Any other line break
  // (a message's, a caption's) is written escaped, as every logged text is.
  std::string line = text->GetText();
  std::size_t empty_lines = 0;
  // Only '\n' counts, so "RESPONSE: OK\n" gives the line "RESPONSE: OK" plus one empty line. A
  // trailing "\r\n" also counts once.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    if (line.back() == '\n') ++empty_lines;
    line.pop_back();
  }
  // The text goes in as the argument of kUiLogLineText, at level 0 in category 'U'.
  GetLogManager()->LogMessage(kUiLogCategory, 0, kUiLogLineMessage, kUiLogLineText, line.c_str());
  for (; empty_lines > 0; --empty_lines) {
    GetLogManager()->LogMessage(kUiLogCategory, 0, kUiLogLineMessage, kUiLogLineText, "");
  }
}

void ngi_UiLogWriterC::Log(const ngi_OutputStringC& text) const {
  // Checked here as well as in every caller, so nothing reaches the log when either part is
  // missing.
  if (string_manager_ == nullptr || log_ == nullptr) return;
  log_->Log(&text);
}

void ngi_UiLogWriterC::LogMessage(std::uint32_t id, const char* default_text,
                                  const char* argument) const {
  if (string_manager_ == nullptr || log_ == nullptr) return;
  ngi_OutputStringC line;
  // The id selects the catalogue text, and default_text is used as the format with the one
  // argument filled in.
  FormatMessageById(string_manager_, &line, 0, id, default_text, argument);
  Log(line);
}

void ngi_UiLogWriterC::LogText(const char* text) const {
  if (string_manager_ == nullptr || log_ == nullptr) return;
  ngi_OutputStringC line;
  // The text is the argument of "%1$s", so a "%" inside it is copied as it stands. A null text
  // logs an empty line.
  FormatMessageByFacility(string_manager_, &line, 0, 0, 0, "%1$s", text != nullptr ? text : "");
  Log(line);
}

void ngi_UiLogWriterC::LogSeparator() const {
  LogMessage(kSeparatorLine.id, kSeparatorLine.text, nullptr);
}

// Only the four answer constants have a response line. Any other value, such as a default answer
// of 3 in the tests, returns here and logs nothing.
void ngi_UiLogWriterC::LogResponse(std::int32_t answer) const {
  const UiMessageT* response = nullptr;
  switch (answer) {
    case QueryAnswerOk:
      response = &kResponseOk;
      break;
    case QueryAnswerCancel:
      response = &kResponseCancel;
      break;
    case QueryAnswerYes:
      response = &kResponseYes;
      break;
    case QueryAnswerNo:
      response = &kResponseNo;
      break;
    default:
      return;
  }
  LogMessage(response->id, response->text, nullptr);
}

std::int32_t ngi_InformInteractionC::ReportThreadError(const ngi_OutputStringI* caption,
                                                       std::uint32_t flags, const char* link,
                                                       const HelpTopicC* help,
                                                       const ngi_OutputStringI* link_caption) {
  // The buffer is absent or empty: nothing is taken and 0 comes back without a report.
  ErrBufI* buffer = GetThreadErrorBuffer(2);
  if (buffer == nullptr || buffer->GetCount() == 0) return 0;
  // The status comes from the last entry and must be read before TakeText, which leaves the buffer
  // empty. The text holds every entry's text, and severity is the highest one.
  const std::uint32_t status = buffer->GetEntry(buffer->GetCount() - 1)->GetCode();
  StringC text;
  std::int32_t severity = 0;
  buffer->TakeText(&text, &severity);
  // At severity 1 or below the buffer has already been emptied, but nothing is reported. The tests
  // show InformKindMessage is 0 as well, so this return value equals a message's.
  if (severity <= 1) return 0;
  // 2 becomes a message, 3 a warning, and 4 or above an error.
  const std::int32_t kind = severity == 2   ? InformKindMessage
                            : severity == 3 ? InformKindWarning
                                            : InformKindError;
  const ngi_OutputStringC message(Sys8StringBufC(text).Text());
  // Messages and warnings are reported with no caption at all.
  if (kind != InformKindError) {
    Report(kind, status, &message, nullptr, flags, link, help, link_caption);
    return kind;
  }
  // The caption's base is the caller's non-empty caption, else the catalogue's error caption, else
  // the literal "Error".
  ngi_OutputStringC base;
  if (caption != nullptr && caption->HasText()) {
    base.SetText(caption->GetText());
  } else if (GetStringManagerOf() != nullptr) {
    FormatMessageById(GetStringManagerOf(), &base, 0, kErrorCaption.id, kErrorCaption.text);
  } else {
    base.SetText("Error");
  }
  // The status's bits 16 to 27 and its low 16 bits are appended in decimal. For example,
  // 0xE0750002 gives "Error (s117m2)" and 0xE062001E gives "(s98m30)".
  const std::string built = std::string(base.GetText()) + " (s" +
                            std::to_string((status >> 16) & 0xFFF) + "m" +
                            std::to_string(status & 0xFFFF) + ")";
  // The caller's caption flags carry over to the built caption; without a caption they are 0.
  const ngi_OutputStringC built_caption(built.c_str(),
                                        caption != nullptr ? caption->GetFlags() : 0);
  Report(kind, status, &message, &built_caption, flags, link, help, link_caption);
  return kind;
}

// Status, flags, link, help and link caption are not used here. A kind other than message, warning
// or error, such as 5, logs no kind line but still the separator and the message.
void ngi_InformInteractionC::Report(std::int32_t kind, std::uint32_t,
                                    const ngi_OutputStringI* message,
                                    const ngi_OutputStringI* caption, std::uint32_t, const char*,
                                    const HelpTopicC*, const ngi_OutputStringI*) {
  const char* caption_text = TextOf(caption);
  if (kind == InformKindMessage) LogMessage(kMessageLine.id, kMessageLine.text, caption_text);
  if (kind == InformKindWarning) LogMessage(kWarningLine.id, kWarningLine.text, caption_text);
  if (kind == InformKindError) LogMessage(kErrorLine.id, kErrorLine.text, caption_text);
  LogSeparator();
  // The message is the argument of "%s\n", so its percent signs survive and its line feed becomes
  // an empty line after it. This needs a string manager, and it goes straight to the log
  // interaction when one is present.
  if (message != nullptr && GetStringManagerOf() != nullptr) {
    ngi_OutputStringC line;
    FormatMessageByFacility(GetStringManagerOf(), &line, 0, 0, 0, "%s\n", message->GetText());
    if (GetLogOf() != nullptr) GetLogOf()->Log(&line);
  }
}

void ngi_QueryInteractionC::LogQueryAndAnswer(std::int32_t answer, const ngi_OutputStringI* message,
                                              const ngi_OutputStringI* caption) const {
  // The order is the question line, a separator, then the message and another separator only when
  // a message exists, and last the response for the answer.
  LogMessage(kQueryLine.id, kQueryLine.text, TextOf(caption));
  LogSeparator();
  if (message != nullptr) {
    LogMessage(kQuestionText.id, kQuestionText.text, message->GetText());
    LogSeparator();
  }
  LogResponse(answer);
}

// The offered answers, link and help are ignored. The default answer is logged as the response and
// returned.
std::int32_t ngi_QueryInteractionC::AskMessage(std::uint32_t, std::int32_t default_answer,
                                               const ngi_OutputStringI* message,
                                               const ngi_OutputStringI* caption, const char*,
                                               const HelpTopicC*, const ngi_OutputStringI*) {
  LogQueryAndAnswer(default_answer, message, caption);
  return default_answer;
}

// The table and the click handlers are never touched or called.
std::int32_t ngi_QueryInteractionC::AskTable(std::uint32_t, std::int32_t default_answer,
                                             QueryTableC*, const ngi_OutputStringI* message,
                                             const ngi_OutputStringI* caption, const char*,
                                             const HelpTopicC*, const ngi_OutputStringI*,
                                             ngi_TableClickHandlerT, ngi_TableClickHandlerT,
                                             void*) {
  LogQueryAndAnswer(default_answer, message, caption);
  return default_answer;
}

// The check state is left as the caller set it.
std::int32_t ngi_QueryInteractionC::AskCheckbox(std::uint32_t, std::int32_t default_answer,
                                                std::uint8_t*, const ngi_OutputStringI* message,
                                                const ngi_OutputStringI* caption,
                                                const ngi_OutputStringI*, const char*,
                                                const HelpTopicC*, const ngi_OutputStringI*) {
  LogQueryAndAnswer(default_answer, message, caption);
  return default_answer;
}

std::int32_t ngi_QueryInteractionC::AskTableAndCheckbox(
    std::uint32_t, std::int32_t default_answer, QueryTableC*, std::uint8_t*,
    const ngi_OutputStringI* message, const ngi_OutputStringI* caption, const ngi_OutputStringI*,
    const char*, const HelpTopicC*, const ngi_OutputStringI*, ngi_CheckTableClickHandlerT,
    ngi_CheckTableClickHandlerT) {
  LogQueryAndAnswer(default_answer, message, caption);
  return default_answer;
}

std::int32_t ngi_QueryInteractionC::AskScrollableText(std::uint32_t, std::int32_t default_answer,
                                                      const ngi_OutputStringI* message,
                                                      const ngi_OutputStringI* caption,
                                                      const ngi_OutputStringI*, const char*,
                                                      const HelpTopicC*, const ngi_OutputStringI*) {
  LogQueryAndAnswer(default_answer, message, caption);
  return default_answer;
}

// chosen_index is not written, so it keeps the caller's value.
std::int32_t ngi_QueryInteractionC::AskRadioSelection(std::uint32_t, std::int32_t default_answer,
                                                      const ngi_OutputStringI* message,
                                                      const ngi_OutputStringI* caption, const char*,
                                                      const HelpTopicC*, const ngi_OutputStringI*,
                                                      const ngi_OutputStringI*, std::int32_t*) {
  LogQueryAndAnswer(default_answer, message, caption);
  return default_answer;
}

void ngi_FileSystemInteractionC::LogDirectoryQuery(std::int32_t answer, const char* directory,
                                                   const ngi_OutputStringI* message,
                                                   const ngi_OutputStringI* caption) const {
  LogMessage(kSelectDirectoryLine.id, kSelectDirectoryLine.text, TextOf(caption));
  LogSeparator();
  if (message != nullptr) {
    LogText(message->GetText());
    LogSeparator();
  }
  // A cancelled choice logs no directory line. A null directory logs an empty one.
  if (answer != QueryAnswerCancel) {
    LogMessage(kDirectoryLine.id, kDirectoryLine.text, directory != nullptr ? directory : "");
    LogSeparator();
  }
  LogResponse(answer);
}

// The directory buffer is only read for the log and never written; its size and the offered
// answers are not used.
std::int32_t ngi_FileSystemInteractionC::SelectDirectory(char* directory, std::uint32_t,
                                                         const ngi_OutputStringI* message,
                                                         const ngi_OutputStringI* caption,
                                                         std::uint32_t,
                                                         std::int32_t default_answer) {
  LogDirectoryQuery(default_answer, directory, message, caption);
  return default_answer;
}

void ngi_AuthRequestInteractionC::LogAuthRequest(bool answered, const ngi_OutputStringI* resource,
                                                 const ngi_OutputStringI* title) const {
  LogMessage(kAuthRequestLine.id, kAuthRequestLine.text, TextOf(title));
  LogSeparator();
  if (resource != nullptr) {
    LogText(resource->GetText());
    LogSeparator();
  }
  // Requests from this class always pass true, so they log the OK response.
  LogResponse(answered ? QueryAnswerOk : QueryAnswerCancel);
}

// The buffers are never touched, so null buffers with sizes of 0 are accepted. The request always
// counts as answered.
bool ngi_AuthRequestInteractionC::AskCredentials(char*, std::uint32_t, char*, std::uint32_t,
                                                 const ngi_OutputStringI* resource,
                                                 const ngi_OutputStringI* title) {
  LogAuthRequest(true, resource, title);
  return true;
}

// The remember flag and its caption are not used.
bool ngi_AuthRequestInteractionC::AskCredentialsEx(char*, std::uint32_t, char*, std::uint32_t,
                                                   std::uint8_t*, const ngi_OutputStringI*,
                                                   const ngi_OutputStringI* resource,
                                                   const ngi_OutputStringI* title) {
  LogAuthRequest(true, resource, title);
  return true;
}

ngi_AuthRequestInteractionC::ngi_AuthRequestInteractionC(ngi_StringManagerI* string_manager,
                                                         ngi_LogInteractionI* log)
    : ngi_UiLogWriterC(string_manager, log) {
  // Each new instance reads the store's value as it is at that moment, so a later instance sees
  // what an earlier one stored.
  LoadServerAuthentication(GetCurrentContext()->GetEnvironment(), &saved_);
}

bool ngi_AuthRequestInteractionC::TakeSavedCredential(const ngi_OutputStringI* resource, char* user,
                                                      std::uint32_t user_size, char* password,
                                                      std::uint32_t password_size) {
  // The resource text is compared exactly with each entry's server; a null resource matches only
  // an empty server.
  const std::string server = TextOf(resource);
  SavedCredentialT entry;
  // The walk starts from the list's current position and does not rewind. Repeated calls therefore
  // yield the resource's successive entries until RewindSavedCredentials.
  while (saved_.Next(&entry)) {
    if (entry.server != server) continue;
    CopyCut(user, user_size, entry.user);
    CopyCut(password, password_size, entry.password);
    return true;
  }
  return false;
}

void ngi_AuthRequestInteractionC::RewindSavedCredentials() { saved_.Rewind(); }

void ngi_AuthRequestInteractionC::ForgetSavedCredentials(const ngi_OutputStringI* resource) {
  // Rewinding first makes the search cover the whole list, whatever position earlier Next calls
  // left.
  saved_.Rewind();
  const std::string server = TextOf(resource);
  SavedCredentialT entry;
  bool found = false;
  while (!found && saved_.Next(&entry)) found = entry.server == server;
  // An unknown resource changes neither the list nor the store.
  if (!found) return;
  // The entry found is the first with this server. Remove takes the first entry equal in all three
  // fields, which can only be this one.
  saved_.Remove(entry);
  StoreSavedCredentials();
  // Left rewound, so the next Next starts at the first entry.
  saved_.Rewind();
}

void ngi_AuthRequestInteractionC::StoreSavedCredentials() {
  env_EnvironmentC* store = GetCurrentContext()->GetEnvironment();
  // A non-zero result stops here, and the layers are left as they were.
  if (SaveServerAuthentication(&saved_, store) != 0) return;
  // The run's layers all see the changed list, so that the value saved at the end of the run
  // holds it too.
  const StringC value =
      EnvPreferencesC(store).GetValueByName(PreferenceNames::ServerAuthentication, false);
  store->SetInAllLayers(env_EnvOptsC(PreferenceNames::ServerAuthentication), value);
}

std::int32_t ngi_TrayIconInteractionC::GetCallback(ngi_TrayCallbackT* callback) {
  // A null pointer is accepted and only skipped. The callback starts as null.
  if (callback != nullptr) *callback = callback_;
  return 0;
}

std::int32_t ngi_TrayIconInteractionC::SetCallback(ngi_TrayCallbackT callback) {
  // The callback is only stored; nothing here ever calls it.
  callback_ = callback;
  return 0;
}
