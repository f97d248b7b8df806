/*
 * Runs one command-line request through DispatchC. Run calls its phases in a fixed order: tray
 * icon and window, a trust check of the target's base location, uninstall, URL retrieval, update,
 * local file, completion screen, running the installed package, and a closing hand-over. The
 * phases share a DispatchStateC. Each package run's outcome goes through ApplyResult, and the
 * update, file and run phases skip themselves once a run has set handled. The CurrentInteractionsC
 * is created after the trust check and released before callout actions run. DispatchRequest builds
 * a fresh DispatchC for each call and returns its exit status.
 */
#include "agent/driver/dispatcher.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "agent/download/client/base_url.h"
#include "agent/driver/completion_prompts.h"
#include "agent/driver/current_interactions.h"
#include "agent/driver/dispatch_state.h"
#include "agent/driver/driver_preferences.h"
#include "agent/driver/package_run.h"
#include "agent/driver/reboot.h"
#include "agent/driver/run_completion.h"
#include "agent/driver/upgrade_start.h"
#include "agent/driver_base/command_line_processor.h"
#include "agent/driver_base/machine_preferences.h"
#include "agent/install/installer/authorize_location.h"
#include "agent/install/installer/callout_packages.h"
#include "agent/install/installer/find_existing.h"
#include "agent/install/installer/installed_package.h"
#include "agent/install/installer/package_file_kind.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/installer/requester_rights.h"
#include "agent/install/installer/uninstall_entry.h"
#include "agent/install/pkgcache/launcher_app.h"
#include "agent/objectmodel/objects/context.h"
#include "agent/ui/bandwidth_dialog.h"
#include "agent/ui/window_env.h"
#include "common/files/file_name.h"
#include "common/foundation/arg_list.h"
#include "common/foundation/text_conversions.h"
#include "common/interact_api/interaction_manager.h"
#include "common/interact_api/interactions.h"
#include "common/interact_api/output_string.h"
#include "common/kit/pkg_summary.h"
#include "common/log/log_manager.h"
#include "common/netlib/url_record.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/error_report.h"
#include "common/runtime/file_queries.h"

namespace {

constexpr char kApplicationNotFoundLogText[] = "\1\1i\1Application \u201c%1$s\u201d not found";
constexpr char kCannotFindToUninstallText[] =
    "\1\1w\1Couldn't find \"%1$s\" to uninstall it.\n\n(The package may be uninstalled already.)";
constexpr char kRestartPositionLogText[] = "\1\1i\1Program restart position is \u201c%1$s\u201d";
constexpr char kRetrievingText[] = "\1\1i\1Retrieving %1$s";
constexpr char kReadingText[] = "\1\1i\1Reading \"%1$s\"";
constexpr char kNoDownloadLocationText[] =
    "\1\1w\1Cannot find a download location for \"%1$s\".\nParcel Steward will attempt to run the "
    "currently installed version.";
constexpr char kNotInstalledText[] = "\1\1w\1\"%1$s\" is not installed on your computer";
constexpr char kApplicationNotFoundTitleText[] = "\1\1w\1Application not found";

// A progress step: its catalogue message id, and the default text used when the catalogue has
// none.
struct StepT {
  std::uint32_t id;
  const char* text;
};
// The steps shown on the progress interaction, in this order. Each step's position in the array
// becomes its key.
constexpr StepT kInstallSteps[] = {
    {0xE0620014, "\1\1i\1Initializing"},
    {0xE07A0002, "\1\1i\1Prepare to install"},
    {0xE07500C3, "\1\1i\1Install"},
};

// The uninstall result that counts as success. Any other result, including 0 when there is no
// installer, fails the run.
constexpr std::int32_t kUninstalled = 2;
constexpr std::int32_t kModeBusy = 1;

// A null text becomes an empty string, so no std::string is ever built from null.
std::string Text(const std::unique_ptr<char[]>& text) { return text ? text.get() : ""; }
QVTStringC Com(const std::string& text) { return QVTStringC::FromText(text.c_str()); }

// Puts the message with one text argument into the thread's error report. ReportThreadError shows
// it later.
void ReportWithText(std::uint32_t id, const char* default_text, const std::string& argument) {
  ArgListC arguments;
  arguments.AddTextArg(argument.c_str());
  ReportError(id, default_text, arguments);
}

// Formats a catalogue message with one text argument and returns the text.
std::string Formatted(ngi_StringManagerI* strings, std::uint32_t id, const char* default_text,
                      const std::string& argument) {
  ngi_OutputStringC out;
  FormatMessageToSink(strings, &out, 0, id, default_text, argument.c_str());
  return out.GetText();
}

// One dispatch: the state of the request and the interactions it holds to its end.
class DispatchC {
 public:
  DispatchC(zud_CommandLineProcessorC* processor, std::int32_t count, const char* const* vector)
      : options_(*processor), processor_(processor), count_(count), vector_(vector) {}

  int Run(int* outcome);

 private:
  void ShowTrayIconAndWindow();
  void CheckTrust();
  void UninstallPhase();
  void UrlPhase();
  void UpdatePhase();
  void FilePhase();
  void ApplyResult(int outcome);
  void ShowCompletionScreen();
  void RunPhase();
  void ShowProgress(std::uint32_t id, const char* text, const std::string& argument,
                    const std::string& description, bool redraw, bool busy);

  // options_ and processor_ refer to the same processor. options_ reads the parsed options, and
  // processor_ is passed on to the package runs.
  const zud_CommandLineProcessorC& options_;
  zud_CommandLineProcessorC* processor_;
  std::int32_t count_;
  const char* const* vector_;
  DispatchStateC state_;
  // Set only for update requests, from a preference. When set, a final success status gives way to
  // the status saved before RunPhase.
  bool worst_case_ = false;
  std::unique_ptr<CurrentInteractionsC> interactions_;
};

void DispatchC::ShowTrayIconAndWindow() {
  ngi_InteractionManagerI* manager = GetCurrentContext()->GetInteractionManager();
  const bool show_icon = PreferenceFlag("ShowIcon");
  if (show_icon && manager != nullptr) {
    if (ngi_InteractionI* tray = manager->GetInteraction(InteractionIdTrayIcon)) {
      static_cast<ngi_TrayIconInteractionI*>(tray)->AddIcon(FromSystem8("tray"),
                                                            FromSystem8("Parcel Steward"), 1);
      manager->ReleaseInteraction(tray);
    }
  }
  // The window is hidden when the icon is shown and the level is not Full, or when
  // QuietUntilUpdate is set. For example, ShowIcon with level "Basic" hides it, and
  // QuietUntilUpdate hides it even without the icon.
  const bool hide = (show_icon && PreferenceValue("UserInteractionLevel") != "Full") ||
                    PreferenceFlag("QuietUntilUpdate");
  if (hide && manager != nullptr) manager->ShowMainWindow(false);
}

void DispatchC::CheckTrust() {
  std::string name;
  bool named = true;
  if (options_.retrieveGiven && options_.retrieveUrl) {
    const std::string& url = *options_.retrieveUrl;
    const std::size_t slash = url.rfind('/');
    name = slash == std::string::npos ? url : url.substr(slash + 1);
  } else if (options_.updateGiven && options_.packageName) {
    name = *options_.packageName + ".osd";
  } else if (options_.fileGiven) {
    named = false;  // a local file: a target without a name
  } else {
    return;  // no target
  }
  const UrlTargetC url_target(named ? name.c_str() : nullptr, nullptr);
  zud_BaseUrlC failover;
  // Bases are tried in turn, and each refused base is marked bad. The loop ends when a base is
  // authorised, and calls ExitNotAuthorised once no candidate roots remain.
  for (;;) {
    const char* base = failover.GetCurrentBase(&url_target);
    if (AuthorizeLocation(base)) break;
    failover.MarkCurrentAsBad();
    if (failover.CountCandidateRoots() <= 0) ExitNotAuthorised();
  }
}

void DispatchC::ShowProgress(std::uint32_t id, const char* text, const std::string& argument,
                             const std::string& description, bool redraw, bool busy) {
  ngi_ProgressInteractionI* progress = interactions_->Progress();
  if (progress == nullptr) return;
  // Busy phases set the activity state and clear the status text. The file phase passes false and
  // leaves both as they are.
  if (busy) progress->SetActivityState(kModeBusy);
  ShowInstallSteps(progress, interactions_->Strings());
  QVTStringC kind;
  // The title is filled with a description of the argument's file type, not with the argument
  // itself.
  DescribePackageFileType(&kind, argument.c_str(), interactions_->Manager());
  const ngi_OutputStringC title(Formatted(interactions_->Strings(), id, text, kind.CStr()).c_str());
  progress->SetPackageTitle(&title);
  const ngi_OutputStringC details(description.c_str());
  progress->SetHeadingText(&details);
  if (busy) {
    const ngi_OutputStringC status("");
    progress->SetStatusText(&status);
  }
  progress->RefreshProgress(redraw);
}

void DispatchC::UninstallPhase() {
  if (!options_.deleteGiven || !options_.deleteName) return;
  const std::string& name = *options_.deleteName;
  lod_PkgInstallerC* installer = GetCurrentPkgInstaller();
  // Symbols are restored before the lookup, whether or not the package is then found.
  RestoreInstalledPackageSymbols(Com(name), processor_, installer);
  QVTStringC profile;
  LaunchRequestC request;
  zud_LauncherAppC* entry = nullptr;
  if (FindExistingPackage(Com(name), &profile, &request, &entry)) {
    // A refusal ends the run as not authorised before anything is uninstalled.
    if (!MayChangeInstalledPackage(PackageChangeE::kUninstall, name.c_str(), profile.CStr())) {
      ExitNotAuthorised();
    }
    PkgSummaryC& summary = GetProcessPackageSummary();
    const std::int32_t result =
        installer != nullptr ? installer->Uninstall(&summary, LaunchRequestC(request), entry) : 0;
    if (result == kUninstalled) {
      PromptOnCompletion(Text(summary.GetTitle()).c_str(), false);
    } else {
      state_.exit_status = 1;
    }
    // A found package ends the phase here. The reports below run only when the lookup fails.
    return;
  }
  const StringC argument = FromSystem8(name);
  GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kApplicationNotFoundLog,
                              kApplicationNotFoundLogText, name.c_str());
  ReportWithText(kCannotFindToUninstall, kCannotFindToUninstallText, name);
  interactions_->ReportThreadError(std::string());
  // The uninstall entry is deleted even though the package was not found, and the exit status is
  // left unchanged.
  DeleteUninstallEntry(argument);
}

void DispatchC::ApplyResult(int outcome) {
  PkgSummaryC& summary = GetProcessPackageSummary();
  // A cancelled or failed run clears the succeeded flag and fails the status. handled and
  // first_run are left as they were, so the later phases still try.
  if (outcome == kOutcomeCancelled || outcome == kOutcomeFailed) {
    state_.package_outcome = 0;
    summary.SetFlags(summary.GetFlags() & ~kPkgSucceeded);
    state_.exit_status = 1;
    state_.entry = nullptr;
    state_.launch_wanted = false;
    return;
  }
  state_.package_outcome = outcome;
  // Launch is wanted only when the run found no cache entry. Any other outcome, such as an upgrade
  // one, is kept for Run's closing choice.
  if (state_.entry == nullptr) state_.launch_wanted = true;
  state_.handled = true;
  summary.SetFlags(summary.GetFlags() | kPkgSucceeded);
  state_.first_run = false;
  state_.exit_status = 0;
}

void DispatchC::UrlPhase() {
  if (!options_.retrieveGiven || !options_.retrieveUrl) return;
  const std::string& url = *options_.retrieveUrl;
  const URLRecordC record(url.c_str(), nullptr);
  const std::string path = Text(record.GetFilePath());
  const bool peer = PreferenceFlag("AllowPeerToPeer") && IsURLText(url.c_str());
  std::string href = url;
  if (!peer) {
    const FileNameC file(FromSystem8(path));
    href = ToSystem8(file.GetLastComponent());
    // A text that names no file (no URL, or a URL without a path) would fail without a word:
    // the run reports it under the text as given.
    if (href.empty()) href = url;
  }
  // The progress title describes the full URL, not href.
  ShowProgress(kRetrieving, kRetrievingText, url, "", true, true);
  ApplyResult(RunPackage(href.c_str(), nullptr, &state_.entry, &state_.request, processor_, peer));
}

void DispatchC::UpdatePhase() {
  if (!options_.updateGiven || state_.handled || !options_.packageName) return;
  const std::string& name = *options_.packageName;
  std::string name_osd = name + ".osd";
  const UrlTargetC target(name_osd.c_str(), nullptr);
  zud_BaseUrlC failover;
  const char* found = failover.GetCurrentBase(&target);
  const std::string base = found != nullptr ? found : "";
  // With no base location, a non-staged update fails here before any run.
  if (!options_.stagedInstall && base.empty()) {
    ReportWithText(kNoDownloadLocation, kNoDownloadLocationText, name);
    interactions_->ReportThreadError(std::string());
    state_.exit_status = 1;
    state_.entry = nullptr;
    state_.launch_wanted = false;
    return;
  }
  lod_PkgInstallerC* installer = GetCurrentPkgInstaller();
  std::string stage_name;
  bool staged = false;
  // With a cached source, the run reads the installed package's description file named by
  // StagedPrefix plus ".osd".
  if (installer != nullptr && installer->GetSourceFromCache()) {
    LaunchRequestC installed;
    FindInstalledApplication(&installed, Com(name));
    stage_name =
        installed.GetDescriptionFilePath((PreferenceValue("StagedPrefix") + ".osd").c_str()).CStr();
    staged = true;
  } else {
    std::string last = base.substr(base.rfind('/') + 1);
    last = last.substr(last.rfind('\\') + 1);
    if (!last.empty()) name_osd = last;
    AddInstalledPackageBaseUrls(Com(name), installer);
  }
  ShowProgress(kRetrieving, kRetrievingText, name_osd, "", true, true);
  // The update run passes an empty name, and passes a description file only when staged.
  ApplyResult(RunPackage("", staged ? stage_name.c_str() : nullptr, &state_.entry, &state_.request,
                         processor_, true));
}

void DispatchC::FilePhase() {
  if (!options_.fileGiven || state_.handled || !options_.fileName) return;
  const std::string& file = *options_.fileName;
  // When a package or update is also requested, a missing file is skipped rather than failed, and
  // RunPhase handles the request.
  if ((options_.packageGiven || options_.updateGiven) && !IsExistingFile(file.c_str())) return;
  // The part after the last '/' or '\\' is shown as the heading and passed as the run's name. The
  // full path is passed as the file.
  const std::size_t cut = file.find_last_of("/\\");
  const std::string short_name = cut == std::string::npos ? file : file.substr(cut + 1);
  ShowProgress(kReading, kReadingText, file, short_name, false, false);
  zud_BaseUrlC().SetLocationPreferences();
  ApplyResult(RunPackage(short_name.c_str(), file.c_str(), &state_.entry, &state_.request,
                         processor_, true));
}

void DispatchC::ShowCompletionScreen() {
  ngi_ProgressInteractionI* progress = interactions_->Progress();
  ngw_WindowEnvC& env = ngw_GetProcessWindowEnv();
  // The bandwidth button and dialog are withdrawn whatever the result. The rest runs only after a
  // handled, successful run.
  env.bandwidth_button_allowed = 0;
  BandwidthDialogC::GetInstance()->DestroyDialog();
  if (progress == nullptr || !state_.handled || state_.exit_status != 0) return;
  // The current step is finished and the bar set to 100 of 100, so the screen reads as complete.
  progress->SetCurrentStepState(0, 1);
  progress->FinishCurrentStep(0);
  const CompletionTextsT texts = InstallCompletionTexts(
      interactions_->Strings(), Text(GetProcessPackageSummary().GetTitle()).c_str());
  const std::string& status = texts.title;
  const std::string& details = texts.text;
  const ngi_OutputStringC status_text(status.c_str());
  progress->SetStatusText(&status_text);
  const ngi_OutputStringC details_text(details.c_str());
  progress->SetLocationText(&details_text);
  progress->SetRangeEnd(100);
  progress->SetPosition(100);
  progress->RefreshProgress(true);
  // The pause keeps the completion screen in sight before the window goes: without a window
  // showing it there is nothing to keep, and the run does not wait.
  if (PreferenceValue("UserInteractionLevel") == "Full" && interactions_->Manager() != nullptr &&
      interactions_->Manager()->IsMainWindowVisible()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
}

void DispatchC::RunPhase() {
  if (state_.handled || !(options_.packageGiven || options_.updateGiven) || !options_.packageName) {
    return;
  }
  const std::string& name = *options_.packageName;
  QVTStringC profile;
  if (FindExistingPackage(Com(name), &profile, &state_.request, &state_.entry) &&
      ActivateInstalledCalloutPackage(Com(name), GetRunContext())) {
    // Launch is wanted only when the found request carries an install profile.
    state_.launch_wanted = !state_.request.GetInstallProfile().IsEmpty();
    state_.exit_status = 0;
    return;
  }
  ReportWithText(kNotInstalled, kNotInstalledText, name);
  interactions_->ReportThreadError(Formatted(interactions_->Strings(), kApplicationNotFoundTitle,
                                             kApplicationNotFoundTitleText, ""));
  // A package that cannot be run fails the run, also when -p stood alone.
  state_.exit_status = 1;
}

int DispatchC::Run(int* outcome) {
  // 1 is stored first, so the caller holds a value before any phase runs.
  if (outcome != nullptr) *outcome = 1;
  ShowTrayIconAndWindow();
  CheckTrust();
  // Set before the uninstall phase, which is the first phase that can act on it.
  if (options_.silentDelete) SetPreferenceValue("SilentDelete", "True");
  interactions_ = std::make_unique<CurrentInteractionsC>();

  UninstallPhase();
  if (options_.positionGiven && options_.position) {
    SetShutdownState(options_.position->c_str());
    GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kRestartPositionLog,
                                kRestartPositionLogText, options_.position->c_str());
  }
  // Allowed only while the package phases run. ShowCompletionScreen withdraws it again.
  ngw_GetProcessWindowEnv().bandwidth_button_allowed =
      BandwidthDialogC::GetInstance()->IsAvailable() ? 1 : 0;
  UrlPhase();
  UpdatePhase();
  FilePhase();
  // A package of another profile that the run was refused to change ends it as not authorised.
  if (PackageChangeRefused()) ExitNotAuthorised();
  ShowCompletionScreen();

  // Saved before RunPhase and the hand-over, both of which may overwrite the status.
  const int saved_exit_status = state_.exit_status;
  if (options_.updateGiven) worst_case_ = PreferenceFlag("SupplyWorstCaseReturnValue");
  // Download-only is turned off for package or update requests, unless no-exec is given and set.
  if ((options_.packageGiven || options_.updateGiven) &&
      !(options_.noExecGiven && options_.noExec)) {
    SetPreferenceValue("DownloadOnly", "False");
  }
  RunPhase();

  const int package_outcome = state_.package_outcome;
  // Exactly one closing action runs: refusing a self-update, starting the upgrade agent,
  // restarting the agent, or a reboot or launch.
  if (IsSelfUpdateOutcome(package_outcome) && RequesterLimitedToMachinePreferences()) {
    // The hand-over replaces the suite of the whole machine, its upgrade agent as the machine's
    // own account: only an administrator may set it off.
    RefuseSelfUpdate(package_outcome, interactions_->Inform(), interactions_->Strings());
    state_.exit_status = 1;
  } else if (IsUpgradeOutcome(package_outcome)) {
    (void)StartUpgradeAgent(options_, count_, vector_, package_outcome, interactions_->Inform(),
                            interactions_->Strings());
  } else if (package_outcome == kOutcomeRestartAgent) {
    RestartAgent(count_, vector_);
  } else {
    RebootOrLaunch(&state_);
  }
  ShowCompletion(state_, options_.deleteGiven);
  // The interactions are given back before the outcome is reported and the callouts run.
  interactions_.reset();
  if (outcome != nullptr) *outcome = state_.package_outcome;
  // With worst-case set, a later success cannot hide an earlier failure. A saved 1 with a final 0
  // returns 1, while a final 1 stays 1.
  if (worst_case_ && state_.exit_status == 0) state_.exit_status = saved_exit_status;
  (void)InvokeCalloutActions(Com(Text(GetProcessPackageSummary().GetName())), GetRunContext());
  return state_.exit_status;
}

}  // namespace

// Replaces the progress steps with kInstallSteps, keyed 0, 1 and 2, selects the first, and
// refreshes without a redraw.
void ShowInstallSteps(ngi_ProgressInteractionI* progress, ngi_StringManagerI* strings) {
  progress->ClearSteps(0);
  std::int32_t key = 0;
  for (const StepT& step : kInstallSteps) {
    ngi_OutputStringC text;
    FormatMessageToSink(strings, &text, 0, step.id, step.text);
    progress->AddStep(0, &text, key++);
  }
  progress->SelectStep(0, 0);
  progress->RefreshProgress(false);
}

int DispatchRequest(zud_CommandLineProcessorC* processor, std::int32_t count,
                    const char* const* vector, int* outcome) {
  // A fresh dispatch for each request, so no state carries over between calls.
  DispatchC dispatch(processor, count, vector);
  return dispatch.Run(outcome);
}
