/*
 * Builds and shows the messages that end a request and handles a user who may not install. Fixed
 * messages are formatted by id; per-type ones go through MessageIdForPackageType, which turns a
 * base id and PkgType into a facility, code and default text. InstallCompletionTexts picks the
 * message from PkgChanged and the install run flag; PromptOnCompletion decides from the
 * preferences whether to show it and with which flags. ExitNotAuthorised reports the error, then
 * gives everything back in a fixed order before ending the process.
 */
#include "agent/driver/completion_prompts.h"

#include <string>
#include <utility>

#include "agent/driver/current_interactions.h"
#include "agent/driver/driver_preferences.h"
#include "agent/driver/instance_lock.h"
#include "agent/driver/run_log_frame.h"
#include "agent/driver/temporary_caches.h"
#include "agent/driver/user_interface.h"
#include "agent/install/installer/package_messages.h"
#include "common/foundation/arg_list.h"
#include "common/interact_api/output_string.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/com_string.h"
#include "common/runtime/error_report.h"
#include "common/runtime/process_services.h"
#include "common/svc_api/client_proxy.h"
#include "common/svc_api/service_record.h"
#include "platform/process.h"

namespace {

struct MessageT {
  std::uint32_t id;
  const char* text;
};

constexpr MessageT kAlreadyInstalled{0xE07A003E,
                                     "\1\1i\1The latest version of \"%1$s\" is already installed."};
constexpr MessageT kVerificationTitle{0xE06B001E, "\1\1i\1Verification complete"};
// The next three are the base ids of messages with one variant per package type.
constexpr MessageT kInstalled{0xE07A0046,
                              "\1\1i\1Application \"%1$s\" has been installed successfully."};
constexpr MessageT kInstalledTitle{0xE06B0017, "\1\1i\1Installation complete"};
constexpr MessageT kStaged{0xE07A0050, "\1\1i\1Application \"%1$s\" has been staged successfully."};
constexpr MessageT kStagedTitle{0xE06B0018, "\1\1i\1Staging complete"};
constexpr MessageT kRemoved{0xE07A005A,
                            "\1\1i\1Application \"%1$s\" has been removed successfully."};
constexpr MessageT kRemovedTitle{0xE07A0013, "\1\1i\1Uninstall complete"};
constexpr MessageT kNotAuthorised{
    0xE07A0030,
    "\1\1e\1You are not authorized to install this software.\nPlease contact your system "
    "administrator for more information."};

constexpr std::int32_t kNotAuthorisedExitCode = 1;

// The name fills %1$s; titles pass nullptr since their texts have no directive.
std::string Format(ngi_StringManagerI* strings, const MessageT& message, const char* name) {
  ngi_OutputStringC text;
  FormatMessageById(strings, &text, 0, message.id, message.text, name);
  return text.GetText();
}

// The variant of the message for the package type (PkgType), with the name.
std::string FormatForPackageType(ngi_StringManagerI* strings, const MessageT& message,
                                 const char* name) {
  // Filled by MessageIdForPackageType; e.g. PkgType "Schedule" turns base 0xE07A0046 into
  // 0xE07A004A.
  std::uint32_t facility = 0;
  std::uint32_t code = 0;
  QVTStringC default_text;
  MessageIdForPackageType(QVTStringC::FromText(PreferenceValue("PkgType").c_str()), message.id,
                          message.text, &facility, &code, &default_text);
  ngi_OutputStringC text;
  FormatMessageByFacility(strings, &text, 0, facility, code, default_text.CStr(), name);
  return text.GetText();
}

}  // namespace

CompletionTextsT InstallCompletionTexts(ngi_StringManagerI* strings, const char* name) {
  // Checked before the run flags, so an unchanged package reports up to date even in a
  // staging-only run.
  if (!PreferenceFlag("PkgChanged")) {
    return {Format(strings, kAlreadyInstalled, name), Format(strings, kVerificationTitle, nullptr)};
  }
  if ((GetCurrentContext()->GetRunFlags() & KRContextC::kRunFlagInstall) != 0) {
    return {FormatForPackageType(strings, kInstalled, name),
            Format(strings, kInstalledTitle, nullptr)};
  }
  return {FormatForPackageType(strings, kStaged, name), Format(strings, kStagedTitle, nullptr)};
}

void PromptOnCompletion(const char* package_name, bool install) {
  const char* prompt_name = install ? "PromptOnInstallCompletion" : "PromptOnUninstallCompletion";
  const char* auto_name =
      install ? "AutoPromptOnInstallCompletion" : "AutoPromptOnUninstallCompletion";
  const bool auto_prompt = PreferenceFlag(auto_name);
  // An exact comparison: "auto" is not "Auto" and uses the plain preference; the Auto flag still
  // selects 0x840 below even then.
  const bool wanted =
      PreferenceValue("UserInteractionLevel") == "Auto" ? auto_prompt : PreferenceFlag(prompt_name);
  if (!wanted) return;

  // A null name becomes the empty text so the formatting always has a string for %1$s.
  const char* name = package_name != nullptr ? package_name : "";
  CurrentInteractionsC interactions;
  ngi_StringManagerI* strings = interactions.Strings();
  std::string text;
  std::string title;
  // Removal ignores PkgChanged and the run flags.
  if (!install) {
    text = FormatForPackageType(strings, kRemoved, name);
    title = interactions.Format(kRemovedTitle.id, kRemovedTitle.text);
  } else {
    CompletionTextsT texts = InstallCompletionTexts(strings, name);
    text = std::move(texts.text);
    title = std::move(texts.title);
  }
  interactions.Show(text, title, auto_prompt ? kAutoCompletionPromptFlags : kCompletionPromptFlags);
}

bool NotifyRequesterOfExitCode(std::int32_t exit_code) {
  svc_ClientProxyI* requester = GetCurrentContext()->GetClientProxy();
  // No client proxy means no worker run: nothing is sent.
  if (requester == nullptr) return false;
  ServiceRecordC record;
  record.Start(ServiceRecordCode::ExitCodeNotice);
  record.SetInt32At(service_record::exit_code::kExitCode, exit_code);
  return requester->Write(record);
}

void ExitNotAuthorised() {
  {
    CurrentInteractionsC interactions;
    ReportError(kNotAuthorised.id, kNotAuthorised.text, ArgListC());
    interactions.ReportThreadError("");
  }
  ReleaseCurrentInstanceLock();
  // The run's private cache folder does not outlive it, however it ends.
  RemoveRunTemporaryCaches();
  LogProgramExit(kNotAuthorisedExitCode);
  TearDownUserInterface();
  // The requester waits for the exit code of every worker run, this early end included.
  NotifyRequesterOfExitCode(kNotAuthorisedExitCode);
  // Never returns, which the header's [[noreturn]] relies on.
  ExitProgram(kNotAuthorisedExitCode);
}
