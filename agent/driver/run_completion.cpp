/*
 * Ends a dispatch run using the process-wide package summary and the shared DispatchStateC.
 * RebootOrLaunch either restarts the machine or runs the installed package, and records a failed
 * run as exit status 1. ShowCompletion then writes the title and version details to the progress
 * interaction and raises the completion prompt. It does this only for a handled run that did not
 * fail, restart or upgrade. Both functions read the same summary, so ShowCompletion sees the
 * flags, name and version the launch left there. Calling RebootOrLaunch first lets a failed
 * launch's exit status suppress the completion.
 */
#include "agent/driver/run_completion.h"

#include <memory>
#include <string>

#include "agent/driver/completion_prompts.h"
#include "agent/driver/current_interactions.h"
#include "agent/driver/dispatch_state.h"
#include "agent/driver/driver_preferences.h"
#include "agent/driver/reboot.h"
#include "agent/driver/upgrade_start.h"
#include "agent/install/installer/package_messages.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/pkgcache/launcher_app.h"
#include "agent/objectmodel/objects/archive.h"
#include "agent/objectmodel/objects/context.h"
#include "common/foundation/text_conversions.h"
#include "common/interact_api/interactions.h"
#include "common/interact_api/output_string.h"
#include "common/kit/pkg_summary.h"

namespace {

// Formatted with an empty argument; the version text is appended right after its output.
constexpr char kVersionDetailsText[] = "\1\1i\1Version %1$s";
// Summary bit that limits the completion prompt to download-only runs.
constexpr std::uint32_t kPromptOnlyIfDownloadOnly = 0x8;

// A null text becomes empty, so a summary without a title or extra text adds nothing.
std::string TextOf(const std::unique_ptr<char[]>& text) { return text ? text.get() : ""; }

// Letter case is ignored: "policyprofile" matches "PolicyProfile", as the tests rely on.
bool SameNoCase(const std::string& a, const char* b) {
  return StringEqualsIgnoreCase(FromSystem8(a), FromSystem8(b));
}

bool WantsReboot(std::uint32_t flags) { return (flags & kPkgRebootWanted) != 0; }

// Takes one of two paths: the installer when launch_wanted is set, else the cache entry's archive;
// with neither, nothing runs and the exit status is left alone.
void Launch(DispatchStateC* state) {
  PkgSummaryC& summary = GetProcessPackageSummary();
  const std::string type = PreferenceValue("PkgType");
  // A policy type clears launch_wanted, so control falls to the cache-entry path, which does
  // nothing when no entry is set.
  if (SameNoCase(type, "Policy") || SameNoCase(type, "PolicyProfile")) state->launch_wanted = false;
  if (state->launch_wanted) {
    // An unhandled run whose outcome is not 1 has the succeeded bit cleared before the installer
    // runs.
    if (!state->handled && state->package_outcome != 1) {
      summary.SetFlags(summary.GetFlags() & ~kPkgSucceeded);
    }
    summary.SetName(state->request.GetName());
    summary.SetType(state->request.GetInstallProfile().CStr());
    lod_PkgInstallerC* installer = GetCurrentPkgInstaller();
    LaunchRequestC copy(state->request);
    // A missing installer fails the run just as any result other than kInstallDone does.
    if (installer == nullptr ||
        installer->Execute(copy, &summary, state->first_run ? 1 : 0) != kInstallDone) {
      state->exit_status = 1;
    }
    return;
  }
  if (state->entry == nullptr) return;
  summary.SetName(state->entry->GetName());
  summary.SetType(state->entry->GetCacheName().CStr());
  // The archive is reference counted: one AddRef after new, matched by the Release at the end.
  auto* archive = new KrlArchiveC(&summary, nullptr, GetRunContext());
  archive->AddRef();
  // The application's contents.krc by its full path: a bare name would be looked for in whatever
  // folder the process happens to be in.
  archive->SetAttribute("stageName", ApplicationContentsPath(*state->entry).c_str());
  (void)archive->Launch();
  // Success is read from the flags the launch leaves in the summary; Launch's own result is
  // discarded.
  if (!(summary.GetFlags() & kPkgSucceeded)) state->exit_status = 1;
  archive->Release();
}

}  // namespace

// Launches only when neither the summary/RequestReboot nor the plugin flag asks for a restart. The
// in-process reboot is tried first; the tool runs only if that did not reboot and the plugin flag
// is set. For example, requested false and plugins true skips RebootInProcess and runs the tool.
void RebootOrLaunch(DispatchStateC* state) {
  const std::uint32_t flags = GetProcessPackageSummary().GetFlags();
  const bool requested = WantsReboot(flags) || PreferenceFlag("RequestReboot");
  const bool plugins = PreferenceFlag("RequestSecurityPluginReboot");
  if (!requested && !plugins) {
    Launch(state);
    return;
  }
  bool rebooted = false;
  if (requested) rebooted = RebootInProcess(state->handled);
  if (!rebooted && plugins) (void)RebootWithTool();
}

// Any one of these conditions skips both the details and the prompt: the run was not handled, it
// failed, it restarts the agent or upgrades, -d was given, or the summary wants a reboot.
void ShowCompletion(const DispatchStateC& state, bool uninstall_given) {
  PkgSummaryC& summary = GetProcessPackageSummary();
  const int outcome = state.package_outcome;
  if (!state.handled || state.exit_status == 1 || outcome == kOutcomeRestartAgent ||
      IsUpgradeOutcome(outcome) || uninstall_given || WantsReboot(summary.GetFlags())) {
    return;
  }
  const std::string title = TextOf(summary.GetTitle());
  {
    // The braces end the interactions object before the prompt is shown.
    CurrentInteractionsC interactions;
    ngi_ProgressInteractionI* progress = interactions.Progress();
    if (progress != nullptr) {
      ShowPackageActionTitle(progress, interactions.Strings(), QVTStringC::FromText(title.c_str()));
      std::string details;
      const std::unique_ptr<char[]> version = summary.GetVersion();
      // Without a version, the heading holds only the extra text.
      if (version) {
        ngi_OutputStringC prefix;
        FormatMessageToSink(interactions.Strings(), &prefix, 0, kVersionDetailsMessage,
                            kVersionDetailsText, "");
        details = prefix.GetText() + std::string(version.get()) + "\n";
      }
      details += TextOf(summary.GetExtraA());
      const ngi_OutputStringC text(details.c_str());
      progress->SetHeadingText(&text);
      progress->RefreshProgress(true);
    }
  }
  // Prompts unless bit 0x8 is set; with it set, the prompt appears only when DownloadOnly is true.
  if (!(summary.GetFlags() & kPromptOnlyIfDownloadOnly) || PreferenceFlag("DownloadOnly")) {
    PromptOnCompletion(title.c_str(), true);
  }
}
