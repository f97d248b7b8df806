// The install of one package: identity and applicability, the run record, the progress steps, the
// choice of the package cache and the first install, and the completion every install shares.
#include "agent/install/installer/install_package.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "agent/describe/lines/web_line.h"
#include "agent/describe/osd/osd_objects.h"
#include "agent/install/installer/callout_packages.h"
#include "agent/install/installer/install_results.h"
#include "agent/install/installer/install_state.h"
#include "agent/install/installer/owned_temp_files.h"
#include "agent/install/installer/package_file_kind.h"
#include "agent/install/installer/package_messages.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/installer/prerequisites.h"
#include "agent/install/records/install_text.h"
#include "agent/install/records/symbol_files.h"
#include "agent/install/rules/implementation_rules.h"
#include "agent/objectmodel/objects/archive.h"
#include "agent/objectmodel/objects/context.h"
#include "common/foundation/arg_list.h"
#include "common/foundation/arrays.h"
#include "common/foundation/text_conversions.h"
#include "common/interact_api/interaction_manager.h"
#include "common/interact_api/interactions.h"
#include "common/interact_api/output_string.h"
#include "common/kit/pkg_summary.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/error_report.h"

namespace {

constexpr std::uint8_t kStepFailed = 0;
constexpr std::uint8_t kStepSucceeded = 1;

// The install profiles, in the order the candidates are built and handed to the choice, with
// the preference naming each one's package cache.
constexpr const char* kProfiles[] = {"Public", "Private", "Launcher", "Callout"};
constexpr const char* kProfileCaches[] = {"PublicPkgCache", "PrivatePkgCache", "PkgCacheDirectory",
                                          "CalloutPkgCache"};

QVTStringC Q(const char* text) { return QVTStringC::FromText(text != nullptr ? text : ""); }

std::string DocumentText(const osd_DocumentI* description,
                         bool (osd_DocumentI::*getter)(const char**) const, bool* present) {
  const char* text = nullptr;
  *present = (description->*getter)(&text) && text != nullptr;
  return *present ? std::string(text) : std::string();
}

bool CurrentPreferenceExists(const char* name) {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  return preferences.ExistsByName(FromSystem8(name));
}

void SetCurrentPreference(const char* name, const std::string& value) {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  preferences.SetValueByName(FromSystem8(name), FromSystem8(value.c_str()));
}

void LogGeneral(std::uint32_t id, const char* text) {
  GetLogManager()->LogMessage(kLogCategoryGeneral, 0, id, text);
}

// The part of the URL after its last '/': the whole URL without one, or when the last '/' is
// its first character.
std::string HrefOfSource(const std::string& url) {
  const std::size_t slash = url.rfind('/');
  if (slash == std::string::npos || slash == 0) return url;
  return url.substr(slash + 1);
}

}  // namespace

// Returns kInstallFailed at once when any of the three pointers is null. Otherwise PreparePackage
// either ends the install by setting done, or leaves it false, and ChooseAndInstall then carries
// on with the same state. The state points at the local preferences object, so the state must not
// outlive this call.
std::int32_t lod_PkgInstallerC::InstallPackage(osd_DocumentI* description, LaunchRequestC* request,
                                               PkgSummaryC* summary, bool top_level) {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  InstallStateT state;
  state.description = description;
  state.request = request;
  state.summary = summary;
  state.top_level = top_level;
  state.preferences = &preferences;
  if (description == nullptr || request == nullptr || summary == nullptr) return kInstallFailed;

  bool done = false;
  const std::int32_t result = PreparePackage(&state, &done);
  if (done) return result;
  return ChooseAndInstall(&state);
}

std::int32_t lod_PkgInstallerC::PreparePackage(InstallStateT* state, bool* done) {
  *done = true;
  osd_DocumentI* description = state->description;
  PkgSummaryC* summary = state->summary;
  state->peer_cache = state->preferences->GetBoolByName(FromSystem8("UpdatePeerCache"), false);
  // Only the package the run was asked for clears the package list and the orphans, so a
  // dependency installed during the run keeps the records of the packages before it.
  if (state->top_level) {
    ClearPackageList(&package_list_);
    (void)RemoveInstallerOrphans();
  }
  ApplyDescriptionSymbols(description, nullptr);

  bool has_name = false;
  state->name = DocumentText(description, &osd_DocumentI::GetName, &has_name);
  // A name the description gives but leaves empty fails the same way as a missing one, and marks
  // the summary kPkgFailed.
  if (!has_name || state->name.empty()) {
    LogGeneral(kPackageHasNoName, kPackageHasNoNameText);
    ReportError(kPackageHasNoName, kPackageHasNoNameText, ArgListC());
    summary->SetFlags(kPkgFailed);
    ShowReportedErrors();
    return kInstallFailed;
  }
  state->request->SetName(state->name.c_str());

  bool has_type = false, has_title = false, has_version = false;
  state->type = DocumentText(description, &osd_DocumentI::GetType, &has_type);
  // The type falls back to the PkgType preference and the title falls back to the name. The
  // version has no fallback and may stay empty.
  if (!has_type) state->type = PreferenceValue("PkgType");
  state->title = DocumentText(description, &osd_DocumentI::GetTitle, &has_title);
  if (!has_title) state->title = state->name;
  state->version = DocumentText(description, &osd_DocumentI::GetVersion, &has_version);

  // An adoption package is refused before anything is published. Its identity is logged,
  // InstallAllowed is recorded as False, and the summary is left untouched.
  if (state->preferences->GetBoolByName(FromSystem8("AdoptionPackage"), false)) {
    const StringC profile = state->preferences->GetValueByName(FromSystem8("InstallProfile"));
    const StringC name = FromSystem8(state->name.c_str());
    const StringC version = FromSystem8(state->version.c_str());
    GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kAdoptionPackageIdentity,
                                kAdoptionPackageIdentityText, &profile, &name, &version);
    LogGeneral(kAdoptionPackageRefused, kAdoptionPackageRefusedText);
    SavePolicySymbolFile(FromSystem8("InstallAllowed"), FromSystem8("False"));
    return kInstallNotApplicable;
  }

  SetCurrentPreference("PkgType", state->type);
  // PolicyName is written only when it does not exist yet, so an earlier value survives a nested
  // policy package.
  if ((EqualsAsciiNoCase(state->type.c_str(), "Policy") ||
       EqualsAsciiNoCase(state->type.c_str(), "PolicyProfile")) &&
      !CurrentPreferenceExists("PolicyName")) {
    SetCurrentPreference("PolicyName", state->name);
  }
  // In a nested install the summary keeps the identity of the outer package. The progress title
  // below then shows that outer title, not this package's.
  if (!nested_install_) {
    summary->SetName(state->name.c_str());
    if (has_title) summary->SetTitle(state->title.c_str());
    if (has_version) summary->SetVersion(state->version.c_str());
  }
  if (progress_interaction_ != nullptr) {
    const std::unique_ptr<char[]> title = summary->GetTitle();
    const ngi_OutputStringC text(title != nullptr ? title.get() : "");
    progress_interaction_->SetPackageTitle(&text);
  }

  std::int32_t answer = CheckInstallAllowed(description);
  // An implementation is selected only when the install is allowed. When none matches, the answer
  // is downgraded to not allowed, so both cases leave through ReportNotApplicable without ending
  // the package scope.
  if (answer == kInstallAllowedAnswer) {
    state->implementation =
        SelectImplementation(description, symbol_set_, &state->implementation_symbols);
    if (state->implementation == nullptr) answer = kInstallNotAllowedAnswer;
  }
  if (answer != kInstallAllowedAnswer) return ReportNotApplicable(state, answer, false);

  // Before the descriptions a peer cache gets are fetched: a callout package's is fetched from its
  // code base.
  if (RefusesNetworkCodeBases(state->implementation, state->name)) {
    return ReportRefusedCodeBase(state);
  }
  if (state->peer_cache) {
    // A dependency's description is fetched for the peer cache from its code base, as it would
    // be to install it: the package fails as a refused code base of its own does, before the
    // first fetch.
    if (RefusesDependencyCodeBases(description, state->name) ||
        RefusesDependencyCodeBases(state->implementation, state->name)) {
      return ReportRefusedCodeBase(state);
    }
    // Fetches in a fixed order: the callout descriptions, then the dependencies of the
    // description, then those of the implementation. Every refusal check above has already passed
    // before the first fetch.
    FetchCalloutDescriptions(state->implementation);
    FetchDependencyDescriptions(description, state->name);
    FetchDependencyDescriptions(state->implementation, state->name);
  }
  // The package is out of scope only when no code base prepares and the implementation has no
  // dependency child. This call passes true, so the package scope is ended.
  if (!PrepareCodeBases(state->implementation) && !HasDependencyChild(state->implementation)) {
    return ReportNotApplicable(state, kInstallNotApplicable, true);
  }
  // From here the package counts as allowed. Its implementation's symbols apply, and the name,
  // title and version are published as preferences for the install steps that follow.
  SavePolicySymbolFile(FromSystem8("InstallAllowed"), FromSystem8("True"));
  ApplyDescriptionSymbols(state->implementation, nullptr);
  state->preferences->SetValueByName(FromSystem8("PkgName"), FromSystem8(state->name.c_str()));
  state->preferences->SetValueByName(FromSystem8("PkgTitle"), FromSystem8(state->title.c_str()));
  state->preferences->SetValueByName(FromSystem8("PkgVersion"),
                                     FromSystem8(state->version.c_str()));
  *done = false;
  return kInstallNothingDone;
}

// Logs the banner and the missing version, then reports and shows the error. The result is
// computed with kVersionNotComparable, the scope is ended only when in_scope is set, and
// InstallAllowed is recorded as False last.
std::int32_t lod_PkgInstallerC::ReportNotApplicable(InstallStateT* state, std::int32_t answer,
                                                    bool in_scope) {
  LogInstallBanner(*state->request, Q(state->version.c_str()));
  GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kNoApplicableVersion,
                              kNoApplicableVersionText, state->name.c_str());
  ReportError(kNoApplicableVersion, kNoApplicableVersionText,
              ArgListC().AddTextArg(state->name.c_str()));
  ShowReportedErrors();
  const std::int32_t result = ReportInstallResult(answer, kVersionNotComparable, state->summary);
  if (in_scope) EndPackageScope();
  SavePolicySymbolFile(FromSystem8("InstallAllowed"), FromSystem8("False"));
  return result;
}

// Logs the banner and returns the failed result. It reports no error, does not end the package
// scope, and writes no InstallAllowed symbol.
std::int32_t lod_PkgInstallerC::ReportRefusedCodeBase(InstallStateT* state) {
  LogInstallBanner(*state->request, Q(state->version.c_str()));
  return ReportInstallResult(kInstallFailed, kVersionNotComparable, state->summary);
}

std::int32_t lod_PkgInstallerC::ChooseAndInstall(InstallStateT* state) {
  osd_DocumentI* description = state->description;
  LaunchRequestC* request = state->request;
  PkgSummaryC* summary = state->summary;
  state->result = kInstallNothingDone;

  // The candidates follow the kProfiles order, each pointing at its own cache directory
  // preference. Later code relies on index 1 being Private, 2 Launcher and 3 Callout.
  LaunchRequestC candidates[4];
  for (int i = 0; i < 4; ++i) {
    const std::string directory = PreferenceValue(kProfileCaches[i]);
    candidates[i] =
        LaunchRequestC::FromRecord(request->GetName(), directory.c_str(), Q(kProfiles[i]), nullptr,
                                   LaunchPolicyT{}, false, false);
  }
  state->run_key = state->name;
  // Base-package runs get a separate key: "Viewer" becomes "Viewer:base". A base install and a
  // normal install of the same package are therefore tracked apart.
  if ((GetCurrentContext()->GetRunFlags() & KRContextC::kRunFlagBasePackage) != 0) {
    state->run_key += ":base";
  }
  // A nested install skips both checks. Otherwise a key already being installed is a dependency
  // loop. A key handled earlier in the run copies its stored record into the request and returns
  // kInstallDone without installing again.
  if (!nested_install_) {
    if (IsBeingInstalled(state->run_key)) return StopDependencyLoop(state);
    const LaunchRequestC* handled = FindHandledPackage(state->run_key.c_str());
    if (handled != nullptr) {
      request->Assign(*handled);
      EndPackageScope();
      return kInstallDone;
    }
  }
  AddHandledPackage(state->run_key.c_str(), Q(state->type.c_str()), description->IsSelfUpdate(),
                    description->IsSelfPatch());
  // Until the install ends the package is no dependency that is already there.
  installing_.push_back(state->run_key);
  // The destructor pops the key on every return from here on, including the peer-cache and failure
  // paths. This keeps installing_ a stack of the installs now in progress.
  const struct InstallEndT {
    std::vector<std::string>* keys;
    ~InstallEndT() { keys->pop_back(); }
  } install_end{&installing_};

  ngi_ProgressInteractionI* progress = progress_interaction_;
  if (progress != nullptr) {
    // Closes step 0 as succeeded and empties step 1, so AddPackageSteps can fill it afresh for
    // this package.
    progress->SetCurrentStepState(0, kStepSucceeded);
    progress->FinishCurrentStep(0);
    progress->SelectStep(0, 1);
    progress->ClearSteps(1);
  }
  const std::string source = GetContentsUrl().CStr();
  const std::int32_t source_kind = GetPackageFileType(source.c_str());
  state->source_kind = source_kind;

  // Seeding a peer cache bypasses the profile choice and CompleteInstall entirely.
  if (state->peer_cache) return SeedPeerCache(state, source, source_kind);

  bool steps_shown = false;
  if (progress != nullptr) {
    AddPackageSteps(state, source, source_kind);
    // steps_shown keeps SelectStep's result. Step 1 is marked succeeded or failed later only when
    // it is true.
    steps_shown = progress->SelectStep(1, kStepPriorInstallation);
    progress->RefreshProgress(true);
  }

  // All four candidates are offered. The choice fills found, keep and launcher, which decide below
  // whether the request is replaced and which path installs the package.
  const std::int32_t chosen =
      ChooseInstallProfile(description, &candidates[0], &candidates[1], &candidates[2],
                           &candidates[3], &state->found, &state->keep, &state->launcher);
  if (chosen == kInstallFailed) {
    if (progress != nullptr) {
      if (steps_shown) {
        progress->SetCurrentStepState(1, kStepFailed);
        progress->FinishCurrentStep(1);
      }
      progress->RefreshProgress(true);
    }
    EndPackageScope();
    // The user may not install the package in any profile. The package the run was asked for
    // ends as a failure, so that the run does not report success; a dependency reports "nothing
    // done" to the package that needs it.
    if (state->top_level) {
      return ReportInstallResult(kInstallFailed, state->comparison, summary);
    }
    return state->result;
  }

  // With keep set, the request stays as it is. Otherwise launcher wins, then an exact "Callout" or
  // "Private" profile, and any other value, even "private" or an empty one, picks Public.
  if (!state->keep) {
    const std::string profile = PreferenceValue("InstallProfile");
    if (state->launcher) {
      request->Assign(candidates[2]);
    } else if (profile == "Callout") {
      request->Assign(candidates[3]);
    } else if (profile == "Private") {
      request->Assign(candidates[1]);
    } else {
      request->Assign(candidates[0]);
    }
  }
  if (progress != nullptr) {
    if (steps_shown) {
      progress->SetCurrentStepState(1, kStepSucceeded);
      progress->FinishCurrentStep(1);
    }
    progress->RefreshProgress(true);
  }
  const bool downgrading = CurrentPreferenceExists("PkgDowngrade");
  // A downgrade writes no banner here; CompleteInstall also skips its report under the same
  // preference.
  if (!downgrading) LogInstallBanner(*request, Q(state->version.c_str()));

  state->install_value = PreferenceValue("Install");
  // The user is asked only when no Install preference is set, the rule says to ask for this level,
  // and the install is not nested.
  state->ask =
      state->install_value.empty() && ShouldAskBeforeInstall(state->top_level) && !nested_install_;

  // Updating needs all three: a top-level-run context, a found package, and a request with a
  // description file. Anything else installs as new, and both paths end in CompleteInstall.
  if (!nested_install_ && state->found && request->HasDescriptionFile()) {
    state->result = UpdateInstalledPackage(state);
  } else {
    state->result = InstallAsNew(state);
  }
  return CompleteInstall(state);
}

bool lod_PkgInstallerC::IsBeingInstalled(const std::string& run_key) const {
  // Compares keys without regard to case, so "Viewer" and "VIEWER" count as the same install.
  return std::any_of(installing_.begin(), installing_.end(), [&](const std::string& key) {
    return EqualsAsciiNoCase(key.c_str(), run_key.c_str());
  });
}

// Fails the package after logging and showing the loop error. It sets no summary flag and reports
// no install result.
std::int32_t lod_PkgInstallerC::StopDependencyLoop(InstallStateT* state) {
  GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kDependencyLoop, kDependencyLoopText,
                              state->name.c_str());
  ReportError(kDependencyLoop, kDependencyLoopText, ArgListC().AddTextArg(state->name.c_str()));
  ShowReportedErrors();
  EndPackageScope();
  return kInstallFailed;
}

std::int32_t lod_PkgInstallerC::InstallAsNew(InstallStateT* state) {
  PkgSummaryC* summary = state->summary;
  ngi_ProgressInteractionI* progress = progress_interaction_;
  if (progress != nullptr) {
    const std::unique_ptr<char[]> title = summary->GetTitle();
    ShowInstallOrStageTitle(progress, string_manager_, Q(title != nullptr ? title.get() : ""));
    ShowVersionSubtitle(state);
  }
  // Shows the main window only when QuietUntilUpdate is set and an interaction manager exists.
  if (state->preferences->GetBoolByName(FromSystem8("QuietUntilUpdate"), false) &&
      interaction_manager_ != nullptr) {
    interaction_manager_->ShowMainWindow(true);
  }
  if (!CurrentPreferenceExists("PkgDowngrade")) {
    const std::unique_ptr<char[]> title = summary->GetTitle();
    GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kPackageWillBeInstalled,
                                kPackageWillBeInstalledText, title != nullptr ? title.get() : "");
  }
  if (state->preferences->GetBoolByName(FromSystem8("PropagatePkgChanged"), false)) {
    // PkgChanged is set in every layer of the current store, not just in the current context's
    // preferences.
    env_GetCurrentStore()->SetInAllLayers(env_EnvOptsC(FromSystem8("PkgChanged")),
                                          FromSystem8("True"));
  }
  // keep and found come from the profile choice, and ask from ChooseAndInstall.
  return InstallContents(state->description, state->ask, summary, state->request, state->keep,
                         state->found, state->top_level, StringC());
}

void lod_PkgInstallerC::ShowVersionSubtitle(InstallStateT* state) {
  if (progress_interaction_ == nullptr) return;
  ngi_OutputStringC subtitle;
  // The version may be empty. The subtitle is then the message formatted with an empty argument.
  FormatMessageById(string_manager_, &subtitle, 0, kVersionSubtitle, kVersionSubtitleText,
                    state->version.c_str());
  progress_interaction_->SetHeadingText(&subtitle);
  progress_interaction_->RefreshProgress(true);
}

void lod_PkgInstallerC::AddPackageSteps(InstallStateT* state, const std::string& source,
                                        std::int32_t source_kind) {
  ngi_ProgressInteractionI* progress = progress_interaction_;
  auto add = [&](std::int32_t key, std::uint32_t id, const char* text, const char* argument) {
    ngi_OutputStringC step;
    FormatMessageById(string_manager_, &step, 0, id, text, argument);
    progress->AddStep(1, &step, key);
  };
  // Steps are added in display order. The prior-installation step appears only for implementation
  // and cabinet sources, so for other sources SelectStep on it can fail and steps_shown stays
  // false.
  if (source_kind == kPackageKindImplementation || source_kind == kPackageKindCabinet) {
    add(kStepPriorInstallation, kStepPriorInstallationMessage, kStepPriorInstallationText, "");
  }
  const char* license = nullptr;
  // A license step needs a license text that is present, non-null and not empty.
  if (state->description->GetLicense(&license) && license != nullptr && license[0] != '\0') {
    add(kStepLicense, kStepLicenseMessage, kStepLicenseText, "");
  }
  if (HasDependencyChild(state->description) || HasDependencyChild(state->implementation)) {
    add(kStepPrerequisites, kStepPrerequisitesMessage, kStepPrerequisitesText, "");
  }
  QVTStringC kind_text;
  DescribePackageFileType(&kind_text, source.c_str(), interaction_manager_);
  // The retrieve step is always added; its text names the kind of the source file.
  add(kStepRetrieve, kStepRetrieveMessage, kStepRetrieveText, kind_text.CStr());
  // Signature verification shows only for implementation sources when VerifyCatalogSigned is set.
  if (source_kind == kPackageKindImplementation &&
      state->preferences->GetBoolByName(FromSystem8("VerifyCatalogSigned"), false)) {
    add(kStepVerifySignature, kStepVerifySignatureMessage, kStepVerifySignatureText, "");
  }
}

std::int32_t lod_PkgInstallerC::SeedPeerCache(InstallStateT* state, const std::string& source,
                                              std::int32_t source_kind) {
  ArchiveLauncherI* launcher = CreateDescriptionLauncher();
  auto* archive = new KrlArchiveC(state->summary, launcher, GetRunContext());
  // The archive holds its own reference from here; the matching Release at the end drops it after
  // the summary flags are read.
  archive->AddRef();
  archive->SetAttribute("href", HrefOfSource(source).c_str());
  const char* digest = nullptr;
  if (state->implementation->GetDigest(&digest) && digest != nullptr) {
    archive->SetAttribute("MD5", digest);
  }
  // Implementation sources request a "krc" archive synchronously; every other kind requests "nop"
  // asynchronously.
  const bool archive_file = source_kind == kPackageKindImplementation;
  archive->SetAttribute("archiveType", archive_file ? "krc" : "nop");
  archive->SetAttribute("P2PRequest", archive_file ? "Sync" : "Async");
  (void)archive->Install();

  // Later checks overwrite earlier ones, so cancelled beats failed and failed beats succeeded.
  // With kPkgSucceeded and kPkgFailed both set, the result is kInstallFailed. With no flag set,
  // the result stays kInstallNothingDone.
  const std::uint32_t flags = state->summary->GetFlags();
  std::int32_t result = state->result;
  if ((flags & kPkgSucceeded) != 0) result = kInstallDone;
  if ((flags & kPkgFailed) != 0) result = kInstallFailed;
  if ((flags & kPkgCancelled) != 0) result = kInstallCancelled;
  // Clears the kSummaryDoneOther bits from the summary after the result has been taken from the
  // flags.
  state->summary->SetFlags(flags & ~kSummaryDoneOther);
  EndPackageScope();
  if (launcher != nullptr) launcher->Release();
  archive->Release();
  return result;
}

std::int32_t lod_PkgInstallerC::CompleteInstall(InstallStateT* state) {
  // The result is reported once. It is skipped when an earlier step already reported the outcome,
  // and during a downgrade.
  if (!state->outcome_reported && !CurrentPreferenceExists("PkgDowngrade")) {
    state->result = ReportInstallResult(state->result, state->comparison, state->summary);
  }
  if (!state->run_key.empty()) {
    LaunchRequestC* record = FindHandledPackage(state->run_key.c_str());
    // The stored name must have the key's length. Assign copies the request, whose name lacks any
    // ":base" suffix, so SetName puts the key back.
    if (record != nullptr && std::strlen(record->GetName()) == state->run_key.size()) {
      record->Assign(*state->request);
      record->SetName(state->run_key.c_str());
    }
  }
  EndPackageScope();
  const std::int32_t result = state->result;
  // Four result codes count as installed. PolicyInstalled becomes True only when an Install
  // preference was set as well; "False" is written in every other case.
  const bool installed = result == kInstallDone || result == kInstallDoneOnReboot ||
                         result == kInstallDoneOther || result == kInstallDoneOnRebootOther;
  SavePolicySymbolFile(FromSystem8("PolicyInstalled"),
                       FromSystem8(!state->install_value.empty() && installed ? "True" : "False"));
  const char* directory = state->request->GetApplicationDirectory();
  // Persistent symbols are saved only when the request names a non-empty application directory.
  if (directory != nullptr && directory[0] != '\0') {
    SavePersistentSymbols(nullptr, directory, true);
  }
  return result;
}
